#include "ui/preview/media_player_runner.h"

#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/preview/preview_services.h"

CMediaPlayerRunner::CMediaPlayerRunner(QWidget* window, std::string programFolder,
                                       int watchSeconds)
    : window_(window), programFolder_(std::move(programFolder)), watchSeconds_(watchSeconds) {}

CMediaPlayerRunner::~CMediaPlayerRunner() {
  // A player still silent would keep its watcher for the whole watch time.
  EndPreviewMediaPlayers(programFolder_);
  std::lock_guard<std::mutex> lock(threadsLock_);
  for (std::thread& thread : threads_) thread.join();
}

void CMediaPlayerRunner::StartVideo(const std::string& mediaPath) {
  // Taken on the UI thread: the watcher never reads the language tables.
  const QString failureText = QString::fromStdString(GetLanguageText("Messages", "MSG1207"));
  QPointer<QWidget> window = window_;
  std::lock_guard<std::mutex> lock(threadsLock_);
  threads_.emplace_back([folder = programFolder_, mediaPath, seconds = watchSeconds_, window,
                         failureText] {
    const VideoPlayerOutcome outcome = WatchPreviewVideoPlayer(folder, mediaPath, seconds);
    if (!outcome.started || outcome.sawProgress || failureText.isEmpty() || !window) return;
    // Shown on the UI thread, and only while the window is there; the watcher does not wait
    // for the answer, so a window that waits for the watcher can never lock with it.
    QMetaObject::invokeMethod(
        window,
        [window, failureText] {
          if (!window) return;
          CMessageBox box;
          box.ShowMessage(MESSAGE_BOX_INFORMATION, window, failureText, 330, 150);
        },
        Qt::QueuedConnection);
  });
}

void CMediaPlayerRunner::StartAudio(const std::string& mediaPath) {
  StartPreviewAudioPlayer(programFolder_, mediaPath);
}
