#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <vector>

#include "cli/CliSetup.h"
#include "run/ConversionRun.h"

// One line for a file that has ended: word (EndWord), input, output, seconds and
// reason, separated by tabs, names as their bytes, control characters as
// "?" so that a name cannot break the line.
QByteArray FileLine(const TRunFile& File, bool DryRun = false);
// The same as one JSON object: "input", "output", "reason", "seconds"
// (to hundredths), "state". A byte of a name that is not UTF-8 (see
// FileName.h) becomes its lone surrogate "\udcXX", which a reader with the
// "surrogateescape" scheme turns back into the byte.
QByteArray FileJsonLine(const TRunFile& File, bool DryRun = false);
// Text as a JSON string, as in those lines.
QByteArray JsonString(const QString& Text);
// The progress line (ProgressLineText) cut to Columns.
QString ProgressText(int Done, int Listed, double Share, double SecondsLeft, const QString& Name,
                     int Columns);

// The run's window on a terminal: the inputs from the checked command line,
// a line per file on standard output as it ends (in list order: after
// the lines before it), notices, errors and the
// summary on standard error, a progress line there when it is a terminal,
// and a stop when a signal arrives.
class TTerminalWindow : public IRunSettings, public IRunReport, public IRunQuestions {
 public:
  using TWrite = std::function<void(const QByteArray& Bytes)>;
  // PollSignal gives a signal received since it was last asked, 0 for none;
  // Columns the width of the terminal the progress line goes to.
  TTerminalWindow(const TCliSetup& Setup, TWrite Out, TWrite Err, bool ShowProgress,
                  std::function<int()> PollSignal = {}, std::function<int()> Columns = {});

  // The run a signal stops.
  void Attach(TConversionRun* Run) { FRun = Run; }
  // 2 when a mirror was refused its destination,
  // 0 when every file was converted or skipped, 1 when one failed or was
  // stopped, an entry matched no file or an error was reported, 128 plus the signal that stopped it
  // (or came after the end, when ProcessPendingEvents is called then).
  int ExitStatus() const;
  int Signal() const { return FSignal; }

  // What the run reads: the checked command line.
  QString EncoderPath() const override { return FSetup.Encoder; }
  QString FileSpecification() const override { return FSetup.FileSpecification; }
  QString SourceFolder() const override { return FSetup.Source; }
  QString DestinationFolder() const override { return FSetup.Destination; }
  QString OptionText() const override { return FSetup.OptionText; }
  bool AskForTitleAndArtist() const override { return false; }
  TRunPolicies Policies() const override;

  // What the run asks: nothing waits for a user here.
  void ChooseEncoder() override {}
  void ReportError(const QString& Title, const QString& Message) override;
  bool AskForTags(const QString&, QString&, QString&) override { return false; }
  // Only with --force; else named on standard error, and the exit status is 2.
  bool ConfirmForeignMirror(const QString& Destination) override;

  // What the run tells.
  void SetMessage(const QString& Text) override;
  void SetRunning(bool) override {}
  void ProcessPendingEvents() override;
  void FileListed(const TRunFile& File) override { FileChanged(File); }
  void FileChanged(const TRunFile& File) override;
  void Notice(const TRunFile& File, const QString& Text) override;
  // Named on standard error; the run goes on, and ends with status 1.
  void EntryMatchedNothing(const QString& Entry) override;
  void Progress(int Done, int Listed) override;
  void WeightedProgress(double Share, double SecondsLeft) override;
  void RunFinished(const TRunSummary& Summary) override;

 private:
  void PrintLine(const TRunFile& File);
  void ErrorLine(const QString& Text);
  void DrawProgress(bool Force);
  void ClearProgress();

  const TCliSetup FSetup;
  TWrite FOut, FErr;
  bool FShowProgress;
  std::function<int()> FPollSignal, FColumns;
  TConversionRun* FRun = nullptr;

  std::vector<bool> FPrinted;  // by file index: it has ended
  int FNextLine = 0;           // the first file whose line is not out yet
  QString FCurrent;
  int FDone = 0, FListed = 0;
  double FShare = 0, FSecondsLeft = -1;
  bool FProgressShown = false;
  QElapsedTimer FSinceDraw;

  int FSignal = 0;
  bool FErrors = false;
  bool FRefused = false;  // a mirror into a foreign destination, without --force
  bool FFinished = false;
  TRunSummary FSummary;
};
