#pragma once
// The main window's scan and image-creation buttons: they run the scan dialogs (ui/scan/)
// over the chosen row's sources.
#include <memory>

class CMainWnd;
class CScanLauncher;

class CScanControl {
 public:
  explicit CScanControl(CMainWnd* window);
  ~CScanControl();

  // BtnScan: the scan dialog over the sources of the selected row; when the scan ended (also
  // by a cancel) the window collects its results, after the dialog has closed.
  void StartScan();
  // BtnCreateImage: the image of the selected disk or partition; a new image becomes a source,
  // selected, and the file-type page opens.
  void CreateImage();

  CScanLauncher& Launcher() { return *launcher_; }

 private:
  CMainWnd* window_;
  std::unique_ptr<CScanLauncher> launcher_;
};
