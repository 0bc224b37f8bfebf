#pragma once
// The main window's scan and image-creation buttons. With the scan dialogs in the program
// (ui/scan/) they run them over the chosen row's sources; without them the buttons say that
// scanning is not in this build.
#include <memory>

class CMainWnd;

class CScanControl {
 public:
  explicit CScanControl(CMainWnd* window);
  ~CScanControl();

  // Whether the program holds the scan dialogs.
  static bool Available();

  // BtnScan: the scan dialog over the sources of the selected row; when the scan ended (also
  // by a cancel) the window collects its results, after the dialog has closed.
  void StartScan();
  // BtnCreateImage: the image of the selected disk or partition; a new image becomes a source,
  // selected, and the file-type page opens.
  void CreateImage();

 private:
  struct Launcher;
  CMainWnd* window_;
  std::unique_ptr<Launcher> launcher_;
};
