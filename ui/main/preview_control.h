#pragma once
// The preview beside the file list: the selected found file is extracted and shown in
// PreviewEdit; a filled preview handed to the window goes to its media player or opens in
// the preview window, whose Prev/Next step through the results page's listed files and whose
// recovery folder becomes the window's.
#include <memory>

#include "engine/core/found_file_record.h"

class CMainWnd;
class CFilePreviewer;
class QTextEdit;
struct PreviewData;

class CPreviewControl {
 public:
  CPreviewControl(CMainWnd* window, QTextEdit* previewEdit);
  ~CPreviewControl();

  // Previews a record of the file list; null (nothing selected) does nothing.
  void Preview(const FoundFileRecord* record);
  // Media to its player, anything else in the preview window (modal). Returns 1.
  int PlayMedia(std::unique_ptr<PreviewData> data);

 private:
  std::unique_ptr<CFilePreviewer> previewer_;
};
