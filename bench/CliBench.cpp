// tonkelter-cli against a bare parallel loop of the same encoder commands:
// 30 WAV files of 20 s, `tonkelter-cli -j <cores>` against
// `xargs -P <cores>` running `lame --preset medium IN OUT` for each, the two
// in turn in one run. Prints the core count, each side's min/median/max and
// the ratio pair by pair.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "BenchKit.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int Files = 30;
constexpr double Seconds = 20;

// Seconds from the start of Program to its end; -1 when it failed.
double Time(const QString& Program, const QStringList& Args, const QString& Input = QString()) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  if (!Input.isEmpty()) process.setStandardInputFile(Input);
  QElapsedTimer clock;
  clock.start();
  process.start(Program, Args);
  if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    return -1;
  return clock.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 7;
  const QString cli = QStringLiteral(TK_CLI_PROGRAM);
  const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
  const QString xargs = QStandardPaths::findExecutable(QStringLiteral("xargs"));
  if (lame.isEmpty() || xargs.isEmpty()) {
    std::fprintf(stderr, "bench_cli: lame and xargs are needed\n");
    return 2;
  }
  const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  QTemporaryDir temp;
  const QString in = temp.filePath(QStringLiteral("wav"));
  QDir().mkpath(in);
  QFile commands(temp.filePath(QStringLiteral("commands")));
  if (!commands.open(QIODevice::WriteOnly)) return 1;
  for (int i = 0; i < Files; ++i) {
    const QString name = QStringLiteral("lied%1").arg(i, 2, 10, QLatin1Char('0'));
    if (!WriteToneFile(QDir(in).filePath(name + QStringLiteral(".wav")), Seconds,
                       SF_FORMAT_WAV | SF_FORMAT_PCM_16, unsigned(i)))
      return 1;
    // The encoder's command as the run composes it.
    commands.write(QStringLiteral("--preset medium %1/%2.wav %3/%2.mp3\n")
                       .arg(in, name, temp.filePath(u"b"_s))
                       .toUtf8());
  }
  commands.close();

  const auto runCli = [&] {
    QDir(temp.filePath(u"a"_s)).removeRecursively();
    return Time(cli, {QStringLiteral("-j"), QString::number(cores), QStringLiteral("-s"), in,
                      QStringLiteral("-d"), temp.filePath(u"a"_s), QStringLiteral("--existing"),
                      QStringLiteral("overwrite"), QStringLiteral("*.wav")});
  };
  const auto runXargs = [&] {
    QDir(temp.filePath(u"b"_s)).removeRecursively();
    QDir().mkpath(temp.filePath(u"b"_s));
    return Time(xargs,
                {QStringLiteral("-P"), QString::number(cores), QStringLiteral("-L"),
                 QStringLiteral("1"), lame},
                commands.fileName());
  };
  // One of each to warm the page cache and the programs.
  if (runCli() < 0 || runXargs() < 0) {
    std::fprintf(stderr, "bench_cli: a warm-up run failed\n");
    return 1;
  }
  std::vector<double> a, b, ratios;
  for (int round = 0; round < rounds; ++round) {
    a.push_back(runCli());
    b.push_back(runXargs());
    if (a.back() < 0 || b.back() < 0) {
      std::fprintf(stderr, "bench_cli: a run failed\n");
      return 1;
    }
    ratios.push_back(a.back() / b.back());
  }
  const TStats fa = StatsOf(a), fb = StatsOf(b), fr = StatsOf(ratios);
  std::printf("%d WAV files of %.0f s, %d cores, %d rounds in turn\n", Files, Seconds, cores,
              rounds);
  std::printf("tonkelter-cli -j %d   min %.3f  median %.3f  max %.3f s\n", cores, fa.Min, fa.Median,
              fa.Max);
  std::printf("xargs -P %d lame      min %.3f  median %.3f  max %.3f s\n", cores, fb.Min, fb.Median,
              fb.Max);
  std::printf("ratio, pair by pair   min %.3f  median %.3f  max %.3f (target: at most 1.05)\n",
              fr.Min, fr.Median, fr.Max);
  return 0;
}
