#pragma once
// Tells when a disk or partition arrives or leaves: udev's block events where udev runs, else a
// timer that re-reads what the machine (and the disk registry) lists and reports differences.
#include <QObject>
#include <QTimer>
#include <memory>
#include <set>
#include <string>

class QSocketNotifier;

class CDeviceWatcher : public QObject {
  Q_OBJECT
 public:
  enum class Mode { kAuto, kPoll };  // kAuto: udev where it runs
  static constexpr int kDefaultPollMs = 3000;

  explicit CDeviceWatcher(Mode mode = Mode::kAuto, int pollMs = kDefaultPollMs,
                          QObject* parent = nullptr);
  ~CDeviceWatcher() override;

  // True when the udev monitor delivers the events; false when the timer looks.
  bool UsesUdev() const { return monitor_ != nullptr; }

 signals:
  void DeviceArrived();
  void DeviceRemoved();

 private:
  bool StartUdev();
  void OnUdevEvent();
  void Poll();

  struct udev* udev_ = nullptr;
  struct udev_monitor* monitor_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer pollTimer_;
  std::set<std::string> seen_;
};

// What the timer compares: one line per disk and per partition, naming it by its node's
// identity, size and place (the disk registry's images included).
std::set<std::string> ReadDeviceFingerprint();
