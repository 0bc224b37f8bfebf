// The rules that look beyond the buffer: they read the file's further sectors from the source,
// relative to the context's current sector, each into buffers of its own (the shared read-on
// buffer may hold the very sector they are judging).
#include <cctype>
#include <cstring>
#include <vector>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/match_rules.h"

namespace {

// A transport stream is a run of packets of this many bytes, each starting with the sync byte
// 0x47, so the checks below step through the data by it.
constexpr uint32_t kTsPacket = 188;

// The compound-file sector size of a header: 512 or 4096 by its sector shift. A header too
// short to tell, or with another shift, is read as the common 512.
uint32_t OleSectorSize(const uint8_t* header, int32_t byteCount) {
  // The shift occupies bytes 30 and 31, hence the need for 32 bytes; a shift of 12 means 1 << 12 =
  // 4096.
  if (byteCount >= 32) {
    const uint16_t shift = ReadLe16(header + 30);
    if (shift == 12) return 4096;
  }
  return 512;
}

// The first three fields of a stored GUID are little-endian and the last eight bytes are kept in
// order, so 0x00020906 is on disk as 06 09 02 00.
bool GuidEquals(const uint8_t* stored, uint32_t d1, uint16_t d2, uint16_t d3,
                const uint8_t d4[8]) {
  return ReadLe32(stored) == d1 && ReadLe16(stored + 4) == d2 && ReadLe16(stored + 6) == d3 &&
         std::memcmp(stored + 8, d4, 8) == 0;
}

// A prefix test without regard to case: "Workbook2" would match "Workbook" too. The caller must
// have two readable bytes for each character of the text.
bool Utf16NameStartsWith(const uint8_t* name, const char* text) {
  for (size_t k = 0; text[k] != '\0'; ++k) {
    const uint16_t unit = ReadLe16(name + 2 * k);
    // The 0x80 test comes first because tolower is only defined for values that fit an unsigned
    // char, and a UTF-16 unit may be larger.
    if (unit >= 0x80 || std::tolower(unit) != std::tolower(static_cast<unsigned char>(text[k])))
      return false;
  }
  return true;
}

// Tries the class id of the first entry, then the stream names of the entries in order, since a
// document may carry no known class id. Only the entries in the given bytes are seen, 4 in a
// 512-byte sector and 32 in a 4096-byte one; without a match the file stays a plain compound file.
FileTypeId ClassifyByDirectory(const uint8_t* directory, uint32_t bytes) {
  static const uint8_t kOfficeTail[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  static const uint8_t kPptTail[8] = {0x86, 0xEA, 0x00, 0xAA, 0x00, 0xB9, 0x29, 0xE8};
  const uint8_t* classId = directory + 80;
  if (GuidEquals(classId, 0x00020906, 0, 0, kOfficeTail)) return kFileTypeDoc;
  if (GuidEquals(classId, 0x00020820, 0, 0, kOfficeTail) ||
      GuidEquals(classId, 0x00020810, 0, 0, kOfficeTail))
    return kFileTypeXls;
  if (GuidEquals(classId, 0x64818D10, 0x4F9B, 0x11CF, kPptTail)) return kFileTypePpt;
  for (uint32_t entry = 0; entry + 128 <= bytes; entry += 128) {
    const uint8_t* name = directory + entry;
    if (Utf16NameStartsWith(name, "WordDocument")) return kFileTypeDoc;
    if (Utf16NameStartsWith(name, "Workbook")) return kFileTypeXls;
    if (Utf16NameStartsWith(name, "PowerPoint Document")) return kFileTypePpt;
  }
  return kFileTypeOle;
}

// Only the bytes of p are lowered, so the text has to be given in lower case.
bool StartsWithNoCase(const uint8_t* p, const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(p[i]) != text[i]) return false;
  return true;
}

// The next occurrence of a 4-byte signature in [from, end) of the block, or -1.
int64_t NextSignature(const std::vector<uint8_t>& block, int64_t from, const char* sig) {
  if (from < 0 || static_cast<size_t>(from) >= block.size()) return -1;
  const void* hit = memmem(block.data() + from, block.size() - from, sig, 4);
  return hit == nullptr ? -1 : static_cast<const uint8_t*>(hit) - block.data();
}

}  // namespace

// The caller has already matched the signature, so every failure here answers kFileTypeOle and not
// FILE_TYPE_NONE. The cheap test of the first sector's content comes first, and the directory is
// read only if that decides nothing. The context's current sector must be the one holding this
// header.
FileTypeId ClassifyOleDocument(const uint8_t* header, int32_t byteCount) {
  const CarveContext& ctx = GetCarveContext();
  const uint32_t cfs = OleSectorSize(header, byteCount);
  uint8_t sector[4096] = {};
  // Compound-file sector n starts (n + 1) sectors of its own size after the header.
  if (!ReadCarveBytes(ctx.currentSector, cfs, sector, cfs)) return kFileTypeOle;
  if (ReadLe16(sector) == 0xA5EC) return kFileTypeDoc;
  if (ReadLe16(sector) == 0x0809 && ReadLe16(sector + 2) == 0x0010 &&
      ReadLe16(sector + 4) == 0x0600)
    return kFileTypeXls;
  if (byteCount < 52) return kFileTypeOle;
  // Held in 64 bits so that neither the + 1 nor the product can wrap. With 512-byte sectors, a
  // directory in sector 2 is read at (2 + 1) * 512 = 1536.
  const uint64_t directoryStart = ReadLe32(header + 48);
  std::memset(sector, 0, sizeof sector);
  if (!ReadCarveBytes(ctx.currentSector, (directoryStart + 1) * cfs, sector, cfs))
    return kFileTypeOle;
  return ClassifyByDirectory(sector, cfs);
}

// Each length test asks for one byte more than the prefix, so a name cut off right after "word" is
// not accepted.
FileTypeId ClassifyOoxmlPartName(const uint8_t* name, int64_t available) {
  if (name == nullptr) return FILE_TYPE_NONE;
  if (available > 4 && StartsWithNoCase(name, "word", 4)) return kFileTypeDocx;
  if (available > 3 && StartsWithNoCase(name, "ppt", 3)) return kFileTypePptx;
  if (available > 2 && StartsWithNoCase(name, "xl", 2)) return kFileTypeXlsx;
  return FILE_TYPE_NONE;
}

// Reads five blocks of four sectors and looks in each for local and central zip headers, whose
// part names tell the Office kind. The first name that ClassifyOoxmlPartName knows decides; a
// failed read ends the search without an answer.
FileTypeId ClassifyOoxmlPackage(const uint8_t* /*buffer*/, int32_t /*byteCount*/) {
  const CarveContext& ctx = GetCarveContext();
  if (ctx.sectorSize <= 0) return FILE_TYPE_NONE;
  constexpr int32_t kBlockSectors = 4;
  constexpr size_t kCarry = 4;
  const size_t blockBytes = static_cast<size_t>(ctx.sectorSize) * kBlockSectors;
  std::vector<uint8_t> block;
  try {
    block.assign(kCarry + blockBytes, 0);
  } catch (const std::bad_alloc&) {
    return FILE_TYPE_NONE;
  }
  for (int32_t offset = 0; offset <= 16; offset += kBlockSectors) {
    // The last four bytes go in front of the next block, so a signature split between two blocks
    // is still found. With 512-byte sectors a block has 2052 bytes: a header at 2048 has no room
    // for its 30 fixed bytes, but reappears at 0 in the next round with its name at 30.
    if (offset > 0) std::memmove(block.data(), block.data() + block.size() - kCarry, kCarry);
    if (!ReadCarveSectors(ctx.currentSector + offset, kBlockSectors, block.data() + kCarry))
      return FILE_TYPE_NONE;
    const int64_t end = static_cast<int64_t>(block.size());
    const int64_t endMark = NextSignature(block, 0, "PK\x05\x06");
    // A header counts only if its fixed part lies inside the block and it does not come after the
    // end mark, where another archive may begin.
    const auto usable = [&](int64_t at, int64_t fixed) {
      return at >= 0 && (endMark < 0 || at <= endMark) && at + fixed <= end;
    };
    int64_t local = NextSignature(block, 0, "PK\x03\x04");
    int64_t central = NextSignature(block, 0, "PK\x01\x02");
    bool localOn = usable(local, 30), centralOn = usable(central, 46);
    // Local and central headers are followed in turn, each chain stopping at its first unusable
    // hit. Searching on from 4 bytes past a hit keeps the loop moving forward.
    while (localOn || centralOn) {
      if (localOn) {
        const FileTypeId id = ClassifyOoxmlPartName(block.data() + local + 30, end - local - 30);
        if (id != FILE_TYPE_NONE) return id;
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

FileTypeId MatchMpegTs(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < static_cast<int32_t>(kTsPacket) || b[0] != 0x47) return FILE_TYPE_NONE;
  if (b[1] == 0 && b[2] == 0 && b[3] == 0) return FILE_TYPE_NONE;
  // This also tests the start of a last, incomplete packet: 512 bytes are checked at 0, 188 and
  // 376.
  for (int32_t at = 0; at < n; at += kTsPacket)
    if (b[at] != 0x47) return FILE_TYPE_NONE;

  CarveContext& ctx = GetCarveContext();
  uint8_t ahead[4096];
  if (!ReadCarveBytes(ctx.currentSector, 0, ahead, sizeof ahead)) return FILE_TYPE_NONE;
  // The 4096 bytes hold 21 whole packets, and one missing sync byte refuses the sector.
  for (uint32_t at = 0; at + kTsPacket <= sizeof ahead; at += kTsPacket)
    if (ahead[at] != 0x47) return FILE_TYPE_NONE;

  if (ctx.checkTsContinuation) {
    // Sector 0 has nothing before it that it could continue.
    if (ctx.currentSector > 0) {
      // A packet start falls on a sector start again and again inside one stream, every 47 sectors
      // of 512 bytes (47 * 512 = 128 * 188). Stepping back from the sector's end, at 324 and 136
      // for 512 bytes, a single sync byte marks this sector as a continuation, not a new file.
      std::vector<uint8_t> before(static_cast<size_t>(ctx.sectorSize));
      if (!ReadCarveSectors(ctx.currentSector - 1, 1, before.data())) return FILE_TYPE_NONE;
      for (int64_t at = ctx.sectorSize - static_cast<int64_t>(kTsPacket); at >= 0;
           at -= kTsPacket)
        if (before[at] == 0x47) return FILE_TYPE_NONE;
    }
    if (IsInMpegTsCarveList(ctx.startSector)) return FILE_TYPE_NONE;
  }
  return kFileTypeTs;
}

// With the first four bytes zero the pattern at offset 8 is enough. Otherwise the sector is taken
// as a new file only if the last carve was not an MTS.
FileTypeId MatchMts(const uint8_t* b, int32_t n) {
  static const uint8_t kPat[8] = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00};
  if (b == nullptr || n < 16 || std::memcmp(b + 8, kPat, 8) != 0) return FILE_TYPE_NONE;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return kFileTypeMts;
  return GetCarveContext().lastCarveWasMts ? FILE_TYPE_NONE : kFileTypeMts;
}
