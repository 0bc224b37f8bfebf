/*
 * Builds the list of file-type options from a constant table and answers questions about it by
 * option id or category. The list is made once, on first use, by reading each row's extensions out
 * of its display text; the lookups below go through that one list. An option id is simply a
 * position in it, so ids follow the order of the table. Rows of one category must stay together,
 * because a category is handed out as one contiguous span.
 */
#include "ui/results/file_type_options.h"

#include <vector>

namespace {

using C = FileTypeCategory;

// The page's table: category, option text, icon when it is not the first extension of the text.
// The extensions (the option's user data) are read from the text itself.
struct Row {
  FileTypeCategory category;
  // Shown to the user and also parsed: the part in the last parentheses decides which extensions
  // the option selects, so editing the wording there changes the search.
  const char* text;
  // A base name without folder or ending; OptionIconFile adds both. With nullptr the first
  // extension is used, so "MIDI Files (.mid .midi)" gets the icon "mid".
  const char* icon;
};

// Inserting or moving a row shifts the ids of the rows after it. The order also matters to
// FileTypeFilter::Collect, where the later of two options with the same extension wins.
constexpr Row kRows[] = {
    {C::kPhoto, "Bitmap (.bmp)", nullptr},
    {C::kPhoto, "Gif Graphics Files (.gif)", nullptr},
    {C::kPhoto, "JPG/JPEG (.jpg .jpeg)", nullptr},
    {C::kPhoto, "PNG Graphics Files (.png)", nullptr},
    {C::kPhoto, "Adobe Photoshop (.psd)", nullptr},
    {C::kPhoto, "TIFF Graphics Files (.tif .tiff)", nullptr},
    {C::kPhoto, "Paintbrush Files (.pcx .scr)", "photo_default"},
    {C::kPhoto, "ICON File (.ico)", nullptr},
    {C::kPhoto, "Nikon (.nef)", "nikon"},
    {C::kPhoto, "Nikon (.nrw)", "nikon"},
    {C::kPhoto, "Canon (.crw)", "canon"},
    {C::kPhoto, "Canon (.cr2)", "canon"},
    {C::kPhoto, "Sony (.sr2)", "sony"},
    {C::kPhoto, "Sony (.arw)", "sony"},
    {C::kPhoto, "Sony (.srf)", "sony"},
    {C::kPhoto, "DJVU Files (.djvu)", "sony"},
    {C::kPhoto, "PGM Files (.pgm)", "sony"},
    {C::kPhoto, "Kodak (.k25)", "kodak"},
    {C::kPhoto, "Kodak (.kdc)", "kodak"},
    {C::kPhoto, "Kodak (.dcr)", "kodak"},
    {C::kPhoto, "Fuji (.raf)", "fuji"},
    {C::kPhoto, "IFF Files (.iff)", "fuji"},
    {C::kPhoto, "PBM Files (.pbm)", "fuji"},
    {C::kPhoto, "PPM Files (.ppm)", "photo_default"},
    {C::kPhoto, "Mamiya (.mef)", "mamiya"},
    {C::kPhoto, "JP2 Files (.jp2)", "mamiya"},
    {C::kPhoto, "Mamiya (.mos)", "mamiya"},
    {C::kPhoto, "Sigma (.x3f)", "sigma"},
    {C::kPhoto, "Olympus (.orf)", "olympus"},
    {C::kPhoto, "EPSON (.erf)", "epson"},
    {C::kPhoto, "Adobe Indesign (.indd)", nullptr},
    {C::kPhoto, "Pentax (.pef)", "pentax"},
    {C::kPhoto, "Paint Shop Pro Image (.psp)", nullptr},
    {C::kPhoto, "Minolta (.mrw)", "minolta"},
    {C::kPhoto, "DNG Photo Files (.dng)", "photo_default"},
    {C::kPhoto, "RAW Photo Files (.raw)", "photo_default"},
    {C::kPhoto, "Picture Files (.pct)", "photo_default"},
    {C::kPhoto, "TGA File (.tga)", "photo_default"},
    {C::kPhoto, "THM Files (.thm)", nullptr},

    {C::kAudio, "MP3 Files (.mp3)", nullptr},
    {C::kAudio, "WAV Files (.wav)", "au"},
    {C::kAudio, "AIFF Files (.aiff)", nullptr},
    {C::kAudio, "Reason Song (.rps)", nullptr},
    {C::kAudio, "MIDI Files (.mid .midi)", nullptr},
    {C::kAudio, "M4A M4P Files (.m4a .m4p)", "mp3"},
    {C::kAudio, "AU Files (.au)", nullptr},
    {C::kAudio, "OGG Files(.ogg)", nullptr},
    {C::kAudio, "WMA Files (.wma)", nullptr},
    {C::kAudio, "Real Media (.rm)", "real"},
    {C::kAudio, "Real Audio (.ra)", "real"},
    {C::kAudio, "ACID Files(.acd)", "acid"},
    {C::kAudio, "AMR Files (.amr)", "audio_default"},
    {C::kAudio, "AT3 Files (.at3)", nullptr},
    {C::kAudio, "CAFF Files (.caf)", "audio_default"},
    {C::kAudio, "DSS Files(.dss)", nullptr},
    {C::kAudio, "M4R Files (.m4r)", "audio_default"},
    {C::kAudio, "NRA Files (.nra)", "audio_default"},
    {C::kAudio, "SND Files (.snd)", "audio_default"},

    {C::kVideo, "RMVB Video Files (.rmvb)", nullptr},
    {C::kVideo, "RM Video Files (.rm)", "rmvb"},
    {C::kVideo, "MPEG Video Files (.mpeg)", nullptr},
    {C::kVideo, "Quick Time Video Files (.mov)", nullptr},
    {C::kVideo, "AVI Multimedias File (.avi)", nullptr},
    {C::kVideo, "WMV Files (.wmv)", nullptr},
    {C::kVideo, "ASF Files (.asf)", nullptr},
    {C::kVideo, "MP4 Files (.mp4)", nullptr},
    {C::kVideo, "M4V Files (.m4v)", "mpeg"},
    {C::kVideo, "3GP Files (.3gp)", "mpeg"},
    {C::kVideo, "Digital Video (.dv)", nullptr},
    {C::kVideo, "3G2 Files (.3g2)", "mpeg"},
    {C::kVideo, "M4B (.m4b)", "video_default"},
    {C::kVideo, "Matroska Video File (.mkv)", "video_default"},
    {C::kVideo, "AVCHD Video File (.mts)", "video_default"},
    {C::kVideo, "Divx Movie File (.divx)", nullptr},
    {C::kVideo, "OGG Media Player (.ogm)", "ogg"},
    {C::kVideo, "MOI Video Files (.moi)", "video_default"},
    {C::kVideo, "Video Object Files (.vob)", nullptr},
    {C::kVideo, "AJP Files (.ajp)", "video_default"},
    {C::kVideo, "F4V Files (.f4v)", "video_default"},
    {C::kVideo, "MQV Files (.mqv)", "mpeg"},
    {C::kVideo, "SVI Files (.svi)", "video_default"},
    {C::kVideo, "VID Files (.vid)", "video_default"},
    {C::kVideo, "TOD Files (.tod)", nullptr},
    {C::kVideo, "HDMOV Files (.hdmov)", "video_default"},
    {C::kVideo, "MOD Files (.mod)", "video_default"},
    {C::kVideo, "MXF Files (.mxf)", "mpeg"},
    {C::kVideo, "LRV Files (.lrv)", "dv"},
    {C::kVideo, "M2T Files (.m2t)", "dv"},

    {C::kOffice, "DOC Files (.doc .docx)", nullptr},
    {C::kOffice, "XLS Files (.xls .xlsx)", nullptr},
    {C::kOffice, "PPT Files (.ppt .pptx)", nullptr},
    {C::kOffice, "TXT Files (.txt)", nullptr},
    {C::kOffice, "PDF Files (.pdf)", nullptr},
    {C::kOffice, "XML Files (.xml)", nullptr},
    {C::kOffice, "HTML Files (.html .htm)", nullptr},
    {C::kOffice, "CHM Files (.chm)", nullptr},
    {C::kOffice, "ODS Files (.ods)", nullptr},
    {C::kOffice, "OLE Files (.ole)", "office_default"},
    {C::kOffice, "ODT Files (.odt)", "office_default"},
    {C::kOffice, "PST Files (.pst)", "office_default"},
    {C::kOffice, "DBX Files (.dbx)", "office_default"},
    {C::kOffice, "WPS Files (.wps)", nullptr},
    {C::kOffice, "DPS Files (.dps)", "doc"},
    {C::kOffice, "ET Files (.et)", "office_default"},
    {C::kOffice, "ONE Files (.one)", nullptr},
    {C::kOffice, "MPP Files (.mpp)", "office_default"},
    {C::kOffice, "MDB Files (.mdb)", "office_default"},
    {C::kOffice, "PST Files (.pst)", "office_default"},
    {C::kOffice, "ACCDB Files (.accdb)", nullptr},

    {C::kArchive, "ZIP Files (.zip)", nullptr},
    {C::kArchive, "RAR Files (.rar)", nullptr},
    {C::kArchive, "TAR Files (.tar)", "gzip"},
    {C::kArchive, "GZIP Files (.gzip)", nullptr},
    {C::kArchive, "7Z Files (.7z)", nullptr},
    {C::kArchive, "CAB Files (.cab)", nullptr},
    {C::kArchive, "ARJ Files (.arj)", "rar"},
    {C::kArchive, "LZH Files (.lzh)", "rar"},
    {C::kArchive, "ACE Files (.ace)", nullptr},
    {C::kArchive, "GZ Files (.gz)", "gzip"},
    {C::kArchive, "UUE Files (.uue)", "rar"},
    {C::kArchive, "BZ2 Files (.bz2)", "gzip"},
    {C::kArchive, "JAR Files (.jar)", nullptr},
    {C::kArchive, "ISO Files (.iso)", "rar"},

    // "(.*)": every extension that no other option holds; its user data is the key "other".
    {C::kOther, "Other Files (.*)", "other"},
};

constexpr const char kOtherControlName[] = "OptOtherFileItem";
// FileTypeFilter::OtherSelected looks for this same word, so the two must change together.
constexpr const char kOtherKey[] = "other";

// CategoryInfo indexes this array by the enum value, so the entries must stand in the order of
// FileTypeCategory.
constexpr std::array<FileTypeCategoryInfo, kFileTypeCategoryCount> kCategories = {{
    {C::kPhoto, "FileTypePhoto", "OptPhotoFile", "LblPhotoType", "Photo File Type", "BtnPhoto",
     "Photo", "photo.png", "NodePhoto", "MSG0807", 220},
    {C::kAudio, "FileTypeAudio", "OptAudioFile", "LblAudioType", "Audio File Type", "BtnAudio",
     "Audio", "audio.png", "NodeAudio", "MSG0808", 120},
    {C::kVideo, "FileTypeVideo", "OptVideoFile", "LblVideoType", "Video File Type", "BtnVideo",
     "Video", "video.png", "NodeVideo", "MSG0809", 180},
    {C::kOffice, "FileTypeOffice", "OptOfficeFile", "LblOfficeType", "Office File Type",
     "BtnOffice", "Office", "office.png", "NodeOffice", "MSG0810", 140},
    {C::kArchive, "FileTypeZip", "OptZipFile", "LblZipType", "Archive File Type", "BtnZip",
     "Archive", "zip.png", "NodeZip", "MSG0811", 100},
    {C::kOther, "FileTypeOther", "OptOtherFile", "LblOtherType", "Other File Type", "BtnOther",
     "Other", "other.png", "NodeOther", "MSG0812", 60},
}};

// The extensions between the last "(" and the following ")", each without its dot.
std::vector<std::string> ExtensionsOfText(std::string_view text) {
  std::vector<std::string> out;
  // Searching from the end means that earlier parentheses in the text do no harm. A text without
  // any gives no extensions.
  const size_t open = text.rfind('(');
  if (open == std::string_view::npos) return out;
  const size_t close = text.find(')', open);
  // Without a closing parenthesis the count is npos, and substr then takes everything to the end.
  std::string_view inner = text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1);
  // For ".doc .docx" the first pass finds the blank at 4, stores "doc" and drops five characters;
  // the second finds no blank, stores "docx" and stops.
  while (!inner.empty()) {
    const size_t blank = inner.find(' ');
    std::string_view piece = inner.substr(0, blank);
    if (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
    // The dot is already gone, so ".*" arrives here as "*" and becomes the key "other". Empty
    // pieces, as two blanks in a row would give, are skipped.
    if (!piece.empty()) out.emplace_back(piece == "*" ? kOtherKey : piece);
    if (blank == std::string_view::npos) break;
    inner.remove_prefix(blank + 1);
  }
  return out;
}

// Keeps the order and number of the table rows, which is what lets an id serve as an index into
// both.
std::vector<FileTypeOption> BuildOptions() {
  std::vector<FileTypeOption> options;
  for (const Row& row : kRows) {
    FileTypeOption option;
    option.category = row.category;
    option.text = row.text;
    const std::vector<std::string> extensions = ExtensionsOfText(row.text);
    // Joined with "|", the form that FileTypeFilter::SplitMasks takes apart again: "JPG/JPEG (.jpg
    // .jpeg)" gives "jpg|jpeg".
    for (size_t i = 0; i < extensions.size(); ++i) option.userData += (i ? "|" : "") + extensions[i];
    // The last fallback, an empty name, covers a text without extensions, for which front() would
    // be undefined.
    option.icon = row.icon ? row.icon : (extensions.empty() ? std::string() : extensions.front());
    // Set just for rows of the other-files category; the remaining options keep the default
    // control name.
    if (row.category == C::kOther) option.controlName = kOtherControlName;
    options.push_back(std::move(option));
  }
  return options;
}

const std::vector<FileTypeOption>& Options() {
  // A local static is built on the first call, and the language makes that safe when several
  // threads arrive at once. The vector is not changed afterwards, so references, spans and
  // pointers into it stay valid until the program's static objects are destroyed.
  static const std::vector<FileTypeOption> options = BuildOptions();
  return options;
}

// Options of one category lie together in page order.
std::span<const FileTypeOption> CategorySpan(FileTypeCategory category) {
  const auto& all = Options();
  // A category without rows runs this to the end of the list, which leaves both bounds equal and
  // the span empty.
  size_t first = 0;
  while (first < all.size() && all[first].category != category) ++first;
  size_t last = first;
  while (last < all.size() && all[last].category == category) ++last;
  // The span refers to the shared list and copies nothing.
  return std::span<const FileTypeOption>(all.data() + first, last - first);
}

}  // namespace

// The value is unsigned, so the upper bound is the whole test. The first call builds the option
// list.
bool FileTypeOptionId::IsValid() const { return value < Options().size(); }

const std::array<FileTypeCategoryInfo, kFileTypeCategoryCount>& FileTypeCategories() {
  return kCategories;
}

// The value is not range-checked, so it must be one of the enum's real categories.
const FileTypeCategoryInfo& CategoryInfo(FileTypeCategory category) {
  return kCategories[static_cast<size_t>(category)];
}

std::span<const FileTypeOption> FileTypeOptions() { return Options(); }

// Uses at(), so an invalid id throws std::out_of_range instead of reading past the list. Callers
// that may hold an invalid id test IsValid() first, as FileTypeFilter::SetOptionSelected does.
const FileTypeOption& OptionOf(FileTypeOptionId id) { return Options().at(id.value); }

// The category has a single row, so its first option is the whole of it.
FileTypeOptionId OtherFilesOption() { return FirstOptionOf(C::kOther); }

std::span<const FileTypeOption> OptionsOf(FileTypeCategory category) { return CategorySpan(category); }

FileTypeOptionId FirstOptionOf(FileTypeCategory category) {
  const std::span<const FileTypeOption> span = CategorySpan(category);
  // The distance from the start of the list is the id, which works because the span points into
  // that same list. For a category without rows it equals the list's size, an id that IsValid()
  // rejects.
  return FileTypeOptionId{static_cast<uint16_t>(span.data() - Options().data())};
}

std::vector<FileTypeOptionId> OptionIdsOf(FileTypeCategory category) {
  std::vector<FileTypeOptionId> ids;
  const uint16_t first = FirstOptionOf(category).value;
  // Counting up from the first id is enough because the category's rows are contiguous. A category
  // without rows gives an empty list.
  for (size_t i = 0; i < CategorySpan(category).size(); ++i)
    ids.push_back(FileTypeOptionId{static_cast<uint16_t>(first + i)});
  return ids;
}

std::string OptionIconFile(const FileTypeOption& option) { return "FileIcon/" + option.icon + ".png"; }

// Extends the node image with a fixed target rectangle: the bitmap option gives
// file='FileIcon/bmp.png' dest='20,3,38,21'.
std::string OptionBackgroundImage(const FileTypeOption& option) {
  return OptionNodeImage(option) + " dest='20,3,38,21'";
}

// The path stands between single quotes without escaping, so an icon name must not contain one.
std::string OptionNodeImage(const FileTypeOption& option) {
  return "file='" + OptionIconFile(option) + "'";
}

std::string OptionTypeName(std::string_view text) {
  // Takes the first parenthesis, whereas ExtensionsOfText takes the last; the table's texts have
  // one pair each, so both find the same place.
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return std::string();
  // Trailing blanks are trimmed in a loop because the table is not uniform: "MP3 Files (.mp3)" has
  // a blank before the parenthesis and "OGG Files(.ogg)" has none.
  std::string_view name = text.substr(0, open);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  return std::string(name);
}
