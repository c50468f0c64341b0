#include "run/ConversionRun.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audio/AudioFiles.h"
#include "audio/AudioTags.h"
#include "audio/Loudness.h"
#include "base/Result.h"
#include "encoder/EncoderConsole.h"
#include "platform/CommandLine.h"
#include "platform/FileName.h"
#include "platform/FileSearch.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Trash.h"
#include "run/Mirror.h"
#include "run/NameTemplate.h"
#include "run/OutputNaming.h"
#include "run/RunScheduler.h"
#include "run/RunTexts.h"
#include "settings/Settings.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"

namespace {

const QString RunTitle = QStringLiteral("Erzeuge MP3 mit Lame");
const QString CrLf = QStringLiteral("\r\n");
constexpr int WaitSliceMs = 100;
// Lame pads its ID3v2 tag by at most this much.
constexpr qint64 EncoderMaxId3Padding = 128000;
// How long a stopped encoder may take to end before it is killed.
constexpr int StopGraceMs = 1000;
// The end-of-run report names at most this many files one by one (the
// window shows them in a scrolling text).
constexpr int MaxReportLines = 1000;
// Enough of an encoder's output to find its last line.
constexpr int TailBytes = 4096;
// A list file or a search yields to the window after this many lines.
constexpr int LinesPerYield = 2000;
constexpr int FolderSyncMs = 1000;
constexpr int QuickEndMs = 5;

QString ErrorCode(int error) {
  return QString::number(quint32(error), 16).toUpper().rightJustified(8, u'0');
}

// A folder as a message names it: without its trailing delimiter.
QString Shown(const QString& folder) {
  return folder.size() > 1 && folder.endsWith(PathDelimiter()) ? folder.chopped(1) : folder;
}

using TInodeKey = QPair<quint64, quint64>;

// Texts kept as their UTF-16 code units in large blocks: a million list
// lines must not cost a million allocations. A text once added stays.
class TTextStore {
 public:
  using THandle = quint64;  // 0: the empty text

  THandle Add(QStringView Text) {
    if (Text.isEmpty()) return 0;
    const qsizetype need = Text.size() + 2;  // the length goes first
    if (FBlocks.empty() || FUsed + need > FLastSize) {
      FLastSize = std::max(BlockUnits, need);
      FBlocks.push_back(std::make_unique<char16_t[]>(size_t(FLastSize)));
      FUsed = 0;
    }
    char16_t* at = FBlocks.back().get() + FUsed;
    const auto size = quint32(Text.size());
    at[0] = char16_t(size & 0xFFFF);
    at[1] = char16_t(size >> 16);
    std::copy(Text.utf16(), Text.utf16() + Text.size(), at + 2);
    const THandle handle = (THandle(FBlocks.size()) << 32) | THandle(FUsed);
    FUsed += need;
    return handle;
  }
  QString At(THandle Handle) const {
    if (Handle == 0) return QString();
    const char16_t* at = FBlocks[size_t(Handle >> 32) - 1].get() + (Handle & 0xFFFFFFFF);
    const qsizetype size = qsizetype(at[0]) | (qsizetype(at[1]) << 16);
    return QString(reinterpret_cast<const QChar*>(at + 2), size);
  }

 private:
  static constexpr qsizetype BlockUnits = 256 * 1024;
  std::vector<std::unique_ptr<char16_t[]>> FBlocks;
  qsizetype FUsed = 0, FLastSize = 0;
};

// Texts that many files share (folders, reasons), each kept once.
class TTextTable {
 public:
  quint32 Id(const QString& Text) {
    if (Text.isEmpty()) return 0;
    const auto found = FIds.constFind(Text);
    if (found != FIds.cend()) return *found;
    const auto id = quint32(FTexts.size());
    FTexts.push_back(Text);
    FIds.insert(Text, id);
    return id;
  }
  const QString& At(quint32 Id) const { return FTexts[Id]; }

 private:
  QHash<QString, quint32> FIds;
  std::vector<QString> FTexts{QString()};
};

// An entry of the file field as it was listed: its files are [First, First + Count).
struct TListedEntry {
  bool Batch = false;
  int First = 0;
  int Count = 0;
  QString Error;  // reported when its turn comes, as if it were read then
};

// A listed file as the run keeps it: names cut into a shared folder and the
// rest, reasons shared, so that a long list costs little per line.
struct TStoredFile {
  TTextStore::THandle Line = 0;  // the list line, or the name a search found
  TTextStore::THandle InputRest = 0, OutputRest = 0;
  double InputSeconds = 0;
  double Seconds = 0;
  quint32 Entry = 0;
  quint32 InputFolder = 0, OutputFolder = 0, Reason = 0;
  TFileState State = TFileState::Waiting;
  quint8 Percent = 0;
  bool Found = false;  // its input was there when it was listed
  // Probed before the start to order the files: InputSeconds holds its
  // length, ProbeReason why it is no audio (0: it is).
  bool Probed = false;
  quint32 ProbeReason = 0;
  quint32 Tags = 0;  // the tags of the lines before, in list order, when not started in it
};

// A file's loudness, measured by a worker of the run while its encoder
// runs. The worker sets Result once; the run reads Meter only after it.
struct TMeasurement {
  std::atomic<bool> Cancel{false};
  std::promise<TResult<TLoudness>> Promise;
  std::shared_future<TResult<TLoudness>> Result = Promise.get_future().share();
  TLoudnessMeter Meter;
};

// The file a descriptor holds, and the file a name is itself (no link
// followed): the MP3 the run wrote is known by these.
bool HeldIdentity(int Fd, TInodeKey& Key) {
  struct stat held;
  if (::fstat(Fd, &held) != 0) return false;
  Key = {quint64(held.st_dev), quint64(held.st_ino)};
  return true;
}
bool NamesFile(const QString& Path, const TInodeKey& Key) {
  struct stat named;
  return ::lstat(EncodeFileName(Path).constData(), &named) == 0 && S_ISREG(named.st_mode) &&
         quint64(named.st_dev) == Key.first && quint64(named.st_ino) == Key.second;
}

// Copies what is left to read of From into To.
int CopyFileData(int From, int To) {
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t got = ::read(From, buffer.data(), buffer.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(To, buffer.data() + done, size_t(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += put;
    }
  }
}

}  // namespace

// --- pieces without a window ------------------------------------------------

QString CoverPictureIn(const QString& Folder) {
  const QStringList names =
      FindMatchingFiles(ComposeFileName(Folder, QStringLiteral("*.*"), QString()));
  for (const char* wanted : {"cover.jpg", "folder.jpg", "cover.png"})
    for (const QString& name : names)
      if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
        return ComposeFileName(Folder, name, QString());
  return QString();
}

TResult<void> CheckCoverPicture(const QString& Path) {
  constexpr qint64 MaxCoverBytes = 1024 * 1024;
  // Opened by its bytes (the folder's name need not be UTF-8), and never a
  // FIFO or device: the size and the first bytes come from the descriptor.
  const TFileDescriptor fd(OpenRegularFile(Path));
  QFile file;
  if (fd.Get() < 0 || !file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    return TError{QStringLiteral("das Titelbild %1 kann nicht gelesen werden").arg(Path)};
  if (file.size() > MaxCoverBytes)
    return TError{QStringLiteral("das Titelbild %1 ist größer als 1 MiB").arg(Path)};
  const QByteArray head = file.read(8);
  const bool picture = head.startsWith("\xFF\xD8\xFF") || head.startsWith("\x89PNG\r\n\x1A\n") ||
                       head.startsWith("GIF87a") || head.startsWith("GIF89a");
  if (!picture)
    return TError{QStringLiteral("das Titelbild %1 ist kein JPEG-, PNG- oder GIF-Bild").arg(Path)};
  return {};
}

bool AsksForRawInput(const QString& OptionText) {
  return SplitCommandLine(QStringLiteral("\"\" ") + OptionText)
      .mid(1)
      .contains(QStringLiteral("-r"));
}

// --- the run ------------------------------------------------------------------

class TConversionRun::TRun : private IInputListener {
 public:
  TRun(TConversionRun& Owner, IRunSettings& Settings, IRunReport& Report, IRunQuestions& Questions,
       const QString& FileSpec, const TRunPolicies& Policies)
      : FOwner(Owner),
        FSettings(Settings),
        FReport(Report),
        FQuestions(Questions),
        FSpec(FileSpec),
        FPolicies(Policies) {
    FJobs = std::clamp(Policies.Jobs, 1, JobsLimit);
    FPolicy = Policies.ExistingOutput;
    FVerify = Policies.Verify;
    FSourceTags = Policies.SourceTags;
    FId3Version = Policies.Id3Version == 4 ? 4 : 3;
    FRecursive = Policies.Recursive;
    FKeepFolder = Policies.SearchNamesKeepFolder;
    FNice = Policies.EncoderNice;
    FKeepTime = Policies.KeepSourceTime;
    FNameTemplate = Policies.NameTemplate;
    FReplayGain = Policies.ReplayGain;
    FMeasurers.setMaxThreadCount(FJobs);
    FHelpers.setMaxThreadCount(FJobs);
    FMirror = Policies.Mirror;
    FDryRun = FMirror && Policies.DryRun;
    if (FMirror) {
      // The whole tree below the source; an MP3 a mirror did not make is
      // never replaced nor renumbered around, one it made is replaced.
      FRecursive = true;
      FPolicy = TExistingOutput::Skip;
    }
    FNames = TOutputNames(FNameTemplate, FPolicy);
    FScheduler = TRunScheduler<TActive>(FJobs);
    // Looked up once: finding out whether a locale is UTF-8 reads its files.
    FEnvironment = WithUtf8Ctype(CurrentEnvironment());
    FClock.start();
  }

  void Run();

  int FileCount() const { return int(FFiles.size()); }
  // A file as the windows see it.
  TRunFile View(int Index) const;

 private:
  struct TActive {
    int File = 0;
    TProcess Process;
    TTemporaryOutput Temporary;
    TLameProgressReader Progress;
    QByteArray Tail;
    QElapsedTimer Clock;
    bool PassTags = false;
    TTags Tags;
    // The tag the MP3 gets beyond the encoder's own, and what it held once
    // written, for the check.
    bool WriteTags = false;
    TAudioTags Wanted, Written;
    std::optional<TResult<void>> Tagged;  // set by TagEnded
    bool Replace = true;
    // The output's name before it got a number, and its number (1: none),
    // for a name taken while the encoder ran.
    QString BaseOutput;
    int Number = 1;
    // Its loudness, measured while the encoder runs; its album, or -1.
    std::shared_ptr<TMeasurement> Loudness;
    int Album = -1;
  };

  // Files of one list, or of one folder, that share an album tag. It is
  // closed once no further file can join it. Its loudness is that of every
  // file whose input was read to its end while its encoder ran. Its pair is
  // known once it is closed and all its files are measured, which is mostly
  // before the last encoders end: those get the pair with their own tags,
  // and only the MP3s already written are rewritten.
  struct TAlbumFile {
    int File = 0;
    QString Output, Input;
    TInodeKey Written;  // the MP3 as the run wrote it
  };
  struct TAlbum {
    quint32 Entry = 0;
    QString Folder;                                       // empty for a list's album
    std::vector<std::shared_ptr<TMeasurement>> Measured;  // of every file started
    std::vector<TAlbumFile> Files;                        // written without the pair
    std::optional<TAudioTags> Pair;
    int Running = 0;
    bool Closed = false;
    bool Broken = false;  // a file stopped, or a converted one not measured
    bool Tried = false;   // the pair was looked for while files still ran
  };

  bool Stopped() const override { return FOwner.FStop; }
  void ProcessWindowEvents() {
    FReport.ProcessPendingEvents();
    FSinceEvents.start();
  }
  // Lets the window handle its events now and then while a long list is read.
  void YieldNow() {
    if (++FSinceYield % LinesPerYield == 0) ProcessWindowEvents();
  }
  // A file being taken up, running or ending, in full; Keep() stores it
  // compactly again once it has settled.
  TRunFile& FileAt(int Index);
  void Keep(int Index);
  TStoredFile& StoredAt(int Index) { return FFiles[size_t(Index)]; }
  const TStoredFile& StoredAt(int Index) const { return FFiles[size_t(Index)]; }
  void StoreName(quint32& Folder, TTextStore::THandle& Rest, const QString& Name);
  QString StoredName(quint32 Folder, TTextStore::THandle Rest) const;
  // The file name of a listed file, as the message panel shows it.
  QString ListedName(int Index) const;
  // A file that ends as it is listed, its input named as Input.
  void SettleListed(int Index, const QString& Input, TFileState State, const QString& Reason);
  // Runs a request that waits for the user (a dialog); the encoders already
  // running go on meanwhile, their output read as it comes.
  template <class TRequest>
  auto WhileModal(TRequest&& Request) -> decltype(Request()) {
    // An MP3 that is done does not wait for the user to be saved.
    FinishEnded();
    QTimer poll;
    if (!FScheduler.Idle()) {
      poll.setInterval(WaitSliceMs);
      QObject::connect(&poll, &QTimer::timeout, [this] { WaitSlice(0, false); });
      poll.start();
    }
    return Request();
  }
  void ReportError(const QString& Message) {
    WhileModal([&] { FQuestions.ReportError(RunTitle, Message); });
  }

  // The file field's entries as they are listed.
  QString SourceFolder() const override { return FSettings.SourceFolder(); }
  void Yield(bool Now) override { Now ? ProcessWindowEvents() : YieldNow(); }
  void EntryBegun(bool Batch) override;
  void Listed(const TListedInput& Input) override;
  void InputNoted(const TFileIdentity& Input) override { FNames.NoteInput(Input); }
  void EntryError(const QString& Error) override { FEntries.back().Error = Error; }
  void SourceMissing(const QString& Folder) override {
    if (!FMissingSources.contains(Folder)) FMissingSources.append(Folder);
  }
  void NothingMatched(const QString& Entry) override { FReport.EntryMatchedNothing(Entry); }
  void EntryListed() override { FReport.Progress(FDone, FileCount()); }
  // Finds the inputs that would give one MP3 and picks the one to convert.
  void OneMp3PerPiece();
  // With several encoders at once and no questions: the longest inputs
  // first, so that no long file runs alone at the end.
  void PlanStartOrder();
  // The file taken up next.
  int NextFile() const { return FOrder.empty() ? FNext : FOrder[size_t(FNext)]; }
  // A notice named once for Key, for the first file in list order that
  // reaches its encoder with it, and in list order however the files start.
  void NoticeOnce(const QString& Key, int Index, const QString& Text);
  void NameDueNotices(bool All);
  void Notify(int Index, const QString& Text);

  // The next line to take up, taking the next entry when one is used up;
  // false when there is none.
  bool HaveNextLine();
  // Lists a file of the last entry; Line is its list line or found name.
  int AddFile(const QString& Line);
  // The output the listed file Index in Source gets before the policy is
  // applied: always an MP3 name, below the output folder unless the name is
  // complete (with a template: always below it); empty when the line names
  // no file.
  QString OutputNameFor(int Index, const QString& Source) const;
  // The file name of a line and the tags it has, from the line itself or
  // from the window; false when it is to have none.
  bool TagsOfLine(int Index, QString& FileName, TTags& Tags) const;
  // Everything the run knows of a line's file that a name template can use.
  TNameFields NameFieldsFor(int Index, const QString& Source) const;

  // Takes up the next line, its input in Source and its output OutputName:
  // checks it and starts its encoder, or settles it.
  void TakeUpNextLine(const QString& Source, const QString& OutputName);
  void Settle(int Index, TFileState State, const QString& Reason);
  // Counts a settled file for the progress.
  void CountSettled(const TRunFile& File);
  // With the policy Skip: whether an existing output stays as it is (with
  // the check on, only one that passes it).
  bool KeepsExisting(const QString& OutputName, bool ProbeOk, double Seconds) const;
  bool PrepareFolder(int Index, const QString& Folder);
  bool AskTags(const QString& Caption, TTags& Tags);
  // Active tells the file, its tags and how its output is named.
  void StartEncoder(std::unique_ptr<TActive> Active, const QString& Encoder, const QString& Options,
                    const QString& Cover);
  // The picture the file gets, or empty (a picture that cannot go in is named once).
  QString CoverFor(int Index);
  // The picture for the encoder (empty for none), and the front cover in
  // Wanted, the tag the file gets: a picture the user named wins over the
  // source's own, which wins over the folder's ("auto"). The encoder's
  // picture has the type "Other", which many players do not show; the tag
  // gets it again as the front cover.
  QString ChooseCover(int Index, TAudioTags& Wanted);

  void WaitSlice(int TimeoutMs, bool ProcessEvents);
  void Finalize(TActive& Active);
  // Writes the file's tag into its temporary; empty, or why it failed.
  TResult<void> WriteTags(TActive& Active);
  // The tag of an encoder that ended well, written before the sync starts.
  void TagEnded(TActive& Active);
  void AddNotice(int Index, const QString& Notice);
  // The input's modification time onto the finished temporary; a remark
  // when it cannot be taken (the MP3 is kept all the same).
  void TakeSourceTime(TActive& Active);
  // Starts measuring the file's input beside its encoder.
  void StartMeasuring(TActive& Active);
  // The measured track gain and peak into the tag the file gets.
  void AddTrackGain(TActive& Active);
  // The album's pair, where it is known, into the file's own tags.
  void AddAlbumPair(TActive& Active);
  // The album the file belongs to, or -1: one per list and album tag, or
  // per folder and album tag for found names (none without an album tag).
  int AlbumFor(int Index, const QString& AlbumTag);
  // A file of Entry in Folder was taken up: no further file joins the
  // entry's albums of other folders.
  void CloseAlbums(quint32 Entry, const QString& Folder);
  // Writes the pair of every album whose files are all measured, and lets
  // an album go once its last file has ended.
  void FinishAlbums();
  // Whether every file of the album has been taken up (or never will be).
  bool AlbumClosed(TAlbum& Album);
  // The album's pair from its meters, once all of them are done (Wait: waits
  // for those still reading); false when it cannot be known.
  bool FindAlbumPair(TAlbum& Album, bool Wait);
  // The pair into the MP3s written without it.
  void WriteAlbumGain(TAlbum& Album);
  // The album pair added to a copy of an MP3 the run wrote, whose write-back
  // has begun. Both const: AtOnce runs them on several threads, one file each.
  TResult<void> CopyWithAlbumGain(const TAlbumFile& File, const TAudioTags& Pair,
                                  TTemporaryOutput& Copy) const;
  // The copy takes the MP3's name if that still holds the run's file.
  TResult<void> CommitAlbumGain(const TAlbumFile& File, TTemporaryOutput& Copy) const;
  // Work(0) to Work(Count - 1) on up to Jobs threads, the window's events
  // going on until all are done.
  void AtOnce(size_t Count, const std::function<void(size_t)>& Work);
  // Finalizes the encoders that have ended.
  void FinishEnded();
  void StopAll();
  void ReportProgress();
  void SyncFolders(bool Now);
  void Finish();
  // A mirror's start: reads the stamps of the destination's MP3s; false
  // when the run must not go on.
  bool StartMirror();
  // The stamp the output of the file in Input would get now.
  QString StampFor(const QString& Input, bool Batch, const TTags& LineTags,
                   const QString& Options) const;
  // A mirror's end: the MP3s whose sources are gone go to the trash.
  void RemoveOrphans();

  TConversionRun& FOwner;
  IRunSettings& FSettings;
  IRunReport& FReport;
  IRunQuestions& FQuestions;
  QString FSpec;
  const TRunPolicies FPolicies;
  int FJobs = 1;
  TExistingOutput FPolicy = TExistingOutput::Overwrite;
  bool FVerify = false;
  bool FSourceTags = true;
  int FId3Version = 3;
  bool FRecursive = false;
  bool FKeepFolder = false;
  std::optional<int> FNice;
  bool FKeepTime = false;
  TReplayGain FReplayGain = TReplayGain::Off;
  bool FMirror = false, FDryRun = false;
  // A mirror's: the stamped MP3s of the destination as the run began, the
  // outputs its inputs get, and the rows of the MP3s it removes.
  QHash<QString, QString> FStamps;
  QSet<QString> FMirrorOutputs;
  int FRemovalRows = 0;
  TEnvironment FEnvironment;  // the encoders'
  QElapsedTimer FClock;

  std::deque<TStoredFile> FFiles;  // a deque: growing never copies a long list
  std::unordered_map<int, TRunFile> FLive;
  TTextStore FTexts;
  TTextTable FFolderNames, FReasons;
  std::vector<TListedEntry> FEntries;
  int FNext = 0;                 // how many files have been taken up
  std::vector<int> FEntryTaken;  // by entry: how many of its files
  std::vector<int> FOrder;       // the start order; empty: list order
  QString FPlanSource;           // the source folder the order was probed in
  std::vector<TTags> FTagSets;   // the tags a list carries over, as FOrder needs them
  std::vector<bool> FTakenUp;    // with FOrder: by file
  int FListDone = 0;             // with FOrder: the files before it are all taken up
  struct TDueNotice {
    int Index;
    int Sequence;  // notices of one file in the order they came
    QString Text;
  };
  int FNoticeSequence = 0;
  QHash<QString, TDueNotice> FDueNotices;  // by key: not named yet
  QSet<QString> FNamedNotices;
  size_t FEntriesDue = 0;  // entries whose error has been told, or that had none
  TTags FTags;
  int FDone = 0;
  // The inputs' lengths, for the progress by length.
  double FKnownSeconds = 0, FSettledSeconds = 0;
  int FKnownCount = 0, FSettledUnknown = 0;
  TRunScheduler<TActive> FScheduler;
  QString FNameTemplate;
  TOutputNames FNames;  // the outputs' names, the inputs they must not be
  // Inputs that would give the MP3 of another input, by file: why they are skipped.
  QHash<int, QString> FSameMp3;
  // Inputs whose output is their own earlier MP3, listed as an input too: by
  // file, that MP3, which the policy treats as any existing output.
  QHash<int, TInodeKey> FEarlierOutputs;
  QSet<QString> FTidied;  // folders whose leftover temporaries are gone
  QHash<QString, QString> FFolderFailures;
  QStringList FMissingSources;
  QStringList FNotices;
  QHash<QString, TResult<void>> FCoverProblems;  // by picture: whether it can go in
  QHash<QString, QString> FCoverPictures;        // "auto": by the inputs' folder
  // Folders that got new names since they were last written to the disk:
  // once a second and at the end, not for every file.
  QSet<QString> FUnsyncedFolders;
  QElapsedTimer FSinceFolderSync;
  int FSinceYield = 0;
  QElapsedTimer FSinceEvents;
  std::map<int, TAlbum> FAlbums;
  QHash<QString, int> FAlbumIds;  // by entry, folder and album tag
  int FNextAlbum = 0;
  // Last: its workers end before anything they were handed goes.
  QThreadPool FMeasurers;
  QThreadPool FHelpers;  // the work AtOnce shares out
};

void TConversionRun::TRun::Run() {
  if (FMirror && !StartMirror()) return;
  TInputList(*this, FRecursive, FKeepFolder).List(FSpec);
  OneMp3PerPiece();
  if (FJobs > 1 && !FSettings.AskForTitleAndArtist() && !Stopped()) PlanStartOrder();
  while (true) {
    while (!Stopped() && FScheduler.HasRoom() && HaveNextLine()) {
      // Read once per file, so that its input and its output are of one folder.
      const QString source = FSettings.SourceFolder();
      const QString output = OutputNameFor(NextFile(), source);
      // An output another encoder of this run is still writing waits for it
      // (a new number is found at once); an input skipped for it need not.
      if (FPolicy != TExistingOutput::Renumber && !output.isEmpty() &&
          !FSameMp3.contains(NextFile()) && FNames.Claimed(output))
        break;
      TakeUpNextLine(source, output);
      if (!FOrder.empty()) NameDueNotices(false);
      // One file at a time: the MP3 that ended is synced and saved while
      // the next one's encoder runs, not before it starts.
      if (FJobs == 1) FinishEnded();
    }
    FinishEnded();
    FinishAlbums();
    if (FScheduler.Idle()) {
      if (Stopped() || !HaveNextLine()) break;
      continue;
    }
    WaitSlice(WaitSliceMs, true);
    if (Stopped()) StopAll();
  }
  // One taken up when Stopp came (in the title dialog) is kept as it is.
  while (!FLive.empty()) Keep(FLive.begin()->first);
  // Listed, but not begun because of Stopp: named as the files begun are,
  // with the output each would have had (composed, nothing looked up).
  const QString source = FSettings.SourceFolder();
  const quint32 notBegun = FReasons.Id(NotBegunReason());
  for (int i = 0; i < FileCount(); ++i)
    if (StoredAt(i).State == TFileState::Waiting) {
      TStoredFile& stored = StoredAt(i);
      stored.State = TFileState::NotStarted;
      stored.Reason = notBegun;
      const QString name = ListedName(i);
      if (StoredName(stored.InputFolder, stored.InputRest).isEmpty())
        StoreName(stored.InputFolder, stored.InputRest, InputNameFor(name, source));
      if (StoredName(stored.OutputFolder, stored.OutputRest).isEmpty())
        StoreName(stored.OutputFolder, stored.OutputRest, OutputNameFor(i, source));
      FReport.FileChanged(View(i));
    }
  NameDueNotices(true);
  if (FMirror && !Stopped()) RemoveOrphans();
  Finish();
}

// --- the inputs of the run -----------------------------------------------------

// Every output is known before the first encoder starts. Of the inputs
// that would give one MP3 (X.wav and X.flac, or X.wav and the X.mp3 of an
// earlier run beside it) one is converted: a lossless one over a lossy one,
// among equals the first listed; the others are skipped. The source and the
// destination folder are read once for this, not per file as when the
// files are taken up. Only the inputs that share an output are looked at.
void TConversionRun::TRun::OneMp3PerPiece() {
  if (Stopped()) return;
  const QString source = FSettings.SourceFolder();
  const QString destination = FSettings.DestinationFolder();
  // An output is known by its folder as the disk knows it (a link to the
  // folder is the folder) and its name.
  QHash<QString, QString> folderKeys;
  const auto outputKey = [&](const QString& Output) {
    const QString folder = FolderPart(Output);
    auto found = folderKeys.constFind(folder);
    if (found == folderKeys.cend()) {
      const TFileIdentity identity = IdentityOf(folder.isEmpty() ? QStringLiteral(".") : folder);
      found = folderKeys.insert(
          folder, identity.IsFolder
                      ? QStringLiteral("%1:%2/").arg(identity.Device).arg(identity.Inode)
                      : CleanAbsolutePath(folder) + PathDelimiter());
    }
    return *found + NamePart(Output);
  };
  // The pieces of music are told by their inputs' names, template or not:
  // a template's clashes are two pieces under one name, numbered or kept
  // as the policy says.
  const auto outputOf = [&](int Index) {
    return OutputNameIn(destination, ListedName(Index), source);
  };
  // By the hash of its output: a long list costs 16 bytes a file here.
  std::vector<std::pair<size_t, int>> hashes;
  hashes.reserve(size_t(FileCount()));
  for (int i = 0; i < FileCount(); ++i) {
    if (StoredAt(i).State != TFileState::Waiting) continue;
    const QString output = outputOf(i);
    if (!output.isEmpty()) hashes.emplace_back(qHash(outputKey(output)), i);
    YieldNow();
    if (Stopped()) return;
  }
  std::sort(hashes.begin(), hashes.end());

  const bool raw = AsksForRawInput(FSettings.OptionText());
  for (size_t first = 0; first < hashes.size();) {
    size_t end = first + 1;
    while (end < hashes.size() && hashes[end].first == hashes[first].first) ++end;
    if (end - first == 1) {
      first = end;
      continue;
    }
    // The files of one output, in list order.
    QHash<QString, std::vector<int>> groups;
    QStringList keys;
    for (size_t k = first; k < end; ++k) {
      const int index = hashes[k].second;
      const QString key = outputKey(outputOf(index));
      if (!groups.contains(key)) keys.append(key);
      groups[key].push_back(index);
    }
    first = end;
    for (const QString& key : std::as_const(keys)) {
      const std::vector<int>& files = groups[key];
      if (files.size() < 2) continue;
      struct TMember {
        int Index;
        QString Input;
        TFileIdentity Identity;
        bool AtOutput = false;   // an MP3 at the output's place: an earlier output
        bool Candidate = false;  // an audio file that is there and is not the output itself
        bool Lossy = false;
      };
      const QString output = outputOf(files.front());
      const TFileIdentity outputIdentity = IdentityOf(output);
      // Anything else there (a WAV named .mp3) stays an input of the run.
      const bool outputIsMp3 = outputIdentity.IsFile && CheckOutputPlace(output).Ok();
      std::vector<TMember> members;
      for (int index : files) {
        TMember member;
        member.Index = index;
        member.Input = InputNameFor(ListedName(index), source);
        member.Identity = IdentityOf(member.Input);
        const bool self = member.Identity.SameFileAs(outputIdentity);
        member.AtOutput = self && outputIsMp3;
        if (member.Identity.IsFile && !self) {
          // Not audio: skipped for that when its turn comes.
          const TAudioProbe probe = raw ? TAudioProbe() : ProbeAudio(member.Input);
          member.Candidate = raw || probe.Verdict.Ok();
          member.Lossy = probe.Lossy;
        }
        members.push_back(member);
        ProcessWindowEvents();
        if (Stopped()) return;
      }
      const TMember* winner = nullptr;
      for (const TMember& member : members)
        if (member.Candidate && (!winner || (winner->Lossy && !member.Lossy))) winner = &member;
      if (!winner) continue;
      bool earlier = false;
      for (const TMember& member : members) {
        // The same input listed twice is no other piece of music.
        if (member.Identity.SameFileAs(winner->Identity) || !(member.Candidate || member.AtOutput))
          continue;
        const QString shown = FolderPart(member.Input) == FolderPart(winner->Input)
                                  ? NamePart(winner->Input)
                                  : winner->Input;
        FSameMp3.insert(member.Index, QStringLiteral("dieselbe MP3-Datei wie „%1“").arg(shown));
        earlier = earlier || member.AtOutput;
      }
      if (earlier)
        for (const TMember& member : members)
          if (member.Identity.SameFileAs(winner->Identity))
            FEarlierOutputs.insert(member.Index,
                                   TInodeKey(outputIdentity.Device, outputIdentity.Inode));
    }
  }
}

// --- the files of the run ----------------------------------------------------

TRunFile& TConversionRun::TRun::FileAt(int Index) {
  auto live = FLive.find(Index);
  if (live == FLive.end()) live = FLive.emplace(Index, View(Index)).first;
  return live->second;
}

void TConversionRun::TRun::Keep(int Index) {
  const auto live = FLive.find(Index);
  if (live == FLive.end()) return;
  const TRunFile& file = live->second;
  TStoredFile& stored = StoredAt(Index);
  StoreName(stored.InputFolder, stored.InputRest, file.InputName);
  StoreName(stored.OutputFolder, stored.OutputRest, file.OutputName);
  stored.State = file.State;
  stored.Reason = FReasons.Id(file.Reason);
  stored.Percent = quint8(std::clamp(file.Percent, 0, 100));
  stored.InputSeconds = file.InputSeconds;
  stored.Seconds = file.Seconds;
  FLive.erase(live);
}

void TConversionRun::TRun::StoreName(quint32& Folder, TTextStore::THandle& Rest,
                                     const QString& Name) {
  // The folders of a run are few: each is kept once.
  const qsizetype cut = Name.lastIndexOf(PathDelimiter()) + 1;
  Folder = FFolderNames.Id(Name.left(cut));
  Rest = FTexts.Add(QStringView(Name).mid(cut));
}

QString TConversionRun::TRun::StoredName(quint32 Folder, TTextStore::THandle Rest) const {
  return FFolderNames.At(Folder) + FTexts.At(Rest);
}

QString TConversionRun::TRun::ListedName(int Index) const {
  const TStoredFile& stored = StoredAt(Index);
  QString line = FTexts.At(stored.Line);
  if (!FEntries[stored.Entry].Batch) return line;
  return TakeNextField(line, u'|');
}

TRunFile TConversionRun::TRun::View(int Index) const {
  const auto live = FLive.find(Index);
  if (live != FLive.end()) return live->second;
  const TStoredFile& stored = StoredAt(Index);
  TRunFile file;
  file.Index = Index;
  file.Name = ListedName(Index);
  file.InputName = StoredName(stored.InputFolder, stored.InputRest);
  file.OutputName = StoredName(stored.OutputFolder, stored.OutputRest);
  file.State = stored.State;
  file.Reason = FReasons.At(stored.Reason);
  file.Percent = stored.Percent;
  file.InputSeconds = stored.InputSeconds;
  file.Seconds = stored.Seconds;
  return file;
}

void TConversionRun::TRun::SettleListed(int Index, const QString& Input, TFileState State,
                                        const QString& Reason) {
  TStoredFile& stored = StoredAt(Index);
  StoreName(stored.InputFolder, stored.InputRest, Input);
  stored.State = State;
  stored.Reason = FReasons.Id(Reason);
}

// --- entries and lines ----------------------------------------------------------

void TConversionRun::TRun::PlanStartOrder() {
  const QString options = FSettings.OptionText();
  const bool raw = AsksForRawInput(options);
  FPlanSource = FSettings.SourceFolder();
  const quint32 unknown = FReasons.Id(QString());
  std::vector<std::pair<double, int>> known;
  std::vector<int> first, last;
  // What the lines carry over, worked out in list order.
  TTags tags = FTags;
  FTagSets.push_back(tags);
  for (int i = 0; i < FileCount() && !Stopped(); ++i) {
    TStoredFile& stored = StoredAt(i);
    if (stored.State != TFileState::Waiting) {
      first.push_back(i);  // settled when listed: nothing to start
      continue;
    }
    QString name = FTexts.At(stored.Line);
    if (FEntries[stored.Entry].Batch) {
      SplitListLine(QString(name), name, tags);
      const TTags& previous = FTagSets.back();
      if (tags.Title != previous.Title || tags.Artist != previous.Artist ||
          tags.Album != previous.Album || tags.Year != previous.Year ||
          tags.Track != previous.Track || tags.Genre != previous.Genre ||
          tags.Given != previous.Given)
        FTagSets.push_back(tags);
    }
    stored.Tags = quint32(FTagSets.size() - 1);
    if (raw || !stored.Found) {
      last.push_back(i);
      continue;
    }
    const TAudioProbe probe = ProbeAudio(InputNameFor(name, FPlanSource));
    stored.Probed = true;
    stored.ProbeReason = probe.Verdict ? unknown : FReasons.Id(probe.Verdict.Error());
    stored.InputSeconds = probe.Verdict ? probe.Seconds() : 0;
    if (!probe.Verdict)
      first.push_back(i);  // skipped at its turn: nothing to start
    else if (stored.InputSeconds > 0)
      known.emplace_back(stored.InputSeconds, i);
    else
      last.push_back(i);
    if (stored.InputSeconds > 0) {
      FKnownSeconds += stored.InputSeconds;
      ++FKnownCount;
    }
    YieldNow();
  }
  if (Stopped()) return;
  std::stable_sort(known.begin(), known.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  FOrder = std::move(first);
  FOrder.reserve(size_t(FileCount()));
  for (const auto& item : known) FOrder.push_back(item.second);
  FOrder.insert(FOrder.end(), last.begin(), last.end());
  FTakenUp.assign(size_t(FileCount()), false);
}

bool TConversionRun::TRun::HaveNextLine() {
  // A missing or unreadable list is reported where its files would begin;
  // after Stopp no further entry is taken up, so none.
  while (FEntriesDue < FEntries.size() && FEntries[FEntriesDue].First <= FNext && !Stopped()) {
    const QString error = std::exchange(FEntries[FEntriesDue++].Error, QString());
    if (!error.isEmpty()) ReportError(error);
  }
  return FNext < FileCount();
}

void TConversionRun::TRun::EntryBegun(bool Batch) {
  TListedEntry listed;
  listed.First = FileCount();
  listed.Batch = Batch;
  FEntries.push_back(listed);
}

void TConversionRun::TRun::Listed(const TListedInput& Input) {
  const int index = AddFile(Input.Line);
  if (Input.State != TFileState::Waiting)
    SettleListed(index, Input.Input, Input.State, Input.Reason);
  else
    StoredAt(index).Found = Input.Found;
  FReport.FileListed(View(index));
}

int TConversionRun::TRun::AddFile(const QString& Line) {
  TStoredFile file;
  file.Line = FTexts.Add(Line);
  file.Entry = quint32(FEntries.size() - 1);
  FFiles.push_back(file);
  ++FEntries.back().Count;
  return FileCount() - 1;
}

QString TConversionRun::TRun::OutputNameFor(int Index, const QString& Source) const {
  return FNames.OutputName(FSettings.DestinationFolder(), Source, ListedName(Index),
                           [&] { return NameFieldsFor(Index, Source); });
}

bool TConversionRun::TRun::TagsOfLine(int Index, QString& FileName, TTags& Tags) const {
  // Only list lines have fields: a found name is taken whole, even one that
  // holds a "|" (a valid character in names here).
  const QString line = FTexts.At(StoredAt(Index).Line);
  FileName = line;
  // Out of list order: what the lines before it carry over, as worked out
  // in list order.
  Tags = FOrder.empty() ? FTags : FTagSets[StoredAt(Index).Tags];
  if (FEntries[StoredAt(Index).Entry].Batch) {
    SplitListLine(line, FileName, Tags);
    return true;
  }
  // Tags of name and wildcard entries come from the window, if at all.
  if (FPolicies.EntryTags) Tags = *FPolicies.EntryTags;
  bool passTags = FPolicies.EntryTags.has_value();
  const QString& pattern = FPolicies.TagsFromNamePattern;
  if (!pattern.isEmpty()) passTags = TagsFromName(pattern, FileName, Tags) || passTags;
  return passTags;
}

TNameFields TConversionRun::TRun::NameFieldsFor(int Index, const QString& Source) const {
  QString fileName;
  TTags tags;
  TNameFields fields;
  const bool passTags = TagsOfLine(Index, fileName, tags);
  if (passTags) {
    const TListedEntry& entry = FEntries[StoredAt(Index).Entry];
    tags.Track = TrackNumber(tags.Track, Index - entry.First + 1, entry.Count);
    if (!IsValidYear(tags.Year)) tags.Year.clear();
    SetTagFields(fields, tags);
  }
  const QString input = InputNameFor(fileName, Source);
  // The file's own tags, with what the user gave over them, as in its MP3.
  if (FSourceTags) {
    const TAudioTags source = ReadSourceTags(input);
    if (!source.IsEmpty()) SetTagFields(fields, passTags ? WithUserTags(source, tags) : source);
  }
  SetFileFields(fields, Source, input);
  return fields;
}

// --- one file ---------------------------------------------------------------------

void TConversionRun::TRun::Settle(int Index, TFileState State, const QString& Reason) {
  TRunFile& file = FileAt(Index);
  file.State = State;
  file.Reason = Reason;
  FReport.FileChanged(file);
  CountSettled(file);
  Keep(Index);
}

void TConversionRun::TRun::CountSettled(const TRunFile& File) {
  if (File.InputSeconds > 0)
    FSettledSeconds += File.InputSeconds;
  else
    ++FSettledUnknown;
  FReport.Progress(++FDone, FileCount());
}

void TConversionRun::TRun::TakeUpNextLine(const QString& Source, const QString& OutputName) {
  const int index = NextFile();
  ++FNext;
  if (!FOrder.empty()) FTakenUp[size_t(index)] = true;
  if (FEntryTaken.size() < FEntries.size()) FEntryTaken.resize(FEntries.size(), 0);
  ++FEntryTaken[StoredAt(index).Entry];
  const TListedEntry& entry = FEntries[StoredAt(index).Entry];
  // Settled when listed (a FIFO, a name too long ...): told in its turn, as the others are.
  if (StoredAt(index).State != TFileState::Waiting) {
    const TRunFile settled = View(index);
    FReport.FileChanged(settled);
    return CountSettled(settled);
  }
  // Out of list order, the tags the lines before carry over were worked out
  // in list order beforehand.
  if (!FOrder.empty()) FTags = FTagSets[StoredAt(index).Tags];
  QString fileName;
  TTags lineTags;
  bool passTags = TagsOfLine(index, fileName, lineTags);
  if (entry.Batch) FTags = lineTags;
  QString outputName = OutputName;

  FReport.SetMessage(fileName);
  ProcessWindowEvents();
  if (Stopped()) return;  // the file stays waiting: not begun

  TRunFile& file = FileAt(index);
  file.InputName = InputNameFor(fileName, Source);
  file.OutputName = outputName;
  if (FReplayGain == TReplayGain::Album && !entry.Batch)
    // In list order a search's names come folder by folder.
    if (FOrder.empty())
      CloseAlbums(StoredAt(index).Entry, CleanAbsolutePath(FolderPart(file.InputName)));
  if (outputName.isEmpty())
    return Settle(index, TFileState::Skipped,
                  QStringLiteral("„%1“ nennt keine Datei").arg(fileName));
  if (const auto same = FSameMp3.constFind(index); same != FSameMp3.cend())
    return Settle(index, TFileState::Skipped, *same);
  // Looked at once: the checks below share what they find.
  const TFileIdentity input = IdentityOf(file.InputName), output = IdentityOf(outputName);
  FNames.NoteInput(input);
  const QString options = FSettings.OptionText();

  if (TooLongForTheSystem(file.InputName) || TooLongForTheSystem(outputName))
    return Settle(index, TFileState::Failed, TooLongReason());
  // Gone or renamed since it was listed.
  if (StoredAt(index).Found && !input.Exists)
    return Settle(index, TFileState::Failed, QStringLiteral("Eingabe fehlt"));

  if (SameFile(file.InputName, input, outputName, output))
    return Settle(index, TFileState::Skipped,
                  QStringLiteral("Ausgabe und Eingabe wären dieselbe Datei"));
  const auto earlier = FEarlierOutputs.constFind(index);
  const bool overEarlier = earlier != FEarlierOutputs.cend() && output.Exists &&
                           *earlier == TInodeKey(output.Device, output.Inode);
  if (FNames.IsInputOfTheRun(output) && !overEarlier)
    return Settle(index, TFileState::Skipped,
                  QStringLiteral("die Ausgabe %1 ist eine Eingabe dieses Laufs").arg(outputName));
  // A mirror looks at the stamp it read of the output before anything of
  // the input is read: an up-to-date file costs no more.
  QString stamp;
  bool restamp = false;  // an earlier MP3 of the mirror, out of date
  if (FMirror) {
    const QString key = CleanAbsolutePath(outputName);
    FMirrorOutputs.insert(key);
    stamp = StampFor(file.InputName, entry.Batch, FTags, options);
    const auto found = FStamps.constFind(key);
    if (output.Exists && found != FStamps.cend()) {
      if (*found == stamp) return Settle(index, TFileState::UpToDate, QStringLiteral("aktuell"));
      restamp = true;
    } else if (output.Exists) {
      return Settle(
          index, TFileState::Skipped,
          QStringLiteral("die MP3-Datei ist nicht von einem Spiegel; sie bleibt unberührt"));
    }
  }
  bool audio = false;
  if (!AsksForRawInput(options) && input.Exists) {
    const TStoredFile& stored = StoredAt(index);
    if (stored.Probed && Source == FPlanSource) {
      // Probed for the start order; counted for the progress then.
      if (stored.ProbeReason != 0)
        return Settle(index, TFileState::Skipped, FReasons.At(stored.ProbeReason));
      file.InputSeconds = stored.InputSeconds;
    } else {
      const TAudioProbe probe = ProbeAudio(file.InputName);
      if (!probe.Verdict) return Settle(index, TFileState::Skipped, probe.Verdict.Error());
      file.InputSeconds = probe.Seconds();
      if (file.InputSeconds > 0 && !stored.Probed) {
        FKnownSeconds += file.InputSeconds;
        ++FKnownCount;
      }
    }
    audio = true;
  }
  if (FDryRun) {
    const TResult<void> place = CheckOutputPlace(outputName);
    if (!place) return Settle(index, TFileState::Skipped, place.Error());
    return Settle(
        index, TFileState::Planned,
        restamp ? QStringLiteral("Quelle oder Einstellungen geändert") : QStringLiteral("neu"));
  }
  if (!PrepareFolder(index, FolderPart(outputName))) return;
  // Before the title dialog: a file that is skipped asks nothing.
  bool replace = FPolicy == TExistingOutput::Overwrite;
  // Numbered outputs pass over every name that is taken; the others must
  // not take the place of something that is not an MP3.
  if (FPolicy != TExistingOutput::Renumber) {
    const TResult<void> place = CheckOutputPlace(outputName);
    if (!place) return Settle(index, TFileState::Skipped, place.Error());
  }
  if (restamp) {
    replace = true;
  } else if (FPolicy == TExistingOutput::Skip && output.Exists) {
    if (KeepsExisting(outputName, audio, file.InputSeconds))
      return Settle(index, TFileState::Skipped, QStringLiteral("die MP3-Datei ist schon da"));
    replace = true;
  }

  // Read for a file that is converted only; the encoder reads no raw input
  // as audio, and neither do we.
  const TAudioTags source =
      FSourceTags && audio ? ReadSourceTags(FileAt(index).InputName) : TAudioTags();
  TTags tags = lineTags;
  if (FSettings.AskForTitleAndArtist()) {
    // Asked with the file's own title and artist where it has them.
    if (source.Has(TagField::Title)) tags.Title = source.Value(TagField::Title);
    if (source.Has(TagField::Artist)) tags.Artist = source.Value(TagField::Artist);
    passTags = AskTags(outputName, tags);
    if (passTags) {
      tags.Given |= GivenTitle | GivenArtist;
      FTags.Title = tags.Title;
      FTags.Artist = tags.Artist;
    } else {
      tags = FTags;
    }
  }
  const QString encoder = FSettings.EncoderPath();
  if (Stopped()) return;  // stopped while the dialog was open

  auto active = std::make_unique<TActive>();
  active->File = index;
  active->BaseOutput = outputName;
  if (FPolicy == TExistingOutput::Renumber)
    outputName = FNames.FreeNumberedName(outputName, active->Number);
  FileAt(index).OutputName = outputName;
  if (passTags) {
    tags.Track = TrackNumber(tags.Track, index - entry.First + 1, entry.Count);
    if (!tags.Year.isEmpty() && !IsValidYear(tags.Year)) {
      // Named once per list and value, not for every line that carries it over.
      NoticeOnce(
          QStringLiteral("year %1 %2").arg(StoredAt(index).Entry).arg(tags.Year), index,
          QStringLiteral("Jahr „%1“ ist keine Jahreszahl; ohne Jahr umgewandelt").arg(tags.Year));
      tags.Year.clear();
    }
  }
  active->PassTags = passTags;
  active->Tags = tags;
  active->Replace = replace;
  // What the user gave wins, field by field.
  active->Wanted = passTags ? WithUserTags(source, tags) : source;
  const QString cover = ChooseCover(index, active->Wanted);
  // Taken before the encoder reads the source: a change meanwhile makes
  // the next pass convert it again.
  if (FMirror) active->Wanted.Set(MirrorStampField, stamp);
  // The encoder's own tag holds exactly the user's fields already.
  active->WriteTags =
      FMirror || !source.IsEmpty() || !active->Wanted.Pictures.isEmpty() || FId3Version == 4;
  // Raw input is no audio the meter can read.
  if (FReplayGain != TReplayGain::Off && audio) active->Loudness = std::make_shared<TMeasurement>();
  if (FReplayGain == TReplayGain::Album && active->Loudness)
    active->Album = AlbumFor(index, active->Wanted.Value(TagField::Album));
  StartEncoder(std::move(active), encoder, options, cover);
}

QString TConversionRun::TRun::ChooseCover(int Index, TAudioTags& Wanted) {
  const QString& asked = FPolicies.CoverPicture;
  if (asked.isEmpty()) return QString();
  QList<TTagPicture>& pictures = Wanted.Pictures;
  const auto frontFirst = [&] {
    const bool front = std::any_of(pictures.cbegin(), pictures.cend(), [](const TTagPicture& p) {
      return p.Type == TTagPicture::FrontCover;
    });
    if (!pictures.isEmpty() && !front) pictures.first().Type = TTagPicture::FrontCover;
  };
  // The folder's picture only for a source without one of its own.
  if (asked == QStringLiteral("auto") && !pictures.isEmpty()) {
    frontFirst();
    return QString();
  }
  const QString cover = CoverFor(Index);
  TTagPicture front;
  const TFileDescriptor fd(OpenRegularFile(cover));
  QFile picture;
  if (!cover.isEmpty() && fd.Get() >= 0 &&
      picture.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    front.Data = picture.readAll();
  if (!front.Data.isEmpty()) {
    pictures.erase(
        std::remove_if(pictures.begin(), pictures.end(),
                       [](const TTagPicture& p) { return p.Type == TTagPicture::FrontCover; }),
        pictures.end());
    pictures.prepend(front);
  }
  frontFirst();
  return cover;
}

void TConversionRun::TRun::NoticeOnce(const QString& Key, int Index, const QString& Text) {
  if (FNamedNotices.contains(Key)) return;
  if (FOrder.empty()) {
    FNamedNotices.insert(Key);
    return Notify(Index, Text);
  }
  // Out of list order a file before it may still come: the notice waits for it.
  const auto due = FDueNotices.find(Key);
  if (due == FDueNotices.end())
    FDueNotices.insert(Key, {Index, ++FNoticeSequence, Text});
  else if (Index < due->Index)
    *due = {Index, ++FNoticeSequence, Text};
}

void TConversionRun::TRun::NameDueNotices(bool All) {
  while (size_t(FListDone) < FTakenUp.size() && FTakenUp[size_t(FListDone)]) ++FListDone;
  std::vector<TDueNotice> due;
  for (auto it = FDueNotices.begin(); it != FDueNotices.end();) {
    if (All || it->Index < FListDone) {
      due.push_back(*it);
      FNamedNotices.insert(it.key());
      it = FDueNotices.erase(it);
    } else {
      ++it;
    }
  }
  std::sort(due.begin(), due.end(), [](const TDueNotice& a, const TDueNotice& b) {
    return std::pair(a.Index, a.Sequence) < std::pair(b.Index, b.Sequence);
  });
  for (const TDueNotice& notice : due) Notify(notice.Index, notice.Text);
}

void TConversionRun::TRun::Notify(int Index, const QString& Text) {
  const TRunFile file = View(Index);
  FNotices.append(QStringLiteral("  ") + file.InputName + QStringLiteral(": ") + Text);
  FReport.Notice(file, Text);
}

QString TConversionRun::TRun::CoverFor(int Index) {
  QString picture = FPolicies.CoverPicture;
  if (picture == QStringLiteral("auto")) {
    // Each folder is searched once per run, not once for every file in it.
    const QString folder = FolderPart(FileAt(Index).InputName);
    auto found = FCoverPictures.constFind(folder);
    if (found == FCoverPictures.cend())
      found = FCoverPictures.insert(folder, CoverPictureIn(folder));
    picture = *found;
  }
  if (picture.isEmpty()) return QString();
  if (!FCoverProblems.contains(picture)) FCoverProblems.insert(picture, CheckCoverPicture(picture));
  const TResult<void> usable = FCoverProblems.value(picture);
  // Named once, for the first file that would get the picture.
  if (!usable)
    NoticeOnce(QStringLiteral("cover ") + picture, Index,
               usable.Error() + QStringLiteral("; ohne Titelbild umgewandelt"));
  return usable ? picture : QString();
}

bool TConversionRun::TRun::PrepareFolder(int Index, const QString& Folder) {
  const QString key = CleanAbsolutePath(Folder.isEmpty() ? QStringLiteral(".") : Folder);
  if (FFolderFailures.contains(key)) {
    Settle(Index, TFileState::Failed, FFolderFailures.value(key));
    return false;
  }
  // Looked at for every file: one removed during the run is made again.
  if (!Folder.isEmpty() && !IdentityOf(Folder).IsFolder) {
    const int error = MakeFolderPath(Folder);
    if (error != 0) {
      const QString reason = QStringLiteral("Ziel-Verzeichnis %1 konnte nicht angelegt werden: %2")
                                 .arg(Shown(Folder), SystemErrorText(error));
      FFolderFailures.insert(key, reason);
      Settle(Index, TFileState::Failed, reason);
      return false;
    }
  }
  if (!FTidied.contains(key)) {
    FTidied.insert(key);
    RemoveStaleTemporaryOutputs(Folder);
  }
  return true;
}

bool TConversionRun::TRun::KeepsExisting(const QString& OutputName, bool ProbeOk,
                                         double Seconds) const {
  return !FVerify || !ProbeOk ||
         CheckMp3(OutputName, Seconds, QString(), QString(), false).Verdict.Ok();
}

bool TConversionRun::TRun::AskTags(const QString& Caption, TTags& Tags) {
  return WhileModal([&] { return FQuestions.AskForTags(Caption, Tags.Title, Tags.Artist); });
}

void TConversionRun::TRun::StartEncoder(std::unique_ptr<TActive> Active, const QString& Encoder,
                                        const QString& Options, const QString& Cover) {
  const int index = Active->File;
  TRunFile& file = FileAt(index);
  const int created = Active->Temporary.Create(file.OutputName);
  if (created != 0)
    return Settle(index, TFileState::Failed,
                  QStringLiteral("in %1 kann nicht geschrieben werden: %2")
                      .arg(Shown(FolderPart(file.OutputName)), SystemErrorText(created)));

  // The encoder opens its output by name: it gets the file we made and
  // hold, never a name that someone else could swap for a link meanwhile.
  const QString output = Active->Temporary.DescriptorPath();
  // Ours go first, so that what the user gave still wins.
  QString options = Options;
  // Our gain replaces the encoder's own analysis, which costs it a tenth of
  // its time and would leave a second, older gain in its header.
  if (Active->Loudness) options.prepend(QStringLiteral("--noreplaygain "));
  // Room in the encoder's tag for ours: written in place, the MP3 is not
  // written twice.
  if (const qint64 room = Id3RoomFor(Active->Wanted);
      (Active->WriteTags || Active->Loudness) && room <= EncoderMaxId3Padding)
    options.prepend(QStringLiteral("--pad-id3v2-size %1 ").arg(room));
  const QString commandLine = ComposeCommandLine(
      Encoder, options, ComposeTagText(Active->PassTags, Active->Tags) + ComposeCoverText(Cover),
      file.InputName, output);
  const QStringList args = SplitCommandLine(commandLine);
  Active->Process.SetNice(FNice);
  const int error =
      Active->Process.Start(args.value(0), args, FEnvironment, {Active->Temporary.Descriptor()});
  if (error != 0) {
    ReportError(QStringLiteral("Lame:") + CrLf + Encoder + CrLf +
                QStringLiteral("konnte nicht gestartet werden!") + CrLf +
                QStringLiteral("Fehler: $") + ErrorCode(error));
    return Settle(
        index, TFileState::Failed,
        QStringLiteral("Lame konnte nicht gestartet werden (Fehler $%1)").arg(ErrorCode(error)));
  }
  Active->Clock.start();
  StartMeasuring(*Active);
  file.State = TFileState::Running;
  FNames.Claim(file.OutputName);
  FNames.NoteOutput(file.OutputName);
  FReport.FileChanged(file);
  // The real command line, and which file its output is.
  FReport.EncoderStarted(
      file,
      commandLine + u'\n' +
          QStringLiteral("(%1: die temporäre Datei %2)").arg(output, Active->Temporary.Path()));
  FScheduler.Add(std::move(Active));
}

// --- waiting -----------------------------------------------------------------------

void TConversionRun::TRun::WaitSlice(int TimeoutMs, bool ProcessEvents) {
  const bool ended = FScheduler.Wait(TimeoutMs, [this](TActive& active, const QByteArray& chunk) {
    TRunFile& file = FileAt(active.File);
    active.Tail = (active.Tail + chunk).right(TailBytes);
    FReport.EncoderOutput(file, chunk);
    if (active.Progress.Feed(chunk) && active.Progress.Last()->Percent != file.Percent) {
      file.Percent = active.Progress.Last()->Percent;
      FReport.FileChanged(file);
    }
  });
  // An encoder that ended at once is followed by the next file, which lets
  // the window have its events anyway; a run of tiny files must not pay
  // for that twice per file.
  if (ProcessEvents && !(ended && FSinceEvents.isValid() && FSinceEvents.elapsed() < QuickEndMs))
    ProcessWindowEvents();
  // An encoder that ended while Stopp was pressed counts as stopped.
  if (Stopped()) return;
  FScheduler.CollectEnded();
  // The slots are filled first: syncing an MP3 must not keep a core waiting.
  SyncFolders(false);
  ReportProgress();
}

void TConversionRun::TRun::FinishEnded() {
  // The tags first: a page rewritten once its write-back has begun is
  // written twice. Then the syncs go on side by side, not one after the other.
  for (const auto& ended : FScheduler.Ended()) TagEnded(*ended);
  if (FScheduler.Ended().size() > 1)
    for (const auto& ended : FScheduler.Ended()) ended->Temporary.StartWriteBack();
  while (std::unique_ptr<TActive> ended = FScheduler.TakeEnded()) Finalize(*ended);
}

void TConversionRun::TRun::Finalize(TActive& Active) {
  TRunFile& file = FileAt(Active.File);
  file.Seconds = Active.Clock.elapsed() / 1000.0;
  FNames.Release(file.OutputName);
  const int exitCode = Active.Process.ExitCode();
  TFileState state = TFileState::Converted;
  QString reason;
  if (exitCode != 0) {
    state = TFileState::Failed;
    reason = QStringLiteral("Lame endete mit dem Fehlercode %1").arg(exitCode);
    const QString last = LastOutputLine(Active.Tail);
    if (!last.isEmpty()) reason += QStringLiteral(": ") + last;
  } else if (const qint64 size = Active.Temporary.Size(); size <= 0) {
    // Nothing written is no MP3, whatever the exit code says; a size that
    // cannot be told is no MP3 to keep either.
    state = TFileState::Failed;
    reason = size == 0 ? QStringLiteral("Lame hat nichts geschrieben")
                       : QStringLiteral("die MP3-Datei von Lame ist nicht lesbar");
  } else if (const TResult<void> tagged = Active.Tagged ? *Active.Tagged : WriteTags(Active);
             !tagged) {
    state = TFileState::Failed;
    reason = tagged.Error();
  } else if (FVerify) {
    // Raw input has no length to compare with.
    const std::optional<double> expected =
        file.InputSeconds > 0 ? std::optional<double>(file.InputSeconds) : std::nullopt;
    const TMp3Check check = CheckMp3(Active.Temporary.DescriptorPath(), expected, Active.Tags.Title,
                                     Active.Tags.Artist, Active.PassTags && !Active.WriteTags,
                                     Active.WriteTags ? &Active.Written : nullptr);
    if (!check.Verdict) {
      state = TFileState::Failed;
      reason = QStringLiteral("Prüfung fehlgeschlagen: ") + check.Verdict.Error();
    }
  }
  // Something else may have come to the output's name while the encoder ran.
  if (state == TFileState::Converted && Active.Replace) {
    if (const TResult<void> place = CheckOutputPlace(file.OutputName); !place) {
      state = TFileState::Skipped;
      reason = place.Error();
    }
  }
  // The MP3 as written, by which its album's pair finds it again.
  TInodeKey written;
  bool known = false;
  if (state == TFileState::Converted) {
    if (FKeepTime) TakeSourceTime(Active);
    known = HeldIdentity(Active.Temporary.Descriptor(), written);
    int error = Active.Temporary.Commit(file.OutputName, Active.Replace);
    // Made meanwhile by someone else: kept, or the next free number.
    while (error == EEXIST && FPolicy == TExistingOutput::Renumber) {
      ++Active.Number;
      const QString candidate = FNames.FreeNumberedName(Active.BaseOutput, Active.Number);
      error = Active.Temporary.Commit(candidate, false);
      if (error == 0) file.OutputName = candidate;
    }
    if (error == 0) {
      FUnsyncedFolders.insert(FolderPart(file.OutputName));
      FNames.NoteOutput(file.OutputName);
    }
    if (error == TTemporaryOutput::Swapped) {
      state = TFileState::Failed;
      reason = QStringLiteral("die temporäre Datei %1 wurde ausgetauscht; nicht gespeichert")
                   .arg(Active.Temporary.Path());
    } else if (error == EEXIST) {
      state = TFileState::Skipped;
      reason = QStringLiteral("die MP3-Datei ist schon da");
    } else if (error != 0) {
      state = TFileState::Failed;
      reason = QStringLiteral("konnte nicht als %1 gespeichert werden: %2")
                   .arg(file.OutputName, SystemErrorText(error));
    }
  }
  Active.Temporary.Discard();
  const auto album = FAlbums.find(Active.Album);
  // A failed file's input still belongs to its album's loudness.
  if (Active.Loudness && album == FAlbums.end()) Active.Loudness->Cancel = true;
  if (album != FAlbums.end()) {
    --album->second.Running;
    // A converted file without its meter leaves the album's loudness unknown.
    if (state == TFileState::Converted) {
      if (!known ||
          Active.Loudness->Result.wait_for(std::chrono::seconds(0)) != std::future_status::ready ||
          !Active.Loudness->Meter.HasMeter())
        album->second.Broken = true;
      else if (!album->second.Pair)
        album->second.Files.push_back({Active.File, file.OutputName, file.InputName, written});
    }
  }
  file.Percent = state == TFileState::Converted ? 100 : file.Percent;
  file.State = state;
  file.Reason = reason;
  FReport.EncoderFinished(file, exitCode, false);
  Settle(Active.File, state, reason);
}

void TConversionRun::TRun::TagEnded(TActive& Active) {
  if (Active.Process.ExitCode() == 0 && Active.Temporary.Size() > 0)
    Active.Tagged = WriteTags(Active);
}

TResult<void> TConversionRun::TRun::WriteTags(TActive& Active) {
  AddTrackGain(Active);
  AddAlbumPair(Active);
  if (!Active.WriteTags) return {};
  const TResult<TTagWriteResult> result =
      WriteMp3Tags(Active.Temporary.Descriptor(), Active.Wanted, FId3Version);
  if (!result) return TError{QStringLiteral("Tags nicht geschrieben: ") + result.Error()};
  Active.Written = result->Written;
  QStringList named;
  for (const QString& notice : result->Notices)
    if (!named.contains(notice)) {
      named.append(notice);
      AddNotice(Active.File, notice);
    }
  return {};
}

void TConversionRun::TRun::AddNotice(int Index, const QString& Notice) {
  FNotices.append(QStringLiteral("  ") + FileAt(Index).InputName + QStringLiteral(": ") + Notice);
  FReport.Notice(FileAt(Index), Notice);
}

void TConversionRun::TRun::TakeSourceTime(TActive& Active) {
  const TRunFile& file = FileAt(Active.File);
  const int error = Active.Temporary.TakeModificationTime(file.InputName);
  if (error == 0) return;
  const QString notice = QStringLiteral("das Datum der Quelle konnte nicht übernommen werden: ") +
                         SystemErrorText(error);
  FNotices.append(QStringLiteral("  ") + file.InputName + QStringLiteral(": ") + notice);
  FReport.Notice(file, notice);
}

// --- ReplayGain --------------------------------------------------------------------

void TConversionRun::TRun::StartMeasuring(TActive& Active) {
  if (!Active.Loudness) return;
  const std::shared_ptr<TMeasurement> measurement = Active.Loudness;
  const QString input = FileAt(Active.File).InputName;
  // The sample peak only: the true peak would cost as much as the rest.
  FMeasurers.start([measurement, input] {
    measurement->Promise.set_value(measurement->Meter.Measure(input, false, &measurement->Cancel));
  });
  if (const auto album = FAlbums.find(Active.Album); album != FAlbums.end()) {
    ++album->second.Running;
    album->second.Measured.push_back(measurement);
  }
}

void TConversionRun::TRun::AddAlbumPair(TActive& Active) {
  const auto album = FAlbums.find(Active.Album);
  if (album == FAlbums.end()) return;
  // Looked for as the file ends too, not only between waits: reading is
  // faster than encoding, so the album's last file mostly finds it here
  // and is written once.
  if (TAlbum& a = album->second; !a.Pair && !a.Broken && !a.Tried && AlbumClosed(a))
    FindAlbumPair(a, false);
  if (!album->second.Pair) return;
  const QMap<QString, QStringList>& pair = album->second.Pair->Fields;
  for (auto field = pair.cbegin(); field != pair.cend(); ++field)
    Active.Wanted.Fields.insert(field.key(), field.value());
  Active.WriteTags = true;
}

void TConversionRun::TRun::AddTrackGain(TActive& Active) {
  if (!Active.Loudness) return;
  // Reading is faster than encoding: the result is there or nearly so.
  const TResult<TLoudness> loudness = Active.Loudness->Result.get();
  if (!loudness) {
    AddNotice(Active.File, QStringLiteral("ReplayGain nicht ermittelt: ") + loudness.Error());
    return;
  }
  Active.Wanted.Set(QStringLiteral("REPLAYGAIN_TRACK_GAIN"), ReplayGainText(loudness->TrackGain()));
  Active.Wanted.Set(QStringLiteral("REPLAYGAIN_TRACK_PEAK"),
                    ReplayGainPeakText(loudness->SamplePeak));
  Active.WriteTags = true;
}

int TConversionRun::TRun::AlbumFor(int Index, const QString& AlbumTag) {
  const quint32 entry = StoredAt(Index).Entry;
  const bool batch = FEntries[entry].Batch;
  if (!batch && AlbumTag.isEmpty()) return -1;
  const QString folder = batch ? QString() : CleanAbsolutePath(FolderPart(FileAt(Index).InputName));
  const QString key = QString::number(entry) + u'\n' + folder + u'\n' + AlbumTag;
  const auto found = FAlbumIds.constFind(key);
  if (found != FAlbumIds.cend()) return *found;
  const int id = FNextAlbum++;
  FAlbumIds.insert(key, id);
  TAlbum& album = FAlbums[id];
  album.Entry = entry;
  album.Folder = folder;
  return id;
}

void TConversionRun::TRun::CloseAlbums(quint32 Entry, const QString& Folder) {
  // A search lists a folder's names together: one from another folder
  // means the folder before is done.
  for (auto& [id, album] : FAlbums)
    if (album.Entry == Entry && album.Folder != Folder) album.Closed = true;
}

void TConversionRun::TRun::FinishAlbums() {
  for (auto it = FAlbums.begin(); it != FAlbums.end();) {
    TAlbum& album = it->second;
    if (!AlbumClosed(album)) {
      ++it;
      continue;
    }
    if (album.Running > 0) {
      // A meter that failed waits for its file's end.
      if (!album.Broken && !album.Pair && !album.Tried && FindAlbumPair(album, false))
        WriteAlbumGain(album);
      ++it;
      continue;
    }
    if (!album.Broken && !album.Files.empty() && (album.Pair || FindAlbumPair(album, true)))
      WriteAlbumGain(album);
    it = FAlbums.erase(it);
  }
}

bool TConversionRun::TRun::AlbumClosed(TAlbum& Album) {
  // After Stopp an entry's remaining files are never taken up: its album
  // stays open and gets no pair. Counted, since the longest files may
  // start first.
  if (FEntryTaken.size() > Album.Entry && FEntryTaken[Album.Entry] >= FEntries[Album.Entry].Count)
    Album.Closed = true;
  return Album.Closed;
}

bool TConversionRun::TRun::FindAlbumPair(TAlbum& Album, bool Wait) {
  std::vector<const TLoudnessMeter*> meters;
  for (const std::shared_ptr<TMeasurement>& measured : Album.Measured) {
    if (Wait)
      measured->Result.wait();
    else if (measured->Result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      return false;
    if (measured->Meter.HasMeter())
      meters.push_back(&measured->Meter);
    else if (!Wait)
      return false;  // counts only if its file converts
  }
  Album.Tried = true;
  const TResult<TLoudness> loudness = JoinedLoudness(meters);
  if (!loudness) {
    // Named at the album's end, on a file it has then.
    if (!Wait || Album.Files.empty()) return false;
    AddNotice(Album.Files.front().File,
              QStringLiteral("ReplayGain des Albums nicht ermittelt: ") + loudness.Error());
    Keep(Album.Files.front().File);
    Album.Broken = true;
    return false;
  }
  TAudioTags pair;
  pair.Set(QStringLiteral("REPLAYGAIN_ALBUM_GAIN"), ReplayGainText(loudness->TrackGain()));
  pair.Set(QStringLiteral("REPLAYGAIN_ALBUM_PEAK"), ReplayGainPeakText(loudness->SamplePeak));
  Album.Pair = pair;
  return true;
}

void TConversionRun::TRun::WriteAlbumGain(TAlbum& Album) {
  const TAudioTags& pair = *Album.Pair;
  // Each MP3 copied with the pair, synced and renamed, several at once: at
  // the end of a run this is all that is left to wait for.
  std::vector<TResult<void>> results(Album.Files.size());
  AtOnce(Album.Files.size(), [&](size_t i) {
    TTemporaryOutput copy;
    results[i] = CopyWithAlbumGain(Album.Files[i], pair, copy);
    if (results[i]) results[i] = CommitAlbumGain(Album.Files[i], copy);
  });
  for (size_t i = 0; i < Album.Files.size(); ++i) {
    const TAlbumFile& file = Album.Files[i];
    if (results[i]) {
      FUnsyncedFolders.insert(FolderPart(file.Output));
      continue;
    }
    AddNotice(file.File,
              QStringLiteral("ReplayGain des Albums nicht geschrieben: ") + results[i].Error());
    Keep(file.File);
  }
  Album.Files.clear();
}

void TConversionRun::TRun::AtOnce(size_t Count, const std::function<void(size_t)>& Work) {
  for (size_t i = 0; i < Count; ++i) FHelpers.start([&Work, i] { Work(i); });
  while (!FHelpers.waitForDone(WaitSliceMs)) ProcessWindowEvents();
}

TResult<void> TConversionRun::TRun::CopyWithAlbumGain(const TAlbumFile& File,
                                                      const TAudioTags& Pair,
                                                      TTemporaryOutput& Copy) const {
  const QString replaced =
      QStringLiteral("die MP3-Datei %1 wurde inzwischen ersetzt").arg(File.Output);
  // Only the MP3 this run wrote: whatever took its name since is left alone.
  if (!NamesFile(File.Output, File.Written)) return TError{replaced};
  const TFileDescriptor mp3(OpenRegularFile(File.Output));
  TInodeKey opened;
  if (mp3.Get() < 0 || !HeldIdentity(mp3.Get(), opened) || opened != File.Written)
    return TError{replaced};
  // A copy with the pair, which takes the MP3's name only when complete.
  int error = Copy.Create(File.Output);
  if (error == 0) error = CopyFileData(mp3.Get(), Copy.Descriptor());
  if (error != 0) return TError{SystemErrorText(error)};
  const TResult<TTagWriteResult> result = WriteMp3Tags(Copy.Descriptor(), Pair, FId3Version);
  if (!result) return TError{result.Error()};
  if (FKeepTime) Copy.TakeModificationTime(File.Input);
  Copy.StartWriteBack();
  return {};
}

TResult<void> TConversionRun::TRun::CommitAlbumGain(const TAlbumFile& File,
                                                    TTemporaryOutput& Copy) const {
  if (!NamesFile(File.Output, File.Written))
    return TError{QStringLiteral("die MP3-Datei %1 wurde inzwischen ersetzt").arg(File.Output)};
  const int error = Copy.Commit(File.Output, true);
  if (error == TTemporaryOutput::Swapped)
    return TError{QStringLiteral("die temporäre Datei %1 wurde ausgetauscht").arg(Copy.Path())};
  if (error != 0) return TError{SystemErrorText(error)};
  return {};
}

void TConversionRun::TRun::StopAll() {
  // All of them at once with one grace, the window's events going on.
  for (const auto& active : FScheduler.StopAll(StopGraceMs, [this] { ProcessWindowEvents(); })) {
    active->Temporary.Discard();
    if (active->Loudness) active->Loudness->Cancel = true;
    if (const auto album = FAlbums.find(active->Album); album != FAlbums.end()) {
      --album->second.Running;
      album->second.Broken = true;
    }
    TRunFile& file = FileAt(active->File);
    FNames.Release(file.OutputName);
    file.State = TFileState::Stopped;
    file.Reason = QStringLiteral("durch Stopp beendet");
    file.Seconds = active->Clock.elapsed() / 1000.0;
    FReport.EncoderFinished(file, active->Process.ExitCode(), true);
    Settle(active->File, TFileState::Stopped, file.Reason);
  }
}

void TConversionRun::TRun::ReportProgress() {
  if (FKnownCount == 0) return;
  // Files whose length is not known yet count as long as the mean.
  const double mean = FKnownSeconds / FKnownCount;
  const double total = FKnownSeconds + double(FileCount() - FKnownCount) * mean;
  double done = FSettledSeconds + FSettledUnknown * mean;
  for (const auto& active : FScheduler.Running()) {
    const TRunFile& file = FileAt(active->File);
    done += (file.InputSeconds > 0 ? file.InputSeconds : mean) * file.Percent / 100.0;
  }
  const double share = total > 0 ? std::min(1.0, done / total) : 0;
  const double elapsed = FClock.elapsed() / 1000.0;
  FReport.WeightedProgress(share, share > 0.01 ? elapsed * (1 - share) / share : -1);
}

// --- the end -----------------------------------------------------------------------

void TConversionRun::TRun::SyncFolders(bool Now) {
  if (!Now && FSinceFolderSync.isValid() && FSinceFolderSync.elapsed() < FolderSyncMs) return;
  for (const QString& folder : std::as_const(FUnsyncedFolders)) SyncFolder(folder);
  FUnsyncedFolders.clear();
  FSinceFolderSync.start();
}

void TConversionRun::TRun::Finish() {
  // Those still measuring were cancelled: nothing of them is wanted.
  FMeasurers.waitForDone();
  FAlbums.clear();
  SyncFolders(true);
  // The last files may have ended after the last report.
  ReportProgress();
  TRunSummary summary;
  summary.Listed = FileCount() - FRemovalRows;
  summary.DryRun = FDryRun;
  // Only the lines the report shows are made: a long list must not cost a
  // line of text per file at its end.
  QStringList lines, mirrorLines;
  int unshown = 0;
  for (int i = 0; i < FileCount(); ++i) {
    const TStoredFile& file = StoredAt(i);
    switch (file.State) {
      case TFileState::Converted: ++summary.Converted; continue;
      case TFileState::UpToDate: ++summary.UpToDate; continue;
      case TFileState::Planned:
      case TFileState::Removed: {
        ++(file.State == TFileState::Planned ? summary.Planned : summary.Removed);
        if (mirrorLines.size() >= MaxReportLines) {
          ++unshown;
          continue;
        }
        const TRunFile view = View(i);
        mirrorLines.append(file.State == TFileState::Planned
                               ? QStringLiteral("  %1: %2, %3")
                                     .arg(view.InputOrName(), StateWord(file.State), view.Reason)
                               : QStringLiteral("  %1: %2").arg(view.OutputName, view.Reason));
        continue;
      }
      case TFileState::Skipped: ++summary.Skipped; break;
      case TFileState::Failed: ++summary.Failed; break;
      case TFileState::Stopped: ++summary.Stopped; break;
      case TFileState::NotStarted:
      case TFileState::Waiting:
      case TFileState::Running: ++summary.NotStarted; continue;
    }
    if (lines.size() >= MaxReportLines) {
      ++unshown;
      continue;
    }
    const QString name = View(i).InputOrName();
    lines.append(
        QStringLiteral("  %1: %2, %3").arg(name, StateWord(file.State), FReasons.At(file.Reason)));
  }
  QStringList report;
  for (const QString& folder : FMissingSources)
    report.append(QStringLiteral("  Quell-Verzeichnis %1 gibt es nicht").arg(folder));
  report += lines;
  if (unshown > 0) report.append(QStringLiteral("  … und %1 weitere").arg(unshown));
  if (summary.NotStarted > 0)
    report.append(
        QStringLiteral("  %1 Datei(en) wegen Stopp nicht begonnen").arg(summary.NotStarted));

  QStringList message;
  if (!mirrorLines.isEmpty())
    message.append((FDryRun ? QStringLiteral("Probelauf, nichts wurde verändert:")
                            : QStringLiteral("In den Papierkorb verschoben:")) +
                   CrLf + mirrorLines.join(CrLf));
  if (!report.isEmpty())
    message.append(QStringLiteral("Nicht alle Dateien wurden konvertiert:") + CrLf +
                   report.join(CrLf));
  if (!FNotices.isEmpty())
    message.append(QStringLiteral("Hinweise:") + CrLf + FNotices.mid(0, MaxReportLines).join(CrLf));

  const QString summaryText = SummaryText(summary, !FMissingSources.isEmpty());
  FReport.SetMessage(summaryText);
  FReport.RunFinished(summary);
  if (!message.isEmpty())
    FReport.ReportRunEnd(RunTitle, summaryText, message.join(CrLf + CrLf),
                         summary.Failed > 0 || !FMissingSources.isEmpty());
}

// --- a mirror ----------------------------------------------------------------------

bool TConversionRun::TRun::StartMirror() {
  const QString destination = FSettings.DestinationFolder();
  const QString source = FSettings.SourceFolder();
  const QString sourcePath = CleanAbsolutePath(source.isEmpty() ? QStringLiteral(".") : source);
  const QString destinationPath = CleanAbsolutePath(destination);
  QString refusal;
  if (destination.isEmpty())
    refusal = QStringLiteral("Zum Spiegeln ist ein Ziel-Verzeichnis nötig.");
  else if (destinationPath == sourcePath ||
           destinationPath.startsWith(WithTrailingDelimiter(sourcePath)))
    // Its own MP3s would be sources of the next pass.
    refusal = QStringLiteral(
                  "Das Ziel-Verzeichnis %1 liegt im Quell-Verzeichnis; dorthin kann nicht "
                  "gespiegelt werden.")
                  .arg(Shown(destination));
  if (!refusal.isEmpty()) {
    ReportError(refusal);
    FReport.SetMessage(QStringLiteral(" Spiegeln abgebrochen"));
    return false;
  }
  TMirrorScan scan = ScanMirror(destination);
  // A trial run changes nothing, so it need not ask.
  if (!FDryRun && scan.Stamps.isEmpty() && scan.HoldsFiles &&
      !WhileModal([&] { return FQuestions.ConfirmForeignMirror(destination); })) {
    FReport.SetMessage(QStringLiteral(" Spiegeln abgebrochen"));
    return false;
  }
  FStamps = std::move(scan.Stamps);
  return true;
}

QString TConversionRun::TRun::StampFor(const QString& Input, bool Batch, const TTags& LineTags,
                                       const QString& Options) const {
  TTags tags = LineTags;
  bool given = Batch;
  if (Batch)
    tags.Given = GivenTitle | GivenArtist | GivenAlbum | GivenYear | GivenTrack | GivenGenre;
  else if (FPolicies.EntryTags) {
    given = true;
    tags = *FPolicies.EntryTags;
  }
  const QString settings =
      MirrorSettingsText(Options, given ? &tags : nullptr, FPolicies.TagsFromNamePattern,
                         FPolicies.CoverPicture, FSourceTags, FId3Version);
  return MirrorStamp(CleanAbsolutePath(Input), SourceStateOf(Input), settings);
}

void TConversionRun::TRun::RemoveOrphans() {
  const QString source = FSettings.SourceFolder();
  const TResult<void> removal = CheckMirrorRemoval(source, FileCount());
  if (!removal) {
    if (FStamps.isEmpty()) return;
    TRunFile folder;
    folder.Index = -1;
    folder.InputName = source.isEmpty() ? QStringLiteral(".") : Shown(source);
    const QString notice = QStringLiteral("nichts entfernt: ") + removal.Error();
    FNotices.append(QStringLiteral("  ") + folder.InputName + QStringLiteral(": ") + notice);
    FReport.Notice(folder, notice);
    return;
  }
  const QString inside =
      WithTrailingDelimiter(CleanAbsolutePath(source.isEmpty() ? QStringLiteral(".") : source));
  QStringList candidates;
  for (auto it = FStamps.cbegin(); it != FStamps.cend(); ++it)
    if (!FMirrorOutputs.contains(it.key())) candidates.append(it.key());
  candidates.sort();
  TListedEntry removals;
  removals.First = FileCount();
  FEntries.push_back(removals);
  for (const QString& mp3 : std::as_const(candidates)) {
    if (Stopped()) break;
    const QString stamp = FStamps.value(mp3);
    const QString from = MirrorStampSource(stamp);
    // Only what this source made, and only when its source is surely gone;
    // looked at again, in case the MP3 was replaced since the run began.
    if (!from.startsWith(inside) || !SourceIsGone(from) || ReadMirrorStamp(mp3) != stamp) continue;
    TFileState state = TFileState::Removed;
    QString reason;
    if (FDryRun) {
      reason = QStringLiteral("käme in den Papierkorb, die Quelle %1 fehlt").arg(from);
    } else {
      QString trashed;
      const int error = MoveToTrash(mp3, &trashed);
      if (error == 0) {
        reason = QStringLiteral("die Quelle %1 fehlt").arg(from);
      } else {
        state = TFileState::Failed;
        reason = QStringLiteral("konnte nicht in den Papierkorb verschoben werden: ") +
                 SystemErrorText(error);
      }
    }
    const int index = AddFile(mp3);
    ++FRemovalRows;
    TStoredFile& stored = StoredAt(index);
    StoreName(stored.OutputFolder, stored.OutputRest, mp3);
    SettleListed(index, from, state, reason);
    FReport.FileListed(View(index));
    FReport.FileChanged(View(index));
    YieldNow();
  }
}

// --- the run's frame ---------------------------------------------------------------

TConversionRun::TConversionRun(IRunSettings& Settings, IRunReport& Report, IRunQuestions& Questions)
    : FSettings(Settings), FReport(Report), FQuestions(Questions) {}

TConversionRun::~TConversionRun() = default;

void TConversionRun::RequestStop() { FStop = true; }

int TConversionRun::FileCount() const { return FRun ? FRun->FileCount() : 0; }

TRunFile TConversionRun::File(int Index) const { return FRun->View(Index); }

void TConversionRun::Execute() {
  if (FRunning) return;
  if (FSettings.EncoderPath().isEmpty()) FQuestions.ChooseEncoder();
  const QString fileSpec = FSettings.FileSpecification();
  if (fileSpec.isEmpty()) {
    FReport.SetMessage(QStringLiteral(" Nichts zu tun!"));
    return;
  }

  FRunning = true;
  // Whatever happens inside, the window ends up idle again.
  struct BackToIdle {
    TConversionRun& Run;
    ~BackToIdle() {
      Run.FStop = false;
      Run.FRunning = false;
      Run.FReport.SetRunning(false);
    }
  } idle{*this};
  FReport.SetRunning(true);
  FReport.SetMessage(QString());
  FRun =
      std::make_unique<TRun>(*this, FSettings, FReport, FQuestions, fileSpec, FSettings.Policies());
  FRun->Run();
}
