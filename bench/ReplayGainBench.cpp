// The cost of ReplayGain against the encoding itself: the real
// `lame --preset medium` on WAVs of 20 s, one encoder per core, a run
// without ReplayGain against one with the track pair and one with the
// album pair too (one list file: one album, its MP3s rewritten at its end).
// Rounds alternate, so that the machine's load falls on all alike.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QProcess>

#include "BenchKit.h"
#include "audio/Loudness.h"
#include "settings/Settings.h"

namespace {

class TGainWindow : public TQuietWindow {
 public:
  TReplayGain Gain = TReplayGain::Off;
  TRunPolicies Policies() const override {
    TRunPolicies policies = TQuietWindow::Policies();
    policies.ReplayGain = Gain;
    return policies;
  }
};

double LoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const int jobs = MaxJobs();
  // Optional: files per encoder and rounds; longer runs show the cost with
  // less noise from the machine.
  const int perJob = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  const int Rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const int files = perJob * jobs;
  constexpr double Seconds = 20;
  const QString source = dir.filePath(QStringLiteral("wav"));
  QDir().mkpath(source);
  QByteArray list;
  for (int i = 0; i < files; ++i) {
    const QString name = QStringLiteral("take%1.wav").arg(i);
    if (!WriteToneFile(QDir(source).filePath(name), Seconds, SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                       unsigned(i)))
      return 1;
    list += name.toUtf8() + "\n";
  }
  const QString listFile = QDir(source).filePath(QStringLiteral("album.lbt"));
  QFile out(listFile);
  if (!out.open(QIODevice::WriteOnly) || out.write(list) != list.size()) return 1;
  out.close();

  TGainWindow window;
  window.Encoder = QStringLiteral("/usr/bin/lame");
  window.Options = QStringLiteral("--preset medium");
  window.Source = source;
  window.Destination = dir.filePath(QStringLiteral("mp3"));
  window.FileSpec = listFile;
  window.JobCount = jobs;

  const TReplayGain modes[] = {TReplayGain::Off, TReplayGain::Track, TReplayGain::Album};
  std::vector<double> times[3];
  const double loadBefore = LoadAverage();
  for (int round = 0; round < Rounds; ++round)
    for (int m = 0; m < 3; ++m) {
      window.Gain = modes[m];
      QElapsedTimer timer;
      timer.start();
      TConversionRun run(window, window, window);
      run.Execute();
      times[m].push_back(timer.nsecsElapsed() / 1e9);
      if (window.Errors != 0) return 1;
    }
  const double loadAfter = LoadAverage();
  // One file alone, one after the other: the meter's work against the encoder's.
  std::vector<double> encodeTimes, meterTimes;
  const QString first = QDir(source).filePath(QStringLiteral("take0.wav"));
  for (int round = 0; round < Rounds; ++round) {
    QElapsedTimer timer;
    timer.start();
    QProcess lame;
    lame.start(window.Encoder,
               {QStringLiteral("--quiet"), QStringLiteral("--preset"), QStringLiteral("medium"),
                first, dir.filePath(QStringLiteral("alone.mp3"))});
    if (!lame.waitForFinished(600000) || lame.exitCode() != 0) return 1;
    encodeTimes.push_back(timer.nsecsElapsed() / 1e6);
    timer.start();
    TLoudnessMeter meter;
    if (!meter.Measure(first, false)) return 1;
    meterTimes.push_back(timer.nsecsElapsed() / 1e6);
  }
  const TStats off = StatsOf(times[0]), track = StatsOf(times[1]), album = StatsOf(times[2]);
  // Each round's own ratios: the machine's drift falls on both sides alike.
  std::vector<double> trackRatios, albumRatios;
  for (int round = 0; round < Rounds; ++round) {
    trackRatios.push_back(times[1][size_t(round)] / times[0][size_t(round)]);
    albumRatios.push_back(times[2][size_t(round)] / times[0][size_t(round)]);
  }
  std::printf(
      "%d files of %.0f s, %d encoders at once, %d rounds (load average %.1f before, %.1f after)\n",
      files, Seconds, jobs, Rounds, loadBefore, loadAfter);
  std::printf("without ReplayGain:   median %.3f s (min %.3f, max %.3f)\n", off.Median, off.Min,
              off.Max);
  std::printf("track pair:           median %.3f s (min %.3f, max %.3f), ratio %.3f\n",
              track.Median, track.Min, track.Max, track.Median / off.Median);
  std::printf(
      "track and album pair: median %.3f s (min %.3f, max %.3f), ratio %.3f (target: at most 1.05)\n",
      album.Median, album.Min, album.Max, album.Median / off.Median);
  const TStats trackRatio = StatsOf(trackRatios), albumRatio = StatsOf(albumRatios);
  std::printf("ratios round by round: track %.3f (%.3f to %.3f), album %.3f (%.3f to %.3f)\n",
              trackRatio.Median, trackRatio.Min, trackRatio.Max, albumRatio.Median, albumRatio.Min,
              albumRatio.Max);
  const double encode = StatsOf(encodeTimes).Median, meter = StatsOf(meterTimes).Median;
  std::printf("one file alone: lame %.1f ms, meter %.1f ms (%.1f%% of the encoder's work)\n",
              encode, meter, 100 * meter / encode);
  return 0;
}
