#include "main/ConsoleWindow.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QProgressBar>

#include <utility>

#include "main/ProgressBar.h"

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
// A flood of output or thousands of failures cost no more than this: the
// lines of the running encoder, the failures kept and the lines of each.
constexpr int ScreenLines = 200;
constexpr int KeptFailures = 20;
constexpr int KeptLinesPerFailure = 40;
// Output arrives in many small pieces; the view is redrawn at this pace.
constexpr int RenderDelayMs = 40;

}  // namespace

TConsoleWindow::TConsoleWindow(QWidget* Parent) : TToolWindow(Parent), FScreen(ScreenLines) {
  FTitle = QStringLiteral("Lame");
  setWindowTitle(FTitle);

  FView = new TTerminalPane(
      RenderDelayMs, [this] { Render(); }, this);
  FProgress = new TProgressBar(this);
  FProgress->setRange(0, 100);
  FProgress->setValue(0);
  SetContent(FView, FProgress);

  const QFontMetrics metrics(FView->font());
  resize(metrics.horizontalAdvance(QString(Columns, u'0')) + 40, metrics.lineSpacing() * Rows + 50);
}

void TConsoleWindow::Start(const QString& CommandLine, QPoint Pos, const QString& FileName) {
  if (!FFinished) FEnding = TEnding{FCommandLine, FFileName, FScreen.Text()};
  FFinished = false;
  FScreen.Clear();
  FReader.Clear();
  FProgress->setValue(0);
  FCommandLine = CommandLine;
  FFileName = FileName;
  // A new title costs the window system a round trip: it is set with the
  // next drawing, so a run of tiny files does not retitle every millisecond.
  FTitle = FileName.isEmpty() ? QStringLiteral("Lame") : QStringLiteral("Lame: ") + FileName;
  // Moving a window costs the window system a round trip.
  if (pos() != Pos) move(Pos);
  if (isVisible()) {
    ScheduleRender();
  } else {
    show();
    Render();
  }
}

void TConsoleWindow::Output(const QByteArray& Chunk) {
  FScreen.Feed(Chunk);
  if (FReader.Feed(Chunk)) FProgress->setValue(FReader.Last()->Percent);
  ScheduleRender();
}

void TConsoleWindow::ScheduleRender() { FView->ShowSoon(); }

void TConsoleWindow::Finish(int ExitCode, bool Stopped, const QString& Failure) {
  const std::optional<TEnding> ending = std::exchange(FEnding, std::nullopt);
  if (!ending) FFinished = true;
  if ((ExitCode != 0 || !Failure.isEmpty()) && !Stopped) {
    // Keep what the failing encoder said, so the failure is seen.
    const QString end = ExitCode != 0
                            ? QStringLiteral("Lame endete mit dem Fehlercode %1.").arg(ExitCode)
                            : Failure;
    if (ending) {
      KeepFailure(ending->CommandLine, ending->Output, end);
      if (FFailures == 1) FFirstFailedFile = ending->FileName;
    } else {
      KeepFailure(FCommandLine, FScreen.Text(), end);
      if (FFailures == 1) FFirstFailedFile = FFileName;
      // Shown once, as the failure kept.
      FScreen.Clear();
      FCommandLine.clear();
    }
  }
  // Otherwise the encoder's last lines stay up until the next one starts:
  // the last file of a run is seen to its end.
  if (FFailures > 0) {
    const QString failed = FFailures > 1 ? QStringLiteral("%1 Dateien").arg(FFailures)
                           : FFirstFailedFile.isEmpty() ? QStringLiteral("1 Datei")
                                                        : FFirstFailedFile;
    FTitle = QStringLiteral("Lame: Fehler bei ") + failed;
  }
  ScheduleRender();
}

void TConsoleWindow::KeepFailure(const QString& CommandLine, const QString& Output,
                                 const QString& End) {
  const QStringList lines = Output.split(u'\n');
  FKept.append(CommandLine + u'\n' + lines.mid(lines.size() - KeptLinesPerFailure).join(u'\n') +
               u'\n' + End + QStringLiteral("\n\n"));
  if (FKept.size() > KeptFailures) FKept.removeFirst();
  ++FFailures;
}

void TConsoleWindow::RunEnded() {
  Render();
  if (FFailures == 0) hide();
}

void TConsoleWindow::Discard() {
  FKept.clear();
  FFailures = 0;
  FFirstFailedFile.clear();
  FCommandLine.clear();
  FFinished = true;
  FEnding.reset();
  FScreen.Clear();
  FReader.Clear();
  FView->CancelShow();
  FView->clear();
  hide();
}

QString TConsoleWindow::Text() const {
  QString text;
  const qsizetype left = FFailures - FKept.size();
  if (left == 1)
    text = QStringLiteral("(1 früherer Fehler hier ausgelassen)\n\n");
  else if (left > 1)
    text = QStringLiteral("(%1 frühere Fehler hier ausgelassen)\n\n").arg(left);
  text += FKept.join(QString());
  // The command line of the encoder running heads its output.
  if (!FCommandLine.isEmpty()) text += FCommandLine + u'\n' + FScreen.Text();
  return text;
}

int TConsoleWindow::ProgressValue() const { return FProgress->value(); }

void TConsoleWindow::closeEvent(QCloseEvent* Event) {
  FKept.clear();
  FFailures = 0;
  FFirstFailedFile.clear();
  Event->accept();
}

void TConsoleWindow::Render() {
  FView->CancelShow();
  if (windowTitle() != FTitle) setWindowTitle(FTitle);
  // A hidden console is drawn when it is shown again.
  if (!isVisible()) return;
  FView->ShowText(Text());
}
