/*
 * Shows an encoder's output in a text view with a progress bar. Start resets the view for one
 * encoder, Output feeds each chunk both to the screen and to the progress reader, and Finish
 * either keeps the failed output or hides the window. Text joins the kept failures with the
 * current screen, and Render puts that into the view. Kept failures pile up across encoders until
 * the window is closed or Discard is called.
 */
#include "ConsoleWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "ProgressBar.h"

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
// Output arrives in many small pieces; the view is redrawn at this pace.
constexpr int RenderDelayMs = 40;

}  // namespace

TConsoleWindow::TConsoleWindow(QWidget* Parent)
    : QWidget(Parent, Qt::Window), FRenderTimer(new QTimer(this)) {
  // Start shows the window for each encoder, and this keeps it from taking the focus from the
  // window in use.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(QStringLiteral("Lame"));

  FView = new QPlainTextEdit(this);
  FView->setReadOnly(true);
  FView->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Without focus the view gets no key presses, so they are left to keyPressEvent below.
  FView->setFocusPolicy(Qt::NoFocus);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  FView->setFont(fixed);
  FProgress = new TProgressBar(this);
  FProgress->setRange(0, 100);
  FProgress->setValue(0);
  CloseBtn = new QPushButton(QStringLiteral("Schließen"), this);
  CloseBtn->setAutoDefault(false);
  connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(FView, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(FProgress, 1);
  bottom->addWidget(CloseBtn);
  layout->addLayout(bottom);

  const QFontMetrics metrics(fixed);
  resize(metrics.horizontalAdvance(QString(Columns, u'0')) + 40, metrics.lineSpacing() * Rows + 50);

  FRenderTimer->setSingleShot(true);
  FRenderTimer->setInterval(RenderDelayMs);
  connect(FRenderTimer, &QTimer::timeout, this, &TConsoleWindow::Render);
}

// FKept is left alone, so earlier failures stay above the new encoder's output.
void TConsoleWindow::Start(const QString& CommandLine, QPoint Pos, const QString& FileName) {
  FScreen.Clear();
  FReader.Clear();
  FProgress->setValue(0);
  FCommandLine = CommandLine;
  FFileName = FileName;
  setWindowTitle(FileName.isEmpty() ? QStringLiteral("Lame") : QStringLiteral("Lame: ") + FileName);
  move(Pos);
  Render();
  show();
}

void TConsoleWindow::Output(const QByteArray& Chunk) {
  FScreen.Feed(Chunk);
  if (FReader.Feed(Chunk)) FProgress->setValue(FReader.Last()->Percent);
  // A running timer is not restarted: steady output would otherwise put off the redraw again and
  // again.
  if (!FRenderTimer->isActive()) FRenderTimer->start();
}

void TConsoleWindow::Finish(int ExitCode, bool Stopped, const QString& Failure) {
  // The Render below draws the final state, so a pending redraw is not needed.
  FRenderTimer->stop();
  if ((ExitCode != 0 || !Failure.isEmpty()) && !Stopped) {
    // Keep what the failing encoder said, so the failure is seen.
    const QString end = ExitCode != 0 ? QStringLiteral("Lame endete mit dem Fehlercode %1.").arg(ExitCode)
                                      : Failure;
    // Must come before the clearing below, which empties both the screen and the command line. An
    // exit code takes precedence over Failure in the closing line.
    FKept += FCommandLine + u'\n' + FScreen.Text() + u'\n' + end + QStringLiteral("\n\n");
    FFailedFiles.append(FFileName);
  }
  FScreen.Clear();
  FCommandLine.clear();
  // Also reached after a good encoder when an earlier one failed, since Start has replaced the
  // title.
  if (!FKept.isEmpty()) {
    const QString failed = FFailedFiles.size() == 1 && !FFailedFiles.first().isEmpty()
                               ? FFailedFiles.first()
                               : QStringLiteral("%1 Dateien").arg(FFailedFiles.size());
    setWindowTitle(QStringLiteral("Lame: Fehler bei ") + failed);
  }
  Render();
  if (FKept.isEmpty()) hide();
}

void TConsoleWindow::Discard() {
  FKept.clear();
  FFailedFiles.clear();
  FCommandLine.clear();
  FScreen.Clear();
  FReader.Clear();
  FRenderTimer->stop();
  Render();
  hide();
}

QString TConsoleWindow::Text() const {
  // The command line of the encoder running heads its output.
  if (FCommandLine.isEmpty()) return FKept;
  return FKept + FCommandLine + u'\n' + FScreen.Text();
}

int TConsoleWindow::ProgressValue() const { return FProgress->value(); }

// Only the kept failures are dropped; the current command line and screen stay, and the encoder is
// not touched.
void TConsoleWindow::closeEvent(QCloseEvent* Event) {
  FKept.clear();
  FFailedFiles.clear();
  Event->accept();
}

void TConsoleWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void TConsoleWindow::Render() {
  FView->setPlainText(Text());
  // Setting the whole text anew loses the scroll position, so the view is moved back to the newest
  // line.
  FView->verticalScrollBar()->setValue(FView->verticalScrollBar()->maximum());
}
