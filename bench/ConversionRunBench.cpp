// The conversion run's own cost per file against the cost of starting and
// waiting for a process, measured side by side in one run.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "run/ConversionRun.h"

#include "BenchKit.h"

using namespace Qt::StringLiterals;

extern char** environ;

namespace {

// Milliseconds for one run over the batch file.
double TimeRun(TQuietWindow& window) {
  TConversionRun run(window, window, window);
  QElapsedTimer timer;
  timer.start();
  run.Execute();
  return timer.nsecsElapsed() / 1e6;
}

// Milliseconds for Count bare starts and waits of Program, each given an
// input and an output name in Folder as the run gives them.
double TimeBareLoop(const char* program, int count, const QString& folder) {
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < count; ++i) {
    const QByteArray input =
        QFile::encodeName(folder + QStringLiteral("/f%1.wav").arg(i, 4, 10, QChar(u'0')));
    const QByteArray output = QFile::encodeName(folder + QStringLiteral("/bare%1.mp3").arg(i));
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(input.constData()),
                    const_cast<char*>(output.constData()), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return -1;
    int status;
    waitpid(pid, &status, 0);
    unlink(output.constData());
  }
  return timer.nsecsElapsed() / 1e6;
}

bool WriteList(const QString& path, int lines) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  for (int i = 0; i < lines; ++i)
    file.write(QStringLiteral("f%1.wav\r\n").arg(i, 4, 10, QChar(u'0')).toUtf8());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir temp;
  const QDir dir(temp.path());
  const int files = 1000, rounds = 5;
  TQuietWindow window;
  window.Source = dir.path();

  // Inputs that pass the audio check (one sample frame), one list line each.
  const QByteArray wav(
      "RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x02\0\0\0\0\0",
      46);
  for (int i = 0; i < files; ++i) {
    QFile input(dir.filePath(QStringLiteral("f%1.wav").arg(i, 4, 10, QChar(u'0'))));
    if (!input.open(QIODevice::WriteOnly) || input.write(wav) != wav.size()) return 1;
  }
  if (!WriteList(dir.filePath(u"list.lbt"_s), files)) return 1;
  const char* const encoder = TK_NULL_ENCODER;
  window.Encoder = QString::fromLocal8Bit(encoder);
  window.FileSpec = dir.filePath(u"list.lbt"_s);

  // "run" or "bare" as the argument: that part once, for timing from outside.
  const QString only = app.arguments().value(1);
  if (only == QStringLiteral("bare")) return TimeBareLoop(encoder, files, dir.path()) < 0;
  if (only == QStringLiteral("run")) return TimeRun(window) < 0 || window.Errors != 0;

  std::vector<double> runTimes, bareTimes;
  for (int r = 0; r < rounds; ++r) {
    bareTimes.push_back(TimeBareLoop(encoder, files, dir.path()));
    runTimes.push_back(TimeRun(window));
  }
  if (window.Errors != 0 || window.LastMessage != QStringLiteral(" 1000 Datei(en) konvertiert")) {
    std::printf("run failed: %d errors, message \"%s\"\n", window.Errors,
                window.LastMessage.toUtf8().constData());
    return 1;
  }
  const double run = StatsOf(runTimes).Median, bare = StatsOf(bareTimes).Median;
  std::printf("an encoder that only writes its output, x %d, median of %d rounds side by side:\n",
              files, rounds);
  std::printf("  bare spawn+wait loop: %8.1f ms (%.3f ms per file)\n", bare, bare / files);
  std::printf("  conversion run:       %8.1f ms (%.3f ms per file)\n", run, run / files);
  std::printf("  ratio run / bare:     %8.3f (target <= 1.3)\n", run / bare);

  // An encoder that ends after 10 ms must cost about 10 ms, not a 100 ms slice.
  const QString slow = dir.filePath(u"slow"_s);
  {
    QFile script(slow);
    if (!script.open(QIODevice::WriteOnly)) return 1;
    script.write("#!/bin/sh\nsleep 0.01\nfor last in \"$@\"; do :; done\nprintf ID3 > \"$last\"\n");
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const int slowFiles = 30;
  if (!WriteList(dir.filePath(u"slow.lbt"_s), slowFiles)) return 1;
  window.Encoder = slow;
  window.FileSpec = dir.filePath(u"slow.lbt"_s);
  const QByteArray slowPath = QFile::encodeName(slow);
  const double slowBare = TimeBareLoop(slowPath.constData(), slowFiles, dir.path());
  const double slowRun = TimeRun(window);
  std::printf("10 ms encoder x %d:\n", slowFiles);
  std::printf("  bare spawn+wait loop: %8.2f ms per file\n", slowBare / slowFiles);
  std::printf("  conversion run:       %8.2f ms per file (a 100 ms slice would give >= 100)\n",
              slowRun / slowFiles);
  std::printf("  ratio run / bare:     %8.3f\n", slowRun / slowBare);
  return 0;
}
