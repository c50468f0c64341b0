/*
 * Carries each caught signal from the handler to the event loop as one byte through a non-blocking
 * pipe. The constructor opens the pipe, sets up the watcher and only then installs the handlers;
 * the destructor goes the other way, restoring the former handlers before it closes the pipe.
 * WriteEnd is shared with the handler and also marks that an instance is active.
 */
#include "platform/SignalNotifier.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace {

volatile sig_atomic_t WriteEnd = -1;  // for the handler

extern "C" void OnCaughtSignal(int Signal) {
  // write() may change errno, which the interrupted code may be about to check.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(Signal);
  // A full pipe holds enough signals already.
  ssize_t ignored = write(WriteEnd, &number, 1);
  (void)ignored;
  errno = saved;
}

}  // namespace

struct TSignalNotifier::TState {
  int Pipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> Notifier;
  std::function<void(int)> OnSignal;
  struct TFormer {
    int Signal;
    struct sigaction Action;
  };
  std::vector<TFormer> Former;
};

TSignalNotifier::TSignalNotifier(std::initializer_list<int> Signals,
                                 std::function<void(int Signal)> OnSignal)
    : F(std::make_unique<TState>()) {
  F->OnSignal = std::move(OnSignal);
  if (WriteEnd >= 0 || pipe2(F->Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    // Also reached when another instance holds WriteEnd: the -1 makes the destructor leave that
    // instance's pipe alone.
    F->Pipe[0] = F->Pipe[1] = -1;
    return;
  }
  WriteEnd = F->Pipe[1];
  F->Notifier = std::make_unique<QSocketNotifier>(F->Pipe[0], QSocketNotifier::Read);
  TState* state = F.get();
  QObject::connect(F->Notifier.get(), &QSocketNotifier::activated, [state] {
    unsigned char numbers[64];
    // Bytes beyond 64 stay in the pipe and activate the notifier again; a failed read gives -1 and
    // the loop is skipped.
    const ssize_t got = read(state->Pipe[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < got; ++i)
      if (state->OnSignal) state->OnSignal(numbers[i]);
  });
  struct sigaction action = {};
  action.sa_handler = OnCaughtSignal;
  sigemptyset(&action.sa_mask);
  // Waits of the program that a signal interrupts go on.
  action.sa_flags = SA_RESTART;
  for (const int signal : Signals) {
    TState::TFormer former{signal, {}};
    if (sigaction(signal, &action, &former.Action) == 0) F->Former.push_back(former);
  }
}

TSignalNotifier::~TSignalNotifier() {
  for (const TState::TFormer& former : F->Former) sigaction(former.Signal, &former.Action, nullptr);
  F->Notifier.reset();
  if (F->Pipe[1] >= 0) {
    WriteEnd = -1;
    close(F->Pipe[0]);
    close(F->Pipe[1]);
  }
}

bool TSignalNotifier::Ok() const { return F->Pipe[0] >= 0; }
