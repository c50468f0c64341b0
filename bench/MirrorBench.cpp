// The second pass of a mirror over a tree whose MP3s are all up to date:
// 10,000 sources in 100 folders (or the count given), made into MP3s once by
// a first pass (an encoder that copies a ready MP3, so that the tag writer
// stamps real MP3s), then passed over again. Each pass runs as a process of
// its own, so that its peak memory is its own. Prints the median time per
// file of three second passes (target: at most 1 ms), their peak resident
// memory, and beside it a bare loop that only reads each MP3's stamp once.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

#include "BenchKit.h"
#include "platform/FileSearch.h"
#include "run/Mirror.h"
#include "support/FileUtils.h"

namespace {

class TMirrorWindow : public TQuietWindow {
 public:
  TRunPolicies Policies() const override {
    TRunPolicies policies = TQuietWindow::Policies();
    policies.Mirror = true;
    return policies;
  }
  void RunFinished(const TRunSummary& Done) override { Summary = Done; }
  TRunSummary Summary;
};

// One pass over Root/src into Root/mp3, in this process; prints
// "seconds converted uptodate other peakMB".
int Pass(const QString& Root) {
  TMirrorWindow window;
  window.Encoder = QStringLiteral(TK_COPY_ENCODER);
  window.FileSpec = QStringLiteral("*");
  window.Source = Root + QStringLiteral("/src");
  window.Destination = Root + QStringLiteral("/mp3");
  window.Options = QStringLiteral("-V 4");
  window.JobCount = 4;
  TConversionRun run(window, window, window);
  QElapsedTimer clock;
  clock.start();
  run.Execute();
  const double seconds = clock.nsecsElapsed() / 1e9;
  const auto& s = window.Summary;
  std::printf("%.6f %d %d %d %.1f\n", seconds, s.Converted, s.UpToDate,
              s.Listed - s.Converted - s.UpToDate, PeakRssMb());
  return 0;
}

struct TPassResult {
  double Seconds = -1;
  int Converted = 0, UpToDate = 0, Other = 0;
  double PeakMb = 0;
};

TPassResult RunPass(const QString& Root) {
  QProcess pass;
  pass.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  pass.start(QCoreApplication::applicationFilePath(), {QStringLiteral("pass"), Root});
  TPassResult result;
  if (!pass.waitForFinished(-1) || pass.exitCode() != 0) return result;
  const QStringList fields = QString::fromLatin1(pass.readAllStandardOutput()).split(u' ');
  if (fields.size() != 5) return result;
  result.Seconds = fields[0].toDouble();
  result.Converted = fields[1].toInt();
  result.UpToDate = fields[2].toInt();
  result.Other = fields[3].toInt();
  result.PeakMb = fields[4].toDouble();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() == 3 && args[1] == QStringLiteral("pass")) return Pass(args[2]);

  const int count = args.size() > 1 ? args[1].toInt() : 10000;
  constexpr int Folders = 100;
  QTemporaryDir root;
  if (!root.isValid() || count <= 0) return 1;
  const QString template_ = root.filePath(QStringLiteral("vorlage.mp3"));
  const QString wav = root.filePath(QStringLiteral("vorlage.wav"));
  if (!WriteToneFile(wav, 0.2) ||
      QProcess::execute(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav, template_}) != 0)
    return 1;
  qputenv("TK_BENCH_MP3", QFile::encodeName(template_));
  for (int i = 0; i < count; ++i) {
    const QString folder =
        root.filePath(QStringLiteral("src/Album %1").arg(i % Folders, 3, 10, QChar(u'0')));
    if (i < Folders && !QDir().mkpath(folder)) return 1;
    if (!WriteToneFile(folder + QStringLiteral("/Titel %1.wav").arg(i, 5, 10, QChar(u'0')), 0.01,
                       SF_FORMAT_WAV | SF_FORMAT_PCM_16, unsigned(i), 8000))
      return 1;
  }

  const TPassResult first = RunPass(root.path());
  std::printf("first pass: %d converted in %.1f s\n", first.Converted, first.Seconds);
  if (first.Converted != count) return 1;

  std::vector<double> perFile, peaks;
  for (int round = 0; round < 3; ++round) {
    const TPassResult again = RunPass(root.path());
    if (again.UpToDate != count || again.Converted != 0 || again.Other != 0) {
      std::printf("second pass: %d up to date, %d converted, %d other of %d\n", again.UpToDate,
                  again.Converted, again.Other, count);
      return 1;
    }
    perFile.push_back(again.Seconds * 1000 / count);
    peaks.push_back(again.PeakMb);
  }

  // The stamps alone, each MP3 read once, in this process.
  QStringList mp3s;
  for (const QString& folder : FindSubFolders(root.filePath(QStringLiteral("mp3"))))
    for (const QString& name : FindMatchingFiles(
             root.filePath(QStringLiteral("mp3/") + folder + QStringLiteral("/*.mp3"))))
      mp3s.append(root.filePath(QStringLiteral("mp3/") + folder + u'/' + name));
  std::vector<double> bare;
  for (int round = 0; round < 3; ++round) {
    QElapsedTimer clock;
    clock.start();
    int stamped = 0;
    for (const QString& mp3 : std::as_const(mp3s))
      stamped += ReadMirrorStamp(mp3).isEmpty() ? 0 : 1;
    if (stamped != count) return 1;
    bare.push_back(clock.nsecsElapsed() / 1e6 / count);
  }

  const TStats pass = StatsOf(perFile), peak = StatsOf(peaks), stamps = StatsOf(bare);
  std::printf("second pass over %d up-to-date files, no encoder started:\n", count);
  std::printf("  per file: %.3f ms (min %.3f, max %.3f; target at most 1 ms)\n", pass.Median,
              pass.Min, pass.Max);
  std::printf("  peak resident memory of the pass: %.1f MB\n", peak.Median);
  std::printf("  the stamps alone, read once each: %.3f ms per file\n", stamps.Median);
  return 0;
}
