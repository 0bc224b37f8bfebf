#pragma once
// The found files marked for recovery. A record is known by its key (source, engine, record
// index); the marks are kept beside the records of the one results object, so they go when
// the records go.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_interface.h"

// Bits 63-48 the drive letter, 47-32 the low 16 bits of the engine kind, 31-0 the record index.
using CheckedFileKey = uint64_t;
CheckedFileKey MakeCheckedFileKey(const FoundFileRecord& record);

enum class CheckState : uint8_t { kUnchecked, kPartial, kChecked };
CheckState CheckStateOf(uint64_t checked, uint64_t total);

// What the summary line shows: the number of marked files and their bytes (folders with their
// size field). Empty: the recover button is disabled.
struct CheckedSummary {
  uint64_t count = 0;
  uint64_t totalBytes = 0;
  bool empty() const { return count == 0; }
};

class LanguageSection;
// A text of the "Messages" section by key ("" when missing).
using TextLookup = std::function<std::string(std::string_view key)>;
TextLookup LookupIn(const LanguageSection& section);

// The summary line: the "Messages" text MSG0803 when nothing is checked, else MSG0804 filled
// with the size text and the count (at most 129 characters).
std::string CheckedSummaryText(const CheckedSummary& summary, const TextLookup& messages);
std::string CheckedSummaryText(const CheckedSummary& summary, const LanguageSection& messages);

// The result step's line on what was found, as the list's markup: MSG0802 (MSG0802One for one
// file) with the count in green, its language text escaped; NothingFound, without a word of
// checking or recovering, when there is nothing.
std::string FoundFilesText(uint64_t found, const TextLookup& messages);

// One mark per found record (by its index in the results), with the running summary.
class CheckedFileMap {
 public:
  void Reset(size_t recordCount);
  // True when the mark changed.
  bool Set(uint32_t index, bool checked, uint64_t size);
  bool IsChecked(uint32_t index) const { return index < marks_.size() && marks_[index] != 0; }
  const CheckedSummary& Summary() const { return summary_; }
  // The marked records' indices in ascending key order (source, engine, record index), each
  // key once: the order in which they are recovered.
  std::vector<uint32_t> InKeyOrder(const RecordList& records) const;

 private:
  std::vector<uint8_t> marks_;
  CheckedSummary summary_;
};
