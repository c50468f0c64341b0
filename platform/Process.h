#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>

// Environment entries "NAME=value", as the operating system keeps them.
using TEnvironment = QList<QByteArray>;

// The environment of this program.
TEnvironment CurrentEnvironment();
// True when a program started with Env gets a UTF-8 character type
// (LC_ALL, else LC_CTYPE, else LANG names an installed UTF-8 locale).
bool EnvironmentHasUtf8Ctype(const TEnvironment& Env);
// Env itself, or with a UTF-8 character type (C.UTF-8) when it has none:
// LC_ALL is replaced when it is set, else LC_CTYPE is set.
TEnvironment WithUtf8Ctype(const TEnvironment& Env);

// One child program, started without a shell. Its standard output and error
// arrive through one pipe, its input is /dev/null. It runs in a process
// group of its own and is killed when this program dies (strictly: when the
// thread that started it ends, so start it from the main thread); a TProcess
// that is destroyed ends its child first.
class TProcess {
 public:
  using OutputSink = std::function<void(const QByteArray& Chunk)>;

  TProcess() = default;
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Starts Program (a path; a name without "/" is searched on the PATH) with
  // Args as its argument vector, Args[0] being the name it sees. Returns 0,
  // or the error number of the failed start (ENOENT, EACCES, ENOEXEC ...).
  int Start(const QString& Program, const QStringList& Args, const TEnvironment& Env);

  // Waits at most TimeoutMs for the child to end, handing its output to Sink
  // as it arrives; returns as soon as it has ended. True when it has ended
  // (also when it ended before).
  bool WaitForEnd(int TimeoutMs, const OutputSink& Sink = {});

  // Asks the child's process group to end (SIGTERM), kills it (SIGKILL)
  // when it has not ended after GraceMs, and collects it.
  void Terminate(int GraceMs = 1000);

  bool IsRunning() const { return FPid > 0 && !FEnded; }
  pid_t Pid() const { return FPid; }
  // The exit code, or 128 plus the signal number; -1 while running.
  int ExitCode() const { return FExitCode; }

 private:
  bool Collect(bool Block);
  void ReadOutput(const OutputSink& Sink);
  void CloseAll();

  pid_t FPid = -1;
  int FPidFd = -1;
  int FOutFd = -1;
  bool FEnded = false;
  int FExitCode = -1;
};
