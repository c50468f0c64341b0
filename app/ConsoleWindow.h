#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include "EncoderConsole.h"

class QPlainTextEdit;
class QProgressBar;
class QTimer;

// The encoder's console: shows its output live, as a terminal would, with
// a progress bar for the current file. It closes when the encoder ends,
// except after a failure: then it stays open with that output until the
// user closes it or a new run begins.
class TConsoleWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TConsoleWindow(QWidget* Parent = nullptr);

  // A new encoder: its window goes to Pos (top left corner of the frame).
  void Start(const QString& CommandLine, QPoint Pos);
  void Output(const QByteArray& Chunk);
  // Failure: why a file whose encoder ended well still failed (its check).
  void Finish(int ExitCode, bool Stopped, const QString& Failure = QString());
  // Forgets a failure that was kept and closes.
  void Discard();

  // What the window shows: kept failures and the current encoder's screen.
  QString Text() const;
  int ProgressValue() const;
  bool HoldsFailure() const { return !FKept.isEmpty(); }

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Render();

  QPlainTextEdit* FView = nullptr;
  QProgressBar* FProgress = nullptr;
  QTimer* FRenderTimer = nullptr;
  TConsoleScreen FScreen;
  TLameProgressReader FReader;
  QString FCommandLine;
  QString FKept;  // output of encoders that failed in this run
};
