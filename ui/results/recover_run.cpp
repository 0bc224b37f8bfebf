#include "ui/results/recover_run.h"

#include <algorithm>
#include <exception>

#include "engine/core/recovery_output.h"
#include "engine/store/extension_lists.h"
#include "platform/error_text.h"
#include "platform/file_identity.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"
#include "services/language_manager.h"
#include "services/text_format.h"
#include "ui/controls/inline_markup.h"

namespace {

constexpr const char kSuccessText[] = "Success";
constexpr const char kSourceGoneText[] = "The source of this file is no longer available.";

std::string RichCell(const RecoverFileResult& result, std::string_view text) {
  // The list draws the program's inline markup: a text from the disk or the system is
  // escaped for it, and only our own tag makes a failed row red.
  const std::string escaped = EscapeMarkup(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))).toStdString();
  return result.Succeeded() ? escaped : "<c #FF0000>" + escaped + "</c>";
}

}  // namespace

std::string RichFileCell(const RecoverFileResult& result) { return RichCell(result, result.displayName); }
std::string RichStatusCell(const RecoverFileResult& result) { return RichCell(result, result.status); }

void RecoverDetailList::Add(RecoverFileResult result) {
  if (result.Succeeded()) {
    rows_.push_back(std::move(result));
  } else {
    rows_.insert(rows_.begin(), std::move(result));
  }
}

std::string RecoverPercentText(const RecoverRunProgress& progress, const TextLookup& messages) {
  return FormatText("%s %d%%", {messages("MSG1101"), progress.filePercent});
}

std::string RecoverCountsText(const RecoverRunProgress& progress, const TextLookup& messages) {
  return FormatText(CountedText(messages, "MSG1102", progress.total), {progress.processed, progress.total,
                                              progress.processed - progress.failed, progress.failed});
}

const char* RecoverCategoryFolder(std::string_view name) { return RecoverySubfolderFor(name); }

CRecoverRun::CRecoverRun(std::string targetFolder, EngineForDriveLetter engines,
                         RecoverRunObserver observer)
    : target_(WithoutTrailingSlashes(targetFolder)), engines_(std::move(engines)),
      observer_(std::move(observer)) {}

RecoverRunSummary CRecoverRun::Run(const RecordList& records) {
  summary_ = RecoverRunSummary();
  progress_ = RecoverRunProgress();
  stop_ = false;
  summary_.total = progress_.total = static_cast<uint32_t>(records.size());
  finishedBytes_ = currentBytes_ = 0;
  for (const FoundFileRecord& record : records)
    if (!record.isFolder) progress_.bytesTotal += record.size;
  // The way to the chosen folder is walked once by descriptors, and the folder made when
  // missing and opened from where the walk ended; every folder and file below it is reached
  // from it without following a link (one planted at "photo" would lead anywhere). As root, all
  // of it is done as the user who can change the way: the kernel refuses what that user could
  // not do, and what is made is that user's from its making.
  const OutputRoot root(target_, FolderWay(target_));
  for (size_t i = 0; i < records.size(); ++i) {
    currentBytes_ = records[i].isFolder ? 0 : records[i].size;
    const bool whole = !stop_ && RecoverOne(records[i]);
    finishedBytes_ += currentBytes_;
    currentBytes_ = 0;
    if (whole) continue;
    summary_.notRecovered = static_cast<uint32_t>(records.size() - i);
    summary_.firstNotRecovered = RecordName(records[i]);
    break;
  }
  summary_.cancelled = stop_;
  return std::move(summary_);
}

bool CRecoverRun::RecoverOne(const FoundFileRecord& record) {
  const std::string name = RecordName(record);
  progress_.filePercent = 0;
  progress_.currentFile = name;
  if (!Notify()) {
    stop_ = true;  // a stop before the file starts ends the run as well
    return false;
  }

  IFileRecoveryParse* engine = engines_ ? engines_(record.driveLetter) : nullptr;
  if (engine == nullptr) {
    FinishWithError(UnmadePath(name), winerr::kNotReady, kSourceGoneText);
    return true;
  }
  OutputFile file;
  RecoveryOutput output;
  std::string path;
  int32_t rc = PrepareTarget(record, &file, &output, &path);
  if (rc != 0) {
    FinishWithError(path, rc, rc == winerr::kAlreadyExists ? FolderInTheWayStatus(name) : std::string());
    return true;
  }
  pending_.clear();
  try {
    rc = engine->SetProgressCallback(nullptr, &CRecoverRun::OnEngineProgress, this, 100);
    if (rc == 0) rc = engine->RecoverInto(&record, &output);
  } catch (const std::exception&) {
    rc = winerr::kGenFailure;
  }
  engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);

  std::vector<RecoverFileResult> reported = std::move(pending_);
  pending_.clear();
  const bool anyFailed = std::any_of(reported.begin(), reported.end(),
                                     [](const RecoverFileResult& r) { return !r.Succeeded(); });
  // An engine that stops before its first report (an unreadable source, a folder it cannot
  // make) still leaves one clear result for the file.
  if (reported.empty() && rc != CancelCode) {
    if (rc == 0)
      reported.push_back({path, DisplayNameOf(path), 0, kSuccessText});
    else
      reported.push_back({path, DisplayNameOf(path), rc, SystemErrorText(rc)});
  }
  // A stop in the middle of a file keeps what was written under the file's own name: the
  // person is told which file that is and how far it got.
  const bool reportedWhole = std::any_of(reported.begin(), reported.end(),
                                         [&](const RecoverFileResult& r) { return r.path == path; });
  if (rc == CancelCode && !record.isFolder && !reportedWhole && file.bytesWritten() != 0 &&
      file.bytesWritten() < record.size)
    summary_.cutShort = RecoverCutShort{path, DisplayNameOf(path), file.bytesWritten(), record.size};
  // The file's name was taken (created empty) before the engine ran, and the engine wrote into
  // it; whether it stays is the one rule's to say, its result counting as come when it has a row.
  if (!record.isFolder) SettleRecoveryFile(&file, record, rc != 0 || anyFailed, reportedWhole);
  for (RecoverFileResult& result : reported) Finish(std::move(result));
  if (rc != CancelCode) return true;
  stop_ = true;
  // A file the engine had reported whole before the stop is recovered; a folder is not whole.
  return !record.isFolder && reportedWhole;
}

// The one place a record's name is chosen: made safe, made unique and created new below the
// run's root, and handed to the engine opened.
int32_t CRecoverRun::PrepareTarget(const FoundFileRecord& record, OutputFile* file,
                                   RecoveryOutput* output, std::string* path) {
  const std::string name = RecordName(record);
  const int32_t rc =
      MakeRecoveryOutput(record, JoinPath(target_, RecoverCategoryFolder(name)), name, file, output, path);
  // A folder's children are asked for under the depth of the folder below the target.
  if (rc == 0 && record.isFolder) output->depth = CountPathSeparators(*path) - CountPathSeparators(target_);
  if (rc != 0) *path = UnmadePath(name);
  return rc;
}

// The system's "already exists" leaves the person guessing what exists: a file (or a link) where
// the category folder goes, which the person can move away.
std::string CRecoverRun::FolderInTheWayStatus(const std::string& name) const {
  const char* category = RecoverCategoryFolder(name);
  const std::string folder = JoinPath(target_, category);
  if (!OutputPathExists(folder) || OutputFolderExists(folder)) return {};
  return FormatText(folderInTheWay_.empty() ? "The folder \"%s\" cannot be made: a file has its name." : folderInTheWay_,
                    {category});
}

// Where a file of this name would have gone, for a row whose file was never made.
std::string CRecoverRun::UnmadePath(const std::string& name) const {
  return JoinPath(JoinPath(target_, RecoverCategoryFolder(name)), MakeSafeFileName(name));
}

int32_t CRecoverRun::OnEngineProgress(void* context, int32_t percent, int32_t scale,
                                      uint32_t error, const char* fileName) {
  auto* run = static_cast<CRecoverRun*>(context);
  if (run->stop_) return CancelCode;
  const int32_t p = static_cast<int32_t>(static_cast<int64_t>(percent) * scale / 100);
  const std::string path = fileName ? fileName : "";
  if (p >= 100) {
    const int32_t code = static_cast<int32_t>(error);
    RecoverFileResult result{path, run->DisplayNameOf(path), code,
                             code == 0 ? std::string(kSuccessText) : SystemErrorText(code)};
    auto same = std::find_if(run->pending_.begin(), run->pending_.end(),
                             [&](const RecoverFileResult& r) { return r.path == path; });
    if (same == run->pending_.end())
      run->pending_.push_back(std::move(result));
    else if (code != 0)
      *same = std::move(result);
  }
  run->progress_.filePercent = std::clamp(p, 0, 100);
  run->progress_.currentFile = path;
  if (!run->Notify()) run->stop_ = true;
  return run->stop_ ? CancelCode : 0;
}

void CRecoverRun::Finish(RecoverFileResult result) {
  // The dialog's line names the file whose row this is: a failure before the engine ran has left
  // only the record's name there.
  progress_.currentFile = result.path;
  ++summary_.processed;
  if (!result.Succeeded()) ++summary_.failed;
  progress_.processed = summary_.processed;
  progress_.failed = summary_.failed;
  progress_.finished.push_back(result);
  summary_.files.push_back(std::move(result));
  if (!Notify()) stop_ = true;
}

void CRecoverRun::FinishWithError(const std::string& path, int32_t error, std::string status) {
  Finish({path, DisplayNameOf(path), error, status.empty() ? SystemErrorText(error) : std::move(status)});
}

bool CRecoverRun::Notify() {
  const uint32_t total = std::max<uint32_t>(summary_.total, 1);
  const uint32_t done = std::min(summary_.processed, total);
  progress_.overallPercent =
      static_cast<int32_t>((static_cast<uint64_t>(done) * 100 + (done < total ? progress_.filePercent : 0)) / total);
  const auto filePercent = static_cast<uint64_t>(std::clamp(progress_.filePercent, 0, 100));
  progress_.bytesDone = std::min(progress_.bytesTotal, finishedBytes_ + currentBytes_ / 100 * filePercent +
                                                            currentBytes_ % 100 * filePercent / 100);
  bool goOn = true;
  if (observer_) goOn = observer_(progress_);
  progress_.finished.clear();
  return goOn;
}

std::string CRecoverRun::DisplayNameOf(const std::string& path) const {
  const std::string prefix = target_ == "/" ? target_ : target_ + "/";
  if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0)
    return path.substr(prefix.size());
  return path;
}
