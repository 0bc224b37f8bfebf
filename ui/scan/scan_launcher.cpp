/*
 * Runs a scan or an image copy in a modal dialog and hands the caller a plain outcome. In both,
 * the dialog's answers are copied out before DeleteSelf, and messages follow once it is gone.
 * Between calls the launcher remembers the last scan's engine keys, mode and quick-scan folders,
 * which the next scan uses to clean up, and the last image folder, which the next proposal starts
 * from. ScanSourcesOfRow and ImageSourceOfRow turn a list row into the input of the two
 * operations.
 */
#include "ui/scan/scan_launcher.h"

#include <QFileDialog>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/devices/disk_image_copier.h"
#include "engine/store/scan_history_store.h"
#include "platform/desktop_user_home.h"
#include "platform/file_identity.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"
#include "services/presentation_helpers.h"
#include "services/text_format.h"
#include "ui/base/language_texts.h"
#include "ui/base/folder_refusal_text.h"
#include "ui/base/message_box.h"
#include "ui/scan/create_image_process_wnd.h"
#include "ui/scan/scan_process_wnd.h"

namespace {

int ShowMessageKey(MessageBoxKind kind, QWidget* parent, const char* key, int width, int height) {
  CMessageBox box;
  return box.ShowMessage(kind, parent, QString::fromStdString(GetLanguageText("Messages", key)),
                         width, height);
}

// The box of a scan that could not start is wider when it also says why.
constexpr int kScanFailedWidth = 420;
constexpr int kScanFailedHeight = 170;

// Not through a link: one planted at the chosen name is no image of ours.
bool HoldsSectors(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

}  // namespace

// The two conditions choose among four texts: a lost source with 3 unreadable sectors names both
// figures, a lost source with none only the copied size, and 3 unreadable sectors alone only their
// count. With neither, the MSG0214 text must come back unchanged, because CreateImage compares
// against it to choose the box height.
std::string ImageReadyQuestion(bool sourceGone, uint64_t unreadableSectors, uint64_t copiedBytes) {
  const auto lookup = [](std::string_view key) { return GetLanguageText("Messages", std::string(key)); };
  const unsigned long long unreadable = unreadableSectors;
  const std::string copied = FormatSize(static_cast<int64_t>(copiedBytes));
  if (sourceGone && unreadableSectors == 0) return FormatText(lookup("ImagePartialQuestion"), {copied});
  if (sourceGone)
    return FormatText(CountedText(lookup, "ImagePartialUnreadableQuestion", unreadableSectors),
                      {copied, unreadable});
  if (unreadableSectors != 0)
    return FormatText(CountedText(lookup, "ImageUnreadableQuestion", unreadableSectors), {unreadable});
  return lookup("MSG0214");
}

// A partition row without an item and a disk number not in the list both give an empty list, which
// StartScan answers with a message instead of a scan.
std::vector<SourceItem*> ScanSourcesOfRow(const SourceItems& items, const SourceRow& row) {
  switch (row.kind) {
    case SourceRowKind::kPartition:
      return row.item != nullptr ? std::vector<SourceItem*>{row.item} : std::vector<SourceItem*>{};
    case SourceRowKind::kImage:
      return items.ScanSourcesOfImage(row.item);
    case SourceRowKind::kImageGroup: {
      std::vector<SourceItem*> sources;
      // Sources are joined in the order of the images; an image without sources adds nothing.
      for (SourceItem* image : items.Images()) {
        const std::vector<SourceItem*> own = items.ScanSourcesOfImage(image);
        sources.insert(sources.end(), own.begin(), own.end());
      }
      return sources;
    }
    case SourceRowKind::kFixedDisk:
    case SourceRowKind::kRemovableDisk:
      for (const SourceDisk& disk : items.Disks()) {
        if (disk.diskNumber == row.diskNumber) return disk.sources;
      }
      break;
  }
  return {};
}

// Rows that match neither branch keep disk index -1 and no partition. IsValid is then false and
// CreateImage stops with MSG0216.
ImageSource ImageSourceOfRow(const SourceRow& row) {
  ImageSource source;
  if (row.kind == SourceRowKind::kFixedDisk || row.kind == SourceRowKind::kRemovableDisk) {
    source.diskIndex = static_cast<int32_t>(row.diskNumber);
  } else if (row.kind == SourceRowKind::kPartition && row.item != nullptr &&
             !row.item->InImageFile()) {
    source.partition = row.item;
  }
  return source;
}

QString ChooseImageFileWithDialog(QWidget* parent, const QString& proposed) {
  // The dialog adds ".img" itself, so that its replace question is about the name used.
  QFileDialog dialog(parent, QString(), proposed, QStringLiteral("Image Files (*.img)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("img"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  QString path = dialog.selectedFiles().first();
  // Whatever follows the last dot counts as a suffix: "disk" becomes "disk.img", but "disk.raw" is
  // left as typed.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".img");
  return path;
}

QString ProposedImagePath(const std::string& folder, const ImageSource& source) {
  return QString::fromStdString(JoinPath(folder, ProposedImageName(source) + ".img"));
}

CScanLauncher::CScanLauncher(SourceItems* items) : items_(items) {}

// The last scan's engines go (with its quick-scan folders), and with them whatever the window
// still shows of their results.
void CScanLauncher::DropLastScan() {
  if (onDropResults) onDropResults();
  // Keys are kept rather than pointers, because a source may have left the list since its scan; a
  // key that is no longer found is skipped.
  for (uint16_t key : lastScanKeys_) {
    if (SourceItem* item = items_->FindByKey(key)) item->engine.reset();
  }
  // Only quick-scan folders are deleted here. The mode starts as 1 with no folders listed, so the
  // first call deletes nothing.
  if (lastScanMode_ == 0) {
    for (const std::string& folder : lastQuickFolders_)
      ScanHistoryStore::Instance().DeleteScanFiles(folder);
  }
  lastScanKeys_.clear();
  lastQuickFolders_.clear();
}

ScanOutcome CScanLauncher::StartScan(QWidget* parent, const std::vector<SourceItem*>& sources,
                                     int32_t scanMode) {
  ScanOutcome outcome;
  // Tested before DropLastScan, so that a start without sources keeps the earlier results.
  if (sources.empty()) {
    ShowMessageKey(MESSAGE_BOX_INFORMATION, parent, "MSG0505", 400, 130);
    return outcome;
  }
  // Also when nothing was scanned before: the worker replaces the engines of these sources.
  DropLastScan();
  // Recorded before the dialog runs, so the next call also releases engines of a scan that failed
  // or was stopped. The mode is stored only after the run, since DropLastScan above still needs
  // that of the earlier scan.
  for (const SourceItem* item : sources) lastScanKeys_.push_back(item->engineKey);
  items_->SetLastScanItem(sources.back());

  auto* dialog = new CScanProcessWnd();
  dialog->SetScanMode(scanMode);
  dialog->SetSourceItems(sources);
  dialog->SetWorkerReportHook(workerReportHook);
  dialog->CreatePopUp(parent, 350, 250);
  // Stays set until any failure box has closed, so IsScanning covers the whole operation and not
  // just the worker's run.
  scanning_ = true;
  outcome.started = true;
  outcome.closeCode = dialog->ShowPopUp();
  outcome.finished = dialog->ScanFinished();
  outcome.stopped = dialog->Stopped();
  outcome.stoppedAtPercent = dialog->StoppedAtPercent();
  // A copy, since the accessor returns a reference into the dialog, which DeleteSelf ends.
  const std::vector<std::string> quickFolders = dialog->QuickScanFolders();
  // Why the scan could not start: the system's reason, under the message.
  std::string why;
  // Without a failed source the reason stays empty, and the short message is shown alone.
  if (outcome.closeCode == DLG_RESULT_ERROR && dialog->FailedSource() != nullptr)
    why = ScanProblemText(*dialog->FailedSource(), dialog->FailedError(), MessagesLookup());
  dialog->DeleteSelf();

  lastScanMode_ = scanMode;
  lastQuickFolders_ = scanMode == 0 ? quickFolders : std::vector<std::string>();
  if (outcome.closeCode == DLG_RESULT_ERROR) {
    if (why.empty()) {
      ShowMessageKey(MESSAGE_BOX_WARNING, parent, "MSG0504", 300, 130);
    } else {
      CMessageBox box;
      box.ShowMessage(MESSAGE_BOX_WARNING, parent,
                      QString::fromStdString(GetLanguageText("Messages", "MSG0504") + "\n" + why),
                      kScanFailedWidth, kScanFailedHeight);
    }
  }
  scanning_ = false;
  return outcome;
}

QString CScanLauncher::AskImagePath(QWidget* parent, const QString& proposed) {
  return chooseImageFile ? chooseImageFile(parent, proposed)
                         : ChooseImageFileWithDialog(parent, proposed);
}

ImageOutcome CScanLauncher::CreateImage(QWidget* parent, const ImageSource& source) {
  ImageOutcome outcome;
  if (!source.IsValid()) {
    ShowMessageKey(MESSAGE_BOX_INFORMATION, parent, "MSG0216", 400, 130);
    return outcome;
  }
  // Read once, as the source stays the same however often the user picks another target.
  const uint64_t imageBytes = ImageSizeOf(source);
  // Never root's home (as root through pkexec the working folder): the person's, or the folder
  // the last image went to.
  QString proposed = ProposedImagePath(FolderChooserStart(lastImageFolder_), source);
  std::string path;
  // Left only by a cancel or an accepted path. A refused path becomes the next proposal, so the
  // user can correct it instead of starting over.
  for (;;) {
    const QString chosen = AskImagePath(parent, proposed);
    if (chosen.isEmpty()) return outcome;
    path = chosen.toStdString();
    // An empty text means the folder was not refused. This test comes before the target's facts
    // are read.
    const std::string refused =
        FolderIdentityRefusedText(FolderOfPath(path), IdentityToWorkIn(FolderOfPath(path)).refusal);
    if (!refused.empty()) {
      CMessageBox box;
      box.ShowMessage(MESSAGE_BOX_INFORMATION, parent, QString::fromStdString(refused), 450, 150);
      proposed = chosen;
      continue;
    }
    const char* refusal = ImageTargetRefusal(ReadImageTargetFacts(path, source), imageBytes);
    if (refusal == nullptr) break;
    ShowMessageKey(MESSAGE_BOX_INFORMATION, parent, refusal, 300, 130);
    proposed = chosen;
  }
  outcome.imagePath = path;
  // Set after the loop, so a refused or cancelled folder is not remembered.
  lastImageFolder_ = FolderOfPath(path);
  // Done only once the target is accepted; until then this function leaves an existing file of
  // that name alone.
  RemoveReplacedImage(path);

  auto* dialog = new CCreateImageProcessWnd();
  dialog->SetImagePath(path);
  dialog->SetWorkerReportHook(imageWorkerReportHook);
  if (source.partition != nullptr) {
    dialog->SetPartition(source.partition);
  } else {
    dialog->SetDiskIndex(source.diskIndex);
  }
  dialog->CreatePopUp(parent, 450, 250);
  outcome.closeCode = dialog->ShowPopUp();
  // Built while the dialog still exists, although an empty result may mean it is never asked.
  const std::string question =
      ImageReadyQuestion(dialog->SourceStoppedAnswering(), dialog->UnreadableSectors(), dialog->CopiedBytes());
  dialog->DeleteSelf();

  // An error does not end the method: a copy that broke off after writing some sectors can still
  // be offered as a partial image.
  if (outcome.closeCode == DLG_RESULT_ERROR)
    ShowMessageKey(MESSAGE_BOX_INFORMATION, parent, "MSG0217", 300, 130);
  // A copy that left no sectors is no source.
  if (!HoldsSectors(path)) return outcome;
  CMessageBox box;
  if (box.ShowMessage(MESSAGE_BOX_QUESTION, parent, QString::fromStdString(question), 400,
                      question == GetLanguageText("Messages", "MSG0214") ? 150 : kScanFailedHeight) !=
      DLG_RESULT_OK)
    return outcome;
  // Reached only on OK. With any other answer the image file stays on disk but is not added as a
  // source, and addedImage stays null.
  outcome.addedImage = items_->AddImage(path);
  items_->Select(outcome.addedImage);
  return outcome;
}
