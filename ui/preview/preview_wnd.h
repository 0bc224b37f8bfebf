#pragma once
// The preview dialog: the picture (or the dump of the first bytes) of one found file, its name
// above it, Prev and Next that step through the pictures of the file list, and "Recover..."
// that recovers just this file.
//
//   auto* window = new CPreviewWnd(host, std::move(data));   // data filled by the extraction
//   window->CreatePopUp(mainWindow, 600, 500);
//   window->ShowPopUp();
//   window->DeleteSelf();
#include <QString>
#include <memory>
#include <vector>

#include "ui/base/pop_up_wnd.h"
#include "ui/base/skin_contract.h"
#include "ui/preview/preview_data.h"
#include "ui/preview/preview_host.h"

class QLabel;
class QTextEdit;

class CPreviewWnd : public CPopUpWnd {
  Q_OBJECT
 public:
  CPreviewWnd(PreviewHost host, std::unique_ptr<PreviewData> data);
  ~CPreviewWnd() override;
  QString GetWindowClassName() const override { return QStringLiteral("UIPreviewWnd"); }

  const PreviewData& Data() const { return *data_; }
  const RecordList& BrowseRecords() const { return browseRecords_; }

  // The next (previous) picture of the records after (before) the current one, wrapping round;
  // the current one is found by its source, engine, record index and item id. 0 and *out set,
  // or 87 when there is no other picture (or the current record is not among them).
  static int32_t FindNextPicture(const RecordList& records, const FoundFileRecord* current,
                                 FoundFileRecord* out);
  static int32_t FindPreviousPicture(const RecordList& records, const FoundFileRecord* current,
                                     FoundFileRecord* out);

  static std::vector<SkinControl> SkinControls();
  static constexpr const char* kCannotPreviewText = "\r\nCan not preview the picture!";
  static constexpr const char* kRecoverFolderTitle = "Select location for recovery";

 protected:
  void OnWindowInit() override;
  void OnClick(QObject* sender) override;

 private:
  void ShowPicture(const std::string& path);
  void ShowTextDump();
  void ShowFileName();
  void ShowPreview();
  void CollectFileListRecords();
  void ShowPreviousPicture();
  void ShowNextPicture();
  void ExtractRecord(const FoundFileRecord& record);
  void RefreshPreview();
  void RecoverCurrentFile();
  std::string ChooseRecoverFolder();

  PreviewHost host_;
  std::unique_ptr<PreviewData> data_;
  QTextEdit* previewEdit_ = nullptr;
  QLabel* fileName_ = nullptr;
  RecordList browseRecords_;
};
