#include "ui/preview/file_previewer.h"

#include <algorithm>

#include "engine/store/preview_files.h"
#include "platform/data_folder.h"
#include "platform/text_encoding.h"
#include "services/presentation_helpers.h"
#include "ui/base/language_texts.h"
#include "ui/preview/preview_process_wnd.h"
#include "ui/preview/preview_wnd.h"
#include "ui/preview/rich_edit_paragraphs.h"

CFilePreviewer::CFilePreviewer(QWidget* mainWindow, QTextEdit* previewEdit, PreviewHost host)
    : mainWindow_(mainWindow),
      previewEdit_(previewEdit),
      host_(std::move(host)),
      players_(mainWindow, host_.environment.programFolder, host_.playerWatchSeconds) {
  if (previewEdit_) previewEdit_->setReadOnly(true);
}

CFilePreviewer::~CFilePreviewer() {
  if (!tempFilePath_.empty()) DeleteScanLogFile(tempFilePath_);
}

QString CFilePreviewer::Message(const char* key) const {
  return QString::fromStdString(GetLanguageText("Messages", key));
}

void CFilePreviewer::PreviewSelectedFile(const FoundFileRecord* record) {
  if (!record || !previewEdit_) return;
  previewEdit_->clear();
  if (record->isFolder) {
    AddTextParagraph(previewEdit_, Message("MSG0904").toStdString(), kNoteLineSpacingTwips,
                     PARAGRAPH_ALIGN_CENTER);
    return;
  }
  auto data = std::make_unique<PreviewData>();
  if (CPreviewProcessWnd::Run(mainWindow_, *record, data.get(), host_.environment) != DLG_RESULT_OK) {
    return;  // stopped: what the data holds is incomplete
  }
  if (PlayMedia(*data)) return;
  tempFilePath_ = data->tempPath;
  ShowPreview(*data);
  // The data's end deletes its file: a picture is in the box already, decoded.
}

bool CFilePreviewer::PlayMedia(const PreviewData& data) {
  if (!data.isMedia || data.tempPath.empty()) return false;
  if (data.isAudio) {
    players_.StartAudio(data.tempPath);
  } else {
    StartMediaPlayer(data.tempPath);
  }
  return true;
}

void CFilePreviewer::StartMediaPlayer(const std::string& mediaPath) {
  players_.StartVideo(mediaPath);
}

void CFilePreviewer::ShowPreview(PreviewData& data) {
  if (data.tempPath.empty()) {
    ShowBytes(data.rawBuffer.get(), std::min(data.rawLength, data.rawCapacity));
  } else if (data.conversion || data.documentView) {
    ShowConverted(data);
  } else {
    AddPictureParagraph(data.tempPath, previewEdit_, Message("MSG0905"));
  }
}

// The extraction's worker has converted the document; only a preview filled elsewhere still
// carries its converter here.
void CFilePreviewer::ShowConverted(PreviewData& data) {
  if (!data.conversion) ConvertPreviewDocument(&data);
  if (data.conversion.value_or(-1) != 0) {
    ShowFileHead();
  } else if (data.isPdf) {
    // The converter drew the first page into ScanLog's picture file; once decoded it is not
    // needed.
    const std::string page = GetScanLogFolder() + "/" + kPreviewPictureFile;
    AddPictureParagraph(page, previewEdit_, Message("MSG0905"));
    DeleteScanLogFile(page);
  } else {
    AddTextParagraph(previewEdit_, TruncateUtf8(data.documentText, kPreviewTextBytes), 0,
                     PARAGRAPH_ALIGN_LEFT);
  }
  data.documentView.reset();
  data.documentText.clear();
}

void CFilePreviewer::ShowFileHead() {
  std::vector<uint8_t> head(kPreviewFileHeadBytes, 0);
  uint32_t length = kPreviewFileHeadBytes;
  // A file that cannot be read shows nothing rather than a page of full stops.
  if (ReadFileHead(tempFilePath_, head.data(), &length) != 0) return;
  ShowBytes(head.data(), length);
}

void CFilePreviewer::ShowBytes(const uint8_t* bytes, uint32_t count) {
  AddTextParagraph(previewEdit_, PreviewDumpText(bytes, count), 0, PARAGRAPH_ALIGN_LEFT);
}

int CFilePreviewer::OnPlayMedia(std::unique_ptr<PreviewData> data) {
  if (!data) return 1;
  if (PlayMedia(*data)) return 1;
  auto* window = new CPreviewWnd(host_, std::move(data));
  window->CreatePopUp(mainWindow_, 600, 500);
  window->ShowPopUp();
  window->DeleteSelf();
  return 1;
}
