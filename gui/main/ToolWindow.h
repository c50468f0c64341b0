#pragma once

#include <QPlainTextEdit>
#include <QWidget>

#include <functional>

class QPushButton;
class QTimer;

// A program's output as a terminal shows it: read only, in the fixed font,
// lines not wrapped, taking no focus. Output arrives in many small pieces,
// so the window that owns the pane asks for a drawing soon, and the pane
// calls Draw at most once per DelayMs; ShowText draws now.
class TTerminalPane : public QPlainTextEdit {
  Q_OBJECT
 public:
  TTerminalPane(int DelayMs, std::function<void()> Draw, QWidget* Parent = nullptr);

  // Draw at the end of the delay; requests meanwhile are one.
  void ShowSoon();
  // Text in place of the pane's, scrolled to its end; a pending Draw is dropped.
  void ShowText(const QString& Text);
  // A pending Draw is dropped.
  void CancelShow();

 private:
  QTimer* FTimer = nullptr;
};

// A window beside the main window that appears without taking the
// activation and does not keep the program running: its content above, a
// row with the "Schließen" button below; Escape closes it too.
class TToolWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TToolWindow(QWidget* Parent = nullptr);

  QPushButton* CloseBtn = nullptr;

 protected:
  // Content takes the room above the button row; BesideButton, if any, the
  // room of the row left of the button.
  void SetContent(QWidget* Content, QWidget* BesideButton = nullptr);
  void keyPressEvent(QKeyEvent* Event) override;
};
