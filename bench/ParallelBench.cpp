// Several encoders at once: the run with one encoder per core against
// xargs -P starting the same commands, and against the run with one
// encoder at a time. The real lame on 30 WAV files of 20 s each.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "run/ConversionRun.h"

#include "BenchKit.h"

namespace {

// The count also enters the message TimeRun expects and caps the speed-up target in main. The
// names pad the number to two digits, 00 to 29.
constexpr int Files = 30;
constexpr double Seconds = 20;
constexpr int Rounds = 5;

double TimeRun(TQuietWindow& window) {
  // The old output is removed before the timer starts, so each round creates its files anew and
  // the deletion is not measured.
  QDir(window.Destination).removeRecursively();
  // The one window serves as settings, report and questions of the run.
  TConversionRun run(window, window, window);
  QElapsedTimer timer;
  timer.start();
  run.Execute();
  const double ms = timer.nsecsElapsed() / 1e6;
  // No errors is not enough: the last message must also name all 30 files, so a run that converted
  // only some of them counts as failed.
  if (window.Errors != 0 ||
      window.LastMessage != QStringLiteral(" %1 Datei(en) konvertiert").arg(Files)) {
    std::printf("run failed: %s\n", window.LastMessage.toUtf8().constData());
    return -1;
  }
  return ms;
}

// The same commands through xargs: "lame --preset medium IN OUT" for every file.
double TimeXargs(const QString& lame, const QString& source, const QString& destination, int jobs) {
  QDir(destination).removeRecursively();
  // The folder was just removed with its contents and must exist again, since lame does not create
  // it.
  QDir().mkpath(destination);
  // Input and output paths alternate, each ended by a zero byte. With -0 and -n 2, xargs takes one
  // such pair per command and appends it after "--preset medium", and spaces in a path do no harm.
  QByteArray pairs;
  for (int i = 0; i < Files; ++i) {
    pairs += QFile::encodeName(QStringLiteral("%1/%2.wav").arg(source).arg(i, 2, 10, QChar(u'0'))) +
             '\0';
    pairs +=
        QFile::encodeName(QStringLiteral("%1/%2.mp3").arg(destination).arg(i, 2, 10, QChar(u'0'))) +
        '\0';
  }
  QProcess xargs;
  QElapsedTimer timer;
  timer.start();
  xargs.start(
      QStringLiteral("xargs"),
      {QStringLiteral("-0"), QStringLiteral("-P"), QString::number(jobs), QStringLiteral("-n"),
       QStringLiteral("2"), lame, QStringLiteral("--preset"), QStringLiteral("medium")});
  xargs.setProcessChannelMode(QProcess::MergedChannels);
  if (!xargs.waitForStarted()) return -1;
  xargs.write(pairs);
  // xargs reads its input to the end before it finishes, so without closing the channel the wait
  // below would never be over.
  xargs.closeWriteChannel();
  while (!xargs.waitForFinished(100)) xargs.readAll();
  xargs.readAll();
  // xargs ends with a nonzero code if one of its commands failed, so a single failed encoding
  // makes the round -1.
  return xargs.exitCode() == 0 ? timer.nsecsElapsed() / 1e6 : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
  if (lame.isEmpty()) {
    std::printf("no lame on the PATH\n");
    return 1;
  }
  // hardware_concurrency may return 0 when the number is unknown; then one encoder is used.
  const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  QTemporaryDir temp;
  const QString source = temp.filePath(QStringLiteral("wav"));
  QDir().mkpath(source);
  for (int i = 0; i < Files; ++i)
    if (!WriteToneFile(QStringLiteral("%1/%2.wav").arg(source).arg(i, 2, 10, QChar(u'0')), Seconds))
      return 1;

  TQuietWindow window;
  window.Encoder = lame;
  window.FileSpec = QStringLiteral("*.wav");
  window.Options = QStringLiteral("--preset medium");
  window.Source = source;
  window.Destination = temp.filePath(QStringLiteral("run"));
  std::vector<double> parallel, xargs, single;
  // The three ways take turns within each round, so a change in the machine's load touches them
  // all. They share the input files, while the run and xargs write to folders of their own.
  for (int r = 0; r < Rounds; ++r) {
    window.JobCount = cores;
    parallel.push_back(TimeRun(window));
    xargs.push_back(TimeXargs(lame, source, temp.filePath(QStringLiteral("xargs")), cores));
    window.JobCount = 1;
    single.push_back(TimeRun(window));
  }
  // Failed rounds are marked -1 and must be caught before the medians, where they would sort in as
  // the fastest times.
  for (const auto* figures : {&parallel, &xargs, &single})
    if (std::any_of(figures->begin(), figures->end(), [](double t) { return t < 0; })) return 1;
  const double p = StatsOf(parallel).Median, x = StatsOf(xargs).Median, s = StatsOf(single).Median;
  std::printf(
      "%d cores; %d WAV files of %.0f s, lame --preset medium, median of %d rounds side by side:\n",
      cores, Files, Seconds, Rounds);
  std::printf("  run, %2d at once:    %8.0f ms\n", cores, p);
  std::printf("  xargs -P %-2d:        %8.0f ms\n", cores, x);
  std::printf("  run, one at a time: %8.0f ms\n", s);
  // Below 1 the run is faster than xargs; 2200 ms against 2000 ms gives 1.100.
  std::printf("  ratio run / xargs:  %8.3f (target <= 1.1)\n", p / x);
  // Two cores must still give 1.6.
  const double target = 0.8 * std::min(cores, Files);
  // 8 cores ask for 0.8 * 8 = 6.4. With 64 cores the 30 files are the limit, so the target is 24.
  std::printf("  speed-up of %d at once over one: %.2f (target >= %.2f)\n", cores, s / p, target);
  return 0;
}
