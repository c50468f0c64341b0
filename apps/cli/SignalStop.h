#pragma once

#include <QString>

#include <initializer_list>

// Signals that stop a run as "Stopp" does. Their handler only notes the
// first signal's number; the run's loop takes it from there between its
// waits. After that first one, each of them but SIGPIPE has its former
// effect again, so that a second one ends the program at once. One at a
// time; the former handlers come back when it goes.
class TSignalStop {
 public:
  explicit TSignalStop(std::initializer_list<int> Signals);
  ~TSignalStop();
  TSignalStop(const TSignalStop&) = delete;
  TSignalStop& operator=(const TSignalStop&) = delete;

  // The first signal that has arrived, once; 0 when none (or it was taken).
  int Take();

 private:
  bool FTaken = false;
};

// "SIGINT" for SIGINT, and so on; the number for one without a name here.
QString SignalName(int Signal);
