#pragma once

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <QStringList>

// What the conversion run needs of its window: the inputs it reads when it
// needs them, the effects it has on the window, and its three requests.
class IConversionWindow {
 public:
  virtual ~IConversionWindow() = default;

  // Inputs.
  virtual QString EncoderPath() const = 0;        // LameProg; read at start and per file
  virtual QString FileSpecification() const = 0;  // file field; read once at start
  virtual QString SourceFolder() const = 0;       // per wildcard entry and per file
  virtual QString DestinationFolder() const = 0;  // per file
  virtual QString OptionText() const = 0;         // per file
  virtual bool AskForTitleAndArtist() const = 0;  // per file
  // Left and top edge and outer height of the main window, screen pixels.
  virtual QPoint WindowTopLeft() const = 0;
  virtual int WindowOuterHeight() const = 0;

  // Effects.
  virtual void SetMessage(const QString& Text) = 0;  // the status bar's message panel
  // Running: Stop enabled, Ende and Lame disabled; idle: the reverse, and the
  // default cursor.
  virtual void SetRunning(bool Running) = 0;
  virtual void ProcessPendingEvents() = 0;

  // Requests.
  virtual void ChooseEncoder() = 0;
  virtual void ReportError(const QString& Title, const QString& Message) = 0;
  // True when the user confirmed; Title and Artist then hold the edited texts.
  virtual bool AskForTags(const QString& Caption, QString& Title, QString& Artist) = 0;

  // The encoder of the current file, for its console window. ConsolePos is
  // where its window belongs: the main window's left edge, 5 pixels below it.
  virtual void EncoderStarted(const QString& /*CommandLine*/, QPoint /*ConsolePos*/) {}
  virtual void EncoderOutput(const QByteArray& /*Chunk*/) {}
  virtual void EncoderFinished(int /*ExitCode*/, bool /*Stopped*/) {}
  // Files handled so far of the files listed so far.
  virtual void Progress(int /*Done*/, int /*Listed*/) {}
};
