#pragma once
// Shows a folder in the desktop's file manager, or a web page in its browser, through its
// opener ("xdg-open", started like every companion: full path, no shell, the folder or address
// as one argument). As root it runs as the desktop user (platform/child_account), and with no
// desktop user it does not start: callers ask CanStartForDesktopUser first, to give the folder
// or address in a box instead. Where no program takes it, the opener fails or is missing
// altogether: the caller is told, to say where the files are or what the page's address is.
// UI thread; the opener is watched by a timer, never waited for.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

class ChildProcess;

class CFolderOpener : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kDefaultOpener = "/usr/bin/xdg-open";
  // An opener that still runs after this long has handed the folder on (some stay until the
  // file manager ends): it is left to run.
  static constexpr int kWatchMilliseconds = 5000;

  explicit CFolderOpener(QObject* parent = nullptr);
  // An opener still watched is left to run by itself.
  ~CFolderOpener() override;

  // Starts the opener on the folder; `failed` runs (once) when it cannot start or ends with an
  // error. A second call while one is watched is ignored.
  void Open(const std::string& folder, std::function<void()> failed);
  bool Watching() const { return child_ != nullptr; }

  std::string opener = kDefaultOpener;

 private:
  void Poll();
  void Release();

  std::unique_ptr<ChildProcess> child_;
  std::function<void()> failed_;
  QTimer poll_;
  int waitedMs_ = 0;
};
