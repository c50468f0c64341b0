#include "platform/GroupReaper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// The list is a file in memory, one line of 8 bytes per place: the group
// id right-aligned in 7 characters (process ids stay below 2^22), or blanks
// for a free place. The reaper reads it once, after this program has gone.
constexpr int MaxGroups = 1024;
constexpr int LineSize = 8;
using TLine = std::array<char, LineSize>;
constexpr TLine FreeLine = {' ', ' ', ' ', ' ', ' ', ' ', ' ', '\n'};

// The reaper is the shell, not a fork of this program: a fork would keep
// every page this program had at that moment alive for as long as it runs.
// Its input is the pipe nothing is ever written to, so the first loop ends
// when this program has gone; the list is on descriptor 3.
const char ReaperScript[] =
    "trap '' INT TERM HUP QUIT PIPE TSTP TTIN TTOU\n"
    "while read -r line; do :; done\n"
    "while read -r group; do\n"
    "  [ -n \"$group\" ] && kill -s KILL -- \"-$group\"\n"
    "done < /dev/fd/3\n";

// What a terminal or a session sends must not end it before this program.
constexpr int IgnoredSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                  SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

TLine LineOf(int group) {
  TLine line = FreeLine;
  for (int i = LineSize - 2; i >= 0 && group > 0; --i, group /= 10)
    line[size_t(i)] = char('0' + group % 10);
  return line;
}

void WriteLine(int table, int slot, const TLine& line) {
  while (pwrite(table, line.data(), LineSize, off_t(slot) * LineSize) < 0 && errno == EINTR) {
  }
}

struct TReaper {
  std::mutex Lock;
  pid_t Owner = 0;  // the process that made the list; another one after a fork
  int Table = -1;
  pid_t Pid = 0;
  int Pipe = -1;                        // the write end, never written
  bool Unavailable = false;             // no shell to run it
  std::array<int, MaxGroups> Groups{};  // as written to the table; -1 reserved
};

// In the child of every fork of this program: the reaper must see its pipe
// close when this program goes, not only when all its forks have gone, and
// the list belongs to this program alone.
void DropInherited();

TReaper& Reaper() {
  static TReaper reaper;
  static const bool registered = pthread_atfork(nullptr, nullptr, DropInherited) == 0;
  (void)registered;
  return reaper;
}

void DropInherited() {
  TReaper& reaper = Reaper();
  if (reaper.Pipe >= 0) close(reaper.Pipe);
  if (reaper.Table >= 0) close(reaper.Table);
  reaper.Pipe = reaper.Table = -1;
  reaper.Pid = 0;
}

// Fd itself or a copy above From, close-on-exec; -1 when that fails.
int Above(int fd, int from) {
  if (fd < 0 || fd > from) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, from + 1);
  close(fd);
  return moved;
}

// With reaper.Lock held.
void StartReaper(TReaper& reaper) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Above the numbers they get in the reaper, so no dup2 there replaces one.
  const int readEnd = Above(fds[0], 3), table = fcntl(reaper.Table, F_DUPFD_CLOEXEC, 4);
  const int devNull = Above(open("/dev/null", O_RDWR | O_CLOEXEC), 3);
  char* const argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                        const_cast<char*>(ReaperScript), nullptr};
  char* const envp[] = {nullptr};
  struct rlimit limit {};
  const int maxFd =
      getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? int(limit.rlim_cur) : 65536;
  volatile int execError = 0;  // set by the child, which shares this memory until exec

  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = -1;
  if (readEnd >= 0 && table >= 0 && devNull >= 0) pid = vfork();
  if (pid == 0) {
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig == SIGKILL || sig == SIGSTOP) continue;
      struct sigaction action;
      std::memset(&action, 0, sizeof action);
      action.sa_handler = SIG_DFL;
      for (const int ignored : IgnoredSignals)
        if (sig == ignored) action.sa_handler = SIG_IGN;
      sigaction(sig, &action, nullptr);
    }
    // A group of its own: a signal to this program's group does not reach it.
    setpgid(0, 0);
    // Nothing of this program stays open in it: not its standard output (a
    // reader at the other end would wait for the reaper), not its pipes.
    if (dup2(readEnd, STDIN_FILENO) < 0 || dup2(devNull, STDOUT_FILENO) < 0 ||
        dup2(devNull, STDERR_FILENO) < 0 || dup2(table, 3) < 0) {
      execError = errno;
      _exit(127);
    }
    bool closed = false;
#ifdef SYS_close_range
    closed = syscall(SYS_close_range, 4U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */) == 0;
#endif
    if (!closed)
      for (int fd = 4; fd < maxFd; ++fd) close(fd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve("/bin/sh", argv, envp);
    execError = errno;
    _exit(127);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  for (const int fd : {readEnd, table, devNull})
    if (fd >= 0) close(fd);
  if (pid > 0 && execError != 0) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reaper.Unavailable = true;
    pid = -1;
  }
  if (pid < 0) {
    close(fds[1]);
    return;
  }
  reaper.Pid = pid;
  reaper.Pipe = fds[1];
}

// With reaper.Lock held. True when the reaper runs.
bool EnsureReaper(TReaper& reaper) {
  const pid_t self = getpid();
  if (reaper.Owner != self) {
    // Forked from the program that made the list (or the first call).
    if (reaper.Pipe >= 0) close(reaper.Pipe);
    if (reaper.Table >= 0) close(reaper.Table);
    reaper.Pipe = reaper.Table = -1;
    reaper.Pid = 0;
    reaper.Groups.fill(0);
    reaper.Owner = self;
    reaper.Table = int(syscall(SYS_memfd_create, "tonkelter-groups", 1U /* MFD_CLOEXEC */));
    if (reaper.Table < 0) return false;
    std::array<char, MaxGroups * LineSize> lines;
    for (int i = 0; i < MaxGroups; ++i)
      std::memcpy(&lines[size_t(i) * LineSize], FreeLine.data(), LineSize);
    if (write(reaper.Table, lines.data(), lines.size()) != ssize_t(lines.size())) {
      close(reaper.Table);
      reaper.Table = -1;
      return false;
    }
  } else if (reaper.Pid > 0) {
    int status;
    if (waitpid(reaper.Pid, &status, WNOHANG) == 0) return true;
    // It has gone (or someone else collected it): a new one takes over the
    // same list.
    close(reaper.Pipe);
    reaper.Pipe = -1;
    reaper.Pid = 0;
  }
  if (reaper.Table < 0 || reaper.Unavailable) return false;
  StartReaper(reaper);
  return reaper.Pid > 0;
}

}  // namespace

int ReserveGroupSlot() {
  TReaper& reaper = Reaper();
  std::lock_guard<std::mutex> lock(reaper.Lock);
  if (!EnsureReaper(reaper)) return -1;
  for (int i = 0; i < MaxGroups; ++i) {
    if (reaper.Groups[size_t(i)] == 0) {
      reaper.Groups[size_t(i)] = -1;
      return i;
    }
  }
  return -1;
}

void RegisterGroupInChild(int Slot, int Group) {
  TReaper& reaper = Reaper();
  if (Slot < 0 || reaper.Table < 0) return;
  reaper.Groups[size_t(Slot)] = Group;
  WriteLine(reaper.Table, Slot, LineOf(Group));
}

void ReleaseGroupSlot(int Slot, qint64 Group) {
  if (Slot < 0 || Slot >= MaxGroups) return;
  TReaper& reaper = Reaper();
  std::lock_guard<std::mutex> lock(reaper.Lock);
  // A place of the program this one was forked from is not ours to free.
  if (reaper.Owner != getpid()) return;
  int& held = reaper.Groups[size_t(Slot)];
  if (held != -1 && held != Group) return;
  if (held > 0 && reaper.Table >= 0) WriteLine(reaper.Table, Slot, FreeLine);
  held = 0;
}

qint64 GroupReaperPid() {
  TReaper& reaper = Reaper();
  std::lock_guard<std::mutex> lock(reaper.Lock);
  return reaper.Owner == getpid() ? reaper.Pid : 0;
}

int GroupReaperHeldGroups() {
  TReaper& reaper = Reaper();
  std::lock_guard<std::mutex> lock(reaper.Lock);
  if (reaper.Owner != getpid() || reaper.Pid <= 0) return -1;
  // As the reaper will read it.
  std::array<char, MaxGroups * LineSize> lines;
  if (pread(reaper.Table, lines.data(), lines.size(), 0) != ssize_t(lines.size())) return -1;
  int held = 0;
  for (int i = 0; i < MaxGroups; ++i)
    if (std::memcmp(&lines[size_t(i) * LineSize], FreeLine.data(), LineSize) != 0) ++held;
  return held;
}
