/*
 * Runs real programs through TProcess and checks what its callers rely on. Start gives 0 or an
 * error number; after that WaitForEnd is called until it returns true, handing over output in
 * chunks on the way, and ExitCode then tells how the child ended. Further tests cover stopping a
 * child with its whole group, what it inherits, and its end when its parent dies. Several rely on
 * Linux features such as /proc and the adoption of orphans.
 */
#include "Process.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "TestKit.h"

namespace {

const TEnvironment Env = CurrentEnvironment();

// Runs to the end and returns everything it printed.
QByteArray RunToEnd(TProcess& process) {
  QByteArray output;
  // False means the child has not ended yet, so the loop asks again: 60000 limits one call, not
  // the whole run.
  while (!process.WaitForEnd(60000, [&](const QByteArray& chunk) { output += chunk; })) {
  }
  return output;
}

TEST(ProcessTest, CapturesOutputAndErrorAndExitCode) {
  TProcess process;
  // The cat would wait or print something if the child shared the test's input; here it meets the
  // end at once.
  ASSERT_EQ(process.Start("/bin/sh", {"sh", "-c", "echo out; echo err >&2; cat; exit 3"}, Env), 0);
  EXPECT_TRUE(process.IsRunning());
  EXPECT_EQ(RunToEnd(process), "out\nerr\n");  // and stdin is empty
  EXPECT_FALSE(process.IsRunning());
  EXPECT_EQ(process.ExitCode(), 3);
  // Waiting again after the end is allowed and returns true without a callback.
  EXPECT_TRUE(process.WaitForEnd(0));
}

TEST(ProcessTest, PassesArgumentsAndEnvironmentUnchanged) {
  TProcess process;
  // The first entry is the program's own name. printf repeats its format for each of the four
  // arguments, so even the empty one shows, as [].
  const QStringList args{"printf", "[%s]", "a b", "\"q\"", "", "Müller\\"};
  // The environment passed on has no PATH, yet the bare program name is found.
  ASSERT_EQ(process.Start("printf", args, {"ONLY=this"}), 0);  // found on the PATH
  EXPECT_EQ(QString::fromUtf8(RunToEnd(process)), "[a b][\"q\"][][Müller\\]");
  // The same object can be started again once its earlier child has ended.
  ASSERT_EQ(process.Start("/usr/bin/env", {"env"}, {"ONLY=this"}), 0);
  EXPECT_EQ(RunToEnd(process), "ONLY=this\n");
}

TEST(ProcessTest, FailedStartGivesTheErrorNumber) {
  QTemporaryDir dir;
  const QString plain = dir.filePath("plain"), noShebang = dir.filePath("noshebang");
  {
    // The block closes both files before anything is started: running a file still open for
    // writing would fail with ETXTBSY.
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QFile script(noShebang);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("echo hi\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  // The plain file lacks the execute permission, hence EACCES. The script has it but no #! line,
  // which a shell would tolerate and the kernel answers with ENOEXEC.
  const struct {
    QString Program;
    int Error;
  } cases[] = {
      {dir.filePath("missing"), ENOENT}, {"", ENOENT},        {"no-such-program-here", ENOENT},
      {plain, EACCES},                   {dir.path(), EACCES}, {noShebang, ENOEXEC},
  };
  for (const auto& c : cases) {
    TProcess process;
    EXPECT_EQ(process.Start(c.Program, {c.Program}, Env), c.Error) << c.Program.toStdString();
    EXPECT_FALSE(process.IsRunning());
  }
}

TEST(ProcessTest, OutputArrivesWhileTheChildRuns) {
  TProcess process;
  // With exec the sleep replaces the shell, so it is the started process itself and no grandchild
  // is left over.
  ASSERT_EQ(process.Start("/bin/sh", {"sh", "-c", "echo first; exec sleep 30"}, Env), 0);
  QByteArray output;
  while (output.isEmpty()) ASSERT_FALSE(process.WaitForEnd(50, [&](const QByteArray& c) { output += c; }));
  EXPECT_EQ(output, "first\n");
  EXPECT_TRUE(process.IsRunning());
}

TEST(ProcessTest, TerminateAsksFirstThenKillsTheWholeGroup) {
  QTemporaryDir dir;
  const QString pidFile = dir.filePath("grandchild");
  // A death by signal is reported as 128 plus its number, as shells do: 143 for SIGTERM, 137 for
  // SIGKILL. The second script ignores SIGTERM and its sleep inherits that, so only SIGKILL ends
  // them. $0 is the pid file, the argument after the script.
  const struct {
    const char* Script;
    int ExitCode;
  } cases[] = {
      {"sleep 30 & echo $! > \"$0\"; echo go; wait", 128 + SIGTERM},
      {"trap '' TERM; sleep 30 & echo $! > \"$0\"; echo go; wait", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    TProcess process;
    ASSERT_EQ(process.Start("/bin/sh", {"sh", "-c", c.Script, pidFile}, Env), 0);
    // The scripts print go last, so by then the trap is set and the pid file written.
    QByteArray output;
    while (!output.contains("go")) process.WaitForEnd(50, [&](const QByteArray& b) { output += b; });
    QFile file(pidFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const pid_t grandchild = file.readAll().trimmed().toInt();
    process.Terminate(200);
    EXPECT_FALSE(process.IsRunning());
    EXPECT_EQ(process.ExitCode(), c.ExitCode) << c.Script;
    // The shell's own child went with it (gone, or a zombie waiting for init).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
    // Once the process is gone the file no longer opens, which ends the loop.
    while (stat.open(QIODevice::ReadOnly)) {
      // The state follows the name in parentheses: "123 (sleep) Z 1" splits into " Z 1", of which
      // Z is left.
      const QByteArray state = stat.readAll().split(')').value(1).trimmed().left(1);
      stat.close();
      if (state == "Z") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

TEST(ProcessTest, LeaksNoDescriptorsIntoTheChild) {
  // A plain fork and exec would pass this descriptor on. ls would then list it as well, and the
  // folder it reads might get another number.
  const int leaky = open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(leaky, 3);
  TProcess process;
  ASSERT_EQ(process.Start("/bin/ls", {"ls", "/proc/self/fd"}, Env), 0);
  const QByteArray output = RunToEnd(process);
  close(leaky);
  EXPECT_EQ(output, "0\n1\n2\n3\n");  // 3: the folder ls reads
}

TEST(ProcessTest, ChildDiesWithTheProgram) {
  // This test adopts orphans, so the child's child comes back to it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pidPipe[2];
  ASSERT_EQ(pipe(pidPipe), 0);
  const pid_t program = fork();
  if (program == 0) {
    TProcess process;
    if (process.Start("/bin/sleep", {"sleep", "30"}, Env) != 0) _exit(1);
    const pid_t encoder = process.Pid();
    // The pid goes through the pipe because the fork has its own memory; _exit then skips the
    // destructor of process, which would end the child.
    ssize_t written = write(pidPipe[1], &encoder, sizeof encoder);
    _exit(written == sizeof encoder ? 0 : 1);  // dies without ending its child
  }
  // Without this close the read below would never see the end of the pipe if the program failed
  // before writing.
  close(pidPipe[1]);
  pid_t encoder = 0;
  ASSERT_EQ(read(pidPipe[0], &encoder, sizeof encoder), ssize_t(sizeof encoder));
  close(pidPipe[0]);
  int status = 0;
  // The program has to be gone first: only then is the sleep handed to this test, which may wait
  // for it.
  ASSERT_EQ(waitpid(program, &status, 0), program);
  ASSERT_EQ(waitpid(encoder, &status, 0), encoder);
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  // Left alone, the sleep would exit normally after 30 s; an end by signal shows that it was
  // stopped.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(ProcessTest, DestroyingARunningProcessEndsIt) {
  pid_t pid;
  {
    TProcess process;
    ASSERT_EQ(process.Start("/bin/sleep", {"sleep", "30"}, Env), 0);
    pid = process.Pid();
  }
  // Signal 0 only asks whether the process exists. A zombie would still answer, so ESRCH shows
  // that the child was also waited for.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessTest, EnvironmentGetsAUtf8CharacterTypeWhenItHasNone) {
  // LC_ALL outranks LC_CTYPE, which outranks LANG, and an empty value counts as unset. A deciding
  // LC_ALL or LC_CTYPE without UTF-8 is replaced in its place; a deciding LANG stays and LC_CTYPE
  // is added at the end. A locale that is not installed counts as none, even with UTF-8 in its
  // name.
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

}  // namespace
