#pragma once
// The life of the process: start-up (the single-instance guard, the main window), the event
// loop, and the shut-down that ends the media players of the program folder and deletes the
// temporary media file.
//
// The steps of the Windows program and what stands in for them here:
//   the window kit takes the instance handle  -> QApplication is made (it finds its platform
//                                               plugin only in Qt's own installed folder)
//   the named mutex "Global\..."              -> flock on a file in /run/lock (CSingleInstance)
//   a second start finds the window by title  -> it asks the first over a QLocalServer
//   registering "ImageOleCtrl.dll"            -> nothing: pictures are decoded by Qt, and no
//                                               library is loaded from the program folder
//   COM, OLE, GDI+, "Riched20.dll"            -> nothing: QtGui and QtWidgets are ready with
//                                               the QApplication
//   the kit's message loop                    -> QApplication::exec
//   shutting the kit down                     -> the main window is destroyed (also after an
//                                               exit from the menu), then the QApplication
//   Winsock started and cleaned up (mail)     -> nothing: no mail, sockets need no start-up
//   freeing GDI+, OLE, COM, "Riched20.dll"    -> nothing
//   ending "Player.exe", "Player1.exe"        -> ending "Player", then "Player1" of the program
//                                               folder (EndCompanion)
//   deleting "tmp.avi" in ScanLog             -> the same, in this run's own folder in the XDG
//                                               data folder's ScanLog, and that folder
#include <QWidget>
#include <functional>
#include <string>

#include "ui/app/single_instance.h"

inline constexpr char kMainWindowTitle[] = "Corvanta File Recovery (Commercial)";
inline constexpr char kRunningText[] = "Corvanta File Recovery is running.";
inline constexpr int kRunningBoxWidth = 350;
inline constexpr int kRunningBoxHeight = 150;
inline constexpr char kVideoPlayerName[] = "Player";
inline constexpr char kAudioPlayerName[] = "Player1";

struct ProgramHooks {
  // The "is running" box: kind Information, no parent, kRunningBoxWidth x kRunningBoxHeight,
  // kRunningText; returns when it is closed.
  std::function<void()> showRunningBox;
  // Said before the program starts all the same when it cannot tell whether another user's
  // instance runs: the shared lock's name (given) holds something that is no lock file.
  std::function<void(const std::string& lockPath)> showUnsureBox;
  // Makes the main window and shows it; null when it cannot be made (the program then ends).
  std::function<QWidget*()> createMainWindow;
  // Shows the main window for a second start; false while there is none. When unset, the
  // window that createMainWindow made is shown in its normal state, raised and activated.
  std::function<bool()> raiseMainWindow;
  // Where the guard lives (tests choose their own).
  InstancePlaces instancePlaces = DefaultInstancePlaces();
};

// What the unsure box says: the language's text with the shared lock's place.
std::string UnsureInstanceText(const std::string& lockPath);

// Before the QApplication is made: Qt looks for plugins only in its own installed folder, and
// only when no one but root (or this user) can write there.
void PrepareProcess();

// Said on standard error, with exit code 1, when there is no desktop to show the windows on.
inline constexpr char kNoDisplayText[] =
    "corv-file-recovery: a desktop session is needed to show its windows (DISPLAY and "
    "WAYLAND_DISPLAY are not set, or the display cannot be reached); without one, start it "
    "under xvfb-run (xvfb-run make run).";
// Whether Qt has a platform to show windows on: one named in QT_QPA_PLATFORM, or a display of
// an X or Wayland session in the environment.
bool HasDisplayToShowOn();

// The whole life of the program, from before the QApplication to after it; the process's exit
// code (0 on every ordinary path, as a second start is one).
int RunProgram(int& argc, char** argv, const ProgramHooks& hooks);

// Shut-down once the main window is gone: the media players of the program folder are ended,
// then the temporary media file of ScanLog is deleted.
void ShutDownCompanions(const std::string& programFolder);

// Ends every process that runs the program folder's file of that name (and no other).
void EndCompanion(const std::string& programFolder, const std::string& fileName);

// Deletes "tmp.avi" in this run's media folder of ScanLog, and the folder; a failure is ignored.
void DeleteTemporaryMedia();

// Whether nobody but root and this user can write the folder or any folder above it.
bool FolderIsTrusted(const std::string& folder);
