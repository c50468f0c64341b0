#pragma once

#include <QPoint>
#include <QString>

#include <optional>

#include "encoder/EncoderConsole.h"
#include "main/ToolWindow.h"

class QProgressBar;

// The encoder's console: shows its command line and its output live, as a
// terminal would, with a progress bar for the current file; its title names
// the file being converted. It closes when the run ends, except after a
// failure: then it stays open with that output until the user closes it
// (its button, Escape or the close box) or a new run begins.
class TConsoleWindow : public TToolWindow {
  Q_OBJECT
 public:
  explicit TConsoleWindow(QWidget* Parent = nullptr);

  // A new encoder for the input FileName: its window goes to Pos (top left
  // corner of the frame).
  void Start(const QString& CommandLine, QPoint Pos, const QString& FileName = QString());
  void Output(const QByteArray& Chunk);
  // Failure: why a file whose encoder ended well still failed (its check).
  // The window stays up for the next file of the run. The file's MP3 may be
  // saved while the next encoder runs: a Finish after the next Start is the
  // earlier encoder's.
  void Finish(int ExitCode, bool Stopped, const QString& Failure = QString());
  // The run is over: the window closes unless it holds a failure.
  void RunEnded();
  // Forgets a failure that was kept and closes.
  void Discard();

  // What the window shows: kept failures and the current encoder's screen.
  QString Text() const;
  int ProgressValue() const;
  bool HoldsFailure() const { return FFailures > 0; }

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void Render();
  // Redraws soon: output arrives in many small pieces.
  void ScheduleRender();
  // Keeps what an encoder said, with End as its last line.
  void KeepFailure(const QString& CommandLine, const QString& Output, const QString& End);

  TTerminalPane* FView = nullptr;
  QProgressBar* FProgress = nullptr;
  TConsoleScreen FScreen;
  TLameProgressReader FReader;
  QString FTitle;        // set with the next drawing
  QString FCommandLine;  // of the encoder running or the last one that ended well
  QString FFileName;
  bool FFinished = true;  // the encoder on the screen has had its Finish
  // An encoder that ended, its Finish still to come when the next started.
  struct TEnding {
    QString CommandLine, FileName, Output;
  };
  std::optional<TEnding> FEnding;
  // What the last failing encoders of this run said, each cut to its end;
  // the count of all failures and the file of the first.
  QStringList FKept;
  int FFailures = 0;
  QString FFirstFailedFile;
};
