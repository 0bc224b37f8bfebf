#pragma once
// The preview beside the main window's file list: the selected found file is extracted by its
// engine (in the extraction dialog) and shown in the window's preview box as a picture, a
// document's text, a PDF's first page or a dump of its first bytes; audio and video go to the
// media players. The main window keeps one and calls it once per event:
//
//   PreviewHost host = PreviewHostOverSources(sources);        // engines, recovery of one file
//   host.fileListRecords = [this] { return fileListRecords; };  // for the preview window's
//   host.setRecoverFolder = [this](const std::string& f) { recoverFolder = f; };  // Prev/Next
//   previewer_ = std::make_unique<CFilePreviewer>(this, previewEdit, host);
//   "itemselect" of FileList:  previewer_->PreviewSelectedFile(selectedRecordOrNull);
//   WM_PLAY_MEDIA:             previewer_->OnPlayMedia(std::move(filledData));
#include <QPointer>
#include <QTextEdit>
#include <memory>
#include <string>

#include "ui/preview/media_player_runner.h"
#include "ui/preview/preview_data.h"
#include "ui/preview/preview_host.h"

class CFilePreviewer {
 public:
  CFilePreviewer(QWidget* mainWindow, QTextEdit* previewEdit, PreviewHost host);
  // Deletes the last preview's file (in ScanLog only) and waits for the players' watchers.
  ~CFilePreviewer();
  CFilePreviewer(const CFilePreviewer&) = delete;
  CFilePreviewer& operator=(const CFilePreviewer&) = delete;

  // Previews a record of the file list (null: nothing selected, nothing happens).
  void PreviewSelectedFile(const FoundFileRecord* record);
  // A filled preview: media to its player, anything else in the preview window (600 x 500,
  // modal). Returns 1.
  int OnPlayMedia(std::unique_ptr<PreviewData> data);
  // The video player for the file, watched on its own thread.
  void StartMediaPlayer(const std::string& mediaPath);

  // The file of the last preview that was not media (already deleted after it was shown).
  const std::string& TempFilePath() const { return tempFilePath_; }

 private:
  bool PlayMedia(const PreviewData& data);
  void ShowPreview(PreviewData& data);
  void ShowConverted(PreviewData& data);
  void ShowFileHead();
  void ShowBytes(const uint8_t* bytes, uint32_t count);
  QString Message(const char* key) const;

  QPointer<QWidget> mainWindow_;
  QPointer<QTextEdit> previewEdit_;
  PreviewHost host_;
  std::string tempFilePath_;
  CMediaPlayerRunner players_;
};
