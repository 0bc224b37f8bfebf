/*
 * Starts the opener as a child process and looks at it from a timer, so the UI thread never
 * blocks. Open begins the watch; Poll ends it on exit, or Release when the time is up.
 */
#include "ui/recover/folder_opener.h"

#include "platform/child_process.h"

namespace {
constexpr int kPollMilliseconds = 50;
}  // namespace

CFolderOpener::CFolderOpener(QObject* parent) : QObject(parent) {
  poll_.setInterval(kPollMilliseconds);
  connect(&poll_, &QTimer::timeout, this, &CFolderOpener::Poll);
}

CFolderOpener::~CFolderOpener() { Release(); }

void CFolderOpener::Open(const std::string& folder, std::function<void()> failed) {
  if (child_) return;
  ChildProcessOptions options;
  options.argv = {opener, folder};
  options.captureOutput = false;
  options.captureError = false;
  options.runsAs = ChildRunsAs::DesktopUser;  // as root: the desktop user's file manager, never root's
  auto child = std::make_unique<ChildProcess>();
  // A failed start is reported before Open returns, with no watch begun.
  if (child->Start(options) != 0) {
    if (failed) failed();
    return;
  }
  child_ = std::move(child);
  failed_ = std::move(failed);
  waitedMs_ = 0;
  poll_.start();
}

void CFolderOpener::Poll() {
  if (!child_) return;
  int code = 0;
  if (child_->WaitFor(0, &code)) {
    // The callback is moved out and the watch cleared first, so it may call Open again.
    std::function<void()> failed = std::move(failed_);
    child_.reset();
    poll_.stop();
    if (code != 0 && failed) failed();
    return;
  }
  // Counts ticks, not clock time: 5000 / 50 gives 100 polls.
  waitedMs_ += kPollMilliseconds;
  if (waitedMs_ >= kWatchMilliseconds) Release();
}

// Left to run, never ended: the file manager it may have become stays open.
void CFolderOpener::Release() {
  poll_.stop();
  failed_ = nullptr;
  if (child_) child_->Detach();
  child_.reset();
}
