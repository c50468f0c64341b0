#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

#include "encoder/EncoderCommand.h"

// What to do with an MP3 that is already there.
enum class TExistingOutput { Overwrite = 0, Skip = 1, Renumber = 2 };

// What the MP3s get of ReplayGain: nothing, their own gain and peak, or
// their album's as well.
enum class TReplayGain { Off = 0, Track = 1, Album = 2 };

// What became of one listed file.
enum class TFileState {
  Waiting,
  Running,
  Converted,
  Skipped,     // same file as its input, not audio, an existing output kept ...
  Failed,      // not started, exit code other than 0, no destination, check failed
  Stopped,     // its encoder was ended by Stopp
  NotStarted,  // not begun because of Stopp
  UpToDate,    // a mirror's MP3 made from this very source with these settings: passed over
  Planned,     // a mirror's trial run: would be converted
  Removed,     // a mirror's MP3 whose source is gone, moved to the trash (a trial run: would be)
};

// One file of the run, as the window lists it.
struct TRunFile {
  int Index = 0;      // in list order, from 0
  QString Name;       // the list line's file name, as the message panel shows it
  QString InputName;  // known once the file is taken up
  QString OutputName;
  TFileState State = TFileState::Waiting;
  QString Reason;           // why it was not converted
  int Percent = 0;          // the encoder's progress
  double InputSeconds = 0;  // the input's length, 0 while unknown
  double Seconds = 0;       // how long its encoder ran

  QString InputOrName() const { return InputName.isEmpty() ? Name : InputName; }
};

// The settings a run reads once, as it starts.
struct TRunPolicies {
  TExistingOutput ExistingOutput = TExistingOutput::Overwrite;
  bool Verify = false;
  int Jobs = 1;
  // Wildcard entries taken in every sub-folder of the source folder too.
  bool Recursive = false;
  // The names found for a name or wildcard entry keep the entry's folder
  // part, so "Alben/*.wav" lists "Alben/a.wav" as a shell would; false: the
  // bare names, joined with the source folder itself.
  bool SearchNamesKeepFolder = false;
  // Tags for every file of a name or wildcard entry (every field, so that
  // nothing a list before left behind goes along); none: such files get
  // none (list lines carry their own).
  std::optional<TTags> EntryTags;
  // A pattern that takes tags from the file names of such entries, such as
  // "%n - %a - %t"; empty: none.
  QString TagsFromNamePattern;
  // The cover picture for every file: empty for none, "auto" for the
  // picture beside the input (CoverPictureIn), else a picture file.
  QString CoverPicture;
  // Whether the source's own tags and pictures go into the MP3 ("Tags der
  // Quelle übernehmen"), and the ID3v2 version of its tag (3 or 4).
  bool SourceTags = true;
  int Id3Version = 3;
  // The nice value the encoders run with; none: the program's own.
  std::optional<int> EncoderNice;
  // Every MP3 gets its input's modification time.
  bool KeepSourceTime = false;
  // A template for the outputs' paths below the output folder, such as
  // "%a/%l/%n - %t" (see ExpandNameTemplate); empty: every output takes its
  // input's name.
  QString NameTemplate;
  TReplayGain ReplayGain = TReplayGain::Off;
  // The destination mirrors the files the entries find below the source
  // folder, sub-folders too. Up-to-date MP3s are passed over, those of
  // sources gone go to the trash.
  bool Mirror = false;
  // With Mirror: only tell what a pass would convert, pass over and
  // remove; nothing is changed.
  bool DryRun = false;
};

// The end of a run: how many of the listed files ended how.
struct TRunSummary {
  int Listed = 0, Converted = 0, Skipped = 0, Failed = 0, Stopped = 0, NotStarted = 0;
  // A mirror's: passed over as up to date, moved to the trash (not among
  // the listed files), and in a trial run the files it would convert.
  int UpToDate = 0, Removed = 0, Planned = 0;
  bool DryRun = false;
  bool Complete() const { return Converted == Listed; }
};

// What the run reads: the fields it reads again for every file, so that a
// file is of the folders and options that stand when its turn comes, and
// the policies, once as it starts.
class IRunSettings {
 public:
  virtual ~IRunSettings() = default;

  virtual QString EncoderPath() const = 0;        // LameProg; read at start and per file
  virtual QString FileSpecification() const = 0;  // file field; read once at start
  virtual QString SourceFolder() const = 0;       // per wildcard entry and per file
  virtual QString DestinationFolder() const = 0;  // per file
  virtual QString OptionText() const = 0;         // per file
  virtual bool AskForTitleAndArtist() const = 0;  // per file
  virtual TRunPolicies Policies() const { return {}; }
};

// What the run tells as it goes; nothing here waits for the user.
class IRunReport {
 public:
  virtual ~IRunReport() = default;

  virtual void SetMessage(const QString& Text) = 0;  // the status bar's message panel
  // Running: Stop enabled, Ende and Lame disabled; idle: the reverse, and the
  // default cursor.
  virtual void SetRunning(bool Running) = 0;
  // Now and then while the run waits or reads a long list.
  virtual void ProcessPendingEvents() = 0;

  // The encoder of a file, for its console window or its row.
  virtual void EncoderStarted(const TRunFile& /*File*/, const QString& /*CommandLine*/) {}
  virtual void EncoderOutput(const TRunFile& /*File*/, const QByteArray& /*Chunk*/) {}
  virtual void EncoderFinished(const TRunFile& /*File*/, int /*ExitCode*/, bool /*Stopped*/) {}
  // Files as they are listed, and whenever their state or progress changes.
  virtual void FileListed(const TRunFile& /*File*/) {}
  virtual void FileChanged(const TRunFile& /*File*/) {}
  // A remark on a file that is converted all the same (a year left out ...).
  virtual void Notice(const TRunFile& /*File*/, const QString& /*Text*/) {}
  // A name or wildcard entry of the file field that lists no file.
  virtual void EntryMatchedNothing(const QString& /*Entry*/) {}
  // Files handled so far of the files listed so far, and the share of the
  // work done by the inputs' lengths (0 to 1) with the seconds left (-1
  // while unknown).
  virtual void Progress(int /*Done*/, int /*Listed*/) {}
  virtual void WeightedProgress(double /*Share*/, double /*SecondsLeft*/) {}
  virtual void RunFinished(const TRunSummary& /*Summary*/) {}
  // The report after RunFinished when not every file was converted or there
  // are notes: Summary is the message panel's text, Failures whether a file
  // failed or a source folder was missing (not only skips and a stop).
  virtual void ReportRunEnd(const QString& /*Title*/, const QString& /*Summary*/,
                            const QString& /*Message*/, bool /*Failures*/) {}
};

// What the run asks for and waits on; the encoders already running go on
// meanwhile.
class IRunQuestions {
 public:
  virtual ~IRunQuestions() = default;

  virtual void ChooseEncoder() = 0;
  virtual void ReportError(const QString& Title, const QString& Message) = 0;
  // True when the user confirmed; Title and Artist then hold the edited texts.
  virtual bool AskForTags(const QString& Caption, QString& Title, QString& Artist) = 0;
  // A mirror into Destination, which holds files but not one MP3 a mirror
  // made: true to go on all the same.
  virtual bool ConfirmForeignMirror(const QString& /*Destination*/) { return false; }
};
