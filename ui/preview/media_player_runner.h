#pragma once
// The video player of a preview, watched on a thread of its own: a player that never shows
// its '%' (it did not start playing) gets the "MSG1207" box over the window. A player that
// could not be started at all gets no box.
#include <QPointer>
#include <QWidget>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CMediaPlayerRunner {
 public:
  CMediaPlayerRunner(QWidget* window, std::string programFolder, int watchSeconds);
  // Ends the players and waits for the watching threads (each ends when its player shows its
  // '%', ends, or has been silent for the watch time).
  ~CMediaPlayerRunner();
  CMediaPlayerRunner(const CMediaPlayerRunner&) = delete;
  CMediaPlayerRunner& operator=(const CMediaPlayerRunner&) = delete;

  // Starts the player for the file; the path goes to the thread by value.
  void StartVideo(const std::string& mediaPath);
  // "Player1" with the file; it is not watched.
  void StartAudio(const std::string& mediaPath);

 private:
  QPointer<QWidget> window_;
  std::string programFolder_;
  int watchSeconds_;
  std::mutex threadsLock_;
  std::vector<std::thread> threads_;
};
