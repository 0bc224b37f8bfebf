/*
 * Joins the device watcher to the source list: an event starts a single-shot delay, after which
 * the sources are refreshed or, while the busy check holds, the timer is set again.
 */
#include "ui/sources/source_refresher.h"

#include <QApplication>

bool ModalWindowOpen() {
  // Without a QApplication there are no widgets to ask about.
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr &&
         QApplication::activeModalWidget() != nullptr;
}

CSourceRefresher::CSourceRefresher(SourceItems* items, QObject* parent)
    : QObject(parent), items_(items), busy_(ModalWindowOpen) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &CSourceRefresher::OnTimer);
}

CSourceRefresher::~CSourceRefresher() = default;

void CSourceRefresher::Watch(CDeviceWatcher::Mode mode, int pollMs) {
  watcher_ = std::make_unique<CDeviceWatcher>(mode, pollMs);
  connect(watcher_.get(), &CDeviceWatcher::DeviceArrived, this, &CSourceRefresher::OnDeviceEvent);
  connect(watcher_.get(), &CDeviceWatcher::DeviceRemoved, this, &CSourceRefresher::OnDeviceEvent);
}

void CSourceRefresher::OnDeviceEvent() {
  // A running delay is not started over, so steady events cannot put the refresh off forever.
  if (!timer_.isActive()) timer_.start(delayMs_);
}

void CSourceRefresher::OnTimer() {
  if (busy_ && busy_()) {
    timer_.start(kBusyRecheckMs);
    return;
  }
  const SourceRefreshResult result = items_->Refresh(SourceRefreshKind::kDevicesChanged);
  if (result.changed) emit SourcesChanged(result.arrivedRemovable);
}
