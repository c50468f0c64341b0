#include "ConsoleWindow.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int Columns = 80;
constexpr int Rows = 25;
// Output arrives in many small pieces; the view is redrawn at this pace.
constexpr int RenderDelayMs = 40;

}  // namespace

TConsoleWindow::TConsoleWindow(QWidget* Parent)
    : QWidget(Parent, Qt::Window), FRenderTimer(new QTimer(this)) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  setWindowTitle(QStringLiteral("Lame"));

  FView = new QPlainTextEdit(this);
  FView->setReadOnly(true);
  FView->setLineWrapMode(QPlainTextEdit::NoWrap);
  FView->setFocusPolicy(Qt::NoFocus);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  FView->setFont(fixed);
  FProgress = new QProgressBar(this);
  FProgress->setRange(0, 100);
  FProgress->setValue(0);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(FView, 1);
  layout->addWidget(FProgress);

  const QFontMetrics metrics(fixed);
  resize(metrics.horizontalAdvance(QString(Columns, u'0')) + 40, metrics.lineSpacing() * Rows + 50);

  FRenderTimer->setSingleShot(true);
  FRenderTimer->setInterval(RenderDelayMs);
  connect(FRenderTimer, &QTimer::timeout, this, &TConsoleWindow::Render);
}

void TConsoleWindow::Start(const QString& CommandLine, QPoint Pos) {
  FScreen.Clear();
  FReader.Clear();
  FProgress->setValue(0);
  FCommandLine = CommandLine;
  setWindowTitle(CommandLine);
  move(Pos);
  Render();
  show();
}

void TConsoleWindow::Output(const QByteArray& Chunk) {
  FScreen.Feed(Chunk);
  if (FReader.Feed(Chunk)) FProgress->setValue(FReader.Last()->Percent);
  if (!FRenderTimer->isActive()) FRenderTimer->start();
}

void TConsoleWindow::Finish(int ExitCode, bool Stopped, const QString& Failure) {
  FRenderTimer->stop();
  if ((ExitCode != 0 || !Failure.isEmpty()) && !Stopped) {
    // Keep what the failing encoder said, so the failure is seen.
    const QString end = ExitCode != 0 ? QStringLiteral("Lame endete mit dem Fehlercode %1.").arg(ExitCode)
                                      : Failure;
    FKept += FCommandLine + u'\n' + FScreen.Text() + u'\n' + end + QStringLiteral("\n\n");
    FScreen.Clear();
    setWindowTitle(QStringLiteral("Lame: Fehler"));
  } else {
    FScreen.Clear();
  }
  Render();
  if (FKept.isEmpty()) hide();
}

void TConsoleWindow::Discard() {
  FKept.clear();
  FScreen.Clear();
  FReader.Clear();
  FRenderTimer->stop();
  Render();
  hide();
}

QString TConsoleWindow::Text() const { return FKept + FScreen.Text(); }

int TConsoleWindow::ProgressValue() const { return FProgress->value(); }

void TConsoleWindow::closeEvent(QCloseEvent* Event) {
  FKept.clear();
  Event->accept();
}

void TConsoleWindow::Render() {
  FView->setPlainText(Text());
  FView->verticalScrollBar()->setValue(FView->verticalScrollBar()->maximum());
}
