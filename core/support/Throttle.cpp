/*
 * Limits how often a callback runs, using a single-shot timer and the time since the last run.
 */
#include "support/Throttle.h"

TThrottle::TThrottle(int Ms, std::function<void()> Update) : FMs(Ms), FUpdate(std::move(Update)) {
  FTimer.setSingleShot(true);
  QObject::connect(&FTimer, &QTimer::timeout, &FTimer, [this] { Now(); });
}

void TThrottle::Request() {
  if (FTimer.isActive()) return;
  // Before the first run, or after Reset, the interval counts as elapsed.
  const qint64 since = FLast.isValid() ? FLast.elapsed() : FMs;
  if (since >= FMs)
    Now();
  else
    FTimer.start(int(FMs - since));
}

void TThrottle::Now() {
  FTimer.stop();
  FLast.start();
  FUpdate();
}

void TThrottle::Cancel() { FTimer.stop(); }

void TThrottle::Reset() { FLast.invalidate(); }
