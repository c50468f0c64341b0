#pragma once

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

// Keeps a frequent change from costing more than one update per interval:
// a request runs the update at once when the last one is at least Ms old,
// else once at the end of that interval, however many requests come
// meanwhile.
class TThrottle {
 public:
  TThrottle(int Ms, std::function<void()> Update);
  TThrottle(const TThrottle&) = delete;
  TThrottle& operator=(const TThrottle&) = delete;

  void Request();
  // The update now; a pending one is dropped.
  void Now();
  // A pending update is dropped.
  void Cancel();
  // The next request runs at once.
  void Reset();
  bool Pending() const { return FTimer.isActive(); }

 private:
  int FMs;
  std::function<void()> FUpdate;
  QTimer FTimer;
  QElapsedTimer FLast;
};
