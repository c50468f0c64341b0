#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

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
// group of its own; the child is killed when this program dies (strictly:
// when the thread that started it ends, so start it from the main thread),
// and its whole group is killed then too, also when this program is killed
// with SIGKILL. When the child ends, what is left of its group is killed.
// A TProcess that is destroyed ends its child first.
class TProcess {
 public:
  using OutputSink = std::function<void(const QByteArray& Chunk)>;
  using AnyOutputSink = std::function<void(TProcess& Process, const QByteArray& Chunk)>;

  // At most this much output is read from one process in one wait call, so
  // an encoder that floods its output cannot hold up the caller's events.
  static constexpr int ReadBudgetPerWait = 64 * 1024;

  TProcess();
  ~TProcess();
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  // Starts Program (a path; a name without "/" is searched on the PATH) with
  // Args as its argument vector, Args[0] being the name it sees. Program and
  // Args are turned into bytes by EncodeFileName. Of this program's
  // descriptors the child gets Inherited (under their numbers, each above
  // 2) and none else. Returns 0, or the error number of the failed start
  // (ENOENT, EACCES, ENOEXEC ...; EBADF for a descriptor it cannot get).
  int Start(const QString& Program, const QStringList& Args, const TEnvironment& Env,
            const QList<int>& Inherited = {});
  // The nice value the children of later starts run with; none: this
  // program's own. A value the system refuses (a higher priority without
  // the right to it) leaves a child at this program's own.
  void SetNice(std::optional<int> Nice) { FNice = Nice; }

  // Waits at most TimeoutMs for the child to end, handing its output to Sink
  // as it arrives. Returns as soon as it has ended, and early when the read
  // budget of the call is used. True when it has ended (also when it ended
  // before); then all of its output has been handed over.
  bool WaitForEnd(int TimeoutMs, const OutputSink& Sink = {});

  // Waits for several started processes together: hands each one's output
  // to Sink with that process, and returns as soon as one of them has ended
  // (all of the output of an ended one handed over), when TimeoutMs has
  // passed, or when one of them has used its read budget for the call.
  // True when one of them has ended, also before the call. Processes that
  // were never started are passed over; with none left it returns at once.
  static bool WaitForAny(const QList<TProcess*>& Processes, int TimeoutMs,
                         const AnyOutputSink& Sink = {});

  // Asks the child's process group to end (SIGTERM), kills it (SIGKILL)
  // when it has not ended after GraceMs, and collects it. Output meanwhile
  // is dropped.
  void Terminate(int GraceMs = 1000);
  // Terminate for several at once: all of them are asked together and share
  // one grace, so a stop of many never takes longer than one. Meanwhile
  // Between (the caller's events) is called after each wait of at most
  // BetweenMs; it must not end or destroy any of them.
  static constexpr int BetweenMs = 20;
  static void TerminateAll(const QList<TProcess*>& Processes, int GraceMs = 1000,
                           const std::function<void()>& Between = {});

  // Started and not yet seen to have ended.
  bool IsRunning() const;
  // Started, ended and collected.
  bool HasEnded() const;
  // The child's process id (also its group's), -1 before a start.
  qint64 Pid() const;
  // The exit code, or 128 plus the signal number; -1 while running.
  int ExitCode() const;

 private:
  struct TState;
  std::unique_ptr<TState> F;
  std::optional<int> FNice;
};
