#include "engine/carving/file_type_table.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/carve_format.h"

namespace {

// Rows as a 128-bit set, bit i for row i.
struct RowSet {
  uint64_t word[2] = {0, 0};
  constexpr void Add(int32_t row) { word[row >> 6] |= uint64_t{1} << (row & 63); }
};

constexpr int32_t kRowSetCapacity = 64 * static_cast<int32_t>(std::size(RowSet{}.word));

struct AssembledTable {
  std::array<FileTypeEntry, kRowSetCapacity + 1> rows{};
  int32_t count = 0;
};

// The rows of the registered formats in their order, then the end row. Runs before main, from
// format descriptions the compiler initialised already, so nothing can see the table half built.
// More rows than the dispatch's row sets hold is a build fault.
AssembledTable AssembleTable() {
  AssembledTable table;
  int32_t& row = table.count;
  for (const CarveFormat* format : RegisteredCarveFormats()) {
    for (const FormatRow& r : format->rows) {
      if (row == kRowSetCapacity) std::abort();
      table.rows[row++] = {r.extension, r.typeId, format->match, format->length, format->signature};
    }
  }
  table.rows[row] = {nullptr, FILE_TYPE_NONE, nullptr, nullptr, {}};
  return table;
}

const AssembledTable kAssembled = AssembleTable();

// The rows by index, straight from the storage on the hot path.
inline const FileTypeEntry& Row(int32_t row) { return kAssembled.rows[row]; }

}  // namespace

const int32_t kFileTypeRowCount = kAssembled.count;
const std::span<const FileTypeEntry> FileTypeTable(kAssembled.rows.data(),
                                                   static_cast<size_t>(kAssembled.count) + 1);

namespace {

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

OffsetPatterns CollectOffsetPatterns() {
  OffsetPatterns patterns;
  for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
    const FileTypeSignature& s = Row(row).signature;
    if (s.pattern.empty() || patterns.IndexOf(s) >= 0) continue;
    if (patterns.count == OffsetPatterns::kCapacity) {
      patterns.count = OffsetPatterns::kCapacity + 1;
      break;
    }
    patterns.at[patterns.count++] = {s.pattern, s.patternOffset};
  }
  return patterns;
}

// The dispatch tests no more than kCapacity patterns: a table that names more is a build fault.
OffsetPatterns CheckedOffsetPatterns() {
  const OffsetPatterns patterns = CollectOffsetPatterns();
  if (patterns.count > OffsetPatterns::kCapacity) std::abort();
  return patterns;
}

const OffsetPatterns kOffsetPatterns = CheckedOffsetPatterns();

// The first (up to) eight bytes of each pattern as a word and a mask, so that a sector is
// turned away with one load and compare instead of a call to memcmp for each pattern.
struct PatternProbes {
  uint64_t word[OffsetPatterns::kCapacity] = {};
  uint64_t mask[OffsetPatterns::kCapacity] = {};

  PatternProbes() {
    for (size_t i = 0; i < kOffsetPatterns.count; ++i) {
      const std::string_view bytes = kOffsetPatterns.at[i].bytes;
      uint8_t w[8] = {}, m[8] = {};
      for (size_t b = 0; b < bytes.size() && b < 8; ++b) {
        w[b] = static_cast<uint8_t>(bytes[b]);
        m[b] = 0xFF;
      }
      std::memcpy(&word[i], w, 8);
      std::memcpy(&mask[i], m, 8);
    }
  }
};

const PatternProbes kPatternProbes;

// The probes again for the sweep's question alone (may any row answer?): every slot filled,
// the unused ones with a probe that never fits, so that the test runs without a branch per
// pattern; and the furthest byte a probe reads.
struct FlatProbes {
  uint64_t word[OffsetPatterns::kCapacity] = {};
  uint64_t mask[OffsetPatterns::kCapacity] = {};
  uint8_t offset[OffsetPatterns::kCapacity] = {};
  size_t reach = 8;

  FlatProbes() {
    for (size_t i = 0; i < OffsetPatterns::kCapacity; ++i) {
      if (i < kOffsetPatterns.count) {
        word[i] = kPatternProbes.word[i];
        mask[i] = kPatternProbes.mask[i];
        offset[i] = kOffsetPatterns.at[i].offset;
        reach = std::max<size_t>(reach, size_t{offset[i]} + 8);
      } else {
        word[i] = 1;  // masked by 0, no word equals it
      }
    }
  }
};

const FlatProbes kFlatProbes;

// Which rows each leading byte, second byte and pattern at an offset lets through, built from
// the rows' signatures.
struct Dispatch {
  RowSet byFirstByte[256];
  RowSet bySecondByte[256];  // rows that byte 1 does not rule out
  RowSet byPattern[OffsetPatterns::kCapacity];

  constexpr Dispatch() {
    for (int32_t row = 0; row < kFileTypeRowCount; ++row) {
      // A row sharing the rule of the row before it can only answer when that one did.
      if (row > 0 && Row(row).match == Row(row - 1).match) continue;
      const FileTypeSignature& s = Row(row).signature;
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

// Built before main, after the table it is made from (both in this file): no first-use check
// on the hot path.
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
      const FileTypeId answer = Row(row).match(buffer, byteCount);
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
    if (size_t{p.offset} + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, buffer + p.offset, 8);
      if ((word & kPatternProbes.mask[i]) != kPatternProbes.word[i]) continue;
    }
    if (BytesAt(buffer, n, p.offset, p.bytes.data(), p.bytes.size()))
      l |= d.byPattern[i].word[0], h |= d.byPattern[i].word[1];
  }
  *low = l;
  *high = h;
}

}  // namespace

namespace {

// Whether any row's first and second byte admit a pair (byte 0 | byte 1 << 8): one bit each.
struct PairTable {
  uint64_t bits[65536 / 64] = {};

  PairTable() {
    const Dispatch& d = TheDispatch();
    for (uint32_t b0 = 0; b0 < 256; ++b0) {
      const RowSet& first = d.byFirstByte[b0];
      if ((first.word[0] | first.word[1]) == 0) continue;  // most leading bytes start no row
      for (uint32_t b1 = 0; b1 < 256; ++b1) {
        const RowSet& second = d.bySecondByte[b1];
        if (((first.word[0] & second.word[0]) | (first.word[1] & second.word[1])) != 0) {
          const uint32_t pair = b0 | (b1 << 8);
          bits[pair >> 6] |= uint64_t{1} << (pair & 63);
        }
      }
    }
  }
};

const PairTable kPairTable;

__attribute__((noinline)) bool MayMatchByCandidates(const uint8_t* buffer, int32_t byteCount) {
  uint64_t low, high;
  CandidateRows(buffer, byteCount, &low, &high);
  return (low | high) != 0;
}

// The flat look of a buffer of kFlatProbes.reach bytes or more: kRowsAnswerable when the first
// two bytes let a row through (the candidates are then all there is to know), kProbeFits when
// only a pattern's probe fits (its candidates confirm it in full), kNoRow when no row can answer.
enum class FlatLook { kNoRow, kProbeFits, kRowsAnswerable };

inline FlatLook LookFlat(const uint8_t* buffer) {
  // One bit for the first two bytes and one load per pattern.
  uint32_t head;
  std::memcpy(&head, buffer, 4);
  const uint32_t pair = buffer[0] | (uint32_t{buffer[1]} << 8);
  if (head != 0 && ((kPairTable.bits[pair >> 6] >> (pair & 63)) & 1) != 0)
    return FlatLook::kRowsAnswerable;
  static_assert(OffsetPatterns::kCapacity == 4);
  // Written out, not a loop: the compiler kept the loop and its stack copies.
  const auto fits = [buffer](size_t i) {
    uint64_t w;
    std::memcpy(&w, buffer + kFlatProbes.offset[i], 8);
    return static_cast<unsigned>((w & kFlatProbes.mask[i]) == kFlatProbes.word[i]);
  };
  const bool probe = (fits(0) | fits(1) | fits(2) | fits(3)) != 0;
  return probe ? FlatLook::kProbeFits : FlatLook::kNoRow;
}

}  // namespace

TableMatch MatchFileTypeTable(const uint8_t* buffer, int32_t byteCount) {
  if (buffer == nullptr || byteCount < 4) return {};  // every rule needs 4 bytes or more
  // Most sectors of a read-on start no file: the flat look turns them away first.
  if (static_cast<size_t>(byteCount) >= kFlatProbes.reach && LookFlat(buffer) == FlatLook::kNoRow)
    return {};
  uint64_t low, high;
  CandidateRows(buffer, byteCount, &low, &high);
  if ((low | high) == 0) return {};
  return RunCandidateRows(buffer, byteCount, low, high);
}

bool MayMatchFileTypeTable(const uint8_t* buffer, int32_t byteCount) {
  if (buffer == nullptr || byteCount < 4) return false;
  if (static_cast<size_t>(byteCount) < kFlatProbes.reach) return MayMatchByCandidates(buffer, byteCount);
  // Most swept sectors: turned away by the flat look.
  switch (LookFlat(buffer)) {
    case FlatLook::kRowsAnswerable:
      return true;
    case FlatLook::kProbeFits:
      return MayMatchByCandidates(buffer, byteCount);
    case FlatLook::kNoRow:
      break;
  }
  return false;
}

TableMatch MatchFileTypeTableByWalk(const uint8_t* buffer, int32_t byteCount) {
  for (int32_t row = 0; Row(row).match != nullptr; ++row) {
    const FileTypeId answer = Row(row).match(buffer, byteCount);
    if (answer != FILE_TYPE_NONE) return {row, answer};
  }
  return {};
}

const FileTypeEntry* FirstRowOfType(FileTypeId id) {
  for (int32_t row = 0; row < kFileTypeRowCount; ++row)
    if (Row(row).typeId == id) return &Row(row);
  return nullptr;
}

const char* FileTypeExtension(FileTypeId id) {
  const FileTypeEntry* row = FirstRowOfType(id);
  return row != nullptr ? row->extension : nullptr;
}

int32_t FindRowByExtension(const char* extension) {
  if (extension == nullptr) return -1;
  // The quick scans ask once per deleted file, with few distinct extensions: the walk over
  // every row is remembered for the spellings met first.
  constexpr size_t kRemembered = 1024;
  thread_local std::unordered_map<std::string, int32_t> known;
  if (const auto it = known.find(extension); it != known.end()) return it->second;
  int32_t found = -1;
  for (int32_t row = 0; row < kFileTypeRowCount && found < 0; ++row)
    if (strcasecmp(Row(row).extension, extension) == 0) found = row;
  if (known.size() < kRemembered) known.emplace(extension, found);
  return found;
}

uint32_t CheckSignatureByExtension(const uint8_t* buffer, int32_t byteCount,
                                   const char* extension, DiskHandle* disk, int32_t sectorSize,
                                   uint64_t startSector) {
  const int32_t row = FindRowByExtension(extension);
  if (row < 0) return 1;
  // The check has a state of its own: a sweep it runs in between two sectors of keeps its own.
  CarveState check(CarveState::Buffer::kOnFirstUse);
  CarveContext& ctx = check.context();
  ctx.sectorSize = sectorSize;
  ctx.disk = disk;
  ctx.startSector = startSector;
  ctx.currentSector = startSector;
  ctx.checkTsContinuation = 0;
  const CarveBinding bound(check);
  const FileTypeId answer = Row(row).match(buffer, byteCount);
  return answer == Row(row).typeId ? 1 : 0;
}
