// Conversion runs under stress, driven through the real main window: the
// longest stall of the event loop, how soon Stopp takes effect, files per
// second over a long run and the peak memory. One sub-command per figure:
//
//   bench_stress flood [runs]              an encoder that floods its output
//                                          for 5 s; Stopp pressed after 2 s
//   bench_stress failing [files] [runs]    an encoder that prints 20 error
//                                          lines and exits 1 (3000 files)
//   bench_stress biglist [MB] [runs]       a sparse list file of MB megabytes
//                                          (256; at most 512)
//   bench_stress longlist [lines] [runs]   a list of short lines (1,000,000)
//                                          for a missing source folder;
//                                          Stopp at the first file
//   bench_stress clashes [pieces] [runs]   a WAV and an earlier MP3 of each
//                                          piece (2000), *.* into a new folder
//   bench_stress overhead [files] [rounds] an encoder that only writes its
//                                          output (1000 files) and a 10 ms one:
//                                          the window against bare posix_spawn
//                                          loops, with and without a sync and
//                                          rename, rounds alternating
//   bench_stress lengths [rounds] [jobs]   the real lame on mixed lengths, the
//                                          long ones last, and on equal ones:
//                                          window and tonkelter-cli against
//                                          xargs -P and the lower bound
//
// The first four measure each run in a fresh process, so that the peak
// memory is that run's own, and print min / median / max over the runs
// (3 by default). Without DISPLAY/WAYLAND_DISPLAY the window is offscreen.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QLineEdit>
#include <QSpinBox>
#include <QStandardPaths>

#include "history/HListBox.h"
#include "main/ConsoleWindow.h"
#include "main/Program.h"
#include "main/StLameMain.h"
#include "settings/Settings.h"

#include "BenchKit.h"

using namespace Qt::StringLiterals;

extern char** environ;

namespace {

// The name under which this program acts as the flooding encoder.
const char* const FloodEncoderName = "flood-encoder";
constexpr int FloodSeconds = 5;
constexpr int FloodStopAfterMs = 2000;
constexpr int MaxBigListMb = 512;
constexpr int ChildTimeoutMs = 30 * 60 * 1000;

double MsSince(const QElapsedTimer& Clock) { return Clock.nsecsElapsed() / 1e6; }

// ------------------------------------------------------------------------
// Driving the main window. Everything that touches THauptForm is here, so
// that this section alone changes with the window's interface.

struct RunFigures {
  double TotalMs = 0;              // Convert pressed until ConvertBtnClick returned
  double StopPressedMs = -1;       // when Stopp was pressed; -1 when it was not
  double MaxStallMs = 0;           // longest gap between ticks of a 5 ms timer
  double FirstTickMs = -1;         // the first tick: the run let events through
  int Dialogs = 0;                 // message boxes answered meanwhile
  bool StillRunning = false;       // Run().IsRunning() after the click returned
  std::vector<double> FileDoneMs;  // when each file was done, as the run told it
  QString Message;                 // the status bar's message after the run
  qsizetype ConsoleChars = 0;      // what the encoder console holds after the run
};

class WindowDriver {
 public:
  // Creates the window and waits until it stands on the screen.
  WindowDriver() : FForm(std::make_unique<THauptForm>()) {
    FForm->LameProg = QStringLiteral("/bin/true");  // no encoder dialog at show
    FForm->show();
    QElapsedTimer wait;
    wait.start();
    while (
        wait.elapsed() < 300 ||
        (!(FForm->windowHandle() && FForm->windowHandle()->isExposed()) && wait.elapsed() < 5000)) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      QThread::msleep(1);
    }
  }

  void SetJobs(int Jobs) { FForm->JobsEdit->setValue(Jobs); }
  // The encoder options the window composed.
  QString Options() const { return FForm->OptionEdit->text(); }

  void Set(const QString& Source, const QString& Files, const QString& Dest,
           const QString& Encoder) {
    FForm->SourceDirEdit->SetText(Source);
    FForm->FileEdit->SetText(Files);
    FForm->DestDirEdit->SetText(Dest);
    FForm->LameProg = Encoder;
  }

  // Presses Convert and returns when the run has ended; presses Stopp
  // StopAfterMs into the run (not at all when negative). Message boxes are
  // answered as they come.
  RunFigures Run(int StopAfterMs = -1) {
    THauptForm& f = *FForm;
    RunFigures r;
    QElapsedTimer clock;
    qint64 lastTick = 0;
    const auto noteGap = [&] {
      const qint64 now = clock.nsecsElapsed();
      if (r.FirstTickMs < 0) r.FirstTickMs = now / 1e6;
      r.MaxStallMs = std::max(r.MaxStallMs, (now - lastTick) / 1e6);
      lastTick = now;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(5);
    QObject::connect(&ticker, &QTimer::timeout, noteGap);

    QTimer stopper;
    stopper.setSingleShot(true);
    stopper.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stopper, &QTimer::timeout, [&] {
      r.StopPressedMs = MsSince(clock);
      f.StopBtn->click();
    });

    QTimer answerer;
    QPointer<QWidget> answered;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || dialog == answered) return;
      answered = dialog;
      ++r.Dialogs;
      dialog->reject();
    });

    // When each file was done, as the run tells it; looked at on every tick
    // (the progress bar itself changes only now and then).
    const auto noteDone = [&] {
      const TConversionRun& run = f.Run();
      while (int(r.FileDoneMs.size()) < run.FileCount()) {
        const TFileState state = run.File(int(r.FileDoneMs.size())).State;
        if (state == TFileState::Waiting || state == TFileState::Running) break;
        r.FileDoneMs.push_back(MsSince(clock));
      }
    };
    const QMetaObject::Connection progress = QObject::connect(&ticker, &QTimer::timeout, noteDone);

    if (!f.ConvertBtn->isEnabled()) std::fputs("Convert button disabled\n", stderr);
    clock.start();
    ticker.start();
    answerer.start(20);
    if (StopAfterMs >= 0) stopper.start(StopAfterMs);
    f.ConvertBtn->click();
    r.TotalMs = MsSince(clock);
    noteGap();
    noteDone();
    QObject::disconnect(progress);
    r.StillRunning = f.Run().IsRunning();
    r.Message = f.StatusPanels[1]->text().left(80);
    r.ConsoleChars = f.Console->Text().size();
    return r;
  }

 private:
  std::unique_ptr<THauptForm> FForm;
};

// ------------------------------------------------------------------------
// Files, encoders and figures.

int Cores() { return int(sysconf(_SC_NPROCESSORS_ONLN)); }

bool WriteFile(const QString& Path, const QByteArray& Bytes, bool Executable = false) {
  QFile file(Path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(Bytes) != Bytes.size())
    return false;
  if (Executable) file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return true;
}

QString InputName(int Index) { return QStringLiteral("f%1.wav").arg(Index, 7, 10, QChar(u'0')); }

// Count inputs that pass the audio check (a WAV header without samples).
bool WriteInputs(const QDir& Dir, int Count) {
  // One sample frame: a WAV the run takes for audio.
  const QByteArray wav(
      "RIFF\x26\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0data\x02\0\0\0\0\0",
      46);
  for (int i = 0; i < Count; ++i)
    if (!WriteFile(Dir.filePath(InputName(i)), wav)) return false;
  return true;
}

// A second of silence, 8 kHz mono, 16 bits.
bool WriteSilentWav(const QString& Path, int Rate) {
  const auto le = [](quint32 Value, int Bytes) {
    QByteArray bytes;
    for (int i = 0; i < Bytes; ++i) bytes += char((Value >> (8 * i)) & 0xFF);
    return bytes;
  };
  const quint32 data = quint32(Rate) * 2;
  const QByteArray wav = "RIFF" + le(36 + data, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) +
                         le(quint32(Rate), 4) + le(quint32(Rate) * 2, 4) + le(2, 2) + le(16, 2) +
                         "data" + le(data, 4) + QByteArray(qsizetype(data), '\0');
  return WriteFile(Path, wav);
}

// A list file of Count lines naming the inputs.
bool WriteList(const QString& Path, int Count) {
  QByteArray text;
  text.reserve(qsizetype(Count) * 14);
  for (int i = 0; i < Count; ++i) text += InputName(i).toLatin1() + "\r\n";
  return WriteFile(Path, text);
}

// An encoder that prints Lines lines of error text and fails at once.
bool WriteFailingEncoder(const QString& Path, int Lines) {
  QByteArray script("#!/bin/sh\nprintf '%s\\n'");
  for (int i = 1; i <= Lines; ++i)
    script +=
        " 'Fehlerzeile " + QByteArray::number(i) + ": could not read input, unsupported format'";
  script += " >&2\nexit 1\n";
  return WriteFile(Path, script, true);
}

// This program under the flooding encoder's name.
bool LinkFloodEncoder(const QString& Path) {
  return QFile::link(QCoreApplication::applicationFilePath(), Path);
}

// The flooding encoder: lame-like progress lines, as fast as the pipe takes
// them, for FloodSeconds.
int FloodEncoder() {
  std::string chunk;
  for (int i = 0; i < 500; ++i) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "%6d/5000   (%2d%%)|    0:00/    0:05|    0:00/    0:05|   25.0000x|    0:05 \r",
                  i * 10, i * 10 * 100 / 5000);
    chunk += line;
  }
  chunk += '\n';
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(FloodSeconds);
  while (std::chrono::steady_clock::now() < end)
    if (write(STDOUT_FILENO, chunk.data(), chunk.size()) < 0 && errno != EINTR) return 1;
  return 0;
}

// Starts Program with an input and an output name; 0 when it could not.
pid_t SpawnEncoder(const QByteArray& Path, const QByteArray& Input, const QByteArray& Output) {
  char* argv[] = {const_cast<char*>(Path.constData()), const_cast<char*>(Input.constData()),
                  const_cast<char*>(Output.constData()), nullptr};
  pid_t pid;
  return posix_spawn(&pid, Path.constData(), nullptr, nullptr, argv, environ) == 0 ? pid : 0;
}

void WaitFor(pid_t Pid) {
  int status;
  waitpid(Pid, &status, 0);
}

QByteArray BareOutput(const QDir& Folder, int Index) {
  return QFile::encodeName(Folder.filePath(QStringLiteral("bare%1.mp3").arg(Index)));
}

// Milliseconds for Count bare starts and waits of Program, each given an
// input and an output name in Folder as the run gives them; the outputs
// are removed again.
double TimeBareLoop(const QString& Program, int Count, const QDir& Folder) {
  const QByteArray path = QFile::encodeName(Program);
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < Count; ++i) {
    const QByteArray output = BareOutput(Folder, i);
    const pid_t pid = SpawnEncoder(path, QFile::encodeName(Folder.filePath(InputName(i))), output);
    if (pid == 0) return -1;
    WaitFor(pid);
    unlink(output.constData());
  }
  return MsSince(clock);
}

// The same loop as the least a run that never leaves a half file must do:
// each output made beside its final name, synced and renamed, the folder
// synced once at the end. With SaveDuringNext an output is synced and
// renamed while the next encoder runs, as the window's run does with one
// file at a time.
double TimeSafeBareLoop(const QString& Program, int Count, const QDir& Folder,
                        bool SaveDuringNext = false) {
  const QByteArray path = QFile::encodeName(Program);
  const auto temporaryOf = [&](int i) {
    return QFile::encodeName(Folder.filePath(QStringLiteral(".bare%1.mp3.part").arg(i)));
  };
  int pending = -1, pendingFd = -1;
  const auto save = [&] {
    if (pending < 0) return true;
    const bool saved =
        fsync(pendingFd) == 0 &&
        rename(temporaryOf(pending).constData(), BareOutput(Folder, pending).constData()) == 0;
    close(pendingFd);
    pending = -1;
    return saved;
  };
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < Count; ++i) {
    const QByteArray temporary = temporaryOf(i);
    const int fd = open(temporary.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    const pid_t pid =
        SpawnEncoder(path, QFile::encodeName(Folder.filePath(InputName(i))), temporary);
    if (pid == 0 || (SaveDuringNext && !save())) return -1;
    WaitFor(pid);
    pending = i;
    pendingFd = fd;
    if (!SaveDuringNext && !save()) return -1;
  }
  if (!save()) return -1;
  const int folder = open(QFile::encodeName(Folder.path()).constData(), O_RDONLY | O_DIRECTORY);
  fsync(folder);
  close(folder);
  const double ms = MsSince(clock);
  for (int i = 0; i < Count; ++i) unlink(BareOutput(Folder, i).constData());
  return ms;
}

void Figure(const char* Key, double Value) { std::printf("%s %.3f\n", Key, Value); }

void CommonFigures(const RunFigures& r) {
  Figure("run_ms", r.TotalMs);
  Figure("max_stall_ms", r.MaxStallMs);
  Figure("first_tick_ms", r.FirstTickMs);
  Figure("peak_rss_mb", PeakRssMb());
  Figure("end_rss_mb", CurrentRssMb());
  Figure("files_done", double(r.FileDoneMs.size()));
  Figure("dialogs", r.Dialogs);
  Figure("console_chars", double(r.ConsoleChars));
  std::printf("# message after the run: \"%s\"%s\n", r.Message.toUtf8().constData(),
              r.StillRunning ? " (still running!)" : "");
}

// ------------------------------------------------------------------------
// One run of a sub-command, in this process; prints "key value" lines.

int MeasureOnce(const QString& Command, int Arg) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  std::printf("# platform %s, %d cores\n", qPrintable(QGuiApplication::platformName()), Cores());

  if (Command == QStringLiteral("flood")) {
    const QString encoder = dir.filePath(QString::fromLatin1(FloodEncoderName));
    if (!WriteInputs(dir, 1) || !LinkFloodEncoder(encoder)) return 1;
    WindowDriver window;
    window.Set(dir.path(), InputName(0), dir.path(), encoder);
    const RunFigures r = window.Run(FloodStopAfterMs);
    Figure("stop_pressed_at_ms", r.StopPressedMs);
    Figure("stop_press_late_ms", r.StopPressedMs - FloodStopAfterMs);
    Figure("stop_to_end_ms", r.StopPressedMs < 0 ? -1 : r.TotalMs - r.StopPressedMs);
    // What a user sees: a click waits in the queue like the timer does.
    Figure("stop_due_to_end_ms", r.TotalMs - FloodStopAfterMs);
    CommonFigures(r);
    return 0;
  }

  if (Command == QStringLiteral("failing")) {
    const int files = Arg > 0 ? Arg : 3000;
    const QString encoder = dir.filePath(QStringLiteral("failing-encoder"));
    if (!WriteInputs(dir, files) || !WriteList(dir.filePath(u"list.lbt"_s), files) ||
        !WriteFailingEncoder(encoder, 20))
      return 1;
    WindowDriver window;
    window.Set(dir.path(), dir.filePath(u"list.lbt"_s), dir.path(), encoder);
    const RunFigures r = window.Run();
    const std::vector<double>& t = r.FileDoneMs;
    const int n = int(t.size()), part = std::min(500, n);
    if (n > 0) {
      Figure("files_per_s", n / (t.back() / 1000));
      Figure("first_part_files_per_s", part / (t[part - 1] / 1000));
      const double lastStart = n > part ? t[n - part - 1] : 0;
      Figure("last_part_files_per_s", part / ((t.back() - lastStart) / 1000));
      std::printf("# parts: the first and the last %d files\n", part);
    }
    CommonFigures(r);
    return 0;
  }

  if (Command == QStringLiteral("biglist")) {
    const int mb = Arg > 0 ? Arg : 256;
    if (mb > MaxBigListMb) {
      std::fprintf(stderr, "biglist: at most %d MB\n", MaxBigListMb);
      return 1;
    }
    const QByteArray list = QFile::encodeName(dir.filePath(u"big.lbt"_s));
    const int fd = open(list.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, off_t(mb) * 1024 * 1024) != 0) return 1;
    close(fd);
    WindowDriver window;
    window.Set(dir.path(), QFile::decodeName(list), dir.path(), QStringLiteral("/bin/true"));
    CommonFigures(window.Run());
    return 0;
  }

  if (Command == QStringLiteral("longlist")) {
    const int lines = Arg > 0 ? Arg : 1000000;
    if (!WriteList(dir.filePath(u"long.lbt"_s), lines)) return 1;
    WindowDriver window;
    window.Set(dir.filePath(u"missing"_s), dir.filePath(u"long.lbt"_s), dir.path(),
               QStringLiteral("/bin/true"));
    // Stopp at the first chance: the run has read the list by then.
    const RunFigures r = window.Run(0);
    Figure("stop_pressed_at_ms", r.StopPressedMs);
    CommonFigures(r);
    return 0;
  }

  if (Command == QStringLiteral("many") || Command == QStringLiteral("manyjobs")) {
    // A long list through the window, one file at a time or one per core:
    // the window must answer all along, and each file cost a little memory.
    const int lines = Arg > 0 ? Arg : 50000;
    if (!WriteList(dir.filePath(u"many.lbt"_s), lines)) return 1;
    WindowDriver window;
    window.Set(dir.path(), dir.filePath(u"many.lbt"_s), dir.path(),
               QStringLiteral(TK_NULL_ENCODER));
    const int jobs = Command == QStringLiteral("many") ? 1 : MaxJobs();
    window.SetJobs(jobs);
    std::printf("# %d at once\n", jobs);
    const double before = CurrentRssMb();
    const RunFigures r = window.Run();
    Figure("bytes_per_file", (PeakRssMb() - before) * 1024 * 1024 / lines);
    CommonFigures(r);
    return 0;
  }

  if (Command == QStringLiteral("clashes")) {
    // Each piece as a one-frame WAV and the MP3 of an earlier run beside
    // it, "*.*" into a new destination: the run looks at both of every
    // piece before the first encoder starts.
    const int pieces = Arg > 0 ? Arg : 2000;
    const QString wav = dir.filePath(QStringLiteral("ton.wav")),
                  mp3 = dir.filePath(QStringLiteral("ton.mp3"));
    const QDir source(dir.filePath(QStringLiteral("src")));
    if (!WriteSilentWav(wav, 8000) ||
        QProcess::execute(QStringLiteral("lame"), {QStringLiteral("--quiet"), wav, mp3}) != 0 ||
        !dir.mkdir(QStringLiteral("src")) || !WriteInputs(source, pieces))
      return 1;
    for (int i = 0; i < pieces; ++i)
      if (!QFile::copy(mp3, source.filePath(InputName(i).replace(QStringLiteral(".wav"),
                                                                 QStringLiteral(".mp3")))))
        return 1;
    WindowDriver window;
    window.Set(source.path(), QStringLiteral("*.*"), dir.filePath(QStringLiteral("neu")),
               QStringLiteral(TK_NULL_ENCODER));
    window.SetJobs(1);
    const RunFigures r = window.Run();
    Figure("first_file_done_ms", r.FileDoneMs.empty() ? -1 : r.FileDoneMs.front());
    CommonFigures(r);
    return 0;
  }

  std::fprintf(stderr, "unknown sub-command\n");
  return 2;
}

// Runs MeasureOnce in Runs fresh processes and prints each figure's
// min / median / max.
int MeasureRepeated(const QString& Command, const QString& Arg, int Runs) {
  std::vector<std::pair<QByteArray, std::vector<double>>> figures;
  QByteArrayList notes;
  for (int run = 0; run < Runs; ++run) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("once"), Command, Arg});
    if (!child.waitForFinished(ChildTimeoutMs) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
      child.kill();
      child.waitForFinished();
      std::fprintf(stderr, "run %d failed or took longer than %d s\n", run + 1,
                   ChildTimeoutMs / 1000);
      return 1;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
      if (line.startsWith('#')) {
        if (!notes.contains(line)) notes.append(line);
        continue;
      }
      const QByteArrayList parts = line.split(' ');
      if (parts.size() != 2) continue;
      auto it = std::find_if(figures.begin(), figures.end(),
                             [&](const auto& f) { return f.first == parts[0]; });
      if (it == figures.end()) it = figures.insert(figures.end(), {parts[0], {}});
      it->second.push_back(parts[1].toDouble());
    }
  }
  std::printf("%s %s: %d runs, each in a fresh process\n", qPrintable(Command), qPrintable(Arg),
              Runs);
  for (const QByteArray& note : notes) std::printf("%s\n", note.constData());
  std::printf("  %-24s %12s %12s %12s\n", "figure", "min", "median", "max");
  for (const auto& [key, values] : figures) {
    const TStats s = StatsOf(values);
    std::printf("  %-24s %12.1f %12.1f %12.1f\n", key.constData(), s.Min, s.Median, s.Max);
  }
  return 0;
}

// ------------------------------------------------------------------------
// Overhead: the window's run against a bare loop, side by side.

void PrintSide(const char* Name, const std::vector<double>& Ms, int Files) {
  const TStats s = StatsOf(Ms);
  std::printf("  %-22s %9.1f %9.1f %9.1f ms   (%.3f ms per file, median)\n", Name, s.Min, s.Median,
              s.Max, s.Median / Files);
}

// Rounds of the window's run and the bare loop, alternating; false when a
// run did not convert every file.
bool CompareSides(WindowDriver& Window, const QString& Encoder, int Files, int Rounds,
                  const QDir& Folder, std::vector<double>& Bare, std::vector<double>& Run,
                  std::vector<double>* SafeBare = nullptr,
                  std::vector<double>* OverlappedBare = nullptr) {
  const QString expected = QStringLiteral(" %1 Datei(en) konvertiert").arg(Files);
  const auto bare = [&] { Bare.push_back(TimeBareLoop(Encoder, Files, Folder)); };
  const auto safe = [&](bool OverlappedFirst) {
    const auto overlapped = [&] {
      if (OverlappedBare) OverlappedBare->push_back(TimeSafeBareLoop(Encoder, Files, Folder, true));
    };
    if (OverlappedFirst) overlapped();
    if (SafeBare) SafeBare->push_back(TimeSafeBareLoop(Encoder, Files, Folder));
    if (!OverlappedFirst) overlapped();
  };
  const auto window = [&] {
    // Like the bare loops, the run starts without the outputs of the round
    // before: replacing them would free their inodes inside its timing.
    for (int i = 0; i < Files; ++i)
      unlink(QFile::encodeName(
                 Folder.filePath(
                     QString(InputName(i)).replace(QStringLiteral(".wav"), QStringLiteral(".mp3"))))
                 .constData());
    const RunFigures r = Window.Run();
    if (r.Message != expected || r.Dialogs != 0 || int(r.FileDoneMs.size()) != Files) {
      std::printf("run failed: \"%s\", %d dialogs\n", r.Message.toUtf8().constData(), r.Dialogs);
      return false;
    }
    Run.push_back(r.TotalMs);
    return true;
  };
  for (int i = 0; i < Rounds; ++i) {
    if (i % 2 == 0) {
      bare();
      safe(false);
      if (!window()) return false;
    } else {
      if (!window()) return false;
      safe(true);
      bare();
    }
  }
  return true;
}

int Overhead(int Files, int Rounds) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  const int slowFiles = std::max(1, Files / 5);
  const QString slow = dir.filePath(QStringLiteral("slow-encoder"));
  if (!WriteInputs(dir, Files) || !WriteList(dir.filePath(u"all.lbt"_s), Files) ||
      !WriteList(dir.filePath(u"slow.lbt"_s), slowFiles) ||
      !WriteFile(
          slow,
          "#!/bin/sh\n/bin/sleep 0.01\nfor last in \"$@\"; do :; done\nprintf ID3 > \"$last\"\n",
          true))
    return 1;
  std::printf(
      "overhead: platform %s, %d cores, %d rounds, the order of the sides turned each round\n",
      qPrintable(QGuiApplication::platformName()), Cores(), Rounds);

  WindowDriver window;
  // One file at a time, in the encoder's console, as the bare loops go.
  window.SetJobs(1);
  std::vector<double> bare, safeBare, overlapped, run;
  // An encoder that only writes its output, in the run and in the bare loops.
  const QString null = QStringLiteral(TK_NULL_ENCODER);
  window.Set(dir.path(), dir.filePath(u"all.lbt"_s), dir.path(), null);
  if (!CompareSides(window, null, Files, Rounds, dir, bare, run, &safeBare, &overlapped)) return 1;
  std::printf("null encoder x %d         min    median       max\n", Files);
  PrintSide("bare spawn+wait loop", bare, Files);
  PrintSide("bare + sync + rename", safeBare, Files);
  PrintSide("same, during next", overlapped, Files);
  PrintSide("main window", run, Files);
  std::printf("  ratio window / bare (medians): %.2f; window / bare + sync + rename: %.2f\n",
              StatsOf(run).Median / StatsOf(bare).Median,
              StatsOf(run).Median / StatsOf(safeBare).Median);
  std::printf("  window / bare + sync + rename during the next encoder: %.2f (%.3f ms per file)\n",
              StatsOf(run).Median / StatsOf(overlapped).Median,
              (StatsOf(run).Median - StatsOf(overlapped).Median) / Files);

  std::vector<double> slowBare, slowRun;
  window.Set(dir.path(), dir.filePath(u"slow.lbt"_s), dir.path(), slow);
  if (!CompareSides(window, slow, slowFiles, Rounds, dir, slowBare, slowRun)) return 1;
  std::printf("sh + sleep 0.01 x %d      min    median       max\n", slowFiles);
  PrintSide("bare spawn+wait loop", slowBare, slowFiles);
  PrintSide("main window", slowRun, slowFiles);
  std::printf("  ratio window / bare (medians): %.2f; window's extra cost per file: %.2f ms\n",
              StatsOf(slowRun).Median / StatsOf(slowBare).Median,
              (StatsOf(slowRun).Median - StatsOf(slowBare).Median) / slowFiles);
  return 0;
}

// ------------------------------------------------------------------------
// Lengths: the real lame on a set of mixed lengths whose long files come
// last, and on a set of equal lengths.

struct TLengthSet {
  QString Name;
  std::vector<double> Seconds;  // in list order
};

QString LengthInput(int Index) { return QStringLiteral("t%1.wav").arg(Index, 4, 10, QChar(u'0')); }

// The WAVs of Set in Folder and a list file naming them in order.
bool WriteLengthSet(const QDir& Folder, const TLengthSet& Set) {
  QDir().mkpath(Folder.path());
  QByteArray list;
  for (size_t i = 0; i < Set.Seconds.size(); ++i) {
    if (!WriteToneFile(Folder.filePath(LengthInput(int(i))), Set.Seconds[i],
                       SF_FORMAT_WAV | SF_FORMAT_PCM_16, unsigned(i)))
      return false;
    list += LengthInput(int(i)).toLatin1() + '\n';
  }
  return WriteFile(Folder.filePath(u"list.lbt"_s), list);
}

// Milliseconds from the start of Program to its end; -1 when it failed.
double TimeProcessMs(const QString& Program, const QStringList& Args,
                     const QByteArray& Input = {}) {
  QProcess process;
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  QElapsedTimer clock;
  clock.start();
  process.start(Program, Args);
  if (!process.waitForStarted()) return -1;
  if (!Input.isEmpty()) process.write(Input);
  process.closeWriteChannel();
  if (!process.waitForFinished(ChildTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0)
    return -1;
  return MsSince(clock);
}

// Each file's own encode, alone on the machine: the median of Passes.
std::vector<double> AloneMs(const QString& Lame, const QStringList& Options, const QDir& Source,
                            int Files, const QString& Output, int Passes) {
  std::vector<std::vector<double>> times(static_cast<size_t>(Files));
  for (int pass = 0; pass < Passes; ++pass)
    for (int i = 0; i < Files; ++i)
      times[size_t(i)].push_back(
          TimeProcessMs(Lame, Options + QStringList{Source.filePath(LengthInput(i)), Output}));
  std::vector<double> medians;
  for (const auto& t : times) medians.push_back(StatsOf(t).Median);
  return medians;
}

void PrintLengthRow(const char* Name, const std::vector<double>& Ms, double Bound, double Xargs) {
  const TStats s = StatsOf(Ms);
  std::printf("  %-22s %8.0f %8.0f %8.0f ms   %5.3fx bound  %5.3fx xargs\n", Name, s.Min, s.Median,
              s.Max, s.Median / Bound, s.Median / Xargs);
}

// Jobs encoders at once (0: one per core); the sets scale with them.
int Lengths(int Rounds, int Jobs) {
  const int cores = Jobs > 0 ? Jobs : Cores();
  QTemporaryDir temp;
  const QDir dir(temp.path());
  // An album whose long tracks come last: ten short tracks per core take
  // the cores as long as one long track takes one.
  TLengthSet mixed{QStringLiteral("mixed"), std::vector<double>(size_t(10 * cores), 6.0)};
  mixed.Seconds.insert(mixed.Seconds.end(), {90.0, 90.0});
  const TLengthSet equal{QStringLiteral("equal"), std::vector<double>(size_t(4 * cores), 20.0)};
  const QString lame = QStandardPaths::findExecutable(QStringLiteral("lame"));
  if (lame.isEmpty()) {
    std::fputs("lengths: no lame on the PATH\n", stderr);
    return 1;
  }
  WindowDriver window;
  window.SetJobs(cores);
  const QString optionText = window.Options();
  const QStringList options = QProcess::splitCommand(optionText);
  QFile load(QStringLiteral("/proc/loadavg"));
  const QByteArray loadBefore = load.open(QIODevice::ReadOnly) ? load.readAll().trimmed() : "?";
  load.close();
  std::printf(
      "lengths: platform %s, %d at once of %d cores, lame %s, %d rounds; load average at the start: %s\n",
      qPrintable(QGuiApplication::platformName()), cores, Cores(), qPrintable(optionText), Rounds,
      loadBefore.constData());
  for (const TLengthSet& set : {mixed, equal}) {
    const QDir source(dir.filePath(set.Name));
    const int files = int(set.Seconds.size());
    if (!WriteLengthSet(source, set)) return 1;
    const QString out = dir.filePath(set.Name + QStringLiteral("-out"));
    const std::vector<double> alone =
        AloneMs(lame, options, source, files, dir.filePath(u"alone.mp3"_s), 3);
    double total = 0, longest = 0;
    for (const double t : alone) {
      if (t < 0) return 1;
      total += t;
      longest = std::max(longest, t);
    }
    const double bound = std::max(longest, total / cores);
    QByteArray pairs;
    for (int i = 0; i < files; ++i)
      pairs += QFile::encodeName(source.filePath(LengthInput(i))) + '\0' +
               QFile::encodeName(QDir(out).filePath(QStringLiteral("%1.mp3").arg(i))) + '\0';
    std::vector<double> byWindow, byCli, byXargs;
    const QString expected = QStringLiteral(" %1 Datei(en) konvertiert").arg(files);
    for (int round = 0; round < Rounds; ++round) {
      QDir(out).removeRecursively();
      QDir().mkpath(out);
      byXargs.push_back(TimeProcessMs(
          QStringLiteral("xargs"),
          QStringList{u"-0"_s, u"-P"_s, QString::number(cores), u"-n"_s, u"2"_s, lame} + options,
          pairs));
      QDir(out).removeRecursively();
      window.Set(source.path(), source.filePath(u"list.lbt"_s), out, lame);
      const RunFigures r = window.Run();
      if (r.Message != expected) {
        std::printf("run failed: \"%s\"\n", r.Message.toUtf8().constData());
        return 1;
      }
      byWindow.push_back(r.TotalMs);
      QDir(out).removeRecursively();
      byCli.push_back(
          TimeProcessMs(QStringLiteral(TK_CLI_PROGRAM),
                        {u"--lame"_s, lame, u"-j"_s, QString::number(cores), u"--existing"_s,
                         u"overwrite"_s, u"--options"_s, optionText, u"-s"_s, source.path(),
                         u"-d"_s, out, source.filePath(u"list.lbt"_s)}));
      for (const auto* side : {&byXargs, &byCli})
        if (side->back() < 0) return 1;
    }
    std::printf("%s: %d files (", qPrintable(set.Name), files);
    for (size_t i = 0; i < set.Seconds.size();) {
      size_t j = i;
      while (j < set.Seconds.size() && set.Seconds[j] == set.Seconds[i]) ++j;
      std::printf("%s%zu x %.0f s", i ? ", then " : "", j - i, set.Seconds[i]);
      i = j;
    }
    std::printf("); alone: longest %.0f ms, total %.0f ms / %d cores = %.0f ms\n", longest, total,
                cores, total / cores);
    std::printf("  lower bound            %8.0f ms\n", bound);
    std::printf("  %-22s %8s %8s %8s\n", "", "min", "median", "max");
    const double x = StatsOf(byXargs).Median;
    PrintLengthRow("xargs -P, list order", byXargs, bound, x);
    PrintLengthRow("main window", byWindow, bound, x);
    PrintLengthRow("tonkelter-cli", byCli, bound, x);
  }
  if (load.open(QIODevice::ReadOnly))
    std::printf("load average at the end: %s", load.readAll().constData());
  return 0;
}

int IntArg(int argc, char** argv, int Index, int Default) {
  return argc > Index ? std::max(1, std::atoi(argv[Index])) : Default;
}

}  // namespace

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  if (std::strcmp(slash ? slash + 1 : argv[0], FloodEncoderName) == 0) return FloodEncoder();

  const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  const bool once = command == QStringLiteral("once");
  if (command.isEmpty() || (once && argc < 4)) {
    std::fputs(
        "usage: bench_stress flood|failing|biglist|longlist|many|manyjobs|clashes|overhead|lengths [count] [runs]\n",
        stderr);
    return 2;
  }
  if (!once && command != QStringLiteral("overhead") && command != QStringLiteral("lengths")) {
    QCoreApplication app(argc, argv);
    return MeasureRepeated(command, QString::fromLocal8Bit(argc > 2 ? argv[2] : "0"),
                           IntArg(argc, argv, 3, 3));
  }

  // The window's settings in a folder of their own, on the screen if there is one.
  QTemporaryDir home;
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + QStringLiteral("/.config")));
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetUpApplication(app);
  if (once) return MeasureOnce(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
  if (command == QStringLiteral("lengths"))
    return Lengths(IntArg(argc, argv, 2, 5), argc > 3 ? std::atoi(argv[3]) : 0);
  return Overhead(IntArg(argc, argv, 2, 1000), IntArg(argc, argv, 3, 5));
}
