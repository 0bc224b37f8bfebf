#pragma once
// The options of the file-type page, from one table: each option's text, its user data (the
// extensions it selects, joined by "|") and its icon come from the same row, so the page, the
// type filter and the result tree cannot disagree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class FileTypeCategory : uint8_t { kPhoto, kAudio, kVideo, kOffice, kArchive, kOther };
constexpr size_t kFileTypeCategoryCount = 6;

// The controls and texts that belong to one category, in page order.
struct FileTypeCategoryInfo {
  FileTypeCategory category;
  const char* listName;        // the list layout, "FileTypePhoto"
  const char* optionName;      // the category option, "OptPhotoFile"
  const char* labelName;       // "LblPhotoType"
  const char* labelText;       // "Photo File Type"
  const char* buttonName;      // "BtnPhoto"
  const char* buttonText;      // "Photo"
  const char* buttonImage;     // "photo.png"
  const char* treeNodeName;    // "NodePhoto"
  const char* treeTextKey;     // "MSG0807" in section "Messages"
  int listHeight;              // pixels
};

const std::array<FileTypeCategoryInfo, kFileTypeCategoryCount>& FileTypeCategories();
const FileTypeCategoryInfo& CategoryInfo(FileTypeCategory category);

// A type option, named by its position in the page's table. The window keeps one per option
// control it makes; the filter and the result tree hold only these ids.
struct FileTypeOptionId {
  static constexpr uint16_t kNone = 0xFFFF;
  uint16_t value = kNone;
  bool IsValid() const;
  friend bool operator==(FileTypeOptionId, FileTypeOptionId) = default;
};

struct FileTypeOption {
  FileTypeCategory category;
  std::string text;        // "JPG/JPEG (.jpg .jpeg)"
  std::string userData;    // "jpg|jpeg" ("other" for the other-files option)
  std::string icon;        // "jpg": the image is "FileIcon/" + icon + ".png"
  std::string controlName; // "OptOtherFileItem" for the other-files option, else empty
};

// Every type option in page order: the photo list row by row, then audio, video, office,
// archive, and last the other-files option.
std::span<const FileTypeOption> FileTypeOptions();
const FileTypeOption& OptionOf(FileTypeOptionId id);
FileTypeOptionId OtherFilesOption();
// The options of one category, as ids in page order.
std::span<const FileTypeOption> OptionsOf(FileTypeCategory category);
FileTypeOptionId FirstOptionOf(FileTypeCategory category);
std::vector<FileTypeOptionId> OptionIdsOf(FileTypeCategory category);

// "FileIcon/" + icon + ".png".
std::string OptionIconFile(const FileTypeOption& option);
// The option's background image as the skin writes it ("file='FileIcon/bmp.png'
// dest='20,3,38,21'"), and its part up to the first blank (the tree's folder-button image).
std::string OptionBackgroundImage(const FileTypeOption& option);
std::string OptionNodeImage(const FileTypeOption& option);
// The type's name: the text before its "(", trailing blanks trimmed ("JPG/JPEG", "OGG Files");
// empty for a text without "(".
std::string OptionTypeName(std::string_view text);
