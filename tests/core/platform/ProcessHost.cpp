// A small program that runs child programs through TProcess, for the tests
// that must see what happens when a program ends or is killed.
//
//   ProcessHost wrapper SCRIPT PIDFILE   starts SCRIPT PIDFILE, waits for
//       PIDFILE to be written, prints "reaper <pid>" and "ready", then waits
//       to be killed.
//   ProcessHost normal                   runs children that end by
//       themselves, are terminated or fail to start; prints "running <n>"
//       (groups the reaper holds while one child runs), "held <n>" (after
//       all have ended) and "reaper <pid>", then exits.

#include <QFile>

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/FileName.h"
#include "platform/GroupReaper.h"
#include "platform/Process.h"

using namespace Qt::StringLiterals;

namespace {

void RunToEnd(TProcess& process) {
  while (!process.WaitForEnd(1000)) {
  }
}

int Wrapper(const char* script, const char* pidFile) {
  TProcess process;
  if (process.Start(DecodeFileName(script), {DecodeFileName(script), DecodeFileName(pidFile)},
                    CurrentEnvironment()) != 0)
    return 1;
  while (QFile(DecodeFileName(pidFile)).size() == 0) process.WaitForEnd(10);
  std::printf("reaper %lld\nready\n", GroupReaperPid());
  std::fflush(stdout);
  while (true) pause();
}

int Normal() {
  const TEnvironment env = CurrentEnvironment();
  TProcess running, ending, terminated, failing;
  if (running.Start(u"/bin/sleep"_s, {u"sleep"_s, u"30"_s}, env) != 0) return 1;
  std::printf("running %d\n", GroupReaperHeldGroups());
  running.Terminate(0);
  if (ending.Start(u"/bin/sh"_s, {u"sh"_s, u"-c"_s, u"exit 0"_s}, env) != 0) return 1;
  RunToEnd(ending);
  if (terminated.Start(u"/bin/sh"_s, {u"sh"_s, u"-c"_s, u"sleep 30 & wait"_s}, env) != 0) return 1;
  terminated.Terminate(200);
  if (failing.Start(u"/no/such/program"_s, {u"x"_s}, env) == 0) return 1;
  std::printf("held %d\nreaper %lld\n", GroupReaperHeldGroups(), GroupReaperPid());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "wrapper") == 0) return Wrapper(argv[2], argv[3]);
  if (argc == 2 && std::strcmp(argv[1], "normal") == 0) return Normal();
  std::fprintf(stderr, "usage: ProcessHost wrapper SCRIPT PIDFILE | normal\n");
  return 2;
}
