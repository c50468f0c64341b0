/*
 * Turns stop signals into a value the program can poll: the handler writes the signal's number
 * into a non-blocking pipe, and Take reads it outside the handler. The constructor opens the pipe
 * before it installs a handler, and the destructor restores the former handlers before it closes
 * the pipe. Pipe and Former belong to the whole process, so one object at a time can use them.
 */
#include "SignalStop.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace {

int Pipe[2] = {-1, -1};
struct sigaction Former[65];

extern "C" void OnStopSignal(int Signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(Signal);
  // A full pipe holds enough signals already.
  [[maybe_unused]] const ssize_t written = ::write(Pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

TSignalStop::TSignalStop(std::initializer_list<int> Signals) {
  // Without the pipe the signals keep their former effect rather than
  // being lost.
  if (::pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Pipe[0] = Pipe[1] = -1;
    return;
  }
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait that a signal interrupts returns early.
  action.sa_flags = 0;
  for (const int signal : Signals) {
    if (FCount == int(std::size(FSignals)) || signal <= 0 || signal > 64) continue;
    if (::sigaction(signal, &action, &Former[signal]) == 0) FSignals[FCount++] = signal;
  }
}

TSignalStop::~TSignalStop() {
  for (int i = 0; i < FCount; ++i) ::sigaction(FSignals[i], &Former[FSignals[i]], nullptr);
  for (int& fd : Pipe) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

int TSignalStop::Take() {
  if (Pipe[0] < 0) return 0;
  unsigned char bytes[64];
  int first = 0;
  // Empties the pipe but keeps the oldest signal: SIGINT followed by SIGTERM gives SIGINT.
  for (ssize_t got; (got = ::read(Pipe[0], bytes, sizeof bytes)) > 0;)
    if (!first) first = bytes[0];
  if (!first || FTaken) return 0;
  FTaken = true;
  return first;
}

QString SignalName(int Signal) {
  switch (Signal) {
    case SIGINT: return QStringLiteral("SIGINT");
    case SIGTERM: return QStringLiteral("SIGTERM");
    case SIGHUP: return QStringLiteral("SIGHUP");
    case SIGPIPE: return QStringLiteral("SIGPIPE");
    case SIGQUIT: return QStringLiteral("SIGQUIT");
    default: return QStringLiteral("Signal %1").arg(Signal);
  }
}
