#include "platform/Process.h"

#include "platform/FileName.h"
#include "platform/GroupReaper.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

QByteArray ValueOf(const TEnvironment& env, const QByteArray& name) {
  const QByteArray prefix = name + '=';
  for (const QByteArray& entry : env)
    if (entry.startsWith(prefix)) return entry.mid(prefix.size());
  return {};
}

void SetValue(TEnvironment& env, const QByteArray& name, const QByteArray& value) {
  const QByteArray prefix = name + '=';
  for (QByteArray& entry : env) {
    if (entry.startsWith(prefix)) {
      entry = prefix + value;
      return;
    }
  }
  env.append(prefix + value);
}

bool LocaleHasUtf8Ctype(const QByteArray& name) {
  locale_t locale = newlocale(LC_CTYPE_MASK, name.constData(), locale_t(nullptr));
  if (!locale) return false;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  const bool utf8 =
      codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  freelocale(locale);
  return utf8;
}

// The executable Program names: itself when it holds a "/", else the first
// executable of that name on the PATH. Empty when there is none.
QByteArray ResolveProgram(const QString& program, int& error) {
  const QByteArray encoded = EncodeFileName(program);
  error = ENOENT;
  if (encoded.isEmpty()) return {};
  if (encoded.contains('/')) return encoded;
  QByteArray path = qgetenv("PATH");
  if (path.isEmpty()) path = "/usr/local/bin:/usr/bin:/bin";
  for (const QByteArray& folder : path.split(':')) {
    const QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + encoded;
    if (access(candidate.constData(), X_OK) == 0) return candidate;
    if (errno == EACCES) error = EACCES;
  }
  return {};
}

std::vector<char*> PointersTo(std::vector<QByteArray>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (QByteArray& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

[[noreturn]] void FailInChild(int errorPipe) {
  const int error = errno;
  ssize_t ignored = write(errorPipe, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

}  // namespace

TEnvironment CurrentEnvironment() {
  TEnvironment env;
  for (char** entry = environ; entry && *entry; ++entry) env.append(QByteArray(*entry));
  return env;
}

bool EnvironmentHasUtf8Ctype(const TEnvironment& Env) {
  QByteArray name = ValueOf(Env, "LC_ALL");
  if (name.isEmpty()) name = ValueOf(Env, "LC_CTYPE");
  if (name.isEmpty()) name = ValueOf(Env, "LANG");
  if (name.isEmpty()) name = "C";
  return LocaleHasUtf8Ctype(name);
}

TEnvironment WithUtf8Ctype(const TEnvironment& Env) {
  if (EnvironmentHasUtf8Ctype(Env)) return Env;
  TEnvironment env = Env;
  SetValue(env, ValueOf(Env, "LC_ALL").isEmpty() ? "LC_CTYPE" : "LC_ALL", "C.UTF-8");
  return env;
}

struct TProcess::TState {
  pid_t Pid = -1;
  int PidFd = -1;
  int OutFd = -1;
  bool Ended = false;
  int ExitCode = -1;
  int Slot = -1;                  // the group's place on the reaper's list
  Clock::time_point ReadAfter{};  // output waits until then; an end does not

  int ReadSome(TProcess& Owner, const AnyOutputSink& Sink, int Limit);
  bool Reap(bool Block);
  void Drain(TProcess& Owner, const AnyOutputSink& Sink);
  void CloseAll();
};

namespace {

// What is read after the end: all that is left, unless something outside
// the group still holds the pipe and floods it.
constexpr int DrainLimit = 1 << 20;
// Output is read in one go for all at most this often: a dozen encoders
// writing progress lines would otherwise wake the program for every line.
constexpr auto OutputPace = std::chrono::milliseconds(10);

}  // namespace

// Reads what the pipe holds now, at most Limit bytes; returns how much.
int TProcess::TState::ReadSome(TProcess& Owner, const AnyOutputSink& Sink, int Limit) {
  char buffer[16384];
  int total = 0;
  while (OutFd >= 0 && total < Limit) {
    const ssize_t got = read(OutFd, buffer, std::min<size_t>(sizeof buffer, size_t(Limit - total)));
    if (got > 0) {
      total += int(got);
      if (Sink) Sink(Owner, QByteArray(buffer, int(got)));
    } else if (got == 0) {
      CloseFd(OutFd);
    } else if (errno != EINTR) {
      if (errno != EAGAIN) CloseFd(OutFd);
      break;
    }
  }
  return total;
}

// True when the child has ended. Then what is left of its group is killed,
// the child is collected and the group is taken off the reaper's list.
bool TProcess::TState::Reap(bool Block) {
  if (Ended) return true;
  if (Pid <= 0) return false;
  siginfo_t info{};
  int result;
  do result = waitid(P_PID, id_t(Pid), &info, WEXITED | WNOWAIT | (Block ? 0 : WNOHANG));
  while (result < 0 && errno == EINTR);
  if (result == 0 && info.si_pid == 0) return false;
  // The leader, not yet collected, keeps the group's id from being reused.
  if (result == 0) kill(-Pid, SIGKILL);
  // Off the reaper's list while the uncollected leader still holds the id:
  // once collected, the id may be a new group of someone else's.
  ReleaseGroupSlot(Slot, Pid);
  Slot = -1;
  int status = 0;
  pid_t got;
  do got = waitpid(Pid, &status, 0);
  while (got < 0 && errno == EINTR);
  Ended = true;
  if (got < 0)
    ExitCode = -1;
  else if (WIFEXITED(status))
    ExitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    ExitCode = 128 + WTERMSIG(status);
  CloseFd(PidFd);
  return true;
}

void TProcess::TState::Drain(TProcess& Owner, const AnyOutputSink& Sink) {
  ReadSome(Owner, Sink, DrainLimit);
  CloseFd(OutFd);
}

void TProcess::TState::CloseAll() {
  CloseFd(PidFd);
  CloseFd(OutFd);
}

TProcess::TProcess() : F(std::make_unique<TState>()) {}

TProcess::~TProcess() {
  if (IsRunning()) Terminate();
  F->CloseAll();
}

bool TProcess::IsRunning() const { return F->Pid > 0 && !F->Ended; }
bool TProcess::HasEnded() const { return F->Pid > 0 && F->Ended; }
qint64 TProcess::Pid() const { return F->Pid; }
int TProcess::ExitCode() const { return F->ExitCode; }

int TProcess::Start(const QString& Program, const QStringList& Args, const TEnvironment& Env,
                    const QList<int>& Inherited) {
  if (IsRunning()) Terminate();
  F->CloseAll();
  *F = TState();
  // The standard descriptors are the child's own; any other must be open.
  for (const int fd : Inherited)
    if (fd <= STDERR_FILENO || fcntl(fd, F_GETFD) < 0) return EBADF;
  const std::vector<int> inherited(Inherited.begin(), Inherited.end());
  struct rlimit limit {};
  const int maxFd =
      getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? int(limit.rlim_cur) : 65536;

  int error = 0;
  const QByteArray path = ResolveProgram(Program, error);
  if (path.isEmpty()) return error;

  // Everything the child needs is prepared here: after vfork it may only
  // make system calls.
  std::vector<QByteArray> argTexts;
  for (const QString& arg : Args) argTexts.push_back(EncodeFileName(arg));
  if (argTexts.empty()) argTexts.push_back(path);
  std::vector<QByteArray> envTexts(Env.begin(), Env.end());
  std::vector<char*> argv = PointersTo(argTexts);
  std::vector<char*> envp = PointersTo(envTexts);

  int errorPipe[2], outPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return errno;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    error = errno;
    close(errorPipe[0]);
    close(errorPipe[1]);
    return error;
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();
  const int slot = ReserveGroupSlot();
  const bool setNice = FNice.has_value();
  const int niceValue = FNice.value_or(0);

  // vfork: no copy of this program's memory, which makes a start about as
  // cheap as posix_spawn. The child shares the memory until exec, so it runs
  // no handler of ours: signals stay blocked until their defaults are back.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = vfork();
  const int forkError = errno;
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      struct sigaction action;
      if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) {
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        sigaction(sig, &action, nullptr);
      }
    }
    setpgid(0, 0);
    // The child's own priority only: the program keeps its own.
    if (setNice) setpriority(PRIO_PROCESS, 0, niceValue);
    // Registered before exec: the group is known to the reaper before it
    // can have any other member.
    RegisterGroupInChild(slot, getpid());
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailInChild(errorPipe[1]);
    if (getppid() != parent) _exit(127);  // the program died meanwhile
    if (devNull >= 0 && dup2(devNull, STDIN_FILENO) < 0) FailInChild(errorPipe[1]);
    if (dup2(outPipe[1], STDOUT_FILENO) < 0 || dup2(outPipe[1], STDERR_FILENO) < 0)
      FailInChild(errorPipe[1]);
    // Nothing else of this program leaks into the child: all is closed at
    // exec (the error pipe too, which is why nothing is closed here) but
    // what it is to inherit.
    bool marked = false;
#ifdef SYS_close_range
    marked = syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0;
#endif
    if (!marked)
      for (int fd = 3; fd < maxFd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (const int fd : inherited)
      if (fcntl(fd, F_SETFD, 0) != 0) FailInChild(errorPipe[1]);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.constData(), argv.data(), envp.data());
    FailInChild(errorPipe[1]);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  error = pid < 0 ? forkError : 0;
  close(errorPipe[1]);
  close(outPipe[1]);
  CloseFd(devNull);
  bool released = false;
  if (pid > 0) {
    int childError = 0;
    ssize_t got;
    do got = read(errorPipe[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    if (got == sizeof childError) {
      error = childError;
      // Released before the child is collected, while its id is still its own.
      ReleaseGroupSlot(slot, pid);
      released = true;
      int status;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  close(errorPipe[0]);
  if (error != 0) {
    if (!released) ReleaseGroupSlot(slot, pid);
    close(outPipe[0]);
    return error;
  }

  F->Pid = pid;
  F->Slot = slot;
  F->OutFd = outPipe[0];
  fcntl(F->OutFd, F_SETFL, fcntl(F->OutFd, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
  F->PidFd = int(syscall(SYS_pidfd_open, pid, 0));
#endif
  return 0;
}

bool TProcess::WaitForAny(const QList<TProcess*>& Processes, int TimeoutMs,
                          const AnyOutputSink& Sink) {
  struct TWatched {
    TProcess* Process;
    int Read = 0;       // bytes read in this call
    int OutIndex = -1;  // its entries in the poll list
    int PidIndex = -1;
  };
  std::vector<TWatched> watched;
  watched.reserve(size_t(Processes.size()));
  for (TProcess* process : Processes) {
    if (!process || process->F->Pid <= 0) continue;
    if (process->F->Ended) return true;
    watched.push_back({process});
  }
  if (watched.empty()) return false;

  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  std::vector<pollfd> fds;
  fds.reserve(watched.size() * 2);
  while (true) {
    fds.clear();
    bool asking = false;
    const Clock::time_point now = Clock::now();
    Clock::time_point nextRead = deadline;
    for (TWatched& w : watched) {
      const TState& s = *w.Process->F;
      w.OutIndex = w.PidIndex = -1;
      if (s.OutFd >= 0 && now < s.ReadAfter) {
        nextRead = std::min(nextRead, s.ReadAfter);
      } else if (s.OutFd >= 0) {
        w.OutIndex = int(fds.size());
        fds.push_back({s.OutFd, POLLIN, 0});
      }
      if (s.PidFd >= 0) {
        w.PidIndex = int(fds.size());
        fds.push_back({s.PidFd, POLLIN, 0});
      } else {
        asking = true;
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextRead - now).count();
    int timeout = int(std::max<long long>(left, 0));
    // Without a process descriptor the end is noticed by asking now and then.
    if (asking) timeout = std::min(timeout, 5);
    const int ready = poll(fds.data(), nfds_t(fds.size()), timeout);
    const bool failed = ready < 0 && errno != EINTR;

    bool anyEnded = false, budgetUsed = false, anyRead = false;
    for (TWatched& w : watched) {
      TState& s = *w.Process->F;
      const auto readyAt = [&](int index) {
        return index >= 0 && ready > 0 && fds[size_t(index)].revents != 0;
      };
      if (readyAt(w.OutIndex)) {
        w.Read += s.ReadSome(*w.Process, Sink, ReadBudgetPerWait - w.Read);
        anyRead = true;
      }
      if (w.Read >= ReadBudgetPerWait) budgetUsed = true;
      if ((w.PidIndex < 0 || readyAt(w.PidIndex) || failed) && s.Reap(false)) {
        s.Drain(*w.Process, Sink);
        anyEnded = true;
      }
    }
    if (anyRead) {
      const Clock::time_point next = Clock::now() + OutputPace;
      for (TWatched& w : watched) w.Process->F->ReadAfter = next;
    }
    if (anyEnded) return true;
    if (budgetUsed || failed || Clock::now() >= deadline) return false;
  }
}

bool TProcess::WaitForEnd(int TimeoutMs, const OutputSink& Sink) {
  if (F->Pid <= 0) return false;
  AnyOutputSink any;
  if (Sink) any = [&Sink](TProcess&, const QByteArray& chunk) { Sink(chunk); };
  WaitForAny({this}, TimeoutMs, any);
  return F->Ended;
}

void TProcess::Terminate(int GraceMs) { TerminateAll({this}, GraceMs); }

void TProcess::TerminateAll(const QList<TProcess*>& Processes, int GraceMs,
                            const std::function<void()>& Between) {
  QList<TProcess*> asked;
  for (TProcess* process : Processes) {
    if (!process || !process->IsRunning() || asked.contains(process)) continue;
    kill(-process->F->Pid, SIGTERM);
    kill(process->F->Pid, SIGTERM);
    asked.append(process);
  }
  QList<TProcess*> left = asked;
  const auto deadline = Clock::now() + std::chrono::milliseconds(GraceMs);
  while (!left.isEmpty()) {
    const auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (rest <= 0) break;
    // Returns early when one of them ends; the ended ones drop out.
    WaitForAny(left, int(std::min<long long>(rest, Between ? BetweenMs : rest)));
    left.removeIf([](TProcess* process) { return process->F->Ended; });
    if (Between && !left.isEmpty() && Clock::now() < deadline) Between();
  }
  // Every group first, so that none goes on while another is collected.
  for (TProcess* process : std::as_const(left)) {
    kill(-process->F->Pid, SIGKILL);
    kill(process->F->Pid, SIGKILL);
  }
  for (TProcess* process : std::as_const(left)) process->F->Reap(true);
  for (TProcess* process : std::as_const(asked)) CloseFd(process->F->OutFd);
}
