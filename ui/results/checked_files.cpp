/*
 * Keeps one mark per found record with a running count and byte total, and turns that total, or
 * the number of found files, into display text. Reset sizes the marks for a result set, Set moves
 * mark and total together, and InKeyOrder reads the marks against the records. The caller has to
 * pass the same records, in the same order, that the indices came from.
 */
#include "ui/results/checked_files.h"

#include <algorithm>

#include "services/language_manager.h"
#include "services/presentation_helpers.h"
#include "services/text_format.h"
#include "ui/controls/inline_markup.h"

// Drive letter C (0x43), engine kind 2 and record index 5 give 0x0043000200000005.
CheckedFileKey MakeCheckedFileKey(const FoundFileRecord& record) {
  return (static_cast<uint64_t>(record.driveLetter) << 48) |
         (static_cast<uint64_t>(record.engineKind & 0xFFFFu) << 32) | record.recordIndex;
}

TextLookup LookupIn(const LanguageSection& section) {
  // The lookup holds a reference, so the section must outlive it.
  return [&section](std::string_view key) { return section.Get(key); };
}

std::string CheckedSummaryText(const CheckedSummary& summary, const LanguageSection& messages) {
  return CheckedSummaryText(summary, LookupIn(messages));
}

std::string CheckedSummaryText(const CheckedSummary& summary, const TextLookup& messages) {
  if (summary.empty()) return messages("MSG0803");
  // Totals above INT64_MAX are clamped before the cast, which would otherwise turn them negative.
  const int64_t bytes = static_cast<int64_t>(std::min<uint64_t>(summary.totalBytes, INT64_MAX));
  return FormatTextLimited(129, CountedText(messages, "MSG0804", summary.count),
                           {FormatSize(bytes), static_cast<unsigned long long>(summary.count)});
}

std::string FoundFilesText(uint64_t found, const TextLookup& messages) {
  const auto escaped = [](const std::string& text) {
    return EscapeMarkup(QString::fromStdString(text)).toStdString();
  };
  if (found == 0) {
    const std::string nothing = messages("NothingFound");
    return escaped(nothing.empty() ? "No files were found. Click Back to scan with other kinds of files or another source." : nothing);
  }
  const std::string count = "{f 7}{c #316D1E}" + std::to_string(found) + "{/c}{/f}";
  return FormatText(escaped(CountedText(messages, "MSG0802", found)), {count});
}

CheckState CheckStateOf(uint64_t checked, uint64_t total) {
  if (checked == 0) return CheckState::kUnchecked;
  return checked >= total ? CheckState::kChecked : CheckState::kPartial;
}

void CheckedFileMap::Reset(size_t recordCount) {
  marks_.assign(recordCount, 0);
  marks_.shrink_to_fit();
  summary_ = CheckedSummary();
}

bool CheckedFileMap::Set(uint32_t index, bool checked, uint64_t size) {
  // An unchanged mark returns early, so no file is counted twice. The size given on unmarking must
  // equal the one given on marking, or the total drifts.
  if (index >= marks_.size() || (marks_[index] != 0) == checked) return false;
  marks_[index] = checked ? 1 : 0;
  if (checked) {
    ++summary_.count;
    summary_.totalBytes += size;
  } else {
    --summary_.count;
    summary_.totalBytes -= size;
  }
  return true;
}

std::vector<uint32_t> CheckedFileMap::InKeyOrder(const RecordList& records) const {
  std::vector<std::pair<CheckedFileKey, uint32_t>> keyed;
  keyed.reserve(summary_.count);
  for (uint32_t i = 0; i < marks_.size() && i < records.size(); ++i)
    if (marks_[i]) keyed.emplace_back(MakeCheckedFileKey(records[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<uint32_t> out;
  out.reserve(keyed.size());
  // Equal keys are now neighbours, the lowest index first because the sort is stable, so that
  // index is the one kept.
  for (size_t i = 0; i < keyed.size(); ++i)
    if (i == 0 || keyed[i].first != keyed[i - 1].first) out.push_back(keyed[i].second);
  return out;
}
