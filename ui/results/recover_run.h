#pragma once
// The recovery of the checked files, without its window: each record is written by the
// engine that found it into the target's sub-folder for its kind ("photo", "audio", "video",
// "document", "archive", "others") under a name that is created new (never over an existing
// file, "name(n).ext" when the name is taken). Every file ends as one result, success or the
// system's error text; a file that fails (its source gone, unreadable, no room) does not stop
// the others. With root rights, the work in the target is done as the user who can change it.
//
// Runs on the recover dialog's worker; the observer is called on that thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_interface.h"
#include "ui/results/checked_files.h"

class OutputFile;

struct RecoverFileResult {
  std::string path;         // the file written (or that would have been), absolute
  std::string displayName;  // the path below the target folder ("photo/600(1).jpg")
  int32_t error = 0;        // 0 success
  std::string status;       // "Success" or the system's error text
  bool Succeeded() const { return error == 0; }
};

// The two cells of a detail row as rich text: escaped first (EscapeMarkupText, so a name
// from a disk changes no formatting), and red for a failed file.
std::string RichFileCell(const RecoverFileResult& result);
std::string RichStatusCell(const RecoverFileResult& result);

// The detail list's order: a failed file is put at the top, a successful one at the bottom.
class RecoverDetailList {
 public:
  void Add(RecoverFileResult result);
  const std::vector<RecoverFileResult>& Rows() const { return rows_; }
  void Clear() { rows_.clear(); }

 private:
  std::vector<RecoverFileResult> rows_;
};

struct RecoverRunProgress {
  uint32_t processed = 0;   // files finished
  uint32_t failed = 0;      // of those, failed
  uint32_t total = 0;       // records to recover
  int32_t filePercent = 0;  // of the file being written
  int32_t overallPercent = 0;
  std::string currentFile;  // as the engine reports it (the path being written)
  // Bytes of the files to recover in all, and of those written (the file being written by its
  // percent): what the time left is estimated from.
  uint64_t bytesTotal = 0;
  uint64_t bytesDone = 0;
  // The files that finished since the last call, in the order they finished.
  std::vector<RecoverFileResult> finished;
};

// Answers false to stop the run (the file being written is left as the engine left it).
using RecoverRunObserver = std::function<bool(const RecoverRunProgress&)>;
// The engine of a record's source; null when that source is gone.
using EngineForDriveLetter = std::function<IFileRecoveryParse*(uint16_t driveLetter)>;

// The file a stop left cut short: kept under its name with the bytes written so far.
struct RecoverCutShort {
  std::string path;         // absolute
  std::string displayName;  // below the target folder
  uint64_t written = 0;     // bytes in the file
  uint64_t size = 0;        // bytes the whole file has
};

struct RecoverRunSummary {
  uint32_t processed = 0, failed = 0, total = 0;
  bool cancelled = false;
  std::vector<RecoverFileResult> files;  // every result, in the order they finished
  std::optional<RecoverCutShort> cutShort;  // a stop in the middle of a file
  // The checked records a stop left without their whole result: the one it cut (or that had
  // not started) and every one after it; the first of them by its name.
  uint32_t notRecovered = 0;
  std::string firstNotRecovered;
};

class LanguageSection;
// The dialog's labels: "percent" (MSG1101 and the file's percent) and "recovered" (MSG1102
// with processed, total, recovered and failed).
std::string RecoverPercentText(const RecoverRunProgress& progress, const TextLookup& messages);
std::string RecoverCountsText(const RecoverRunProgress& progress, const TextLookup& messages);

// The category sub-folder of a record name.
const char* RecoverCategoryFolder(std::string_view name);

class CRecoverRun {
 public:
  CRecoverRun(std::string targetFolder, EngineForDriveLetter engines, RecoverRunObserver observer);
  RecoverRunSummary Run(const RecordList& records);
  // The status of a file whose category folder cannot be made because something that is no
  // folder has its name: a format whose %s takes the folder's name, "others" (from the language
  // file, read on the UI thread by the run's creator).
  void SetFolderInTheWayText(std::string text) { folderInTheWay_ = std::move(text); }

 private:
  static int32_t OnEngineProgress(void* context, int32_t percent, int32_t scale, uint32_t error,
                                  const char* fileName);
  // False when the stop cut the record short or came before it started.
  bool RecoverOne(const FoundFileRecord& record);
  int32_t PrepareTarget(const FoundFileRecord& record, OutputFile* file, RecoveryOutput* output,
                        std::string* path);
  std::string UnmadePath(const std::string& name) const;
  std::string FolderInTheWayStatus(const std::string& name) const;
  void Finish(RecoverFileResult result);
  void FinishWithError(const std::string& path, int32_t error, std::string status = {});
  bool Notify();
  std::string DisplayNameOf(const std::string& path) const;

  std::string target_;
  EngineForDriveLetter engines_;
  RecoverRunObserver observer_;
  std::string folderInTheWay_;

  RecoverRunSummary summary_;
  RecoverRunProgress progress_;
  uint64_t finishedBytes_ = 0;  // of the records done
  uint64_t currentBytes_ = 0;   // of the record being written
  bool stop_ = false;
  // Final reports of the record being written, by path (a later report of a path replaces an
  // earlier one: an engine may report success and then the error of closing the file).
  std::vector<RecoverFileResult> pending_;
};
