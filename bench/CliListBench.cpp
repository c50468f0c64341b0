// A long list through tonkelter-cli: peak memory and time of the whole
// program for a list of many lines. The list names Inputs small WAV files
// over and over; the first line of each converts with the null encoder,
// every later one is skipped because its MP3 is there ("--existing=skip"),
// so every line goes the whole way through the run without a million
// encoder starts. A run of Inputs lines gives the fixed base; the figure is
// what each further line costs.
//
//   bench_cli_list [lines] [program]   (1,000,000 lines; the built tonkelter-cli)

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int Inputs = 1000;

QByteArray InputName(int I) {
  return "Lied" + QByteArray::number(I).rightJustified(4, '0') + ".wav";
}

bool WriteFile(const QString& Path, const QByteArray& Bytes) {
  QFile file(Path);
  return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
}

bool WriteList(const QString& Path, int Lines) {
  QByteArray text;
  text.reserve(qsizetype(Lines) * 14);
  for (int i = 0; i < Lines; ++i) text += InputName(i % Inputs) + '\n';
  return WriteFile(Path, text);
}

struct TFigures {
  double Seconds = -1;
  double PeakMb = -1;
  int Status = -1;
};

// Runs Program with Args in Folder, its output thrown away; its peak
// resident size from the kernel's account of the child.
TFigures RunOnce(const QByteArray& Program, const QList<QByteArray>& Args, const QString& Folder) {
  std::vector<char*> argv{const_cast<char*>(Program.constData())};
  for (const QByteArray& arg : Args) argv.push_back(const_cast<char*>(arg.constData()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const QByteArray here = QFile::encodeName(QDir::currentPath());
  TFigures figures;
  if (chdir(QFile::encodeName(Folder).constData()) != 0) return figures;
  QElapsedTimer clock;
  clock.start();
  pid_t pid;
  const int error = posix_spawn(&pid, Program.constData(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (chdir(here.constData()) != 0 || error != 0) return figures;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return figures;
  figures.Seconds = clock.nsecsElapsed() / 1e9;
  figures.PeakMb = usage.ru_maxrss / 1024.0;
  figures.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int lines = argc > 1 ? std::max(Inputs + 1, atoi(argv[1])) : 1000000;
  const QByteArray program = argc > 2 ? QByteArray(argv[2]) : QByteArray(TK_CLI_PROGRAM);
  QTemporaryDir temp;
  const QDir dir(temp.path());
  if (!dir.mkpath(u"src"_s)) return 1;
  // One sample frame: a WAV the run takes for audio.
  const QByteArray wav(
      "RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x02\0\0\0\0\0",
      46);
  for (int i = 0; i < Inputs; ++i)
    if (!WriteFile(dir.filePath(u"src/"_s + QString::fromLatin1(InputName(i))), wav)) return 1;
  if (!WriteList(dir.filePath(u"base.lbt"_s), Inputs) ||
      !WriteList(dir.filePath(u"long.lbt"_s), lines))
    return 1;

  const auto run = [&](const char* List) {
    QDir(dir.filePath(u"out"_s)).removeRecursively();
    return RunOnce(
        program,
        {"--lame", TK_NULL_ENCODER, "-s", "src", "-d", "out", "--existing=skip", "-j4", List},
        temp.path());
  };
  std::printf("# %s\n", program.constData());
  const TFigures base = run("base.lbt");
  const TFigures full = run("long.lbt");
  std::printf("base_lines %d\nbase_peak_rss_mb %.1f\nbase_s %.2f\nbase_exit %d\n", Inputs,
              base.PeakMb, base.Seconds, base.Status);
  std::printf("lines %d\npeak_rss_mb %.1f\nrun_s %.2f\nexit %d\n", lines, full.PeakMb, full.Seconds,
              full.Status);
  std::printf("bytes_per_line %.0f\n",
              (full.PeakMb - base.PeakMb) * 1024 * 1024 / (lines - Inputs));
  return base.Status == 0 && full.Status == 0 ? 0 : 1;
}
