#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

// Signals turned into calls on the event loop: the handler only writes the
// signal's number into a pipe, whose reading end the event loop watches, so
// OnSignal runs as any other event, never inside the handler. One at a
// time; the former handlers come back when it goes.
class TSignalNotifier {
 public:
  TSignalNotifier(std::initializer_list<int> Signals, std::function<void(int Signal)> OnSignal);
  ~TSignalNotifier();
  TSignalNotifier(const TSignalNotifier&) = delete;
  TSignalNotifier& operator=(const TSignalNotifier&) = delete;

  // False when the signals could not be caught (no pipe).
  bool Ok() const;

 private:
  struct TState;
  std::unique_ptr<TState> F;
};
