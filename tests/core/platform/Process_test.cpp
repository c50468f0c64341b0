#include "platform/Process.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestKit.h"
#include "platform/FileName.h"
#include "platform/GroupReaper.h"

using namespace Qt::StringLiterals;

namespace {

// Taken once at start-up and shared by the tests, whose children mostly run with it.
const TEnvironment Env = CurrentEnvironment();

// Runs to the end and returns everything it printed.
QByteArray RunToEnd(TProcess& process) {
  // A wait that returns false may still have handed over output, so the chunks are gathered across
  // calls until one reports the end.
  QByteArray output;
  while (!process.WaitForEnd(60000, [&](const QByteArray& chunk) { output += chunk; })) {
  }
  return output;
}

TEST(ProcessTest, CapturesOutputAndErrorAndExitCode) {
  TProcess process;
  ASSERT_EQ(process.Start(u"/bin/sh"_s,
                          {u"sh"_s, u"-c"_s, u"echo out; echo err >&2; cat; exit 3"_s}, Env),
            0);
  EXPECT_TRUE(process.IsRunning());
  // Both streams arrive in one sequence, in the order written. cat ends at once because it finds
  // nothing to read; with an inherited terminal it would wait.
  EXPECT_EQ(RunToEnd(process), "out\nerr\n");  // and stdin is empty
  EXPECT_FALSE(process.IsRunning());
  EXPECT_EQ(process.ExitCode(), 3);
  // Asking again after the end is allowed and needs no waiting time.
  EXPECT_TRUE(process.WaitForEnd(0));
}

TEST(ProcessTest, PassesArgumentsAndEnvironmentUnchanged) {
  TProcess process;
  // The first entry is the child's argv[0]. printf repeats its format for each further argument,
  // so the four after it come back in brackets of their own, the empty one as [].
  const QStringList args{u"printf"_s, u"[%s]"_s, u"a b"_s, u"\"q\""_s, u""_s, u"Müller\\"_s};
  ASSERT_EQ(process.Start(u"printf"_s, args, {"ONLY=this"}), 0);  // found on the PATH
  EXPECT_EQ(QString::fromUtf8(RunToEnd(process)), u"[a b][\"q\"][][Müller\\]"_s);
  // env prints its whole environment, so the exact match shows that nothing was added.
  ASSERT_EQ(process.Start(u"/usr/bin/env"_s, {u"env"_s}, {"ONLY=this"}), 0);
  EXPECT_EQ(RunToEnd(process), "ONLY=this\n");
}

// The child runs with the nice value asked for, and with the program's own
// without one; the program's own stays as it was.
TEST(ProcessTest, ChildRunsWithItsNiceValueTheProgramKeepsItsOwn) {
  // -1 is a valid nice value, so only errno can tell an error from a result.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  struct Case {
    std::optional<int> Nice;
    int Expected;
  };
  // The same TProcess is used throughout: the last case shows that an empty value undoes the 19
  // set before it.
  const Case cases[] = {{std::nullopt, own}, {10, 10}, {19, 19}, {std::nullopt, own}};
  TProcess process;
  for (const Case& c : cases) {
    process.SetNice(c.Nice);
    // Without arguments, nice prints the value it runs with.
    ASSERT_EQ(process.Start(u"/usr/bin/nice"_s, {u"nice"_s}, Env), 0);
    // An empty value shows as -100 in the message, which lies outside the real range of -20 to 19.
    EXPECT_EQ(RunToEnd(process).trimmed().toInt(), c.Expected) << c.Nice.value_or(-100);
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
  }
}

TEST(ProcessTest, FailedStartGivesTheErrorNumber) {
  QTemporaryDir dir;
  // The block below closes both files before they are started; a file still open for writing would
  // fail with ETXTBSY instead. The first one has no execute permission. The second has it, but no
  // "#!" line, and must be refused, not handed to a shell.
  const QString plain = dir.filePath(u"plain"_s), noShebang = dir.filePath(u"noshebang"_s);
  {
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QFile script(noShebang);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("echo hi\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const struct {
    QString Program;
    int Error;
  } cases[] = {
      {dir.filePath(u"missing"_s), ENOENT},
      {u""_s, ENOENT},
      {u"no-such-program-here"_s, ENOENT},
      {plain, EACCES},
      {dir.path(), EACCES},
      {noShebang, ENOEXEC},
  };
  for (const auto& c : cases) {
    TProcess process;
    // The error comes from Start itself and not later as an exit code, so a failed start can't be
    // mistaken for a program that ran and failed.
    EXPECT_EQ(process.Start(c.Program, {c.Program}, Env), c.Error) << c.Program.toStdString();
    EXPECT_FALSE(process.IsRunning());
  }
}

TEST(ProcessTest, OutputArrivesWhileTheChildRuns) {
  TProcess process;
  // exec puts sleep in the shell's place, which keeps the pipe open for 30 seconds. The line can
  // therefore not have arrived because the child ended.
  ASSERT_EQ(process.Start(u"/bin/sh"_s, {u"sh"_s, u"-c"_s, u"echo first; exec sleep 30"_s}, Env),
            0);
  QByteArray output;
  while (output.isEmpty())
    ASSERT_FALSE(process.WaitForEnd(50, [&](const QByteArray& c) { output += c; }));
  EXPECT_EQ(output, "first\n");
  EXPECT_TRUE(process.IsRunning());
}

TEST(ProcessTest, TerminateAsksFirstThenKillsTheWholeGroup) {
  QTemporaryDir dir;
  const QString pidFile = dir.filePath(u"grandchild"_s);
  // $0 is the first argument after the script, here the pid file. The plain shell ends by SIGTERM,
  // 128 + 15 = 143. The second ignores it, as does its sleep, which inherits the ignored signal,
  // so both need SIGKILL: 128 + 9 = 137.
  const struct {
    const char* Script;
    int ExitCode;
  } cases[] = {
      {"sleep 30 & echo $! > \"$0\"; echo go; wait", 128 + SIGTERM},
      {"trap '' TERM; sleep 30 & echo $! > \"$0\"; echo go; wait", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    TProcess process;
    ASSERT_EQ(
        process.Start(u"/bin/sh"_s, {u"sh"_s, u"-c"_s, QString::fromUtf8(c.Script), pidFile}, Env),
        0);
    QByteArray output;
    // "go" is printed after the pid was written and the trap set, so from here on the file can be
    // read and the signal sent.
    while (!output.contains("go"))
      process.WaitForEnd(50, [&](const QByteArray& b) { output += b; });
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = file.readAll().trimmed().toInt();
    process.Terminate(200);
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(process.ExitCode(), c.ExitCode) << c.Script;
    // The shell's own child went with it (gone, or a zombie waiting for init).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
    while (stat.open(QIODevice::ReadOnly)) {
      // The program name stands in parentheses and the state is the first field after them: "12
      // (sleep) S 1" gives "S". The loop also ends when the file can no longer be opened, because
      // the process is gone.
      const QByteArray state = stat.readAll().split(')').value(1).trimmed().left(1);
      stat.close();
      if (state == "Z") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

TEST(ProcessTest, TerminateAllAsksEveryOneAndKillsThoseLeftWhileTheCallerGoesOn) {
  // Those that obey end by SIGTERM, those that ignore it (their children
  // too) by SIGKILL after the one grace; the caller's events go on meanwhile.
  const struct {
    const char* Script;
    int ExitCode;
  } kinds[] = {
      {"exec sleep 60", 128 + SIGTERM},
      {"trap '' TERM; sleep 60", 128 + SIGKILL},
      {"trap '' TERM; sleep 60 & wait", 128 + SIGKILL},
  };
  // Five rounds of three kinds make 15 processes, with the kinds mixed. all and expected grow
  // together, so the same index fits both.
  constexpr int PerKind = 5;
  std::vector<std::unique_ptr<TProcess>> processes;
  QList<TProcess*> all;
  QList<int> expected;
  for (int round = 0; round < PerKind; ++round) {
    for (const auto& kind : kinds) {
      processes.push_back(std::make_unique<TProcess>());
      ASSERT_EQ(processes.back()->Start(u"/bin/sh"_s,
                                        {u"sh"_s, u"-c"_s, QString::fromUtf8(kind.Script)}, Env),
                0);
      all.append(processes.back().get());
      expected.append(kind.ExitCode);
    }
  }
  // The traps are set before anyone is asked.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The callback must come several times, and at least once while a process is still running. A
  // TerminateAll that blocked and reported afterwards would fail here.
  int between = 0;
  bool runningMeanwhile = false;
  TProcess::TerminateAll(all, 500, [&] {
    ++between;
    for (TProcess* process : all) runningMeanwhile |= process->IsRunning();
  });
  EXPECT_GE(between, 3);
  EXPECT_TRUE(runningMeanwhile);
  for (int i = 0; i < all.size(); ++i) {
    EXPECT_TRUE(all[i]->HasEnded()) << i;
    EXPECT_EQ(all[i]->ExitCode(), expected[i]) << i;
    // Collected: the id is free.
    EXPECT_EQ(kill(pid_t(all[i]->Pid()), 0), -1) << i;
  }
  // Nothing left to do for ended ones.
  TProcess::TerminateAll(all, 500, [&] { ADD_FAILURE() << "waited for ended processes"; });
}

TEST(ProcessTest, LeaksNoDescriptorsIntoTheChild) {
  // Without close-on-exec, a plain fork and exec would pass this descriptor on to the child.
  const int leaky = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaky, 3);
  TProcess process;
  ASSERT_EQ(process.Start(u"/bin/ls"_s, {u"ls"_s, u"/proc/self/fd"_s}, Env), 0);
  const QByteArray output = RunToEnd(process);
  close(leaky);
  // ls gets the lowest free number for the folder. A descriptor leaked at 3 would push it to 4 and
  // add a line.
  EXPECT_EQ(output, "0\n1\n2\n3\n");  // 3: the folder ls reads
}

// A child gets the descriptors it is given and writes through them into
// the file behind them; it sees no other, close-on-exec or not.
TEST(ProcessTest, InheritsExactlyTheDescriptorsItIsGiven) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray given = EncodeFileName(dir.filePath(u"given"_s)),
                   other = EncodeFileName(dir.filePath(u"other"_s));
  // The flags are the reverse of what the child must see: the one to be passed on is close-on-exec
  // here, the one to be kept back is not. The flags alone can't produce the expected result.
  const int givenFd = open(given.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  const int otherFd = open(other.constData(), O_RDWR | O_CREAT, 0600);  // no close-on-exec
  ASSERT_GE(givenFd, 3);
  ASSERT_GE(otherFd, 3);
  // The number of the given descriptor goes into both places marked %1: the list to look up and
  // the target of the final printf.
  const QString script =
      QStringLiteral(
          "for fd in %1 %2; do [ -e /proc/$$/fd/$fd ] && echo \"$fd da\" || echo \"$fd fehlt\"; done\n"
          "printf geschrieben > /dev/fd/%1\n")
          .arg(givenFd)
          .arg(otherFd);
  TProcess process;
  ASSERT_EQ(process.Start(u"/bin/sh"_s, {u"sh"_s, u"-c"_s, script}, Env, {givenFd}), 0);
  const QByteArray output = RunToEnd(process);
  EXPECT_EQ(process.ExitCode(), 0) << output.constData();
  EXPECT_EQ(output,
            QByteArray::number(givenFd) + " da\n" + QByteArray::number(otherFd) + " fehlt\n");
  char buffer[32] = {};
  // "geschrieben" has 11 bytes. They are read from offset 0 through this program's own descriptor,
  // which shows that the child wrote into the same file. The spare zero byte ends the string for
  // the comparison below.
  EXPECT_EQ(pread(givenFd, buffer, sizeof buffer - 1, 0), 11);
  EXPECT_STREQ(buffer, "geschrieben");
  // The descriptor stays close-on-exec here.
  EXPECT_EQ(fcntl(givenFd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // What it cannot be given, it is not started with.
  const int closed = dup(otherFd);
  // Opened and closed again to get a number that is valid in form but no longer open.
  ASSERT_GE(closed, 3);
  close(closed);
  // 0, 1 and 2 are taken by the child's own standard streams, and the last two are not open. Start
  // must refuse them with EBADF and leave nothing running.
  for (const int bad : {0, 1, 2, closed, -1}) {
    TProcess refused;
    EXPECT_EQ(refused.Start(u"/bin/true"_s, {u"true"_s}, Env, {bad}), EBADF) << bad;
    EXPECT_FALSE(refused.IsRunning()) << bad;
  }
  close(givenFd);
  close(otherFd);
}

TEST(ProcessTest, ChildDiesWithTheProgram) {
  // This test adopts orphans, so the child's child comes back to it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // The pipe brings the inner child's pid back from the forked program, which is gone by the time
  // the pid is needed.
  int pidPipe[2];
  ASSERT_EQ(pipe(pidPipe), 0);
  const pid_t program = fork();
  if (program == 0) {
    TProcess process;
    if (process.Start(u"/bin/sleep"_s, {u"sleep"_s, u"30"_s}, Env) != 0) _exit(1);
    const pid_t encoder = process.Pid();
    ssize_t written = write(pidPipe[1], &encoder, sizeof encoder);
    // _exit runs no destructors, so TProcess gets no chance to end the sleep itself.
    _exit(written == sizeof encoder ? 0 : 1);  // dies without ending its child
  }
  // With the write end closed here, the read below sees the end of the pipe, and doesn't hang, if
  // the program dies without writing.
  close(pidPipe[1]);
  pid_t encoder = 0;
  ASSERT_EQ(read(pidPipe[0], &encoder, sizeof encoder), ssize_t(sizeof encoder));
  close(pidPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  // This works because the orphan was handed to this process as the subreaper. A sleep left alone
  // would exit normally after 30 seconds, so the signal is what tells the two apart.
  ASSERT_EQ(waitpid(encoder, &status, 0), encoder);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessTest, DestroyingARunningProcessEndsIt) {
  pid_t pid;
  {
    TProcess process;
    ASSERT_EQ(process.Start(u"/bin/sleep"_s, {u"sleep"_s, u"30"_s}, Env), 0);
    pid = process.Pid();
  }
  // A zombie would still answer signal 0. ESRCH therefore shows that the destructor ended the
  // child and collected it as well.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessTest, EnvironmentGetsAUtf8CharacterTypeWhenItHasNone) {
  // LC_ALL goes before LC_CTYPE, and LC_CTYPE before LANG. A set LC_ALL or LC_CTYPE that isn't
  // UTF-8 is changed in its place, while a LANG that won't do is left as it is and LC_CTYPE is
  // added at the end. The xx_NOWHERE case shows that a name ending in UTF-8 is not enough: the
  // locale has to exist.
  const struct {
    TEnvironment Env;
    TEnvironment Expected;
  } cases[] = {
      {{"PATH=/bin"}, {"PATH=/bin", "LC_CTYPE=C.UTF-8"}},
      {{"LANG=C"}, {"LANG=C", "LC_CTYPE=C.UTF-8"}},
      {{"LANG=C.UTF-8"}, {"LANG=C.UTF-8"}},
      {{"LANG=xx_NOWHERE.UTF-8"}, {"LANG=xx_NOWHERE.UTF-8", "LC_CTYPE=C.UTF-8"}},
      {{"LC_CTYPE=POSIX", "LANG=C.UTF-8"}, {"LC_CTYPE=C.UTF-8", "LANG=C.UTF-8"}},
      {{"LC_CTYPE=C.UTF-8", "LANG=C"}, {"LC_CTYPE=C.UTF-8", "LANG=C"}},
      {{"LC_ALL=C", "LANG=C.UTF-8"}, {"LC_ALL=C.UTF-8", "LANG=C.UTF-8"}},
      {{"LC_ALL=", "LANG=C.utf8"}, {"LC_ALL=", "LANG=C.utf8"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithUtf8Ctype(c.Env), c.Expected) << c.Env.join(' ').constData();
    EXPECT_TRUE(EnvironmentHasUtf8Ctype(WithUtf8Ctype(c.Env)));
  }
}

// True once Pid has ended (gone, or a zombie that nobody collects); false
// when it still runs after a generous while.
bool EndsSoon(qint64 pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened again in each round, since /proc shows the state at the time of reading.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    if (stat.readAll().split(')').value(1).trimmed().startsWith('Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The file is closed when the function returns, so the caller can start the script at once.
bool WriteScript(const QString& path, const QByteArray& text) {
  QFile script(path);
  if (!script.open(QIODevice::WriteOnly) || script.write(text) != text.size()) return false;
  return script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(ProcessTest, ReadsABoundedAmountPerWaitAndAllOfItAfterTheEnd) {
  // A child that floods its output: every wait hands over at most the
  // budget and returns to the caller while the child runs on.
  TProcess flood;
  ASSERT_EQ(flood.Start(u"/usr/bin/yes"_s, {u"yes"_s}, Env), 0);
  // yes fills the pipe faster than it is emptied, so a wait that read until nothing was left would
  // never come back. Each of the 20 calls must return with something, but no more than the budget.
  for (int call = 0; call < 20; ++call) {
    qint64 got = 0;
    EXPECT_FALSE(flood.WaitForEnd(60000, [&](const QByteArray& chunk) { got += chunk.size(); }));
    EXPECT_GT(got, 0);
    EXPECT_LE(got, TProcess::ReadBudgetPerWait);
  }
  flood.Terminate(0);
  EXPECT_TRUE(flood.HasEnded());

  // A child that writes 3 MB and ends: every byte arrives.
  TProcess writer;
  ASSERT_EQ(
      writer.Start(u"/bin/sh"_s, {u"sh"_s, u"-c"_s, u"head -c 3000000 /dev/zero; echo end"_s}, Env),
      0);
  QByteArray output;
  int calls = 0;
  for (; !writer.WaitForEnd(60000, [&](const QByteArray& chunk) { output += chunk; }); ++calls) {
  }
  // 3000000 zero bytes and the four of "end\n".
  EXPECT_EQ(output.size(), 3000004);
  EXPECT_EQ(output.count('\0'), 3000000);
  // The length is given because the text begins with a zero byte, which would otherwise end it at
  // once.
  EXPECT_TRUE(output.endsWith(QByteArray("\0end\n", 5)));
  // The wait that reports the end isn't counted, hence one less than the number of full budgets in
  // the output.
  EXPECT_GE(calls, 3000000 / TProcess::ReadBudgetPerWait - 1);
}

TEST(ProcessTest, EndsAndClosesWhenALeftoverOutsideTheGroupKeepsFlooding) {
  // The child leaves a program behind in a session of its own, which keeps
  // the pipe open and writes without end: the end still comes.
  QTemporaryDir dir;
  // setsid takes yes out of the child's process group, so whatever is sent to the group doesn't
  // reach it. It also holds the write end of the pipe, so an end taken from the closing of the
  // pipe would never come.
  const QString pidFile = dir.filePath(u"flooder"_s);
  TProcess process;
  ASSERT_EQ(process.Start(
                u"/bin/sh"_s,
                {u"sh"_s, u"-c"_s, u"setsid yes & echo $! > \"$0\"; echo started"_s, pidFile}, Env),
            0);
  QByteArray output;
  // Chunks are dropped once 100 bytes have been gathered, so the endless output doesn't pile up in
  // memory.
  while (!process.WaitForEnd(60000, [&](const QByteArray& chunk) {
    if (output.size() < 100) output += chunk;
  })) {
  }
  EXPECT_TRUE(output.contains("started"));
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const qint64 flooder = file.readAll().trimmed().toLongLong();
  ASSERT_GT(flooder, 0);
  kill(pid_t(flooder), SIGKILL);  // the closed pipe may have ended it already
}

TEST(ProcessTest, WaitForAnyReturnsWhenTheFirstEndsAndHandsEachItsOwnOutput) {
  // Child n prints, then ends when its FIFO gets a line.
  QTemporaryDir dir;
  TProcess processes[3];
  QList<TProcess*> all;
  QHash<TProcess*, QByteArray> output;
  QString fifos[3];
  for (int n = 0; n < 3; ++n) {
    fifos[n] = dir.filePath(QStringLiteral("fifo%1").arg(n));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifos[n]).constData(), 0600), 0);
    // The shell stops at the redirection until someone opens the FIFO for writing, so child n
    // can't end before its turn.
    const QString script = QStringLiteral("echo out%1; read line < \"$0\"; echo ${line}%1").arg(n);
    ASSERT_EQ(processes[n].Start(u"/bin/sh"_s, {u"sh"_s, u"-c"_s, script, fifos[n]}, Env), 0);
    all.append(&processes[n]);
  }
  const auto sink = [&](TProcess& process, const QByteArray& chunk) { output[&process] += chunk; };
  // Opening the FIFO waits in turn for the shell to read from it, so no pause is needed. The line
  // goes out at the latest when the QFile is closed on return.
  const auto endOne = [&](int n) {
    QFile fifo(fifos[n]);
    ASSERT_TRUE(fifo.open(QIODevice::WriteOnly));
    fifo.write("bye");
    fifo.write("\n");
  };
  // Not the order of the list, so a wait that watched only the first entry would be noticed.
  for (const int n : {1, 2, 0}) {
    endOne(n);
    // Built again for each round without those that have ended, since one of them would make
    // WaitForAny return true at once, as the check after the loop shows.
    QList<TProcess*> running;
    for (TProcess* process : all)
      if (!process->HasEnded()) running.append(process);
    while (!TProcess::WaitForAny(running, 60000, sink)) {
    }
    // It came back for this one; the others still wait for their line.
    for (TProcess* process : running) EXPECT_EQ(process->HasEnded(), process == &processes[n]) << n;
    EXPECT_EQ(processes[n].ExitCode(), 0);
    EXPECT_EQ(output[&processes[n]], QStringLiteral("out%1\nbye%1\n").arg(n).toUtf8());
  }
  EXPECT_TRUE(TProcess::WaitForAny(all, 0, sink));  // ended before the call
  TProcess never;
  EXPECT_FALSE(TProcess::WaitForAny({&never}, 60000, sink));  // nothing to wait for
}

// Children that print a line every millisecond do not wake the caller for
// each line: their output is read together now and then, all of it, and an
// end is still seen.
TEST(ProcessTest, ChattyChildrensOutputIsReadTogetherAndWhole) {
  const QString script =
      u"$|=1; for (1..200) { print \"line $_\\n\"; select(undef,undef,undef,0.001) }"_s;
  TProcess processes[2];
  QHash<TProcess*, QByteArray> output;
  int chunks = 0;
  for (TProcess& process : processes)
    ASSERT_EQ(process.Start(u"/usr/bin/perl"_s, {u"perl"_s, u"-e"_s, script}, Env), 0);
  QList<TProcess*> running{&processes[0], &processes[1]};
  while (!running.isEmpty()) {
    TProcess::WaitForAny(running, 60000, [&](TProcess& process, const QByteArray& chunk) {
      output[&process] += chunk;
      ++chunks;
    });
    running.removeIf([](TProcess* process) { return process->HasEnded(); });
  }
  QByteArray expected;
  for (int i = 1; i <= 200; ++i) expected += "line " + QByteArray::number(i) + '\n';
  for (TProcess& process : processes) {
    EXPECT_EQ(process.ExitCode(), 0);
    EXPECT_EQ(output[&process], expected);
  }
  // A chunk a line would be 400.
  EXPECT_LT(chunks, 150);
}

TEST(ProcessTest, AWrappersChildDiesWhenTheProgramIsKilled) {
  // The encoder is a script that starts the real work as its child; the
  // program running it is killed with SIGKILL.
  QTemporaryDir dir;
  const QString wrapper = dir.filePath(u"wrapper"_s), pidFile = dir.filePath(u"work"_s);
  // The shell stays between the program and the sleep. Ending the direct child alone would leave
  // the sleep running, so the whole group has to go.
  ASSERT_TRUE(WriteScript(wrapper, "#!/bin/sh\nsleep 300 &\necho $! > \"$1\"\nwait\n"));
  TProcess program;
  ASSERT_EQ(program.Start(QString::fromUtf8(TK_PROCESS_HOST),
                          {u"ProcessHost"_s, u"wrapper"_s, wrapper, pidFile}, Env),
            0);
  QByteArray output;
  while (!output.contains("ready\n"))
    ASSERT_FALSE(program.WaitForEnd(50, [&](const QByteArray& chunk) { output += chunk; }))
        << output.constData();
  // The first line is "reaper <pid>"; what follows the word and its blank is the number.
  const qint64 reaper = output.split('\n').value(0).mid(int(qstrlen("reaper "))).toLongLong();
  ASSERT_GT(reaper, 0) << output.constData();
  QFile file(pidFile);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const qint64 work = file.readAll().trimmed().toLongLong();
  ASSERT_GT(work, 0);

  // The reaper holds nothing of the program: its pipe from the program as
  // input, /dev/null as output, and the list of groups.
  const QByteArray fdFolder = QByteArray("/proc/") + QByteArray::number(reaper) + "/fd";
  QMap<QByteArray, QByteArray> fds;
  if (DIR* folder = opendir(fdFolder.constData())) {
    while (const dirent* entry = readdir(folder)) {
      if (entry->d_name[0] == '.') continue;
      // readlink writes no zero byte at the end. The cleared buffer with one byte to spare
      // provides it.
      char target[256] = {};
      if (readlink((fdFolder + '/' + entry->d_name).constData(), target, sizeof target - 1) > 0)
        fds[entry->d_name] = QByteArray(target).split('[').value(0);
    }
    closedir(folder);
  }
  const QMap<QByteArray, QByteArray> expected{{"0", "pipe:"},
                                              {"1", "/dev/null"},
                                              {"2", "/dev/null"},
                                              {"3", "/memfd:tonkelter-groups (deleted)"}};
  EXPECT_EQ(fds, expected);
  // What a terminal or a session sends does not end it before the program.
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
    EXPECT_EQ(kill(pid_t(reaper), sig), 0);

  // SIGKILL can't be caught, so the program itself has no chance to clean up. That both the work
  // and the reaper end is due to what goes on outside it.
  ASSERT_EQ(kill(pid_t(program.Pid()), SIGKILL), 0);
  while (!program.WaitForEnd(60000)) {
  }
  EXPECT_EQ(program.ExitCode(), 128 + SIGKILL);
  EXPECT_TRUE(EndsSoon(work));
  EXPECT_TRUE(EndsSoon(reaper));
  kill(pid_t(work), SIGKILL);  // should the test have failed
}

TEST(ProcessTest, ChildrenThatEndLeaveNoRegistrationAndTheReaperEndsWithTheProgram) {
  TProcess program;
  ASSERT_EQ(program.Start(QString::fromUtf8(TK_PROCESS_HOST), {u"ProcessHost"_s, u"normal"_s}, Env),
            0);
  QByteArray output;
  while (!program.WaitForEnd(60000, [&](const QByteArray& chunk) { output += chunk; })) {
  }
  EXPECT_EQ(program.ExitCode(), 0) << output.constData();
  const QList<QByteArray> lines = output.split('\n');
  // Three lines printed, and the empty rest after the last newline makes the fourth.
  ASSERT_EQ(lines.size(), 4) << output.constData();
  // One group while the sleep runs, and none after the children have ended by themselves or by
  // Terminate. The start that failed must not leave an entry behind either.
  EXPECT_EQ(lines[0], "running 1");
  EXPECT_EQ(lines[1], "held 0");
  const qint64 reaper = lines[2].mid(int(qstrlen("reaper "))).toLongLong();
  ASSERT_GT(reaper, 0) << output.constData();
  EXPECT_TRUE(EndsSoon(reaper));
}

TEST(ProcessTest, ThisProgramsReaperHoldsTheRunningGroupsOnly) {
  {
    TProcess process;
    ASSERT_EQ(process.Start(u"/bin/sleep"_s, {u"sleep"_s, u"30"_s}, Env), 0);
    EXPECT_GT(GroupReaperPid(), 0);
    // The count covers this whole program, so it also shows that earlier tests left no group
    // behind. The closing brace ends the process, and its group must be gone from the count right
    // after.
    EXPECT_EQ(GroupReaperHeldGroups(), 1);
  }
  EXPECT_EQ(GroupReaperHeldGroups(), 0);
  // A reaper that has gone is replaced, with the groups still running.
  TProcess process;
  ASSERT_EQ(process.Start(u"/bin/sleep"_s, {u"sleep"_s, u"30"_s}, Env), 0);
  const qint64 first = GroupReaperPid();
  ASSERT_EQ(kill(pid_t(first), SIGKILL), 0);
  ASSERT_TRUE(EndsSoon(first));
  // After this start there must be a new reaper. The count of 2 shows that it also took over the
  // group started under the old one.
  TProcess other;
  ASSERT_EQ(other.Start(u"/bin/sleep"_s, {u"sleep"_s, u"30"_s}, Env), 0);
  EXPECT_NE(GroupReaperPid(), first);
  EXPECT_EQ(GroupReaperHeldGroups(), 2);
  process.Terminate(0);
  other.Terminate(0);
  EXPECT_EQ(GroupReaperHeldGroups(), 0);
}

TEST(ProcessTest, NamesThatAreNotUtf8ReachTheChildAsTheirBytes) {
  QTemporaryDir dir;
  const QByteArray folder = QFile::encodeName(dir.path());
  const QByteArray program = folder + "/enc\xfe";
  {
    const int fd = open(program.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0700);
    ASSERT_GE(fd, 0);
    // The size less one leaves out the zero byte that ends the literal, which has no place in the
    // script.
    const char text[] = "#!/bin/sh\nprintf '[%s]' \"$@\"\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
  }
  TProcess process;
  // The byte FF and the encoded replacement character EF BF BD look alike once a conversion has
  // lost the original byte; both must arrive as they were. "$@" leaves out the program's own name,
  // so three brackets come back for four entries.
  const QStringList args{DecodeFileName(program), DecodeFileName("\xff.wav"),
                         DecodeFileName("\xef\xbf\xbd.wav"), QStringLiteral("Müller.mp3")};
  ASSERT_EQ(process.Start(DecodeFileName(program), args, Env), 0);
  EXPECT_EQ(RunToEnd(process), QByteArray("[\xff.wav][\xef\xbf\xbd.wav][M\xc3\xbcller.mp3]"));
}

}  // namespace
