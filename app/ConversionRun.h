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

// The run behind the Convert button: expands the file field, starts the
// encoder for every file, waits for it in slices while the window stays
// responsive, and counts the files it took up.
class TConversionRun {
 public:
  explicit TConversionRun(IConversionWindow& Window);
  ~TConversionRun();
  TConversionRun(const TConversionRun&) = delete;
  TConversionRun& operator=(const TConversionRun&) = delete;

  // ConvertBtnClick: returns when the run has ended; ignored while running.
  void Execute();
  // StopBtnClick: only sets the stop request.
  void RequestStop();
  bool IsRunning() const { return FRunning; }
  bool StopRequested() const { return FStop; }

 private:
  struct State;
  void RunEntries(State& S);
  void TakeEntry(State& S, const QString& Entry);
  void ConvertFile(State& S, const QString& Line);
  void RunEncoder(const QString& Encoder, const QString& CommandLine, const QString& OutputName);

  IConversionWindow& FWindow;
  bool FRunning = false;
  bool FStop = false;
};

// Pieces of the run that need no window.

// The quoting rule of Windows programs: every double quote escaped, the
// backslashes before one or at the end doubled, so that the command-line
// split gives the value back as one argument.
QString QuoteArgumentText(const QString& Value);
// Empty, or " --tt \"title\" --ta \"artist\"" with quoted values.
QString ComposeTagText(bool PassTags, const QString& Title, const QString& Artist);
// The encoder's command line as one text. The file names go in with the
// quoting of the tags (no change for names without double quotes or a
// trailing backslash) and with ProtectedFileArgument.
QString ComposeCommandLine(const QString& EncoderPath, const QString& OptionText,
                           const QString& TagText, const QString& InputName,
                           const QString& OutputName);
// A file argument beginning with "-" gets "./" in front so that it cannot
// pass for an option.
QString ProtectedFileArgument(const QString& Name);

// True for an entry whose extension is "lbt" in any letter case.
bool IsBatchEntry(const QString& Entry);

// One line of a file list: the name, and the title and artist when the line
// gives them (left as they were otherwise).
void SplitListLine(const QString& Line, QString& FileName, QString& Title, QString& Artist);

// The bare names a wildcard or name entry lists in the source folder.
QStringList ExpandSearchEntry(const QString& SourceFolder, const QString& Entry);

// Where a batch entry is read from: the entry as typed; a bare name that is
// not in the current folder is looked up in the source folder too. Empty
// when no such file exists.
QString LocateBatchFile(const QString& Entry, const QString& SourceFolder);

// True when Head (the first bytes of a file) starts like audio the encoder
// reads: RIFF/WAVE, AIFF/AIFC, an ID3 tag or an MPEG audio frame.
bool HasAudioSignature(const QByteArray& Head);
// True when the option text asks for raw input ("-r").
bool AsksForRawInput(const QString& OptionText);
// True when both names denote the same file: the same inode when both exist,
// else the same absolute spelling.
bool NamesSameFile(const QString& InputName, const QString& OutputName);
