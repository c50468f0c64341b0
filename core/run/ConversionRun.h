#pragma once

#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>
#include <optional>

#include "encoder/EncoderCommand.h"
#include "platform/FileSearch.h"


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
  int Index = 0;         // in list order, from 0
  QString Name;          // the list line's file name, as the message panel shows it
  QString InputName;     // known once the file is taken up
  QString OutputName;
  TFileState State = TFileState::Waiting;
  QString Reason;        // why it was not converted
  int Percent = 0;       // the encoder's progress
  double InputSeconds = 0;  // the input's length, 0 while unknown
  double Seconds = 0;    // how long its encoder ran

  QString InputOrName() const { return InputName.isEmpty() ? Name : InputName; }
};

// What the conversion run needs of its window: the inputs it reads when it
// needs them, the effects it has on the window, and its three requests.
class IConversionWindow {
 public:
  virtual ~IConversionWindow() = default;

  // What the run reads, when it needs it.
  virtual QString EncoderPath() const = 0;        // LameProg; read at start and per file
  virtual QString FileSpecification() const = 0;  // file field; read once at start
  virtual QString SourceFolder() const = 0;       // per wildcard entry and per file
  virtual QString DestinationFolder() const = 0;  // per file
  virtual QString OptionText() const = 0;         // per file
  virtual bool AskForTitleAndArtist() const = 0;  // per file
  // Left and top edge and outer height of the main window, screen pixels.
  virtual QPoint WindowTopLeft() const = 0;
  virtual int WindowOuterHeight() const = 0;
  // Read once at the start of a run.
  virtual TExistingOutput ExistingOutputPolicy() const { return TExistingOutput::Overwrite; }
  virtual bool VerifyOutputs() const { return false; }
  virtual int Jobs() const { return 1; }
  // Wildcard entries taken in every sub-folder of the source folder too.
  virtual bool Recursive() const { return false; }
  // The names found for a name or wildcard entry keep the entry's folder
  // part, so "Alben/*.wav" lists "Alben/a.wav" as a shell would; false: the
  // bare names, joined with the source folder itself.
  virtual bool SearchNamesKeepFolder() const { return false; }
  // Tags for every file of a name or wildcard entry; false: such files get
  // none (list lines carry their own).
  virtual bool EntryTags(TTags& /*Tags*/) const { return false; }
  // A pattern that takes tags from the file names of such entries, such as
  // "%n - %a - %t"; empty: none.
  virtual QString TagsFromNamePattern() const { return QString(); }
  // The cover picture for every file: empty for none, "auto" for the
  // picture beside the input (CoverPictureIn), else a picture file.
  virtual QString CoverPicture() const { return QString(); }
  // Read once at the start of a run: whether the source's own tags and
  // pictures go into the MP3 ("Tags der Quelle übernehmen"), and the ID3v2
  // version of its tag (3 or 4).
  virtual bool SourceTags() const { return true; }
  virtual int Id3Version() const { return 3; }
  // The nice value the encoders run with; none: the program's own.
  virtual std::optional<int> EncoderNice() const { return std::nullopt; }
  // Every MP3 gets its input's modification time.
  virtual bool KeepSourceTime() const { return false; }
  // A template for the outputs' paths below the output folder, such as
  // "%a/%l/%n - %t" (see ExpandNameTemplate); empty: every output takes its
  // input's name. Read once at the start of a run.
  virtual QString NameTemplate() const { return QString(); }
  // Read once at the start of a run.
  virtual TReplayGain ReplayGain() const { return TReplayGain::Off; }
  // Read once at the start of a run: the destination mirrors the files the
  // entries find below the source folder, sub-folders too. Up-to-date MP3s
  // are passed over, those of sources gone go to the trash.
  virtual bool Mirror() const { return false; }
  // With Mirror: only tell what a pass would convert, pass over and
  // remove; nothing is changed.
  virtual bool DryRun() const { return false; }

  // What the run changes in the window.
  virtual void SetMessage(const QString& Text) = 0;  // the status bar's message panel
  // Running: Stop enabled, Ende and Lame disabled; idle: the reverse, and the
  // default cursor.
  virtual void SetRunning(bool Running) = 0;
  virtual void ProcessPendingEvents() = 0;

  // What the run asks the window to do, and waits for.
  virtual void ChooseEncoder() = 0;
  virtual void ReportError(const QString& Title, const QString& Message) = 0;
  // True when the user confirmed; Title and Artist then hold the edited texts.
  virtual bool AskForTags(const QString& Caption, QString& Title, QString& Artist) = 0;
  // A mirror into Destination, which holds files but not one MP3 a mirror
  // made: true to go on all the same.
  virtual bool ConfirmForeignMirror(const QString& /*Destination*/) { return false; }

  // The encoder of a file, for its console window or its row. ConsolePos is
  // where the console belongs: the main window's left edge, 5 pixels below it.
  virtual void EncoderStarted(const TRunFile& /*File*/, const QString& /*CommandLine*/,
                              QPoint /*ConsolePos*/) {}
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
  // The end of a run: how many of the listed files ended how.
  struct TSummary {
    int Listed = 0, Converted = 0, Skipped = 0, Failed = 0, Stopped = 0, NotStarted = 0;
    // A mirror's: passed over as up to date, moved to the trash (not among
    // the listed files), and in a trial run the files it would convert.
    int UpToDate = 0, Removed = 0, Planned = 0;
    bool DryRun = false;
    bool Complete() const { return Converted == Listed; }
  };
  virtual void RunFinished(const TSummary& /*Summary*/) {}
  // The report after RunFinished when not every file was converted or there
  // are notes: Summary is the message panel's text, Failures whether a file
  // failed or a source folder was missing (not only skips and a stop).
  virtual void ReportRunEnd(const QString& Title, const QString& /*Summary*/, const QString& Message,
                            bool /*Failures*/) {
    ReportError(Title, Message);
  }
};

// The run behind the Convert button: expands the file field, starts the
// encoder for every file (up to Jobs() at once), waits for them in slices
// while the window stays responsive, and tells how every listed file ended.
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

  // The files of the current or the last run. The run keeps them compactly
  // and composes each view when it is asked for.
  int FileCount() const;
  TRunFile File(int Index) const;

 private:
  class TRun;
  IConversionWindow& FWindow;
  std::unique_ptr<TRun> FRun;
  bool FRunning = false;
  bool FStop = false;
};

// Pieces of the run that need no window.

// True for an entry whose extension is "lbt" in any letter case.
bool IsBatchEntry(const QString& Entry);

// Folders read once for the plain names (no wildcard) of entries: thousands
// of names of one folder must not read the folder once for each name. A
// name is checked on the disk when it is asked for, so a listed file gone
// since is not found; one made since is found in the entry's own spelling.
class TFolderListings {
 public:
  // FindMatchingFiles(Pattern) for a Pattern whose last component is a plain name.
  QStringList Matching(const QString& Pattern);
  // The same as FindMatchingEntries(Pattern): FIFOs, devices and the like too.
  std::vector<TFoundEntry> Entries(const QString& Pattern);

 private:
  // By folder: its files by their names with letter case folded.
  QHash<QString, QHash<QString, QStringList>> FFolders;
};

// The bare names a wildcard or name entry lists in the source folder; with
// Recursive, in its sub-folders too, as paths relative to the source folder.
// With KeepFolder every name keeps the entry's folder part in front. With
// Listings, plain names are looked up in the folders it has read.
QStringList ExpandSearchEntry(const QString& SourceFolder, const QString& Entry,
                              bool Recursive = false, bool KeepFolder = false,
                              TFolderListings* Listings = nullptr);
// The same names with the entries that are no regular file (FIFOs,
// devices, sockets, links that lead nowhere) and those whose path is too
// long for the system, each with its kind, in the same order.
std::vector<TFoundEntry> ExpandSearchEntryWithKinds(const QString& SourceFolder, const QString& Entry,
                                                    bool Recursive = false, bool KeepFolder = false,
                                                    TFolderListings* Listings = nullptr);

QString BatchFileMissingText(const QString& Entry);

// Where a batch entry is read from: the entry as typed; a bare name that is
// not in the current folder is looked up in the source folder too. Empty
// when no such file exists.
QString LocateBatchFile(const QString& Entry, const QString& SourceFolder);

// The cover picture in Folder: cover.jpg, folder.jpg or cover.png, letter
// case ignored; empty when there is none.
QString CoverPictureIn(const QString& Folder);
// Why a picture cannot go into the MP3 files: it cannot be read, it is no
// JPEG, PNG or GIF, or it is larger than 1 MiB. Empty when it can.
QString CoverPictureProblem(const QString& Path);
// True when the option text asks for raw input ("-r").
bool AsksForRawInput(const QString& OptionText);
// True when both names denote the same file: the same inode when both exist,
// else the same cleaned absolute spelling.
bool NamesSameFile(const QString& InputName, const QString& OutputName);
// "Name (2).mp3" for "Name.mp3" and 2.
QString NumberedName(const QString& Name, int Number);

// The message panel's text at the end of a run: " N Datei(en) konvertiert"
// when every listed file was converted, else how many of how many and what
// became of the rest; a mirror's trial run tells what a pass would do.
QString SummaryText(const IConversionWindow::TSummary& Summary, bool SourceMissing = false);
