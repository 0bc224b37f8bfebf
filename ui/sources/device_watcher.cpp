/*
 * Turns changes among the disks into two signals, by one of two ways settled in the constructor.
 * With udev, a socket notifier on the monitor's descriptor calls OnUdevEvent, which maps the
 * queued actions to signals. Otherwise a timer calls Poll, which compares a fresh fingerprint with
 * the one kept in seen_. The signals name no device, so a receiver has to read the disk list
 * again.
 */
#include "ui/sources/device_watcher.h"

#include <libudev.h>
#include <sys/stat.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cstring>

#include "platform/block_devices.h"
#include "platform/disk_registry.h"

std::set<std::string> ReadDeviceFingerprint() {
  std::set<std::string> lines;
  for (const DiskEntry& disk : DiskRegistry::Instance().Disks()) {
    struct stat st {};
    // A disk whose node cannot be looked at gives no line, so Poll takes it for removed.
    if (::stat(disk.devicePath.c_str(), &st) != 0) continue;
    std::string head = std::to_string(disk.index) + " " + disk.devicePath + " " +
                       std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    if (disk.registeredImage) {
      // An image changes in place: its time tells that its table may have been written.
      head += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
              std::to_string(st.st_mtim.tv_nsec);
    } else {
      uint64_t bytes = 0;
      SysfsDiskSize(disk.sysfsName, &bytes, nullptr);
      head += " " + std::to_string(bytes);
      for (const BlockPartition& p : SysfsPartitions(disk.sysfsName))
        lines.insert(head + " part " + std::to_string(p.startBytes) + "+" +
                     std::to_string(p.lengthBytes));
    }
    // Partition lines start with this same text, so a new disk size renews them too.
    lines.insert(head);
  }
  return lines;
}

CDeviceWatcher::CDeviceWatcher(Mode mode, int pollMs, QObject* parent) : QObject(parent) {
  if (mode != Mode::kPoll && StartUdev()) return;
  // The first reading comes before the timer starts, so disks already present raise no signal.
  seen_ = ReadDeviceFingerprint();
  connect(&pollTimer_, &QTimer::timeout, this, &CDeviceWatcher::Poll);
  // A QTimer interval of 0 would fire on every pass of the event loop, hence the floor of 10 ms.
  pollTimer_.start(std::max(pollMs, 10));
}

CDeviceWatcher::~CDeviceWatcher() {
  // The notifier watches the monitor's descriptor, so it must go before the monitor does.
  notifier_.reset();
  if (monitor_ != nullptr) udev_monitor_unref(monitor_);
  if (udev_ != nullptr) udev_unref(udev_);
}

bool CDeviceWatcher::StartUdev() {
  udev_ = udev_new();
  if (udev_ == nullptr) return false;
  // Without a running udevd the netlink group stays silent: the timer must look instead.
  struct udev_queue* queue = udev_queue_new(udev_);
  const bool active = queue != nullptr && udev_queue_get_udev_is_active(queue) == 1;
  if (queue != nullptr) udev_queue_unref(queue);
  if (active) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
  if (monitor_ != nullptr &&
      (udev_monitor_filter_add_match_subsystem_devtype(monitor_, "block", nullptr) < 0 ||
       udev_monitor_enable_receiving(monitor_) < 0)) {
    udev_monitor_unref(monitor_);
    monitor_ = nullptr;
  }
  // Both pointers end up null on failure: UsesUdev() reads monitor_, and the destructor releases
  // whatever is not null.
  if (monitor_ == nullptr) {
    udev_unref(udev_);
    udev_ = nullptr;
    return false;
  }
  notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_),
                                                QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &CDeviceWatcher::OnUdevEvent);
  return true;
}

void CDeviceWatcher::OnUdevEvent() {
  // Read every queued event: the descriptor stays readable until the queue is empty.
  while (struct udev_device* device = udev_monitor_receive_device(monitor_)) {
    const char* action = udev_device_get_action(device);
    if (action != nullptr && std::strcmp(action, "remove") == 0) {
      emit DeviceRemoved();
    } else if (action != nullptr &&
               (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0)) {
      // "change": a medium put into a card reader, or a partition table written anew.
      emit DeviceArrived();
    }
    udev_device_unref(device);
  }
}

void CDeviceWatcher::Poll() {
  std::set<std::string> now = ReadDeviceFingerprint();
  if (now == seen_) return;
  const bool added = std::any_of(now.begin(), now.end(),
                                 [&](const std::string& l) { return seen_.count(l) == 0; });
  // Lines are compared whole, so an image with a new write time counts as added and removed, and
  // both signals go out.
  const bool removed = std::any_of(seen_.begin(), seen_.end(),
                                   [&](const std::string& l) { return now.count(l) == 0; });
  // Replaced before the signals, so that a slot that lets the timer run again meets the new state.
  seen_ = std::move(now);
  if (added) emit DeviceArrived();
  if (removed) emit DeviceRemoved();
}
