// Carved .docx, .docm, .dotm, .dotx, .xlsx, .xlsb, .xlsm, .xlam, .xltx, .xltm, .pptx, .pptm, .potx,
// .potm, .ppsx, .ppsm, .mso07 files: the table rows, the match and length rules, and a first sector
// the match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

// Accepts a sector that looks like the start of an Office package, then reads the package from the
// disk to tell three families apart. MatchOoxml is the gate: ClassifyOoxmlPackage walks ZIP
// headers over at most 20 sectors and hands their entry names to ClassifyOoxmlPartName, where the
// first known prefix decides. The disk, sector size and current sector must be set in the shared
// carve context before matching. Extensions of one family share a type, so a .docm row carries the
// same type as .docx.
constexpr FormatRow kRows[] = {
    {"docx", kFileTypeDocx},
    {"docm", kFileTypeDocx},
    {"dotm", kFileTypeDocx},
    {"dotx", kFileTypeDocx},
    {"xlsx", kFileTypeXlsx},
    {"xlsb", kFileTypeXlsx},
    {"xlsm", kFileTypeXlsx},
    {"xlam", kFileTypeXlsx},
    {"xltx", kFileTypeXlsx},
    {"xltm", kFileTypeXlsx},
    {"pptx", kFileTypePptx},
    {"pptm", kFileTypePptx},
    {"potx", kFileTypePptx},
    {"potm", kFileTypePptx},
    {"ppsx", kFileTypePptx},
    {"ppsm", kFileTypePptx},
    {"mso07", kFileTypeMso07},
};

// The text must be lower case, since only the bytes of p are folded, and the caller must know that
// n bytes of p are readable.
bool StartsWithNoCase(const uint8_t* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(p[i]) != text[i]) return false;
  return true;
}

// The next occurrence of a 4-byte signature in [from, end) of the block, or -1.
int64_t NextSignature(const std::vector<uint8_t>& block, int64_t from, const char* sig) {
  // Checked first, because block.size() - from would wrap for a start past the end.
  if (from < 0 || static_cast<size_t>(from) >= block.size()) return -1;
  const void* hit = memmem(block.data() + from, block.size() - from, sig, 4);
  return hit == nullptr ? -1 : static_cast<const uint8_t*>(hit) - block.data();
}

// A local file header naming the document part; the rule reads it from the source.
std::vector<uint8_t> Sample() {
  static const char kName[] = "word/document.xml";
  std::vector<uint8_t> s(30 + sizeof kName - 1, 0);
  std::memcpy(s.data(), "PK\x03\x04", 4);
  s[26] = sizeof kName - 1;  // the name's length
  std::memcpy(s.data() + 30, kName, sizeof kName - 1);
  return s;
}

}  // namespace

FileTypeId MatchOoxml(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 31)) return FILE_TYPE_NONE;
  const bool local = Eq(b, "PK\x03\x04", 4);
  // The name is 19 bytes long and starts at byte 31, so 50 bytes must be present before it is
  // compared.
  const bool contentTypes = n >= 50 && Eq(b + 31, "[Content_Types].xml", 19);
  if (!local && !contentTypes) return FILE_TYPE_NONE;
  const CarveContext& ctx = GetCarveContext();
  return ClassifyOoxmlPackage(ctx.disk, ctx.sectorSize, ctx.currentSector);
}

// "Word/document.xml" gives the docx type, while "[Content_Types].xml" gives none and the caller
// goes on to the next entry. Each test wants one byte beyond the prefix, so a name cut off right
// after it does not count.
FileTypeId ClassifyOoxmlPartName(const uint8_t* name, int64_t available) {
  if (name == nullptr) return FILE_TYPE_NONE;
  if (available > 4 && StartsWithNoCase(name, "word", 4)) return kFileTypeDocx;
  if (available > 3 && StartsWithNoCase(name, "ppt", 3)) return kFileTypePptx;
  if (available > 2 && StartsWithNoCase(name, "xl", 2)) return kFileTypeXlsx;
  return FILE_TYPE_NONE;
}

FileTypeId ClassifyOoxmlPackage(DiskHandle* disk, int32_t sectorSize, uint64_t firstSector) {
  if (disk == nullptr || sectorSize <= 0) return FILE_TYPE_NONE;
  constexpr int32_t kBlockSectors = 4;
  // The last 4 bytes of each block are put in front of the next, so a signature split between two
  // reads is still found whole. In the first round these bytes are zero and match nothing.
  constexpr size_t kCarry = 4;
  const size_t blockBytes = static_cast<size_t>(sectorSize) * kBlockSectors;
  std::vector<uint8_t> block;
  try {
    block.assign(kCarry + blockBytes, 0);
  } catch (const std::bad_alloc&) {
    return FILE_TYPE_NONE;
  }
  for (int32_t offset = 0; offset <= 16; offset += kBlockSectors) {
    if (offset > 0) std::memmove(block.data(), block.data() + block.size() - kCarry, kCarry);
    int32_t got = 0;
    // A short read is treated like a failed one, so the search below sees only full blocks.
    if (ReadSectors(disk, block.data() + kCarry, firstSector + offset, kBlockSectors, sectorSize,
                    &got) != 0 ||
        got != kBlockSectors)
      return FILE_TYPE_NONE;
    const int64_t end = static_cast<int64_t>(block.size());
    const int64_t endMark = NextSignature(block, 0, "PK\x05\x06");
    // A header counts only if it lies before the end record and its fixed part fits in the block.
    // Positions only rise, so once one fails, the later ones fail too and that search can stop for
    // this block.
    const auto usable = [&](int64_t at, int64_t fixed) {
      return at >= 0 && (endMark < 0 || at <= endMark) && at + fixed <= end;
    };
    int64_t local = NextSignature(block, 0, "PK\x03\x04");
    int64_t central = NextSignature(block, 0, "PK\x01\x02");
    bool localOn = usable(local, 30), centralOn = usable(central, 46);
    while (localOn || centralOn) {
      if (localOn) {
        // The name follows the fixed part of the header: 30 bytes in a local header, 46 in a
        // central directory entry.
        const FileTypeId id = ClassifyOoxmlPartName(block.data() + local + 30, end - local - 30);
        if (id != FILE_TYPE_NONE) return id;
        // Steps over the signature alone, not the whole entry, so the sizes stored in the header
        // are not needed.
        local = NextSignature(block, local + 4, "PK\x03\x04");
        localOn = usable(local, 30);
      }
      if (centralOn) {
        const FileTypeId id =
            ClassifyOoxmlPartName(block.data() + central + 46, end - central - 46);
        if (id != FILE_TYPE_NONE) return id;
        central = NextSignature(block, central + 4, "PK\x01\x02");
        centralOn = usable(central, 46);
      }
    }
    // The archive ended in this block: what follows belongs to another file.
    if (endMark >= 0) return FILE_TYPE_NONE;
  }
  return FILE_TYPE_NONE;
}

uint64_t GetOoxmlLength(const uint8_t* b, int32_t n) {
  // The cap is one byte below 128 MiB, and 22 is the size of a ZIP end record without a comment.
  return ReadOnLength(0x7FFFFFF, ReadOnStop::kNone, b, n,
                      BackwardMarker(kEndOfCentralDirectory, 22));
}

extern constinit const CarveFormat kOoxmlFormat = {
    .rows = kRows,
    .match = MatchOoxml,
    .length = GetOoxmlLength,
    .signature = StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
