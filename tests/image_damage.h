#pragma once
// Damage applied to a copy of a FAT or NTFS test image: the faults a recovery program meets on
// real disks (bit rot, wiped or overwritten sectors, truncated images) and the hostile
// structures a crafted image can hold (cyclic chains, self-containing folders, bad fix-ups,
// attribute lengths and run lists that point anywhere, sizes of 2^63). Every damage is
// deterministic for its seed and works from the image's .info facts plus its own parsing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Names of the damages that fit the file system ("FAT16", "FAT32" or "NTFS"); none for any
// other (a new file system brings its own).
std::vector<std::string> DamageNames(const std::string& fileSystem);

// Applies `damage` to the image at `path` (laid out as `info` says). Returns the number of
// places changed (0 when the image held nothing to damage that way); throws on an unknown name.
int ApplyDamage(const std::string& path, const std::map<std::string, std::string>& info,
                const std::string& damage, uint64_t seed);

// Raw access to an image, used by the damages and by tests that patch names.
class ImageBytes {
 public:
  explicit ImageBytes(const std::string& path);
  uint64_t size() const { return size_; }
  std::vector<uint8_t> Read(uint64_t offset, size_t length) const;
  void Write(uint64_t offset, const std::vector<uint8_t>& bytes);
  void Truncate(uint64_t length);

 private:
  std::string path_;
  uint64_t size_ = 0;
};

// An NTFS file record with its update sequence undone, edited in place and written back with
// a fresh one. Valid() is false when the bytes are no record or the fix-ups do not match.
class NtfsRecordEdit {
 public:
  NtfsRecordEdit(ImageBytes* image, uint64_t offset, uint32_t recordBytes, uint32_t sectorBytes);
  bool Valid() const { return valid_; }
  std::vector<uint8_t>& bytes() { return bytes_; }
  uint32_t RecordNumber() const;
  // Offsets of the attributes in order (stops at the end marker or a broken length).
  std::vector<uint32_t> Attributes() const;
  uint32_t AttributeType(uint32_t offset) const;
  void Save();

 private:
  ImageBytes* image_;
  uint64_t offset_;
  uint32_t sectorBytes_;
  std::vector<uint8_t> bytes_;
  bool valid_ = false;
};

// Offsets of every 'FILE' record in the image (MFT and mirror), at record-size alignment.
std::vector<uint64_t> FindNtfsRecords(const ImageBytes& image, uint32_t recordBytes);

// Every offset at which `needle` occurs in the image.
std::vector<uint64_t> FindBytes(const ImageBytes& image, const std::vector<uint8_t>& needle);

// FAT long names: the live entry (anywhere in the tree) whose long name is `longName` gets
// `newName` written into its long-name slots (which must be as many as the new name needs,
// checksums kept right) and, when `remove`, is deleted as a file system deletes (every slot
// marked 0xE5, its cluster chain freed). Returns how many entries were found and changed.
struct FatNameEdit {
  std::string longName;
  std::string newName;  // empty: keep the name
  bool remove = false;
};
int EditFatEntries(const std::string& path, const std::vector<FatNameEdit>& edits);

// NTFS: every $FILE_NAME in a file record that holds the name `from` gets `to` (the same
// number of UTF-16 units), fix-ups undone and redone. Returns how many names were changed.
int ReplaceNtfsName(const std::string& path, const std::string& from, const std::string& to);
