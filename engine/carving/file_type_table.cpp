#include "engine/carving/file_type_table.h"

#include <strings.h>

#include <cstring>
#include <iterator>
#include <string_view>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/length_rules.h"
#include "engine/carving/match_rules.h"

// clang-format off
namespace {

using namespace std::string_view_literals;

// One carvable format: its match and length rules and the signature the dispatch is built from.
struct CarveFormat {
  FileTypeMatchFn match;
  FileTypeLengthFn length;
  FileTypeSignature signature;
};

// Byte 0 is one of `first` and byte 1 one of `second` (none listed: any byte).
constexpr FileTypeSignature Starts(std::string_view first, std::string_view second) {
  return {first, second, {}, 0};
}
constexpr FileTypeSignature At(uint8_t offset, std::string_view pattern) {
  return {{}, {}, pattern, offset};
}
constexpr FileTypeSignature StartsOrAt(std::string_view first, std::string_view second,
                                       uint8_t offset, std::string_view pattern) {
  return {first, second, pattern, offset};
}

constexpr FileTypeEntry Row(const char* extension, FileTypeId id, const CarveFormat& format) {
  return {extension, id, format.match, format.length, format.signature};
}

constexpr CarveFormat kMpegFormat{MatchMpeg, GetMpegLength, Starts("\x00"sv, "\x00"sv)};
constexpr CarveFormat kMp4Format{MatchMp4, GetMp4Length, At(4, "ftyp"sv)};
constexpr CarveFormat kRealMediaFormat{MatchRealMedia, GetRealMediaLength, Starts("."sv, "R"sv)};
constexpr CarveFormat kAsfFormat{MatchAsf, GetAsfLength, Starts("\x30"sv, "\x26"sv)};
constexpr CarveFormat kSwfFormat{MatchSwf, GetSwfLength, Starts("CF"sv, "W"sv)};
constexpr CarveFormat kAviFormat{MatchAvi, GetAviLength, Starts("R"sv, "I"sv)};
constexpr CarveFormat kFlvFormat{MatchFlv, GetLengthUntilNextFile6G, Starts("F"sv, "L"sv)};
constexpr CarveFormat k3gpFormat{Match3gp, GetLengthUntilNextFile6G, At(4, "ftyp"sv)};
constexpr CarveFormat kMkvFormat{MatchMkv, GetLengthUntilNextFile64G, Starts("\x1A"sv, "\x45"sv)};
constexpr CarveFormat kMpegTsFormat{MatchMpegTs, GetMpegTsLength, Starts("\x47"sv, {})};
constexpr CarveFormat kMtsFormat{MatchMts, GetLengthUntilNextFile6G, At(8, "\x00\x00\xB0\x11\x00\x00\xC1\x00"sv)};
constexpr CarveFormat kMxfFormat{MatchMxf, GetLengthUntilNextFile6G, Starts("\x06"sv, "\x0E"sv)};
constexpr CarveFormat kMp3Format{MatchMp3, GetMp3Length, Starts("I"sv, "D"sv)};
constexpr CarveFormat kMidiFormat{MatchMidi, GetMidiLength, Starts("M"sv, "T"sv)};
constexpr CarveFormat kApeFormat{MatchApe, GetApeLength, Starts("M"sv, "A"sv)};
constexpr CarveFormat kWavFormat{MatchWav, GetWavLength, Starts("R"sv, "I"sv)};
constexpr CarveFormat kMovFormat{MatchMov, GetLengthUntilNextFile6G, StartsOrAt("m"sv, "o"sv, 4, "ftyp"sv)};
constexpr CarveFormat kMp2Format{MatchMp2, GetLengthUntilNextFile256M, Starts("\xFF"sv, "\xFD"sv)};
constexpr CarveFormat kMmfFormat{MatchMmf, GetLengthUntilNextFile256M, Starts("M"sv, "M"sv)};
constexpr CarveFormat kGifFormat{MatchGif, GetGifLength, Starts("G"sv, "I"sv)};
constexpr CarveFormat kBmpFormat{MatchBmp, GetBmpLength, Starts("B"sv, "MA"sv)};
constexpr CarveFormat kJpegFormat{MatchJpeg, GetJpegLength, Starts("\xFF"sv, "\xD8"sv)};
constexpr CarveFormat kPngFormat{MatchPng, GetPngLength, Starts("\x89"sv, "P"sv)};
constexpr CarveFormat kPsdFormat{MatchPsd, GetLengthUntilNextFile128M, Starts("8"sv, "B"sv)};
constexpr CarveFormat kTiffFormat{MatchTiff, GetLengthUntilNextFile128M, Starts("MI"sv, "MI"sv)};
constexpr CarveFormat kIcoFormat{MatchIco, GetIcoLength, Starts("\x00"sv, "\x00"sv)};
constexpr CarveFormat kOleDocumentFormat{MatchOleDocument, GetOleDocumentLength, Starts("\xD0"sv, "\xCF"sv)};
constexpr CarveFormat kOoxmlFormat{MatchOoxml, GetOoxmlLength, StartsOrAt("P"sv, "K"sv, 31, "[Content_Types].xml"sv)};
constexpr CarveFormat kPdfFormat{MatchPdf, GetPdfLength, Starts("%"sv, "P"sv)};
constexpr CarveFormat kGzipFormat{MatchGzip, GetLengthUntilNextFile6G, Starts("\x1F"sv, "\x8B"sv)};
constexpr CarveFormat kSevenZipFormat{MatchSevenZip, GetSevenZipLength, Starts("7"sv, "z"sv)};
constexpr CarveFormat kZipFormat{MatchZip, GetZipLength, Starts("P"sv, "K"sv)};
constexpr CarveFormat kRarFormat{MatchRar, GetRarLength, Starts("R"sv, "a"sv)};
constexpr CarveFormat kCabFormat{MatchCab, GetCabLength, Starts("M"sv, "S"sv)};
constexpr CarveFormat kPeFormat{MatchPe, nullptr, Starts("M"sv, "Z"sv)};
constexpr CarveFormat kGhoFormat{MatchGho, nullptr, Starts("\xFE"sv, "\xEF"sv)};
constexpr CarveFormat kSqliteFormat{MatchSqlite, GetLengthUntilNextFile4G, Starts("S"sv, "Q"sv)};
constexpr CarveFormat kDbxFormat{MatchDbx, GetLengthUntilNextFile2G, Starts("\xCF"sv, "\xAD"sv)};
constexpr CarveFormat kPstFormat{MatchPst, GetLengthUntilNextFile2G, Starts("!"sv, "B"sv)};
constexpr CarveFormat kFlaFormat{MatchFla, GetFlaLength, Starts("\xD0"sv, "\xCF"sv)};
constexpr CarveFormat kTtfFormat{MatchTtf, GetTtfLength, Starts("\x00"sv, "\x01"sv)};

}  // namespace

constexpr FileTypeEntry FileTypeTable[kFileTypeRowCount + 1] = {
    Row("mpeg", kFileTypeMpeg, kMpegFormat),
    Row("mpg", kFileTypeMpeg, kMpegFormat),
    Row("vob", kFileTypeMpeg, kMpegFormat),
    Row("mp4", kFileTypeMp4, kMp4Format),
    Row("rmvb", kFileTypeRmvb, kRealMediaFormat),
    Row("rm", kFileTypeRmvb, kRealMediaFormat),
    Row("wmv", kFileTypeWmv, kAsfFormat),
    Row("asf", kFileTypeWmv, kAsfFormat),
    Row("wma", kFileTypeWmv, kAsfFormat),
    Row("swf", kFileTypeSwf, kSwfFormat),
    Row("avi", kFileTypeAvi, kAviFormat),
    Row("flv", kFileTypeFlv, kFlvFormat),
    Row("3gp", kFileType3gp, k3gpFormat),
    Row("mkv", kFileTypeMkv, kMkvFormat),
    Row("ts", kFileTypeTs, kMpegTsFormat),
    Row("mts", kFileTypeMts, kMtsFormat),
    Row("mxf", kFileTypeMxf, kMxfFormat),
    Row("mp3", kFileTypeMp3, kMp3Format),
    Row("mid", kFileTypeMid, kMidiFormat),
    Row("ape", kFileTypeApe, kApeFormat),
    Row("wav", kFileTypeWav, kWavFormat),
    Row("mov", kFileTypeMov, kMovFormat),
    Row("mp2", kFileTypeMp2, kMp2Format),
    Row("mmf", kFileTypeMmf, kMmfFormat),
    Row("gif", kFileTypeGif, kGifFormat),
    Row("bmp", kFileTypeBmp, kBmpFormat),
    Row("dib", kFileTypeBmp, kBmpFormat),
    Row("jpg", kFileTypeJpg, kJpegFormat),
    Row("jpeg", kFileTypeJpg, kJpegFormat),
    Row("jpe", kFileTypeJpg, kJpegFormat),
    Row("jfif", kFileTypeJpg, kJpegFormat),
    Row("png", kFileTypePng, kPngFormat),
    Row("psd", kFileTypePsd, kPsdFormat),
    Row("tif", kFileTypeTif, kTiffFormat),
    Row("tiff", kFileTypeTif, kTiffFormat),
    Row("ico", kFileTypeIco, kIcoFormat),
    Row("doc", kFileTypeDoc, kOleDocumentFormat),
    Row("dot", kFileTypeDoc, kOleDocumentFormat),
    Row("wps", kFileTypeDoc, kOleDocumentFormat),
    Row("wpt", kFileTypeDoc, kOleDocumentFormat),
    Row("xls", kFileTypeXls, kOleDocumentFormat),
    Row("xlt", kFileTypeXls, kOleDocumentFormat),
    Row("xla", kFileTypeXls, kOleDocumentFormat),
    Row("et", kFileTypeXls, kOleDocumentFormat),
    Row("ett", kFileTypeXls, kOleDocumentFormat),
    Row("ppt", kFileTypePpt, kOleDocumentFormat),
    Row("pot", kFileTypePpt, kOleDocumentFormat),
    Row("pps", kFileTypePpt, kOleDocumentFormat),
    Row("dps", kFileTypePpt, kOleDocumentFormat),
    Row("dpt", kFileTypePpt, kOleDocumentFormat),
    Row("ole", kFileTypeOle, kOleDocumentFormat),
    Row("docx", kFileTypeDocx, kOoxmlFormat),
    Row("docm", kFileTypeDocx, kOoxmlFormat),
    Row("dotm", kFileTypeDocx, kOoxmlFormat),
    Row("dotx", kFileTypeDocx, kOoxmlFormat),
    Row("xlsx", kFileTypeXlsx, kOoxmlFormat),
    Row("xlsb", kFileTypeXlsx, kOoxmlFormat),
    Row("xlsm", kFileTypeXlsx, kOoxmlFormat),
    Row("xlam", kFileTypeXlsx, kOoxmlFormat),
    Row("xltx", kFileTypeXlsx, kOoxmlFormat),
    Row("xltm", kFileTypeXlsx, kOoxmlFormat),
    Row("pptx", kFileTypePptx, kOoxmlFormat),
    Row("pptm", kFileTypePptx, kOoxmlFormat),
    Row("potx", kFileTypePptx, kOoxmlFormat),
    Row("potm", kFileTypePptx, kOoxmlFormat),
    Row("ppsx", kFileTypePptx, kOoxmlFormat),
    Row("ppsm", kFileTypePptx, kOoxmlFormat),
    Row("mso07", kFileTypeMso07, kOoxmlFormat),
    Row("pdf", kFileTypePdf, kPdfFormat),
    Row("gz", kFileTypeGz, kGzipFormat),
    Row("gzip", kFileTypeGz, kGzipFormat),
    Row("7z", kFileType7z, kSevenZipFormat),
    Row("zip", kFileTypeZip, kZipFormat),
    Row("rar", kFileTypeRar, kRarFormat),
    Row("cab", kFileTypeCab, kCabFormat),
    Row("exe", kFileTypeExe, kPeFormat),
    Row("dll", kFileTypeDll, kPeFormat),
    Row("sys", kFileTypeSys, kPeFormat),
    Row("gho", kFileTypeGho, kGhoFormat),
    Row("db", kFileTypeDb, kSqliteFormat),
    Row("dbx", kFileTypeDbx, kDbxFormat),
    Row("pst", kFileTypePst, kPstFormat),
    Row("fla", kFileTypeFla, kFlaFormat),
    Row("ttf", kFileTypeTtf, kTtfFormat),
    {nullptr, FILE_TYPE_NONE, nullptr, nullptr, {}},
};
// clang-format on

namespace {

// Rows as a 128-bit set, bit i for row i.
struct RowSet {
  uint64_t word[2] = {0, 0};
  constexpr void Add(int32_t row) { word[row >> 6] |= uint64_t{1} << (row & 63); }
};

constexpr int32_t kRowSetCapacity = 64 * static_cast<int32_t>(std::size(RowSet{}.word));
static_assert(kFileTypeRowCount <= kRowSetCapacity, "the row sets cannot hold every row");

// The distinct patterns at an offset that the rows' signatures name, each tested once a sector.
struct OffsetPatterns {
  static constexpr size_t kCapacity = 4;
  struct Pattern {
    std::string_view bytes;
    uint8_t offset = 0;
  } at[kCapacity];
  size_t count = 0;  // kCapacity + 1: the rows name more than kCapacity

  constexpr int32_t IndexOf(const FileTypeSignature& s) const {
    for (size_t i = 0; i < count && i < kCapacity; ++i)
      if (at[i].offset == s.patternOffset && at[i].bytes == s.pattern)
        return static_cast<int32_t>(i);
    return -1;
  }
};

constexpr OffsetPatterns CollectOffsetPatterns() {
  OffsetPatterns patterns;
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    const FileTypeSignature& s = FileTypeTable[row].signature;
    if (s.pattern.empty() || patterns.IndexOf(s) >= 0) continue;
    if (patterns.count == OffsetPatterns::kCapacity) {
      patterns.count = OffsetPatterns::kCapacity + 1;
      break;
    }
    patterns.at[patterns.count++] = {s.pattern, s.patternOffset};
  }
  return patterns;
}

constexpr OffsetPatterns kOffsetPatterns = CollectOffsetPatterns();
static_assert(kOffsetPatterns.count <= OffsetPatterns::kCapacity,
              "the rows name more patterns at an offset than the dispatch tests");

// Which rows each leading byte, second byte and pattern at an offset lets through, built from
// the rows' signatures.
struct Dispatch {
  RowSet byFirstByte[256];
  RowSet bySecondByte[256];  // rows that byte 1 does not rule out
  RowSet byPattern[OffsetPatterns::kCapacity];

  constexpr Dispatch() {
    for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
      // A row sharing the rule of the row before it can only answer when that one did.
      if (row > 0 && FileTypeTable[row].match == FileTypeTable[row - 1].match) continue;
      const FileTypeSignature& s = FileTypeTable[row].signature;
      if (s.firstBytes.empty() && s.pattern.empty()) {  // no signature: try it on everything
        for (RowSet& set : byFirstByte) set.Add(row);
        for (RowSet& set : bySecondByte) set.Add(row);
        continue;
      }
      for (const char c : s.firstBytes) byFirstByte[static_cast<uint8_t>(c)].Add(row);
      if (s.secondBytes.empty()) {
        for (RowSet& set : bySecondByte) set.Add(row);
      } else {
        for (const char c : s.secondBytes) bySecondByte[static_cast<uint8_t>(c)].Add(row);
      }
      if (!s.pattern.empty()) byPattern[kOffsetPatterns.IndexOf(s)].Add(row);
    }
  }
};

// Built by the compiler where it can (sanitizer builds cannot compare function addresses at
// compile time and build it before main instead): no first-use check on the hot path.
const Dispatch kDispatch;

const Dispatch& TheDispatch() { return kDispatch; }

}  // namespace

namespace {

// Runs the rules of the candidate rows in row order; kept out of line so that the common case,
// no candidate at all, returns without the cost of a call frame.
__attribute__((noinline)) TableMatch RunCandidateRows(const uint8_t* buffer, int32_t byteCount,
                                                      uint64_t low, uint64_t high) {
  const uint64_t words[2] = {low, high};
  for (int w = 0; w < 2; ++w) {
    uint64_t bits = words[w];
    while (bits != 0) {
      const int32_t row = w * 64 + __builtin_ctzll(bits);
      bits &= bits - 1;
      const FileTypeId answer = FileTypeTable[row].match(buffer, byteCount);
      if (answer != FILE_TYPE_NONE) return {row, answer};
    }
  }
  return {};
}

}  // namespace

namespace {

// The rows whose rules may answer for the buffer, as two words of the row set; both zero when
// none can. Reads only the buffer, never the carve context.
inline void CandidateRows(const uint8_t* buffer, int32_t byteCount, uint64_t* low,
                          uint64_t* high) {
  const Dispatch& d = TheDispatch();
  uint64_t l = 0, h = 0;  // plain words, not a RowSet, so that they stay in registers
  // The rules keyed on a leading zero byte (MPEG, ICO, TTF) all need a non-zero byte among the
  // first four, so a zero start (free space) skips them.
  uint32_t head;
  std::memcpy(&head, buffer, 4);
  if (head != 0) {
    const RowSet& first = d.byFirstByte[buffer[0]];
    const RowSet& second = d.bySecondByte[buffer[1]];
    l = first.word[0] & second.word[0];
    h = first.word[1] & second.word[1];
  }
  const size_t n = static_cast<size_t>(byteCount);
  for (size_t i = 0; i < kOffsetPatterns.count; ++i) {
    const OffsetPatterns::Pattern& p = kOffsetPatterns.at[i];
    if (BytesAt(buffer, n, p.offset, p.bytes.data(), p.bytes.size()))
      l |= d.byPattern[i].word[0], h |= d.byPattern[i].word[1];
  }
  *low = l;
  *high = h;
}

}  // namespace

TableMatch MatchFileTypeTable(const uint8_t* buffer, int32_t byteCount) {
  if (buffer == nullptr || byteCount < 4) return {};  // every rule needs 4 bytes or more
  uint64_t low, high;
  CandidateRows(buffer, byteCount, &low, &high);
  if ((low | high) == 0) return {};
  return RunCandidateRows(buffer, byteCount, low, high);
}

bool MayMatchFileTypeTable(const uint8_t* buffer, int32_t byteCount) {
  if (buffer == nullptr || byteCount < 4) return false;
  uint64_t low, high;
  CandidateRows(buffer, byteCount, &low, &high);
  return (low | high) != 0;
}

TableMatch MatchFileTypeTableByWalk(const uint8_t* buffer, int32_t byteCount) {
  for (int32_t row = 0; FileTypeTable[row].match != nullptr; ++row) {
    const FileTypeId answer = FileTypeTable[row].match(buffer, byteCount);
    if (answer != FILE_TYPE_NONE) return {row, answer};
  }
  return {};
}

const FileTypeEntry* FirstRowOfType(FileTypeId id) {
  for (int32_t row = 0; row < kFileTypeRowCount; ++row)
    if (FileTypeTable[row].typeId == id) return &FileTypeTable[row];
  return nullptr;
}

const char* FileTypeExtension(FileTypeId id) {
  const FileTypeEntry* row = FirstRowOfType(id);
  return row != nullptr ? row->extension : nullptr;
}

int32_t FindRowByExtension(const char* extension) {
  if (extension == nullptr) return -1;
  for (int32_t row = 0; row < kFileTypeRowCount; ++row)
    if (strcasecmp(FileTypeTable[row].extension, extension) == 0) return row;
  return -1;
}

uint32_t CheckSignatureByExtension(const uint8_t* buffer, int32_t byteCount,
                                   const char* extension, DiskHandle* disk, int32_t sectorSize,
                                   uint64_t startSector) {
  const int32_t row = FindRowByExtension(extension);
  if (row < 0) return 1;
  CarveContext& ctx = GetCarveContext();
  // A check may run between two sectors of a sweep: put back what the sweep relies on.
  const CarveContext saved = ctx;
  ctx.sectorSize = sectorSize;
  ctx.disk = disk;
  ctx.startSector = startSector;
  ctx.currentSector = startSector;
  ctx.checkTsContinuation = 0;
  const FileTypeId answer = FileTypeTable[row].match(buffer, byteCount);
  ctx.disk = saved.disk;
  ctx.sectorSize = saved.sectorSize;
  ctx.startSector = saved.startSector;
  ctx.currentSector = saved.currentSector;
  ctx.checkTsContinuation = saved.checkTsContinuation;
  return answer == FileTypeTable[row].typeId ? 1 : 0;
}
