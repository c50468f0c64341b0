/*
 * Draws a program's output with a delay and gives side windows their common frame. A request
 * starts the pane's one-shot timer, whose timeout runs the owner's Draw; showing a text stops the
 * timer, since the pane is then current.
 */
#include "main/ToolWindow.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

TTerminalPane::TTerminalPane(int DelayMs, std::function<void()> Draw, QWidget* Parent)
    : QPlainTextEdit(Parent), FTimer(new QTimer(this)) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setFocusPolicy(Qt::NoFocus);
  setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  FTimer->setSingleShot(true);
  FTimer->setInterval(DelayMs);
  connect(FTimer, &QTimer::timeout, this, std::move(Draw));
}

void TTerminalPane::ShowSoon() {
  // A running timer is not restarted, so steady output cannot put the drawing off for ever: with a
  // delay of 50 ms, requests at 0, 20 and 40 ms give one Draw at 50 ms.
  if (!FTimer->isActive()) FTimer->start();
}

void TTerminalPane::ShowText(const QString& Text) {
  FTimer->stop();
  setPlainText(Text);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void TTerminalPane::CancelShow() { FTimer->stop(); }

TToolWindow::TToolWindow(QWidget* Parent) : QWidget(Parent, Qt::Window) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_QuitOnClose, false);
  CloseBtn = new QPushButton(QStringLiteral("Schließen"), this);
  CloseBtn->setAutoDefault(false);
  connect(CloseBtn, &QPushButton::clicked, this, &QWidget::close);
}

void TToolWindow::SetContent(QWidget* Content, QWidget* BesideButton) {
  // The layout goes onto the window itself, which can hold just one, so this is called once per
  // window.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(Content, 1);
  auto* bottom = new QHBoxLayout;
  if (BesideButton)
    bottom->addWidget(BesideButton, 1);
  else
    bottom->addStretch(1);
  bottom->addWidget(CloseBtn);
  layout->addLayout(bottom);
}

void TToolWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(Event);
}
