/*
 * Shows one extracted file as a centred picture, or the raw bytes as a dump when there is no file,
 * and lets the user step to other pictures of the file list or recover the current one. A step
 * looks for a neighbour in browseRecords_, refills the same data_ through the extraction dialog
 * and then queues a redraw. The extraction replaces data_->currentRecord, which is therefore both
 * the starting point of the next step and the record that a recovery takes.
 */
#include "ui/preview/preview_wnd.h"

#include <QFileDialog>
#include <QLabel>
#include <QTextEdit>
#include <algorithm>

#include "engine/store/extension_lists.h"
#include "platform/desktop_user_home.h"
#include "platform/win_error.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/preview/preview_process_wnd.h"
#include "ui/recover/folder_chooser.h"
#include "ui/recover/recover_target.h"
#include "ui/preview/rich_edit_paragraphs.h"
#include "ui/controls/elided_text.h"

namespace {

// Judged by the name alone; the content is not looked at.
bool IsPicture(const FoundFileRecord& record) {
  return NameInList(PICTURE_MASK, RecordName(record));
}

// The same found file: one source, one engine, one record.
bool SameRecord(const FoundFileRecord& a, const FoundFileRecord& b) {
  return a.driveLetter == b.driveLetter && a.engineKind == b.engineKind &&
         a.recordIndex == b.recordIndex && a.itemId == b.itemId;
}

// The position of the current record; -1 with no current record, size() when it is not listed.
ptrdiff_t PositionOf(const RecordList& records, const FoundFileRecord* current) {
  if (!current) return -1;
  for (size_t i = 0; i < records.size(); ++i) {
    if (SameRecord(records[i], *current)) return static_cast<ptrdiff_t>(i);
  }
  // Kept apart from -1 because the searches differ here: FindNextPicture gives up on an unlisted
  // record, while FindPreviousPicture starts from the end.
  return static_cast<ptrdiff_t>(records.size());
}

// The first picture among the records at the positions that `order` gives, in that order.
int32_t FirstPictureOf(const RecordList& records, const std::vector<ptrdiff_t>& order,
                       FoundFileRecord* out) {
  // The positions index records without a check, so callers must keep them between 0 and size() -
  // 1.
  for (ptrdiff_t i : order) {
    if (IsPicture(records[static_cast<size_t>(i)])) {
      *out = records[static_cast<size_t>(i)];
      return winerr::kSuccess;
    }
  }
  // No picture, or an empty order, leaves out untouched.
  return winerr::kInvalidParameter;
}

}  // namespace

// A null data is replaced by an empty one, so the methods use data_ without checking it.
CPreviewWnd::CPreviewWnd(PreviewHost host, std::unique_ptr<PreviewData> data)
    : host_(std::move(host)), data_(data ? std::move(data) : std::make_unique<PreviewData>()) {
  SetSkinFile(QStringLiteral("PreviewWnd.ui"));
}

CPreviewWnd::~CPreviewWnd() {
  if (previewEdit_) previewEdit_->clear();
}

std::vector<SkinControl> CPreviewWnd::SkinControls() {
  return {{"PreviewEdit", "QTextEdit"}, {"FileName", "QLabel"},     {"PrevBar", "QFrame"},
          {"NextBar", "QFrame"},        {"PrevBtn", "QPushButton"}, {"NextBtn", "QPushButton"},
          {"RecoveryBtn", "QPushButton"}, {"CancelBtn", "QPushButton"},
          {"closebtn", "QPushButton"}};
}

int32_t CPreviewWnd::FindNextPicture(const RecordList& records, const FoundFileRecord* current,
                                     FoundFileRecord* out) {
  const auto count = static_cast<ptrdiff_t>(records.size());
  const ptrdiff_t at = PositionOf(records, current);
  if (!out || at == count) return winerr::kInvalidParameter;
  std::vector<ptrdiff_t> order;
  // Wraps around once and leaves out the current record: with 5 records and the current one at 2
  // the order is 3, 4, 0, 1. With no current record, at is -1, so this loop covers the whole list
  // and the next one adds nothing.
  for (ptrdiff_t i = at + 1; i < count; ++i) order.push_back(i);
  for (ptrdiff_t i = 0; i < at; ++i) order.push_back(i);
  return FirstPictureOf(records, order, out);
}

int32_t CPreviewWnd::FindPreviousPicture(const RecordList& records,
                                         const FoundFileRecord* current, FoundFileRecord* out) {
  const auto count = static_cast<ptrdiff_t>(records.size());
  if (!out) return winerr::kInvalidParameter;
  // Not listed (or none): from the last record back.
  ptrdiff_t at = PositionOf(records, current);
  if (at < 0) at = count;
  std::vector<ptrdiff_t> order;
  // The mirror of the forward search: with 5 records and the current one at 2 the order is 1, 0,
  // 4, 3. When at equals count, this loop alone runs through 4, 3, 2, 1, 0.
  for (ptrdiff_t i = at - 1; i >= 0; --i) order.push_back(i);
  for (ptrdiff_t i = count - 1; i > at; --i) order.push_back(i);
  return FirstPictureOf(records, order, out);
}

void CPreviewWnd::OnWindowInit() {
  previewEdit_ = FindControl<QTextEdit>(QStringLiteral("PreviewEdit"));
  fileName_ = FindControl<QLabel>(QStringLiteral("FileName"));
  if (previewEdit_) previewEdit_->setReadOnly(true);
  if (data_->tempPath.empty()) {
    // A dump has no pictures to step through.
    for (const char* bar : {"PrevBar", "NextBar"}) {
      if (QWidget* control = FindControl(QLatin1String(bar))) control->hide();
    }
  }
  ShowPreview();
  // Collected once, so later steps walk the list as it was when the window opened. For a window
  // opened on a dump the list stays empty and a step finds nothing.
  if (!data_->tempPath.empty()) CollectFileListRecords();
}

void CPreviewWnd::ShowPreview() {
  // The name also heads a dump: the layout's own placeholder is never left standing.
  ShowFileName();
  if (!data_->tempPath.empty()) {
    ShowPicture(data_->tempPath);
  } else {
    ShowTextDump();
  }
}

void CPreviewWnd::ShowPicture(const std::string& path) {
  // A picture that yields nothing gets a line of text, so the box is not left blank without a
  // word.
  if (InsertCentredPicture(path, previewEdit_) == PictureParagraphResult::kEmpty) {
    AppendParagraphText(previewEdit_, kCannotPreviewText);
  }
}

void CPreviewWnd::ShowTextDump() {
  // The capacity counts when the buffer could not be mapped: it is then 0, and nothing is read
  // through the null pointer. Otherwise the 64 KiB limit inside PreviewDumpText is the tighter
  // one.
  AppendParagraphText(previewEdit_, PreviewDumpText(data_->rawBuffer.get(),
                                                    std::min(data_->rawLength, data_->rawCapacity)));
}

void CPreviewWnd::ShowFileName() {
  if (!fileName_) return;
  SetElidedText(fileName_, QString::fromStdString(RecordName(data_->currentRecord)));
}

void CPreviewWnd::CollectFileListRecords() {
  browseRecords_.clear();
  if (!host_.fileListRecords) return;
  for (const FoundFileRecord& record : host_.fileListRecords()) {
    // Folders are dropped here, so a step can never land on one.
    if (!record.isFolder) browseRecords_.push_back(record);
  }
}

void CPreviewWnd::OnClick(QObject* sender) {
  const QString name = sender ? sender->objectName() : QString();
  if (name == QLatin1String("CancelBtn")) {
    Close(DLG_RESULT_CANCEL);
  } else if (name == QLatin1String("RecoveryBtn")) {
    RecoverCurrentFile();
  } else if (name == QLatin1String("PrevBtn")) {
    ShowPreviousPicture();
  } else if (name == QLatin1String("NextBtn")) {
    ShowNextPicture();
  } else if (name == QLatin1String("closebtn")) {
    // The caption's button closes with OK and CancelBtn with CANCEL, so the caller of the modal
    // window gets different results from the two.
    Close(DLG_RESULT_OK);
  } else {
    CPopUpWnd::OnClick(sender);
  }
}

void CPreviewWnd::ShowPreviousPicture() {
  FoundFileRecord found{};
  if (FindPreviousPicture(browseRecords_, &data_->currentRecord, &found) == 0) ExtractRecord(found);
}

void CPreviewWnd::ShowNextPicture() {
  FoundFileRecord found{};
  if (FindNextPicture(browseRecords_, &data_->currentRecord, &found) == 0) ExtractRecord(found);
}

void CPreviewWnd::ExtractRecord(const FoundFileRecord& record) {
  // Cleared before the extraction, as showing a picture or a dump adds to the box. After a stopped
  // extraction the box stays empty.
  if (previewEdit_) previewEdit_->clear();
  if (CPreviewProcessWnd::Run(this, record, data_.get(), host_.environment) != DLG_RESULT_OK) return;
  // Queued, so the redraw runs from the event loop after the click has been handled, and Qt drops
  // it if the window is destroyed first.
  QMetaObject::invokeMethod(this, &CPreviewWnd::RefreshPreview, Qt::QueuedConnection);
}

// The bars keep what they showed when the window opened, and the records are not collected
// again.
void CPreviewWnd::RefreshPreview() { ShowPreview(); }

std::string CPreviewWnd::ChooseRecoverFolder() {
  QFileDialog chooser(this, QString::fromUtf8(kRecoverFolderTitle));
  chooser.setFileMode(QFileDialog::Directory);
  chooser.setOption(QFileDialog::ShowDirsOnly, true);
  chooser.setOption(QFileDialog::DontUseNativeDialog, true);
  MakeNewFolderAsTheWayGives(&chooser);
  chooser.setDirectory(QString::fromStdString(
      FolderChooserStart(host_.recoverFolder ? host_.recoverFolder() : std::string())));
  // An empty string means that no folder was chosen, and RecoverCurrentFile then does nothing.
  if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
  std::string folder = chooser.selectedFiles().constFirst().toStdString();
  // Takes off one trailing separator, so "/media/disk/" becomes "/media/disk", while the size
  // check keeps the root "/" whole.
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  return folder;
}

void CPreviewWnd::RecoverCurrentFile() {
  const std::string folder = ChooseRecoverFolder();
  if (folder.empty()) return;
  // Handed over before the checks below, so the main window keeps this folder even when the
  // recovery then does not go ahead.
  if (host_.setRecoverFolder) host_.setRecoverFolder(folder);
  if (!RecoverFolderWritableOrSaid(this, folder)) return;
  // Writing to the source being scanned can overwrite data that is still to be recovered, so the
  // user has to confirm it; anything but OK ends here.
  if (host_.folderOnScannedSource && host_.folderOnScannedSource(folder)) {
    CMessageBox box;
    const QString text = QString::fromStdString(GetLanguageText("Messages", "MSG0805"));
    if (box.ShowMessage(MESSAGE_BOX_CONFIRM, this, text, 450, 150) != DLG_RESULT_OK) return;
  }
  // Passes the record, not the preview's extracted file: the recover dialog gets the data from the
  // engine again.
  if (host_.recoverRecord) host_.recoverRecord(this, data_->currentRecord, folder);
}
