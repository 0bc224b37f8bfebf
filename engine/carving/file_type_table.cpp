#include "engine/carving/file_type_table.h"

#include <strings.h>

#include <cstring>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/length_rules.h"
#include "engine/carving/match_rules.h"

// clang-format off
constexpr FileTypeEntry FileTypeTable[kFileTypeRowCount + 1] = {
    {"mpeg", kFileTypeMpeg, MatchMpeg, GetMpegLength},
    {"mpg", kFileTypeMpeg, MatchMpeg, GetMpegLength},
    {"vob", kFileTypeMpeg, MatchMpeg, GetMpegLength},
    {"mp4", kFileTypeMp4, MatchMp4, GetMp4Length},
    {"rmvb", kFileTypeRmvb, MatchRealMedia, GetRealMediaLength},
    {"rm", kFileTypeRmvb, MatchRealMedia, GetRealMediaLength},
    {"wmv", kFileTypeWmv, MatchAsf, GetAsfLength},
    {"asf", kFileTypeWmv, MatchAsf, GetAsfLength},
    {"wma", kFileTypeWmv, MatchAsf, GetAsfLength},
    {"swf", kFileTypeSwf, MatchSwf, GetSwfLength},
    {"avi", kFileTypeAvi, MatchAvi, GetAviLength},
    {"flv", kFileTypeFlv, MatchFlv, GetLengthUntilNextFile6G},
    {"3gp", kFileType3gp, Match3gp, GetLengthUntilNextFile6G},
    {"mkv", kFileTypeMkv, MatchMkv, GetLengthUntilNextFile64G},
    {"ts", kFileTypeTs, MatchMpegTs, GetMpegTsLength},
    {"mts", kFileTypeMts, MatchMts, GetLengthUntilNextFile6G},
    {"mxf", kFileTypeMxf, MatchMxf, GetLengthUntilNextFile6G},
    {"mp3", kFileTypeMp3, MatchMp3, GetMp3Length},
    {"mid", kFileTypeMid, MatchMidi, GetMidiLength},
    {"ape", kFileTypeApe, MatchApe, GetApeLength},
    {"wav", kFileTypeWav, MatchWav, GetWavLength},
    {"mov", kFileTypeMov, MatchMov, GetLengthUntilNextFile6G},
    {"mp2", kFileTypeMp2, MatchMp2, GetLengthUntilNextFile256M},
    {"mmf", kFileTypeMmf, MatchMmf, GetLengthUntilNextFile256M},
    {"gif", kFileTypeGif, MatchGif, GetGifLength},
    {"bmp", kFileTypeBmp, MatchBmp, GetBmpLength},
    {"dib", kFileTypeBmp, MatchBmp, GetBmpLength},
    {"jpg", kFileTypeJpg, MatchJpeg, GetJpegLength},
    {"jpeg", kFileTypeJpg, MatchJpeg, GetJpegLength},
    {"jpe", kFileTypeJpg, MatchJpeg, GetJpegLength},
    {"jfif", kFileTypeJpg, MatchJpeg, GetJpegLength},
    {"png", kFileTypePng, MatchPng, GetPngLength},
    {"psd", kFileTypePsd, MatchPsd, GetLengthUntilNextFile128M},
    {"tif", kFileTypeTif, MatchTiff, GetLengthUntilNextFile128M},
    {"tiff", kFileTypeTif, MatchTiff, GetLengthUntilNextFile128M},
    {"ico", kFileTypeIco, MatchIco, GetIcoLength},
    {"doc", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength},
    {"dot", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength},
    {"wps", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength},
    {"wpt", kFileTypeDoc, MatchOleDocument, GetOleDocumentLength},
    {"xls", kFileTypeXls, MatchOleDocument, GetOleDocumentLength},
    {"xlt", kFileTypeXls, MatchOleDocument, GetOleDocumentLength},
    {"xla", kFileTypeXls, MatchOleDocument, GetOleDocumentLength},
    {"et", kFileTypeXls, MatchOleDocument, GetOleDocumentLength},
    {"ett", kFileTypeXls, MatchOleDocument, GetOleDocumentLength},
    {"ppt", kFileTypePpt, MatchOleDocument, GetOleDocumentLength},
    {"pot", kFileTypePpt, MatchOleDocument, GetOleDocumentLength},
    {"pps", kFileTypePpt, MatchOleDocument, GetOleDocumentLength},
    {"dps", kFileTypePpt, MatchOleDocument, GetOleDocumentLength},
    {"dpt", kFileTypePpt, MatchOleDocument, GetOleDocumentLength},
    {"ole", kFileTypeOle, MatchOleDocument, GetOleDocumentLength},
    {"docx", kFileTypeDocx, MatchOoxml, GetOoxmlLength},
    {"docm", kFileTypeDocx, MatchOoxml, GetOoxmlLength},
    {"dotm", kFileTypeDocx, MatchOoxml, GetOoxmlLength},
    {"dotx", kFileTypeDocx, MatchOoxml, GetOoxmlLength},
    {"xlsx", kFileTypeXlsx, MatchOoxml, GetOoxmlLength},
    {"xlsb", kFileTypeXlsx, MatchOoxml, GetOoxmlLength},
    {"xlsm", kFileTypeXlsx, MatchOoxml, GetOoxmlLength},
    {"xlam", kFileTypeXlsx, MatchOoxml, GetOoxmlLength},
    {"xltx", kFileTypeXlsx, MatchOoxml, GetOoxmlLength},
    {"xltm", kFileTypeXlsx, MatchOoxml, GetOoxmlLength},
    {"pptx", kFileTypePptx, MatchOoxml, GetOoxmlLength},
    {"pptm", kFileTypePptx, MatchOoxml, GetOoxmlLength},
    {"potx", kFileTypePptx, MatchOoxml, GetOoxmlLength},
    {"potm", kFileTypePptx, MatchOoxml, GetOoxmlLength},
    {"ppsx", kFileTypePptx, MatchOoxml, GetOoxmlLength},
    {"ppsm", kFileTypePptx, MatchOoxml, GetOoxmlLength},
    {"mso07", kFileTypeMso07, MatchOoxml, GetOoxmlLength},
    {"pdf", kFileTypePdf, MatchPdf, GetPdfLength},
    {"gz", kFileTypeGz, MatchGzip, GetLengthUntilNextFile6G},
    {"gzip", kFileTypeGz, MatchGzip, GetLengthUntilNextFile6G},
    {"7z", kFileType7z, MatchSevenZip, GetSevenZipLength},
    {"zip", kFileTypeZip, MatchZip, GetZipLength},
    {"rar", kFileTypeRar, MatchRar, GetRarLength},
    {"cab", kFileTypeCab, MatchCab, GetCabLength},
    {"exe", kFileTypeExe, MatchPe, nullptr},
    {"dll", kFileTypeDll, MatchPe, nullptr},
    {"sys", kFileTypeSys, MatchPe, nullptr},
    {"gho", kFileTypeGho, MatchGho, nullptr},
    {"db", kFileTypeDb, MatchSqlite, GetLengthUntilNextFile4G},
    {"dbx", kFileTypeDbx, MatchDbx, GetLengthUntilNextFile2G},
    {"pst", kFileTypePst, MatchPst, GetLengthUntilNextFile2G},
    {"fla", kFileTypeFla, MatchFla, GetFlaLength},
    {"ttf", kFileTypeTtf, MatchTtf, GetTtfLength},
    {nullptr, FILE_TYPE_NONE, nullptr, nullptr},
};
// clang-format on

namespace {

// What a buffer must look like for a rule to have any chance: one of a few leading bytes, then
// (where the rule fixes it) one of a few second bytes, or one of the fixed patterns that some
// formats carry at an offset instead. Every rule needs 4 bytes or more, so byte 1 is there.
enum Gate : uint8_t { kGateNone = 0, kGateFtypAt4 = 1, kGatePatAt8 = 2, kGateContentTypesAt31 = 4 };

struct RuleGate {
  FileTypeMatchFn match;
  const char* firstBytes;
  uint8_t firstByteCount;
  const char* secondBytes;  // after any of the first bytes; none listed: any byte
  uint8_t secondByteCount;
  uint8_t gates;
};

constexpr RuleGate kRuleGates[] = {
    {MatchMpeg, "\x00", 1, "\x00", 1, kGateNone},       {MatchMp4, "", 0, "", 0, kGateFtypAt4},
    {MatchRealMedia, ".", 1, "R", 1, kGateNone},        {MatchAsf, "\x30", 1, "\x26", 1, kGateNone},
    {MatchSwf, "CF", 2, "W", 1, kGateNone},             {MatchAvi, "R", 1, "I", 1, kGateNone},
    {MatchFlv, "F", 1, "L", 1, kGateNone},              {Match3gp, "", 0, "", 0, kGateFtypAt4},
    {MatchMkv, "\x1A", 1, "\x45", 1, kGateNone},        {MatchMpegTs, "\x47", 1, "", 0, kGateNone},
    {MatchMts, "", 0, "", 0, kGatePatAt8},              {MatchMxf, "\x06", 1, "\x0E", 1, kGateNone},
    {MatchMp3, "I", 1, "D", 1, kGateNone},              {MatchMidi, "M", 1, "T", 1, kGateNone},
    {MatchApe, "M", 1, "A", 1, kGateNone},              {MatchWav, "R", 1, "I", 1, kGateNone},
    {MatchMov, "m", 1, "o", 1, kGateFtypAt4},           {MatchMp2, "\xFF", 1, "\xFD", 1, kGateNone},
    {MatchMmf, "M", 1, "M", 1, kGateNone},              {MatchGif, "G", 1, "I", 1, kGateNone},
    {MatchBmp, "B", 1, "MA", 2, kGateNone},             {MatchJpeg, "\xFF", 1, "\xD8", 1, kGateNone},
    {MatchPng, "\x89", 1, "P", 1, kGateNone},           {MatchPsd, "8", 1, "B", 1, kGateNone},
    {MatchTiff, "MI", 2, "MI", 2, kGateNone},           {MatchIco, "\x00", 1, "\x00", 1, kGateNone},
    {MatchOleDocument, "\xD0", 1, "\xCF", 1, kGateNone},
    {MatchOoxml, "P", 1, "K", 1, kGateContentTypesAt31},
    {MatchPdf, "%", 1, "P", 1, kGateNone},              {MatchGzip, "\x1F", 1, "\x8B", 1, kGateNone},
    {MatchSevenZip, "7", 1, "z", 1, kGateNone},         {MatchZip, "P", 1, "K", 1, kGateNone},
    {MatchRar, "R", 1, "a", 1, kGateNone},              {MatchCab, "M", 1, "S", 1, kGateNone},
    {MatchPe, "M", 1, "Z", 1, kGateNone},               {MatchGho, "\xFE", 1, "\xEF", 1, kGateNone},
    {MatchSqlite, "S", 1, "Q", 1, kGateNone},           {MatchDbx, "\xCF", 1, "\xAD", 1, kGateNone},
    {MatchPst, "!", 1, "B", 1, kGateNone},              {MatchFla, "\xD0", 1, "\xCF", 1, kGateNone},
    {MatchTtf, "\x00", 1, "\x01", 1, kGateNone},
};

// Rows as a 128-bit set, bit i for row i.
struct RowSet {
  uint64_t word[2] = {0, 0};
  constexpr void Add(int32_t row) { word[row >> 6] |= uint64_t{1} << (row & 63); }
  constexpr RowSet& operator|=(const RowSet& o) {
    word[0] |= o.word[0];
    word[1] |= o.word[1];
    return *this;
  }
  constexpr RowSet& operator&=(const RowSet& o) {
    word[0] &= o.word[0];
    word[1] &= o.word[1];
    return *this;
  }
};

struct Dispatch {
  RowSet byFirstByte[256];
  RowSet bySecondByte[256];  // rows that byte 1 does not rule out
  RowSet ftypAt4, patAt8, contentTypesAt31;

  constexpr Dispatch() {
    for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
      // A row sharing the rule of the row before it can only answer when that one did.
      if (row > 0 && FileTypeTable[row].match == FileTypeTable[row - 1].match) continue;
      const RuleGate* gate = nullptr;
      for (const RuleGate& g : kRuleGates)
        if (g.match == FileTypeTable[row].match) gate = &g;
      if (gate == nullptr) {  // unknown rule: try it on everything
        for (RowSet& set : byFirstByte) set.Add(row);
        for (RowSet& set : bySecondByte) set.Add(row);
        continue;
      }
      for (uint8_t i = 0; i < gate->firstByteCount; ++i)
        byFirstByte[static_cast<uint8_t>(gate->firstBytes[i])].Add(row);
      if (gate->secondByteCount == 0) {
        for (RowSet& set : bySecondByte) set.Add(row);
      } else {
        for (uint8_t i = 0; i < gate->secondByteCount; ++i)
          bySecondByte[static_cast<uint8_t>(gate->secondBytes[i])].Add(row);
      }
      if (gate->gates & kGateFtypAt4) ftypAt4.Add(row);
      if (gate->gates & kGatePatAt8) patAt8.Add(row);
      if (gate->gates & kGateContentTypesAt31) contentTypesAt31.Add(row);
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
  static const uint8_t kPatAt8[8] = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00};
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
  if (BytesAt(buffer, n, 4, "ftyp", 4)) l |= d.ftypAt4.word[0], h |= d.ftypAt4.word[1];
  if (BytesAt(buffer, n, 8, kPatAt8, 8)) l |= d.patAt8.word[0], h |= d.patAt8.word[1];
  if (BytesAt(buffer, n, 31, "[Content_Types].xml", 19))
    l |= d.contentTypesAt31.word[0], h |= d.contentTypesAt31.word[1];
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
