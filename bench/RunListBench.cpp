// What the main window costs during a run of many tiny files, and the run
// list with 50,000 rows.
//
// Part 1: 1000 WAV files of 0.05 s, the encoder /bin/true. The same run
// through a bare TConversionRun whose window does nothing, and through the
// main window with one file at a time (the console) and with four (the run
// list): the time of each (median of three), and how often the status bar's
// progress bar, its message panel, the console's text and the list's rows
// were painted.
// Part 2: the run list alone with 50,000 rows: the time to list them, to
// bring them into the view and to paint it, the resident memory the window
// adds for them, and a flush with 64 running rows.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "history/HListBox.h"
#include "main/ConsoleWindow.h"
#include "main/RunListWindow.h"
#include "main/StLameMain.h"
#include "run/ConversionRun.h"

#include "BenchKit.h"

namespace {

// Settings, report and questions of a run in one object without widgets. The reports are dropped
// and the questions answered with false, so a run through it shows the cost of the conversion
// machinery alone, as the base for the main window's figures.
class QuietWindow : public IRunSettings, public IRunReport, public IRunQuestions {
 public:
  QString Source;
  int JobCount = 1;
  QString EncoderPath() const override { return QStringLiteral("/bin/true"); }
  QString FileSpecification() const override { return QStringLiteral("*.wav"); }
  QString SourceFolder() const override { return Source; }
  QString DestinationFolder() const override { return {}; }
  QString OptionText() const override { return QStringLiteral("--preset medium"); }
  bool AskForTitleAndArtist() const override { return false; }
  TRunPolicies Policies() const override {
    TRunPolicies policies;
    policies.Jobs = JobCount;
    return policies;
  }
  void SetMessage(const QString&) override {}
  void SetRunning(bool) override {}
  // The one callback that does work: pending events are still processed, so the bare run pays for
  // the event loop as the windowed one does.
  void ProcessPendingEvents() override { QCoreApplication::processEvents(); }
  void ChooseEncoder() override {}
  void ReportError(const QString&, const QString&) override {}
  bool AskForTags(const QString&, QString&, QString&) override { return false; }
};

// Paint events per widget watched.
class PaintCounter : public QObject {
 public:
  // Only widgets entered here are counted, so each must be inserted with 0 before its events
  // matter.
  QHash<QObject*, int> Counts;
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Event->type() == QEvent::Paint && Counts.contains(Watched)) ++Counts[Watched];
    // False lets the event go on to the widget, which still paints; true would swallow it and
    // falsify the times.
    return false;
  }
};

// The second field of statm is the resident set in pages, hence the factor of the page size. If
// the file cannot be opened the result is 0.
qint64 ResidentBytes() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly)) return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

bool WriteWav(const QString& Path, int Frames) {
  // The length 40 is given because the header holds zero bytes, at which a plain C string would
  // end.
  QByteArray bytes(
      "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0\x44\xac\0\0\x10\xb1\x02\0\x04\0\x10\0data", 40);
  // Four bytes per frame: two channels of 16 bits. The 2205 frames used below make 8820 bytes,
  // 0.05 s at 44100 Hz.
  const quint32 data = quint32(Frames) * 4;
  bytes.append(reinterpret_cast<const char*>(&data), 4);
  bytes.append(QByteArray(int(data), '\0'));
  // The RIFF size leaves out the first 8 bytes of the file. It can be filled in only now that all
  // is appended: 44 + 8820 - 8 = 8856.
  const quint32 riff = quint32(bytes.size() - 8);
  bytes.replace(4, 4, QByteArray(reinterpret_cast<const char*>(&riff), 4));
  QFile file(Path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void PartOne(const QString& Home) {
  const int files = 1000, rounds = 3;
  const QString source = Home + QStringLiteral("/quelle/");
  QDir().mkpath(source);
  for (int i = 0; i < files; ++i)
    if (!WriteWav(source + QStringLiteral("f%1.wav").arg(i, 4, 10, QChar(u'0')), 2205)) return;

  std::printf("1000 files of 0.05 s, encoder /bin/true, median of %d rounds:\n", rounds);
  for (const int jobs : {1, 4}) {
    QuietWindow quiet;
    quiet.Source = source;
    quiet.JobCount = jobs;
    std::vector<double> bare;
    for (int r = 0; r < rounds; ++r) {
      // A run object is built for each round, before the timer starts, so only Execute is
      // measured.
      TConversionRun run(quiet, quiet, quiet);
      QElapsedTimer timer;
      timer.start();
      run.Execute();
      bare.push_back(timer.nsecsElapsed() / 1e6);
    }

    QDir().mkpath(Home + QStringLiteral("/.config/Orvendel"));
    // The settings are on disk before the form is built below, and Jobs changes with each pass of
    // the outer loop. The path lies under the temporary home that main sets up.
    QFile ini(Home + QStringLiteral("/.config/Orvendel/Tonkelter.ini"));
    if (!ini.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    ini.write("[Config]\nLamePath=/bin/true\nSourcePath=" + source.toUtf8() +
              "\nFileMask=*.wav\nJobs=" + QByteArray::number(jobs) + "\n");
    ini.close();
    THauptForm form;
    form.show();
    // The first painting of the newly shown window happens here, before the counters are
    // installed, so that it does not count towards the runs.
    QCoreApplication::processEvents();
    PaintCounter counter;
    // The order is fixed by the output below, which reads the counts by index 0 to 3. For the
    // console and the list the viewport is watched, because scroll areas receive their paint
    // events there.
    QWidget* const watched[] = {form.RunProgress, form.StatusPanels[1],
                                form.Console->findChild<QPlainTextEdit*>()->viewport(),
                                form.RunList->View->viewport()};
    for (QWidget* widget : watched) {
      counter.Counts.insert(widget, 0);
      widget->installEventFilter(&counter);
    }
    // Both count signals, not rows: one dataChanged may cover a whole range of rows. They add up
    // over all rounds and are divided when printed.
    int changes = 0, inserts = 0;
    QObject::connect(form.RunList->Model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
    QObject::connect(form.RunList->Model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    std::vector<double> windowed;
    for (int r = 0; r < rounds; ++r) {
      QElapsedTimer timer;
      timer.start();
      // Calls the button's handler directly, so the time covers what a click sets off, without the
      // mouse event itself.
      form.ConvertBtnClick();
      windowed.push_back(timer.nsecsElapsed() / 1e6);
    }
    const double b = StatsOf(bare).Median, w = StatsOf(windowed).Median;
    std::printf("  Jobs %d: bare run %7.1f ms, main window %7.1f ms (ratio %.2f); \"%s\"\n", jobs,
                b, w, w / b, form.StatusPanels[1]->text().toUtf8().constData());
    // The counts are per round by integer division, so 10 paints in three rounds print as 3.
    std::printf(
        "          paints per run: progress bar %d, message panel %d, console %d, list rows %d\n",
        counter.Counts[watched[0]] / rounds, counter.Counts[watched[1]] / rounds,
        counter.Counts[watched[2]] / rounds, counter.Counts[watched[3]] / rounds);
    std::printf("          model: %d changes, %d insertions per run; list visible %d\n",
                changes / rounds, inserts / rounds, int(form.RunList->isVisible()));
    form.close();
  }
}

void PartTwo() {
  const int rows = 50000;
  std::deque<TRunFile> files;
  for (int i = 0; i < rows; ++i) {
    TRunFile file;
    // The list looks a file up by this index, so it must equal the position in the deque.
    file.Index = i;
    file.Name = QStringLiteral("Aufnahme %1.wav").arg(i, 5, 10, QChar(u'0'));
    files.push_back(file);
  }
  // Taken after the deque is filled, so the memory of the files themselves stays out of both
  // differences below.
  const qint64 before = ResidentBytes();
  // The window gets its rows through this callback as references into files, so the deque is
  // declared first and outlives the window.
  TRunListWindow list([&](int Index) -> const TRunFile& { return files[size_t(Index)]; });
  list.resize(700, 500);
  list.Begin();
  list.ShowAt(QPoint(0, 0));
  QCoreApplication::processEvents();
  // Taken once the empty window has been shown; what is added from here to the reading after
  // painting is put down to the rows.
  const qint64 empty = ResidentBytes();

  QElapsedTimer timer;
  timer.start();
  // Only the cost of announcing the rows; bringing them into the view is timed apart, at the Flush
  // below.
  for (const TRunFile& file : files) list.FileListed(file);
  const double listed = timer.nsecsElapsed() / 1e6;
  timer.restart();
  list.Model->Flush();
  const double flushed = timer.nsecsElapsed() / 1e6;
  timer.restart();
  // repaint paints before it returns, whereas update would only queue the work and leave the timer
  // with next to nothing.
  list.View->viewport()->repaint();
  const double painted = timer.nsecsElapsed() / 1e6;
  const qint64 full = ResidentBytes();

  for (int i = 0; i < 64; ++i) {
    // Steps of 700 spread the 64 rows over the whole list; the last is 63 * 700 = 44100, still
    // inside the 50,000.
    TRunFile& file = files[size_t(i * 700)];
    file.State = TFileState::Running;
    file.Percent = 40;
    list.FileChanged(file);
  }
  // Restarted after the changes are reported, so this time holds only one flush and one repaint
  // for all 64 rows.
  timer.restart();
  list.Model->Flush();
  list.View->viewport()->repaint();
  const double changed = timer.nsecsElapsed() / 1e6;
  std::printf("run list, %d rows:\n", rows);
  std::printf(
      "  listing %.1f ms, into the view %.1f ms, painting %.1f ms, 64 running rows %.2f ms\n",
      listed, flushed, painted, changed);
  std::printf(
      "  resident memory: the window %.1f MiB, the rows in it %.0f bytes per row (the run's own rows not counted)\n",
      (empty - before) / 1048576.0, double(full - empty) / rows);
  list.Begin();
}

}  // namespace

int main(int argc, char** argv) {
  // With neither variable set, Qt draws offscreen, so the bench also runs without a display; a
  // platform chosen by the caller is kept. It must be set before QApplication is built, which
  // loads the platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir home;
  // Both variables point into the temporary folder before QApplication exists, so the settings
  // written and read here stay away from the user's own.
  qputenv("HOME", home.path().toUtf8());
  qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tonkelter"));
  // The memory figures come first: pages that the runs of PartOne freed could be reused for the
  // rows and hide part of their cost.
  PartTwo();
  PartOne(home.path());
  return 0;
}
