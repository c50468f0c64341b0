/*
 * Starts a child program with vfork and execve, collects its output through one pipe and reaps it.
 * Start prepares argv, envp and the pipes before the fork, then learns from a close-on-exec error
 * pipe whether execve succeeded. WaitForEnd polls the output pipe and the process descriptor,
 * drains with ReadOutput and reaps with Collect; Terminate signals and then relies on WaitForEnd.
 * FEnded records that the pid has been reaped and must not be signalled or waited for again. The
 * free functions work on an environment list, so that a child can be given a UTF-8 character type.
 */
#include "Process.h"

#include <QFile>

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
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

// The "=" in the prefix keeps "LC" from matching "LC_ALL=x". A name that is unset and one set to
// nothing both give an empty result, and the callers treat them alike.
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

// Loads the locale instead of judging its name, so "xx.UTF-8" gives false when it is not
// installed.
bool LocaleHasUtf8Ctype(const QByteArray& name) {
  locale_t locale = newlocale(LC_CTYPE_MASK, name.constData(), locale_t(nullptr));
  if (!locale) return false;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  const bool utf8 = codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  // The codeset string belongs to the locale, so it is compared before this call.
  freelocale(locale);
  return utf8;
}

// The executable Program names: itself when it holds a "/", else the first
// executable of that name on the PATH. Empty when there is none.
QByteArray ResolveProgram(const QString& program, int& error) {
  const QByteArray encoded = QFile::encodeName(program);
  error = ENOENT;
  if (encoded.isEmpty()) return {};
  if (encoded.contains('/')) return encoded;
  QByteArray path = qgetenv("PATH");
  if (path.isEmpty()) path = "/usr/local/bin:/usr/bin:/bin";
  for (const QByteArray& folder : path.split(':')) {
    const QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + encoded;
    if (access(candidate.constData(), X_OK) == 0) return candidate;
    // Remembered while the search goes on: a file that exists but may not be executed is then
    // reported as EACCES rather than ENOENT, unless a later folder has a usable one.
    if (errno == EACCES) error = EACCES;
  }
  return {};
}

// The pointers lead into the buffers of texts, which must stay alive and unchanged until execve.
// The closing null pointer ends the vector as execve requires.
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

// Sends errno to the read in Start. It leaves by _exit because exit would run this program's own
// cleanup in memory the child shares with it.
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
  // LC_ALL outranks LC_CTYPE, so setting LC_CTYPE beside a filled LC_ALL would change nothing.
  SetValue(env, ValueOf(Env, "LC_ALL").isEmpty() ? "LC_CTYPE" : "LC_ALL", "C.UTF-8");
  return env;
}

TProcess::~TProcess() {
  if (IsRunning()) Terminate();
  CloseAll();
}

int TProcess::Start(const QString& Program, const QStringList& Args, const TEnvironment& Env) {
  if (IsRunning()) Terminate();
  CloseAll();
  FPid = -1;
  FEnded = false;
  FExitCode = -1;

  int error = 0;
  const QByteArray path = ResolveProgram(Program, error);
  if (path.isEmpty()) return error;

  // Everything the child needs is prepared here: after vfork it may only
  // make system calls.
  std::vector<QByteArray> argTexts;
  for (const QString& arg : Args) argTexts.push_back(arg.toUtf8());
  if (argTexts.empty()) argTexts.push_back(path);
  std::vector<QByteArray> envTexts(Env.begin(), Env.end());
  std::vector<char*> argv = PointersTo(argTexts);
  std::vector<char*> envp = PointersTo(envTexts);

  int errorPipe[2], outPipe[2];
  // A successful execve closes the child's write end, so the parent reads end of file; a failed
  // one delivers an error number first.
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return errno;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    error = errno;
    close(errorPipe[0]);
    close(errorPipe[1]);
    return error;
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const pid_t parent = getpid();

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
      // Ignored signals are reset too, since an ignored signal stays ignored across execve.
      if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler != SIG_DFL) {
        std::memset(&action, 0, sizeof action);
        action.sa_handler = SIG_DFL;
        sigaction(sig, &action, nullptr);
      }
    }
    // A group of its own lets Terminate reach the child's own children through kill(-FPid).
    setpgid(0, 0);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) FailInChild(errorPipe[1]);
    if (getppid() != parent) _exit(127);  // the program died meanwhile
    if (devNull >= 0 && dup2(devNull, STDIN_FILENO) < 0) FailInChild(errorPipe[1]);
    // dup2 leaves close-on-exec off on the copies, so these survive execve while the pipe's own
    // descriptors close.
    if (dup2(outPipe[1], STDOUT_FILENO) < 0 || dup2(outPipe[1], STDERR_FILENO) < 0)
      FailInChild(errorPipe[1]);
#ifdef SYS_close_range
    // Nothing else of this program leaks into the child.
    syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path.constData(), argv.data(), envp.data());
    FailInChild(errorPipe[1]);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);

  error = pid < 0 ? forkError : 0;
  // As long as the parent held this end open, its read below would never see end of file.
  close(errorPipe[1]);
  close(outPipe[1]);
  CloseFd(devNull);
  if (pid > 0) {
    int childError = 0;
    ssize_t got;
    do got = read(errorPipe[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    if (got == sizeof childError) {
      error = childError;
      int status;
      // A child that failed to start is reaped here, since FPid is never set for it.
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  close(errorPipe[0]);
  if (error != 0) {
    close(outPipe[0]);
    return error;
  }

  FPid = pid;
  FOutFd = outPipe[0];
  // ReadOutput reads until EAGAIN, which needs a descriptor that does not block.
  fcntl(FOutFd, F_SETFL, fcntl(FOutFd, F_GETFL) | O_NONBLOCK);
#ifdef SYS_pidfd_open
  FPidFd = int(syscall(SYS_pidfd_open, pid, 0));
#endif
  return 0;
}

// Reaps the child at most once. Without Block a running child gives false; a failing waitpid
// counts as ended with code -1. Death by SIGTERM (15) gives 128 + 15 = 143.
bool TProcess::Collect(bool Block) {
  if (FEnded) return true;
  if (FPid <= 0) return false;
  int status = 0;
  pid_t got;
  do got = waitpid(FPid, &status, Block ? 0 : WNOHANG);
  while (got < 0 && errno == EINTR);
  if (got == 0) return false;
  FEnded = true;
  if (got < 0)
    FExitCode = -1;
  else if (WIFEXITED(status))
    FExitCode = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    FExitCode = 128 + WTERMSIG(status);
  CloseFd(FPidFd);
  return true;
}

void TProcess::ReadOutput(const OutputSink& Sink) {
  char buffer[16384];
  while (FOutFd >= 0) {
    const ssize_t got = read(FOutFd, buffer, sizeof buffer);
    if (got > 0) {
      if (Sink) Sink(QByteArray(buffer, got));
    } else if (got == 0) {
      CloseFd(FOutFd);
    } else if (errno != EINTR) {
      if (errno != EAGAIN) CloseFd(FOutFd);
      return;
    }
  }
}

bool TProcess::WaitForEnd(int TimeoutMs, const OutputSink& Sink) {
  if (FPid <= 0) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!FEnded) {
    // Rounded up, so that 0.4 ms left makes poll sleep 1 ms instead of spinning with a timeout of
    // 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd fds[2];
    nfds_t count = 0;
    if (FOutFd >= 0) fds[count++] = {FOutFd, POLLIN, 0};
    if (FPidFd >= 0) fds[count++] = {FPidFd, POLLIN, 0};
    // Without a process descriptor the end is noticed by asking now and then.
    int timeout = int(std::max<long long>(left, 0));
    if (FPidFd < 0) timeout = std::min(timeout, 5);
    const int ready = poll(fds, count, timeout);
    if (ready < 0 && errno != EINTR) return Collect(false);
    ReadOutput(Sink);
    if (Collect(false)) break;
    if (Clock::now() >= deadline) return false;
  }
  // Picks up what the child wrote between the last read and its end. The pipe is then closed even
  // if a grandchild still holds it.
  ReadOutput(Sink);
  CloseFd(FOutFd);
  return true;
}

void TProcess::Terminate(int GraceMs) {
  if (!IsRunning()) return;
  kill(-FPid, SIGTERM);
  kill(FPid, SIGTERM);
  // Without a sink the output is read and dropped, so a child blocked on a full pipe can still
  // come to its end.
  if (!WaitForEnd(GraceMs)) {
    kill(-FPid, SIGKILL);
    kill(FPid, SIGKILL);
    Collect(true);
  }
  CloseFd(FOutFd);
}

void TProcess::CloseAll() {
  CloseFd(FPidFd);
  CloseFd(FOutFd);
}
