#pragma once
// The preview beside the file list: with the previews in the program (ui/preview/) the
// selected found file is extracted and shown in PreviewEdit; without them nothing is shown.
#include <memory>

#include "engine/core/found_file_record.h"

class CMainWnd;
class QTextEdit;

class CPreviewControl {
 public:
  CPreviewControl(CMainWnd* window, QTextEdit* previewEdit);
  ~CPreviewControl();

  static bool Available();
  // Previews a record of the file list; null (nothing selected) does nothing.
  void Preview(const FoundFileRecord* record);

 private:
  struct Previewer;
  std::unique_ptr<Previewer> previewer_;
};
