#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// The UI thread's longest gap between the ticks of a 1 ms timer: how long the window could not
// answer at worst while the meter lived.
class StallMeter {
 public:
  StallMeter() {
    ticker_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker_, &QTimer::timeout, [this] {
      if (sinceTick_.isValid()) longestMs_ = std::max(longestMs_, sinceTick_.nsecsElapsed() / 1e6);
      sinceTick_.restart();
    });
    ticker_.start(1);
  }
  double LongestMs() const { return longestMs_; }
  // Runs the event loop until the first tick, from which on every gap counts.
  void WaitForFirstTick() {
    while (!sinceTick_.isValid()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

 private:
  QTimer ticker_;
  QElapsedTimer sinceTick_;
  double longestMs_ = 0;
};
