#include "cli/SignalStop.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <iterator>

namespace {

constexpr int MaxSignals = 8;
volatile sig_atomic_t Arrived = 0;  // the first signal's number
// The signals caught and what they did before, for the handler to put back.
int Caught[MaxSignals] = {};
int CaughtCount = 0;
struct sigaction Former[65];

extern "C" void OnStopSignal(int Signal) {
  if (Arrived) return;
  Arrived = Signal;
  // A second one has its former effect: a repeated Ctrl-C ends the program
  // at once (its encoders die with it by their death signal and the group
  // reaper). SIGPIPE stays caught, since the lines written after the stop
  // may meet the same closed pipe.
  const int saved = errno;
  for (int i = 0; i < CaughtCount; ++i)
    if (Caught[i] != SIGPIPE) ::sigaction(Caught[i], &Former[Caught[i]], nullptr);
  errno = saved;
}

}  // namespace

TSignalStop::TSignalStop(std::initializer_list<int> Signals) {
  Arrived = 0;
  CaughtCount = 0;
  sigset_t these;
  sigemptyset(&these);
  for (const int signal : Signals)
    if (signal > 0 && signal < int(std::size(Former))) sigaddset(&these, signal);
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  // One handler at a time; a wait that a signal interrupts goes on, the
  // run's loop takes the flag between its waits.
  action.sa_mask = these;
  action.sa_flags = SA_RESTART;
  // Held back while the list fills, so that the handler sees all of it.
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &these, &previous);
  for (const int signal : Signals) {
    if (CaughtCount == MaxSignals || signal <= 0 || signal >= int(std::size(Former))) continue;
    if (::sigaction(signal, &action, &Former[signal]) == 0) Caught[CaughtCount++] = signal;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

TSignalStop::~TSignalStop() {
  for (int i = 0; i < CaughtCount; ++i) ::sigaction(Caught[i], &Former[Caught[i]], nullptr);
  CaughtCount = 0;
  Arrived = 0;
}

int TSignalStop::Take() {
  if (!Arrived || FTaken) return 0;
  FTaken = true;
  return Arrived;
}

QString SignalName(int Signal) {
  switch (Signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    case SIGPIPE: return QStringLiteral("SIGPIPE");
    default: return QStringLiteral("Signal %1").arg(Signal);
  }
}
