/*
 * Describes disks from two sources: libblkid, which reads the bytes through an already open
 * descriptor, and sysfs, which gives the kernel's view as small text files. The libblkid side
 * either lists a partition table or names the file system in a byte range, with a fresh probe for
 * each call. Both sides convert 512-byte units to bytes after an overflow check and fill the same
 * partition type. File system names and GPT type GUIDs are then mapped to the short names and MBR
 * type bytes the callers get.
 */
#include "platform/block_devices.h"

#include <blkid/blkid.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "platform/win_error.h"

namespace fs = std::filesystem;

namespace {

// Owns one libblkid probe and frees it on destruction; copying is disabled because two owners
// would free it twice. Creation can fail, which shows up as Attach returning false.
class Probe {
 public:
  Probe() : pr_(blkid_new_probe()) {}
  ~Probe() {
    if (pr_) blkid_free_probe(pr_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  blkid_probe get() const { return pr_; }

  // The probe reads through our descriptor, which stays read-only and ours.
  bool Attach(const DeviceFile& disk, uint64_t offset, uint64_t length, uint32_t sectorSize) {
    if (!pr_ || !disk.IsOpen()) return false;
    // A length of 0 makes libblkid take everything from the offset to the end of the device, as
    // the partition table reader does.
    if (blkid_probe_set_device(pr_, disk.fd(), static_cast<blkid_loff_t>(offset),
                               static_cast<blkid_loff_t>(length)) != 0)
      return false;
    // Zero leaves the sector size to libblkid. The size matters for GPT, whose header lies in the
    // second sector: byte 512 or byte 4096.
    if (sectorSize != 0) blkid_probe_set_sectorsize(pr_, sectorSize);
    return true;
  }

 private:
  blkid_probe pr_;
};

std::string LookupValue(blkid_probe pr, const char* name) {
  const char* value = nullptr;
  size_t len = 0;
  // A missing value and an empty one both come back as an empty string. The length libblkid
  // reports can include the terminating zero, which would break comparisons such as the one with
  // "FAT32", so trailing zeros are dropped.
  if (blkid_probe_lookup_value(pr, name, &value, &len) != 0 || value == nullptr) return {};
  std::string text(value, len);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

std::string ReadSysfsLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  return line;
}

// Sets ok to false for a missing file, an empty line, text that does not begin with a digit, or a
// number beyond 64 bits. Digits followed by other text still count: "12 x" reads as 12.
uint64_t ReadSysfsNumber(const fs::path& file, bool* ok) {
  const std::string line = ReadSysfsLine(file);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
  *ok = ec == std::errc() && end != line.data();
  return value;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A disk without a recognised table is a success with present left false; an error means a null
// result pointer or a probe that could not be attached.
int32_t ReadPartitionTable(const DeviceFile& disk, uint32_t sectorSize, PartitionTable* out) {
  if (out == nullptr) return winerr::kInvalidParameter;
  *out = PartitionTable{};
  Probe probe;
  if (!probe.Attach(disk, 0, 0, sectorSize)) return winerr::kIoDevice;
  blkid_probe pr = probe.get();
  // Superblock probing is on by default in a new probe, so it is switched off here to look for
  // partition tables alone.
  blkid_probe_enable_superblocks(pr, 0);
  blkid_probe_enable_partitions(pr, 1);
  blkid_probe_set_partitions_flags(pr, BLKID_PARTS_ENTRY_DETAILS);
  blkid_partlist list = blkid_probe_get_partitions(pr);
  if (list == nullptr) return winerr::kSuccess;
  blkid_parttable table = blkid_partlist_get_table(list);
  if (table == nullptr) return winerr::kSuccess;
  out->present = true;
  if (const char* kind = blkid_parttable_get_type(table)) out->kind = kind;
  const bool gpt = out->kind == "gpt";

  const int count = blkid_partlist_numof_partitions(list);
  for (int i = 0; i < count; ++i) {
    blkid_partition part = blkid_partlist_get_partition(list, i);
    if (part == nullptr) continue;
    const blkid_loff_t start = blkid_partition_get_start(part);
    const blkid_loff_t size = blkid_partition_get_size(part);
    const int number = blkid_partition_get_partno(part);
    // libblkid counts in 512-byte units whatever the sector size; a corrupt entry that does
    // not fit in 64 bits of bytes is skipped.
    if (start < 0 || size <= 0 || number <= 0) continue;
    const uint64_t ustart = static_cast<uint64_t>(start), usize = static_cast<uint64_t>(size);
    // Checks start plus size without computing a sum that could wrap. UINT64_MAX / 512 is 2^55 -
    // 1, so a start of 2^55 - 10 leaves room for 9 units, and a size of 10 is skipped.
    if (ustart > UINT64_MAX / 512 || usize > UINT64_MAX / 512 - ustart) continue;
    BlockPartition p;
    p.number = static_cast<uint32_t>(number);
    p.startBytes = ustart * 512;
    p.lengthBytes = usize * 512;
    // An extended partition only wraps logical ones, so its range overlaps theirs; the flag lets
    // callers tell it apart.
    p.container = blkid_partition_is_extended(part) != 0;
    if (gpt) {
      const char* guid = blkid_partition_get_type_string(part);
      // GPT entries carry a GUID instead of a type byte, so it is translated and both table kinds
      // fill the same field. A missing GUID ends up as the "other" type.
      p.typeByte = MbrTypeForGptType(guid ? guid : "");
    } else {
      p.typeByte = static_cast<uint8_t>(blkid_partition_get_type(part));
    }
    out->partitions.push_back(p);
  }
  return winerr::kSuccess;
}

// The offset and length are in bytes. A zero length is refused, because libblkid would take it as
// the rest of the disk and could report a file system from outside the range.
bool ProbeFileSystem(const DeviceFile& disk, uint64_t offset, uint64_t length,
                     uint32_t sectorSize, FileSystemProbe* out) {
  if (out == nullptr || length == 0) return false;
  *out = FileSystemProbe{};
  Probe probe;
  if (!probe.Attach(disk, offset, length, sectorSize)) return false;
  blkid_probe pr = probe.get();
  blkid_probe_enable_partitions(pr, 0);
  blkid_probe_enable_superblocks(pr, 1);
  blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_TYPE | BLKID_SUBLKS_LABEL |
                                            BLKID_SUBLKS_VERSION);
  // Nonzero covers nothing found, a read error and also conflicting signatures: safeprobe refuses
  // to choose when several file systems seem to match, so such a range stays unnamed.
  if (blkid_do_safeprobe(pr) != 0) return false;
  const std::string type = LookupValue(pr, "TYPE");
  if (type.empty()) return false;
  // For FAT the type is "vfat" at any width, and the version text is what separates FAT32 from the
  // smaller ones.
  out->name = FileSystemDisplayName(type, LookupValue(pr, "VERSION"));
  out->label = LookupValue(pr, "LABEL");
  return true;
}

bool IsFatType(std::string_view type) { return type == "vfat" || type == "msdos"; }

// An empty result means the type is not one of the names handled here. "ntfs3" is the name of the
// Linux kernel driver, so the types accepted go beyond what libblkid reports.
std::string KnownFileSystemName(std::string_view type, std::string_view fatVersion) {
  if (type == "ntfs" || type == "ntfs3") return "NTFS";
  if (IsFatType(type)) return fatVersion == "FAT32" ? "FAT32" : "FAT";
  if (type == "exfat") return "exFAT";
  return {};
}

// Types without a special name keep their own spelling: "ext4" stays "ext4", while "vfat" with
// version "FAT32" becomes "FAT32".
std::string FileSystemDisplayName(std::string_view blkidType, std::string_view version) {
  std::string known = KnownFileSystemName(blkidType, version);
  return known.empty() ? std::string(blkidType) : known;
}

uint8_t MbrTypeForGptType(std::string_view guid) {
  struct Mapping {
    const char* guid;
    uint8_t type;
  };
  static constexpr Mapping kTypes[] = {
      {"EBD0A0A2-B9E5-4433-87C0-68B6B72699C7", 0x07},  // Microsoft basic data
      {"DE94BBA4-06D1-4D40-A16A-BFD50179D6AC", 0x27},  // Windows recovery
      {"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", 0xEF},  // EFI system
      {"21686148-6449-6E6F-744E-656564454649", 0xEF},  // BIOS boot
      {"0FC63DAF-8483-4772-8E79-3D69D8477DE4", 0x83},  // Linux file system
      {"4F68BCE3-E8CD-4DB1-96E7-FBCAF984B709", 0x83},  // Linux root (x86-64)
      {"933AC7E1-2EB4-4F13-B844-0E14E2AEF915", 0x83},  // Linux home
      {"0657FD6D-A4AB-43C4-84E5-0933C84B4F4F", 0x82},  // Linux swap
      {"E6D6D379-F507-44C2-A23C-238F2A3DF928", 0x8E},  // Linux LVM
      {"A19D880F-05FC-4D3B-A006-743F0F84911E", 0xFD},  // Linux RAID
      {"48465300-0000-11AA-AA11-00306543ECAC", 0xAF},  // Apple HFS+
  };
  // The comparison is exact, so the GUIDs in the table must be written in upper case; the input
  // may use either case.
  const std::string upper = Upper(guid);
  for (const auto& m : kTypes) {
    if (upper == m.guid) return m.type;
  }
  return kOtherPartitionType;
}

// Turns "8:1" into the device number with major 8 and minor 1. Zero stands for text that cannot be
// read. The major must fill everything before the colon, so "8x:1" gives zero.
uint64_t ParseDeviceNumber(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return 0;
  unsigned maj = 0, min = 0;
  const auto r1 = std::from_chars(text.data(), text.data() + colon, maj);
  const auto r2 = std::from_chars(text.data() + colon + 1, text.data() + text.size(), min);
  if (r1.ec != std::errc() || r2.ec != std::errc() || r1.ptr != text.data() + colon) return 0;
  return makedev(maj, min);
}

std::vector<BlockPartition> SysfsPartitions(const std::string& diskName,
                                            const std::string& sysBlockDir) {
  std::vector<BlockPartition> parts;
  std::error_code ec;
  // With the error code overload, a disk name that does not exist gives an empty loop and so an
  // empty list, not an exception.
  for (const auto& entry : fs::directory_iterator(fs::path(sysBlockDir) / diskName, ec)) {
    bool okNumber = false, okStart = false, okSize = false;
    const uint64_t number = ReadSysfsNumber(entry.path() / "partition", &okNumber);
    // The disk's folder also holds entries such as "queue"; a readable "partition" file is what
    // marks a partition.
    if (!okNumber) continue;
    const uint64_t start = ReadSysfsNumber(entry.path() / "start", &okStart);
    const uint64_t size = ReadSysfsNumber(entry.path() / "size", &okSize);
    if (!okStart || !okSize || number == 0 || number > UINT32_MAX) continue;
    if (start > UINT64_MAX / 512 || size > UINT64_MAX / 512 - start) continue;
    BlockPartition p;
    p.number = static_cast<uint32_t>(number);
    p.startBytes = start * 512;  // sysfs counts 512-byte units on every disk
    p.lengthBytes = size * 512;
    p.devicePath = "/dev/" + entry.path().filename().string();
    p.deviceNumber = ParseDeviceNumber(ReadSysfsLine(entry.path() / "dev"));
    parts.push_back(p);
  }
  // Directory order is unspecified, so sorting by number gives callers a stable list.
  std::sort(parts.begin(), parts.end(),
            [](const BlockPartition& a, const BlockPartition& b) { return a.number < b.number; });
  return parts;
}

// Either result pointer may be null. On false neither is written, because the size is checked
// first.
bool SysfsDiskSize(const std::string& diskName, uint64_t* bytes, uint32_t* sectorSize,
                   const std::string& sysBlockDir) {
  const fs::path dir = fs::path(sysBlockDir) / diskName;
  bool okSize = false, okSector = false;
  const uint64_t size = ReadSysfsNumber(dir / "size", &okSize);
  const uint64_t sector = ReadSysfsNumber(dir / "queue" / "logical_block_size", &okSector);
  if (!okSize || size > UINT64_MAX / 512) return false;
  if (bytes) *bytes = size * 512;
  // An unreadable sector size does not fail the call; 0 is passed on and UsableSectorSize decides
  // what to use.
  if (sectorSize) *sectorSize = UsableSectorSize(okSector ? sector : 0);
  return true;
}
