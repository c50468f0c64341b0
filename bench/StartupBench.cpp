// Start-up of the program to its window on the screen, against a minimal
// Qt Widgets program that shows one window of the same size, measured side
// by side: each round starts both as fresh processes, in turn, and takes the
// time from the start of the process to its report that the window has been
// painted. Prints both medians and their ratio.
//
//   bench_startup [rounds]     the comparison (default 15 rounds)
//   bench_startup minimal      one start of the minimal program
//   bench_startup tonkelter    one start of the program's forms

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "main/Program.h"
#include "main/StLameMain.h"

namespace {

// Reports once the window has been painted, then ends at once: the
// comparison is about start-up, not about shutting down.
class PaintedReporter : public QObject {
 public:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && !FDone) {
      FDone = true;
      QTimer::singleShot(0, [] {
        std::fputs("shown\n", stdout);
        std::fflush(stdout);
        std::_Exit(0);
      });
    }
    return QObject::eventFilter(Watched, Event);
  }

 private:
  bool FDone = false;
};

int RunMinimal(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Minimal"));
  window.resize(491, 366);
  PaintedReporter reporter;
  window.installEventFilter(&reporter);
  window.show();
  return app.exec();
}

int RunTonkelter(int argc, char** argv) {
  QApplication app(argc, argv);
  SetUpApplication(app);
  THauptForm* main = CreateForms();
  PaintedReporter reporter;
  main->installEventFilter(&reporter);
  main->show();
  return app.exec();
}

// Milliseconds from the start of the process to its report; -1 on failure.
double TimeOneStart(const QString& Program, const QString& Mode, const QProcessEnvironment& Env) {
  QProcess child;
  child.setProcessEnvironment(Env);
  QElapsedTimer clock;
  clock.start();
  child.start(Program, {Mode});
  if (!child.waitForStarted(10000)) return -1;
  while (!child.canReadLine()) {
    if (!child.waitForReadyRead(20000)) return -1;
  }
  const double ms = double(clock.nsecsElapsed()) / 1e6;
  if (!child.readLine().startsWith("shown")) return -1;
  child.waitForFinished(5000);
  return ms;
}

double Median(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t n = Values.size();
  return n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
}

int Compare(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;

  // The program's settings in a folder of their own, with an encoder known,
  // so no dialog opens at start.
  QTemporaryDir home;
  const QString config = home.path() + QStringLiteral("/.config");
  QDir().mkpath(config + QStringLiteral("/Orvendel"));
  QFile ini(config + QStringLiteral("/Orvendel/Tonkelter.ini"));
  if (!ini.open(QIODevice::WriteOnly)) return 1;
  ini.write("[Config]\nLamePath=/usr/bin/lame\n");
  ini.close();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
  if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")) &&
      !env.contains(QStringLiteral("DISPLAY")) && !env.contains(QStringLiteral("WAYLAND_DISPLAY")))
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

  const QString self = QCoreApplication::applicationFilePath();
  // One start of each first, so both find the libraries in the page cache.
  TimeOneStart(self, QStringLiteral("minimal"), env);
  TimeOneStart(self, QStringLiteral("tonkelter"), env);
  std::vector<double> minimal, tonkelter;
  for (int i = 0; i < rounds; ++i) {
    const double a = TimeOneStart(self, QStringLiteral("minimal"), env);
    const double b = TimeOneStart(self, QStringLiteral("tonkelter"), env);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a start failed in round %d\n", i + 1);
      return 1;
    }
    minimal.push_back(a);
    tonkelter.push_back(b);
  }
  const double m = Median(minimal), t = Median(tonkelter);
  std::printf("platform: %s, %d rounds\n",
              qPrintable(env.value(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("(display)"))),
              rounds);
  std::printf("minimal Qt Widgets window shown:  %8.1f ms (median)\n", m);
  std::printf("Tonkelter main window shown:      %8.1f ms (median)\n", t);
  std::printf("ratio Tonkelter / minimal:        %8.2f\n", t / m);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && qstrcmp(argv[1], "minimal") == 0) return RunMinimal(argc, argv);
  if (argc > 1 && qstrcmp(argv[1], "tonkelter") == 0) return RunTonkelter(argc, argv);
  return Compare(argc, argv);
}
