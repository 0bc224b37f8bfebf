#pragma once
// Brings the sources up to date after devices came or went: one refresh 5000 ms after the first
// event of a burst (a disk needs that long to show its volumes), and none while a dialog that
// may be using a source's engine runs; that refresh waits until the dialog has closed.
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

#include "ui/sources/device_watcher.h"
#include "ui/sources/source_items.h"

class CSourceRefresher : public QObject {
  Q_OBJECT
 public:
  static constexpr int kDeviceRefreshDelayMs = 5000;
  // How often a refresh held back by a dialog looks again.
  static constexpr int kBusyRecheckMs = 500;

  explicit CSourceRefresher(SourceItems* items, QObject* parent = nullptr);
  ~CSourceRefresher() override;

  // Starts listening for devices (udev, or the timer where udev does not run).
  void Watch(CDeviceWatcher::Mode mode = CDeviceWatcher::Mode::kAuto,
             int pollMs = CDeviceWatcher::kDefaultPollMs);
  const CDeviceWatcher* Watcher() const { return watcher_.get(); }

  void SetDelay(int ms) { delayMs_ = ms; }
  // Whether a refresh must wait now. By default: while any modal window is open (every progress
  // dialog is modal, and its worker reads the sources).
  void SetBusyCheck(std::function<bool()> busy) { busy_ = std::move(busy); }

  // A device event: starts the delay unless it already runs, so a burst refreshes once.
  void OnDeviceEvent();
  bool IsPending() const { return timer_.isActive(); }

 signals:
  // The sources changed; the list is filled again from them. `arrivedRemovable`, when not
  // null, is the source that is now selected.
  void SourcesChanged(SourceItem* arrivedRemovable);

 private:
  void OnTimer();

  SourceItems* items_;
  QTimer timer_;
  int delayMs_ = kDeviceRefreshDelayMs;
  std::function<bool()> busy_;
  std::unique_ptr<CDeviceWatcher> watcher_;
};

// True while a modal window of the application is open.
bool ModalWindowOpen();
