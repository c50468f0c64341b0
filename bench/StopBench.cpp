// Stopp with 15 encoders that ignore SIGTERM, once all of them run:
//
//   bench_stop [rounds]   (5 by default)
//
// For the real main window: the longest stall of its event loop (a 5 ms
// timer) from Stopp to the end of the run, and the time from Stopp to the
// end. For tonkelter-cli: the time from SIGINT to the program's end. Prints
// min / median / max over the rounds. Without DISPLAY/WAYLAND_DISPLAY the
// window is offscreen.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchKit.h"
#include "history/HListBox.h"
#include "main/StLameMain.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int Encoders = 15;

double MsSince(const QElapsedTimer& Clock) { return Clock.nsecsElapsed() / 1e6; }

// An encoder that ignores SIGTERM (its sleep too) and notes its id in Records.
bool WriteStubbornEncoder(const QString& Path, const QString& Records) {
  const QByteArray script =
      "#!/bin/sh\ntrap '' TERM\nfor last in \"$@\"; do :; done\n"
      "printf 'ID3fake' > \"$last\"\n: > '" +
      Records.toUtf8() + "/'$$\nexec sleep 60\n";
  QFile file(Path);
  if (!file.open(QIODevice::WriteOnly) || file.write(script) != script.size()) return false;
  return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

struct TFolders {
  QTemporaryDir Temp;
  QString Source, Dest, Records, Encoder;
  bool Ok = false;
  TFolders() {
    Source = Temp.filePath(u"src"_s);
    Dest = Temp.filePath(u"out"_s);
    Records = Temp.filePath(u"records"_s);
    Encoder = Temp.filePath(u"stubborn lame"_s);
    Ok = Temp.isValid() && QDir().mkpath(Source) && QDir().mkpath(Dest) && QDir().mkpath(Records) &&
         WriteStubbornEncoder(Encoder, Records);
    for (int i = 0; Ok && i < Encoders; ++i)
      Ok = WriteToneFile(QDir(Source).filePath(QStringLiteral("%1.wav").arg(i, 2, 10, QChar(u'0'))),
                         0.01);
  }
  QStringList Started() const { return QDir(Records).entryList(QDir::Files); }
  // All noted encoders have gone; the notes are removed for the next round.
  bool AllGone() {
    bool gone = true;
    for (const QString& pid : Started()) {
      gone &= ::kill(pid_t(pid.toInt()), 0) != 0;
      QFile::remove(QDir(Records).filePath(pid));
    }
    return gone && QDir(Dest).entryList(QDir::Files | QDir::Hidden).isEmpty();
  }
};

struct TWindowRound {
  double StallMs = 0, StopToEndMs = 0;
};

TWindowRound WindowRound(THauptForm& Form, TFolders& Folders) {
  TWindowRound r;
  QElapsedTimer sinceStop;
  qint64 lastTick = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (sinceStop.isValid()) {
      const qint64 now = sinceStop.nsecsElapsed();
      r.StallMs = std::max(r.StallMs, (now - lastTick) / 1e6);
      lastTick = now;
    } else if (Folders.Started().size() == Form.JobsEdit->value()) {
      sinceStop.start();
      Form.StopBtn->click();
    }
  });
  // The report at the end of the run is answered as it comes.
  QTimer answerer;
  QObject::connect(&answerer, &QTimer::timeout, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  answerer.start(20);
  ticker.start();
  Form.ConvertBtn->click();
  r.StopToEndMs = sinceStop.isValid() ? MsSince(sinceStop) : -1;
  if (sinceStop.isValid())
    r.StallMs = std::max(r.StallMs, (sinceStop.nsecsElapsed() - lastTick) / 1e6);
  return r;
}

double CliRound(TFolders& Folders) {
  QProcess cli;
  cli.setStandardErrorFile(QProcess::nullDevice());
  cli.setStandardOutputFile(QProcess::nullDevice());
  cli.start(QStringLiteral(TK_CLI_PROGRAM),
            {u"--lame"_s, Folders.Encoder, u"-s"_s, Folders.Source, u"-d"_s, Folders.Dest,
             QStringLiteral("-j%1").arg(Encoders), u"*.wav"_s});
  if (!cli.waitForStarted()) return -1;
  QElapsedTimer wait;
  wait.start();
  while (Folders.Started().size() < Encoders && wait.elapsed() < 60000) QThread::msleep(2);
  QElapsedTimer sinceSignal;
  sinceSignal.start();
  ::kill(pid_t(cli.processId()), SIGINT);
  if (!cli.waitForFinished(60000)) return -1;
  return MsSince(sinceSignal);
}

void Print(const char* What, std::vector<double> Values) {
  const TStats s = StatsOf(std::move(Values));
  std::printf("%-40s %8.1f / %8.1f / %8.1f ms (min / median / max)\n", What, s.Min, s.Median,
              s.Max);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  TFolders folders;
  if (!folders.Ok) {
    std::fputs("cannot write the files\n", stderr);
    return 1;
  }
  // The window's settings in the temporary folder, not the user's.
  qputenv("HOME", folders.Temp.filePath(u"home"_s).toUtf8());
  qputenv("XDG_CONFIG_HOME", folders.Temp.filePath(u"home/.config"_s).toUtf8());
  QApplication app(argc, argv);

  std::vector<double> stalls, windowEnds, cliEnds;
  bool allGone = true;
  int windowJobs = 0;
  {
    THauptForm form;
    form.LameProg = folders.Encoder;
    form.SourceDirEdit->SetText(folders.Source);
    form.FileEdit->SetText(QStringLiteral("*.wav"));
    form.DestDirEdit->SetText(folders.Dest);
    form.JobsEdit->setValue(Encoders);
    windowJobs = form.JobsEdit->value();
    form.show();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 300 ||
           (!(form.windowHandle() && form.windowHandle()->isExposed()) && wait.elapsed() < 5000))
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < rounds; ++i) {
      const TWindowRound r = WindowRound(form, folders);
      stalls.push_back(r.StallMs);
      windowEnds.push_back(r.StopToEndMs);
      allGone &= folders.AllGone();
    }
  }
  for (int i = 0; i < rounds; ++i) {
    cliEnds.push_back(CliRound(folders));
    allGone &= folders.AllGone();
  }
  // The window offers one file at once per core, at the most.
  std::printf("Stopp with %d encoders that ignore SIGTERM (window: %d), %d rounds\n", Encoders,
              windowJobs, rounds);
  Print("window: longest event-loop stall", stalls);
  Print("window: Stopp to the end of the run", windowEnds);
  Print("tonkelter-cli: SIGINT to the end", cliEnds);
  std::printf("every encoder and temporary gone: %s\n", allGone ? "yes" : "NO");
  return allGone ? 0 : 1;
}
