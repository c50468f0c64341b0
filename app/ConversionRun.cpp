#include "ConversionRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <limits.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AudioFiles.h"
#include "CommandLine.h"
#include "EncoderConsole.h"
#include "FileName.h"
#include "FileSearch.h"
#include "FileSystem.h"
#include "FileUtils.h"
#include "Process.h"
#include "Settings.h"
#include "StringUtils.h"
#include "TextLineReader.h"

namespace {

const QString RunTitle = QStringLiteral("Erzeuge MP3 mit Lame");
const QString CrLf = QStringLiteral("\r\n");
constexpr int WaitSliceMs = 100;
// How long a stopped encoder may take to end before it is killed.
constexpr int StopGraceMs = 1000;
constexpr int ConsoleGap = 5;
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

bool IsExistingFile(const QString& path) { return IdentityOf(path).IsFile; }

// NamesSameFile with both names looked at already.
bool SameFile(const QString& InputName, const TFileIdentity& Input, const QString& OutputName,
              const TFileIdentity& Output) {
  if (Input.Exists && Output.Exists) return Input.SameFileAs(Output);
  return CleanAbsolutePath(InputName) == CleanAbsolutePath(OutputName);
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

// The longest path the system takes, in bytes.
constexpr qsizetype MaxPathBytes = PATH_MAX - 1;

bool TooLongForTheSystem(const QString& Path) { return EncodeFileName(Path).size() > MaxPathBytes; }

QString TooLongReason() {
  return QStringLiteral("der Name ist zu lang für das System (mehr als %1 Bytes)").arg(MaxPathBytes);
}

// Why a found entry that is no regular file is skipped.
QString KindReason(TFoundKind Kind) {
  switch (Kind) {
    case TFoundKind::Fifo: return QStringLiteral("keine normale Datei (FIFO)");
    case TFoundKind::Device: return QStringLiteral("keine normale Datei (Gerätedatei)");
    case TFoundKind::Socket: return QStringLiteral("keine normale Datei (Socket)");
    case TFoundKind::DanglingLink: return QStringLiteral("die Verknüpfung zeigt ins Leere");
    case TFoundKind::File: break;
  }
  return QString();
}

// A list line that holds nothing but blanks names no file.
bool IsBlankLine(const QString& Line) {
  return std::all_of(Line.cbegin(), Line.cend(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

}  // namespace

// --- pieces without a window ------------------------------------------------

bool IsBatchEntry(const QString& Entry) {
  return ExtensionOf(Entry).toLower() == QStringLiteral("lbt");
}

QString BatchFileMissingText(const QString& Entry) {
  return QStringLiteral("Stapel-Datei: ") + Entry + QStringLiteral(" nicht gefunden!");
}

QString CoverPictureIn(const QString& Folder) {
  const QStringList names = FindMatchingFiles(ComposeFileName(Folder, QStringLiteral("*.*"), QString()));
  for (const char* wanted : {"cover.jpg", "folder.jpg", "cover.png"})
    for (const QString& name : names)
      if (name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0)
        return ComposeFileName(Folder, name, QString());
  return QString();
}

QString CoverPictureProblem(const QString& Path) {
  constexpr qint64 MaxCoverBytes = 1024 * 1024;
  // Opened by its bytes (the folder's name need not be UTF-8), and never a
  // FIFO or device: the size and the first bytes come from the descriptor.
  const TFileDescriptor fd(OpenRegularFile(Path));
  QFile file;
  if (fd.Get() < 0 || !file.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
    return QStringLiteral("das Titelbild %1 kann nicht gelesen werden").arg(Path);
  if (file.size() > MaxCoverBytes)
    return QStringLiteral("das Titelbild %1 ist größer als 1 MiB").arg(Path);
  const QByteArray head = file.read(8);
  const bool picture = head.startsWith("\xFF\xD8\xFF") || head.startsWith("\x89PNG\r\n\x1A\n") ||
                       head.startsWith("GIF87a") || head.startsWith("GIF89a");
  if (!picture) return QStringLiteral("das Titelbild %1 ist kein JPEG-, PNG- oder GIF-Bild").arg(Path);
  return QString();
}

namespace {

// A name that matches only itself, letter case ignored: no wildcard, and
// no final dot (which matches the name without it too).
bool IsPlainName(const QString& Mask) {
  return !Mask.isEmpty() && !Mask.contains(u'*') && !Mask.contains(u'?') && !Mask.endsWith(u'.');
}

// Equal for two names exactly when MatchesWildcard takes one for the other.
QString CaseFolded(const QString& Name) {
  QString folded = Name;
  for (QChar& c : folded) c = c.toCaseFolded();
  return folded;
}

std::vector<TFoundEntry> EntriesMatching(const QString& Pattern, TFolderListings* Listings) {
  if (Listings && IsPlainName(NamePart(Pattern))) return Listings->Entries(Pattern);
  return FindMatchingEntries(Pattern);
}

// The names of the regular files among Found that a program can open.
QStringList FileNames(const std::vector<TFoundEntry>& Found) {
  QStringList names;
  for (const TFoundEntry& item : Found)
    if (item.Kind == TFoundKind::File && !item.TooLong) names.append(item.Name);
  return names;
}

}  // namespace

QStringList TFolderListings::Matching(const QString& Pattern) { return FileNames(Entries(Pattern)); }

std::vector<TFoundEntry> TFolderListings::Entries(const QString& Pattern) {
  const QString folder = FolderPart(Pattern);
  const QString name = NamePart(Pattern);
  if (name.startsWith(u'.')) return {};  // hidden: never found
  auto listing = FFolders.find(folder);
  if (listing == FFolders.end()) {
    QHash<QString, QStringList> names;
    for (const TFoundEntry& item : FindMatchingEntries(folder + u'*'))
      names[CaseFolded(item.Name)].append(item.Name);
    listing = FFolders.insert(folder, names);
  }
  QStringList candidates = listing->value(CaseFolded(name));
  if (!candidates.contains(name)) candidates.append(name);
  std::vector<TFoundEntry> found;
  for (const QString& candidate : candidates) {
    TFoundEntry item;
    if (!FoundKindOf(folder + candidate, item.Kind)) continue;
    item.Name = candidate;
    found.push_back(item);
  }
  // Several spellings of one name: in the order the folder gives them.
  return found.size() > 1 ? FindMatchingEntries(Pattern) : found;
}

QStringList ExpandSearchEntry(const QString& SourceFolder, const QString& Entry, bool Recursive,
                              bool KeepFolder, TFolderListings* Listings) {
  return FileNames(ExpandSearchEntryWithKinds(SourceFolder, Entry, Recursive, KeepFolder, Listings));
}

std::vector<TFoundEntry> ExpandSearchEntryWithKinds(const QString& SourceFolder, const QString& Entry,
                                                    bool Recursive, bool KeepFolder,
                                                    TFolderListings* Listings) {
  const QString folderPart = FolderPart(Entry);
  std::vector<TFoundEntry> names = EntriesMatching(ComposeFileName(SourceFolder, Entry, QString()), Listings);
  if (KeepFolder)
    for (TFoundEntry& item : names) item.Name.prepend(folderPart);
  if (!Recursive) return names;
  // The same pattern in every sub-folder, its names relative to the source.
  const QString mask = NamePart(Entry);
  QStringList pending{folderPart};
  while (!pending.isEmpty()) {
    const QString relative = pending.takeFirst();
    const QStringList folders = FindSubFolders(ComposeFileName(SourceFolder, relative, QString()));
    for (const QString& folder : folders) {
      const QString sub = relative + folder + PathDelimiter();
      const QString pattern = ComposeFileName(SourceFolder, sub + mask, QString());
      for (TFoundEntry& item : EntriesMatching(pattern, Listings)) {
        item.Name.prepend(sub);
        names.push_back(std::move(item));
      }
      pending.append(sub);
    }
  }
  return names;
}

QString LocateBatchFile(const QString& Entry, const QString& SourceFolder) {
  if (IsExistingFile(Entry)) return Entry;
  if (!Entry.contains(PathDelimiter()) && !SourceFolder.isEmpty()) {
    const QString inSource = ComposeFileName(SourceFolder, Entry, QString());
    if (IsExistingFile(inSource)) return inSource;
  }
  return {};
}

bool AsksForRawInput(const QString& OptionText) {
  return SplitCommandLine(QStringLiteral("\"\" ") + OptionText).mid(1).contains(QStringLiteral("-r"));
}

bool NamesSameFile(const QString& InputName, const QString& OutputName) {
  return SameFile(InputName, IdentityOf(InputName), OutputName, IdentityOf(OutputName));
}

QString NumberedName(const QString& Name, int Number) {
  const QString stem = WithoutExtension(Name);
  const QString extension = Name.mid(stem.size());
  return stem + QStringLiteral(" (%1)").arg(Number) + extension;
}

QString SummaryText(const IConversionWindow::TSummary& Summary, bool SourceMissing) {
  const QString files = QStringLiteral(" Datei(en) konvertiert");
  QString text = Summary.Complete()
                     ? u' ' + QString::number(Summary.Listed) + files
                     : QStringLiteral(" %1 von %2").arg(Summary.Converted).arg(Summary.Listed) + files;
  const std::pair<int, const char*> parts[] = {{Summary.Skipped, "übersprungen"},
                                               {Summary.Failed, "fehlgeschlagen"},
                                               {Summary.Stopped, "angehalten"},
                                               {Summary.NotStarted, "nicht begonnen"}};
  for (const auto& [count, word] : parts)
    if (count > 0) text += QStringLiteral(", %1 ").arg(count) + QString::fromUtf8(word);
  if (SourceMissing) text += QStringLiteral(", Quell-Verzeichnis fehlt");
  return text;
}

// --- the run ------------------------------------------------------------------

class TConversionRun::TRun {
 public:
  TRun(TConversionRun& Owner, IConversionWindow& Window, const QString& FileSpec)
      : FOwner(Owner), FWindow(Window), FSpec(FileSpec) {
    FJobs = std::clamp(Window.Jobs(), 1, JobsLimit);
    FPolicy = Window.ExistingOutputPolicy();
    FVerify = Window.VerifyOutputs();
    FRecursive = Window.Recursive();
    FKeepFolder = Window.SearchNamesKeepFolder();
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
    bool Replace = true;
    // The output's name before it got a number, and its number (1: none),
    // for a name taken while the encoder ran.
    QString BaseOutput;
    int Number = 1;
  };

  bool Stopped() const { return FOwner.FStop; }
  void ProcessWindowEvents() {
    FWindow.ProcessPendingEvents();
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
    QTimer poll;
    if (!FActive.empty()) {
      poll.setInterval(WaitSliceMs);
      QObject::connect(&poll, &QTimer::timeout, [this] { WaitSlice(0, false); });
      poll.start();
    }
    return Request();
  }
  void ReportError(const QString& Message) {
    WhileModal([&] { FWindow.ReportError(RunTitle, Message); });
  }

  // Lists every entry of the file field before the first file is taken up.
  void ListEntries();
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
  void NoteInput(const QString& Path) { NoteInput(IdentityOf(Path)); }
  void NoteInput(const TFileIdentity& Identity);
  bool IsInputOfTheRun(const TFileIdentity& Identity) const;

  // The next line to take up, taking the next entry when one is used up;
  // false when there is none.
  bool HaveNextLine();
  void TakeEntry(const QString& Entry);
  void ReadBatchFile(const QString& Path, const QString& Entry, const QString& Source);
  // Lists a file of the last entry; Line is its list line or found name.
  int AddFile(const QString& Line);
  // The output a line's file Name in Source gets before the policy is
  // applied: always an MP3 name, below the output folder unless Name is
  // complete; empty when Name names no file.
  QString OutputNameFor(const QString& Name, const QString& Source) const;
  // The input a line's file Name in Source names: "wav" added when the
  // name itself holds no dot.
  static QString InputNameFor(const QString& Name, const QString& Source) {
    return ComposeFileName(Source, WithExtensionIfNone(Name, QStringLiteral("wav")), QString());
  }

  // Takes up the next line, its input in Source and its output OutputName:
  // checks it and starts its encoder, or settles it.
  void TakeUpNextLine(const QString& Source, const QString& OutputName);
  void Settle(int Index, TFileState State, const QString& Reason);
  // Counts a settled file for the progress.
  void CountSettled(const TRunFile& File);
  // With the policy Skip: whether an existing output stays as it is (with
  // the check on, only one that passes it).
  bool KeepsExisting(const QString& OutputName, bool ProbeOk, double Seconds) const;
  // The first of Base ("Base (Number)", or Base itself for 1) from Number
  // on that is neither there nor written by an encoder of this run; Number
  // becomes its number.
  QString FreeNumberedName(const QString& Base, int& Number) const;
  bool PrepareFolder(int Index, const QString& Folder);
  bool AskTags(const QString& Caption, TTags& Tags);
  // Active tells the file, its tags and how its output is named.
  void StartEncoder(std::unique_ptr<TActive> Active, const QString& Encoder, const QString& Options,
                    const QString& Cover);
  // The picture the file gets, or empty (a picture that cannot go in is named once).
  QString CoverFor(int Index);

  void WaitSlice(int TimeoutMs, bool ProcessEvents);
  void Finalize(TActive& Active);
  // Finalizes the encoders that have ended.
  void FinishEnded();
  void StopAll();
  void ReportProgress();
  void SyncFolders(bool Now);
  void Finish();

  TConversionRun& FOwner;
  IConversionWindow& FWindow;
  QString FSpec;
  int FJobs = 1;
  TExistingOutput FPolicy = TExistingOutput::Overwrite;
  bool FVerify = false;
  bool FRecursive = false;
  bool FKeepFolder = false;
  TEnvironment FEnvironment;  // the encoders'
  QElapsedTimer FClock;

  std::deque<TStoredFile> FFiles;  // a deque: growing never copies a long list
  std::unordered_map<int, TRunFile> FLive;
  TTextStore FTexts;
  TTextTable FFolderNames, FReasons;
  std::vector<TListedEntry> FEntries;
  int FNext = 0;  // how many files have been taken up
  std::vector<int> FOrder;  // the start order; empty: list order
  QString FPlanSource;      // the source folder the order was probed in
  std::vector<TTags> FTagSets;  // the tags a list carries over, as FOrder needs them
  std::vector<bool> FTakenUp;   // with FOrder: by file
  int FListDone = 0;            // with FOrder: the files before it are all taken up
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
  std::vector<std::unique_ptr<TActive>> FActive;
  std::vector<std::unique_ptr<TActive>> FEnded;  // ended, not yet finalized
  QSet<QString> FClaimed;  // outputs an encoder of this run is writing
  QSet<TInodeKey> FInputs;  // every existing input of the run, and its list files
  QSet<QString> FTidied;    // folders whose leftover temporaries are gone
  QHash<QString, QString> FFolderFailures;
  QStringList FMissingSources;
  QStringList FNotices;
  QHash<QString, QString> FCoverProblems;  // by picture: empty when it can go in
  QHash<QString, QString> FCoverPictures;  // "auto": by the inputs' folder
  TFolderListings FListings;  // for the plain names of the entries
  // Folders that got new names since they were last written to the disk:
  // once a second and at the end, not for every file.
  QSet<QString> FUnsyncedFolders;
  QElapsedTimer FSinceFolderSync;
  int FSinceYield = 0;
  QElapsedTimer FSinceEvents;
};

void TConversionRun::TRun::Run() {
  ListEntries();
  if (FJobs > 1 && !FWindow.AskForTitleAndArtist() && !Stopped()) PlanStartOrder();
  while (true) {
    while (!Stopped() && int(FActive.size()) < FJobs && HaveNextLine()) {
      // Read once per file, so that its input and its output are of one folder.
      const QString source = FWindow.SourceFolder();
      const QString output = OutputNameFor(ListedName(NextFile()), source);
      // An output another encoder of this run is still writing waits for it
      // (a new number is found at once).
      if (FPolicy != TExistingOutput::Renumber && !output.isEmpty() &&
          FClaimed.contains(CleanAbsolutePath(output)))
        break;
      TakeUpNextLine(source, output);
      if (!FOrder.empty()) NameDueNotices(false);
    }
    FinishEnded();
    if (FActive.empty()) {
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
  const QString source = FWindow.SourceFolder();
  const quint32 notBegun = FReasons.Id(QStringLiteral("wegen Stopp nicht begonnen"));
  for (int i = 0; i < FileCount(); ++i)
    if (StoredAt(i).State == TFileState::Waiting) {
      TStoredFile& stored = StoredAt(i);
      stored.State = TFileState::NotStarted;
      stored.Reason = notBegun;
      const QString name = ListedName(i);
      if (StoredName(stored.InputFolder, stored.InputRest).isEmpty())
        StoreName(stored.InputFolder, stored.InputRest, InputNameFor(name, source));
      if (StoredName(stored.OutputFolder, stored.OutputRest).isEmpty())
        StoreName(stored.OutputFolder, stored.OutputRest, OutputNameFor(name, source));
      FWindow.FileChanged(View(i));
    }
  NameDueNotices(true);
  Finish();
}

// --- the inputs of the run -----------------------------------------------------

void TConversionRun::TRun::NoteInput(const TFileIdentity& Identity) {
  if (Identity.Exists) FInputs.insert({Identity.Device, Identity.Inode});
}

bool TConversionRun::TRun::IsInputOfTheRun(const TFileIdentity& Identity) const {
  return Identity.Exists && FInputs.contains({Identity.Device, Identity.Inode});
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

void TConversionRun::TRun::StoreName(quint32& Folder, TTextStore::THandle& Rest, const QString& Name) {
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

// Every entry is listed at the start, once: every input of the run is known
// before an output can take its place, and a file gone by its turn still
// has its line.
void TConversionRun::TRun::ListEntries() {
  QString rest = FSpec;
  do {
    TakeEntry(TakeNextField(rest, u';'));
  } while (!rest.isEmpty() && !Stopped());
}

void TConversionRun::TRun::PlanStartOrder() {
  const QString options = FWindow.OptionText();
  const bool raw = AsksForRawInput(options);
  FPlanSource = FWindow.SourceFolder();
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
      if (tags.Title != previous.Title || tags.Artist != previous.Artist || tags.Album != previous.Album ||
          tags.Year != previous.Year || tags.Track != previous.Track || tags.Genre != previous.Genre)
        FTagSets.push_back(tags);
    }
    stored.Tags = quint32(FTagSets.size() - 1);
    if (raw || !stored.Found) {
      last.push_back(i);
      continue;
    }
    const TAudioProbe probe = ProbeAudio(InputNameFor(name, FPlanSource));
    stored.Probed = true;
    stored.ProbeReason = probe.Ok ? unknown : FReasons.Id(probe.Reason);
    stored.InputSeconds = probe.Ok ? probe.Seconds() : 0;
    if (!probe.Ok)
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
  std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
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

int TConversionRun::TRun::AddFile(const QString& Line) {
  TStoredFile file;
  file.Line = FTexts.Add(Line);
  file.Entry = quint32(FEntries.size() - 1);
  FFiles.push_back(file);
  ++FEntries.back().Count;
  return FileCount() - 1;
}

void TConversionRun::TRun::TakeEntry(const QString& Entry) {
  TListedEntry listed;
  listed.First = FileCount();
  listed.Batch = IsBatchEntry(Entry);
  FEntries.push_back(listed);
  const QString source = FWindow.SourceFolder();
  if (listed.Batch) {
    const QString path = LocateBatchFile(Entry, source);
    if (path.isEmpty())
      FEntries.back().Error = BatchFileMissingText(Entry);
    else
      ReadBatchFile(path, Entry, source);
  } else {
    if (!source.isEmpty() && !IdentityOf(source).IsFolder && !FMissingSources.contains(source))
      FMissingSources.append(source);
    const std::vector<TFoundEntry> found =
        ExpandSearchEntryWithKinds(source, Entry, FRecursive, FKeepFolder, &FListings);
    if (found.empty() && !Entry.isEmpty()) FWindow.EntryMatchedNothing(Entry);
    for (const TFoundEntry& item : found) {
      const int index = AddFile(item.Name);
      if (item.TooLong) {
        SettleListed(index, ComposeFileName(source, item.Name, QString()), TFileState::Failed, TooLongReason());
      } else if (item.Kind != TFoundKind::File) {
        SettleListed(index, ComposeFileName(source, item.Name, QString()), TFileState::Skipped,
                     KindReason(item.Kind));
      } else {
        const TFileIdentity input = IdentityOf(InputNameFor(item.Name, source));
        NoteInput(input);
        StoredAt(index).Found = input.Exists;
      }
      FWindow.FileListed(View(index));
      YieldNow();
    }
  }
  FWindow.Progress(FDone, FileCount());
}

void TConversionRun::TRun::ReadBatchFile(const QString& Path, const QString& Entry, const QString& Source) {
  NoteInput(Path);
  TTextLineReader reader(Path);
  reader.SetProgress([this](qint64, qint64) {
    ProcessWindowEvents();
    return !Stopped();
  });
  const auto unreadable = [&] {
    FEntries.back().Error = QStringLiteral("Stapel-Datei: ") + Entry + QStringLiteral(" konnte nicht gelesen werden!");
  };
  if (!reader.Open()) {
    if (!reader.WasCancelled()) unreadable();
    return;
  }
  QString text;
  qint64 number = 0;
  while (true) {
    const TTextLineReader::TLine kind = reader.Next(text, number);
    if (kind == TTextLineReader::TLine::End || kind == TTextLineReader::TLine::Cancelled) break;
    if (kind == TTextLineReader::TLine::Error) {
      unreadable();
      break;
    }
    // A line of blanks is no file: no encoder, no track number, no report.
    if (kind == TTextLineReader::TLine::Text && IsBlankLine(text)) continue;
    const int index = AddFile(kind == TTextLineReader::TLine::Text ? text : QString());
    if (kind != TTextLineReader::TLine::Text) {
      // A line that cannot name a file is listed and skipped with its reason.
      SettleListed(index, QStringLiteral("%1, Zeile %2").arg(Entry).arg(number), TFileState::Skipped,
                   kind == TTextLineReader::TLine::HasNul
                       ? QStringLiteral("die Zeile enthält ein NUL-Zeichen")
                       : QStringLiteral("die Zeile ist länger als %1 Bytes").arg(TTextLineReader::MaxLineBytes));
    } else {
      QString rest = text;
      const TFileIdentity input = IdentityOf(InputNameFor(TakeNextField(rest, u'|'), Source));
      NoteInput(input);
      StoredAt(index).Found = input.Exists;
    }
    FWindow.FileListed(View(index));
    YieldNow();
  }
}

QString TConversionRun::TRun::OutputNameFor(const QString& Name, const QString& Source) const {
  const QString destination = FWindow.DestinationFolder();
  return ConvertedFileName(destination.isEmpty() ? Source : destination, Name, QStringLiteral("mp3"));
}

// --- one file ---------------------------------------------------------------------

void TConversionRun::TRun::Settle(int Index, TFileState State, const QString& Reason) {
  TRunFile& file = FileAt(Index);
  file.State = State;
  file.Reason = Reason;
  FWindow.FileChanged(file);
  CountSettled(file);
  Keep(Index);
}

void TConversionRun::TRun::CountSettled(const TRunFile& File) {
  if (File.InputSeconds > 0)
    FSettledSeconds += File.InputSeconds;
  else
    ++FSettledUnknown;
  FWindow.Progress(++FDone, FileCount());
}

void TConversionRun::TRun::TakeUpNextLine(const QString& Source, const QString& OutputName) {
  const int index = NextFile();
  ++FNext;
  if (!FOrder.empty()) FTakenUp[size_t(index)] = true;
  const TListedEntry& entry = FEntries[StoredAt(index).Entry];
  if (StoredAt(index).State != TFileState::Waiting) return CountSettled(View(index));  // settled when listed
  // Only list lines have fields: a found name is taken whole, even one that
  // holds a "|" (a valid character in names here).
  const QString line = FTexts.At(StoredAt(index).Line);
  QString fileName = line;
  // Out of list order, the tags the lines before carry over were worked out
  // in list order beforehand.
  if (!FOrder.empty()) {
    FTags = FTagSets[StoredAt(index).Tags];
    if (entry.Batch) fileName = ListedName(index);
  } else if (entry.Batch) {
    SplitListLine(line, fileName, FTags);
  }
  QString outputName = OutputName;

  FWindow.SetMessage(fileName);
  ProcessWindowEvents();
  if (Stopped()) return;  // the file stays waiting: not begun

  TRunFile& file = FileAt(index);
  file.InputName = InputNameFor(fileName, Source);
  file.OutputName = outputName;
  if (outputName.isEmpty())
    return Settle(index, TFileState::Skipped, QStringLiteral("„%1“ nennt keine Datei").arg(fileName));
  // Looked at once: the checks below share what they find.
  const TFileIdentity input = IdentityOf(file.InputName), output = IdentityOf(outputName);
  NoteInput(input);
  const QString options = FWindow.OptionText();

  if (TooLongForTheSystem(file.InputName) || TooLongForTheSystem(outputName))
    return Settle(index, TFileState::Failed, TooLongReason());
  // Gone or renamed since it was listed.
  if (StoredAt(index).Found && !input.Exists)
    return Settle(index, TFileState::Failed, QStringLiteral("Eingabe fehlt"));

  if (SameFile(file.InputName, input, outputName, output))
    return Settle(index, TFileState::Skipped, QStringLiteral("Ausgabe und Eingabe wären dieselbe Datei"));
  if (IsInputOfTheRun(output))
    return Settle(index, TFileState::Skipped,
                  QStringLiteral("die Ausgabe %1 ist eine Eingabe dieses Laufs").arg(outputName));
  bool audio = false;
  if (!AsksForRawInput(options) && input.Exists) {
    const TStoredFile& stored = StoredAt(index);
    if (stored.Probed && Source == FPlanSource) {
      // Probed for the start order; counted for the progress then.
      if (stored.ProbeReason != 0) return Settle(index, TFileState::Skipped, FReasons.At(stored.ProbeReason));
      file.InputSeconds = stored.InputSeconds;
    } else {
      const TAudioProbe probe = ProbeAudio(file.InputName);
      if (!probe.Ok) return Settle(index, TFileState::Skipped, probe.Reason);
      file.InputSeconds = probe.Seconds();
      if (file.InputSeconds > 0 && !stored.Probed) {
        FKnownSeconds += file.InputSeconds;
        ++FKnownCount;
      }
    }
    audio = true;
  }
  if (!PrepareFolder(index, FolderPart(outputName))) return;
  // Before the title dialog: a file that is skipped asks nothing.
  bool replace = FPolicy == TExistingOutput::Overwrite;
  // Numbered outputs pass over every name that is taken; the others must
  // not take the place of something that is not an MP3.
  if (FPolicy != TExistingOutput::Renumber) {
    const QString foreign = ForeignOutputReason(outputName);
    if (!foreign.isEmpty()) return Settle(index, TFileState::Skipped, foreign);
  }
  if (FPolicy == TExistingOutput::Skip && output.Exists) {
    if (KeepsExisting(outputName, audio, file.InputSeconds))
      return Settle(index, TFileState::Skipped, QStringLiteral("die MP3-Datei ist schon da"));
    replace = true;
  }

  bool passTags = entry.Batch;
  TTags tags = FTags;
  if (!entry.Batch) {
    // Tags of name and wildcard entries come from the window, if at all.
    passTags = FWindow.EntryTags(tags);
    const QString pattern = FWindow.TagsFromNamePattern();
    if (!pattern.isEmpty()) passTags = TagsFromName(pattern, fileName, tags) || passTags;
  }
  if (FWindow.AskForTitleAndArtist()) {
    passTags = AskTags(outputName, tags);
    if (passTags) {
      FTags.Title = tags.Title;
      FTags.Artist = tags.Artist;
    } else {
      tags = FTags;
    }
  }
  const QString encoder = FWindow.EncoderPath();
  if (Stopped()) return;  // stopped while the dialog was open

  auto active = std::make_unique<TActive>();
  active->File = index;
  active->BaseOutput = outputName;
  if (FPolicy == TExistingOutput::Renumber) outputName = FreeNumberedName(outputName, active->Number);
  FileAt(index).OutputName = outputName;
  if (passTags) {
    tags.Track = TrackNumber(tags.Track, index - entry.First + 1, entry.Count);
    if (!tags.Year.isEmpty() && !IsValidYear(tags.Year)) {
      // Named once per list and value, not for every line that carries it over.
      NoticeOnce(QStringLiteral("year %1 %2").arg(StoredAt(index).Entry).arg(tags.Year), index,
                 QStringLiteral("Jahr „%1“ ist keine Jahreszahl; ohne Jahr umgewandelt").arg(tags.Year));
      tags.Year.clear();
    }
  }
  active->PassTags = passTags;
  active->Tags = tags;
  active->Replace = replace;
  StartEncoder(std::move(active), encoder, options, CoverFor(index));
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
  FWindow.Notice(file, Text);
}

QString TConversionRun::TRun::CoverFor(int Index) {
  QString picture = FWindow.CoverPicture();
  if (picture == QStringLiteral("auto")) {
    // Each folder is searched once per run, not once for every file in it.
    const QString folder = FolderPart(FileAt(Index).InputName);
    auto found = FCoverPictures.constFind(folder);
    if (found == FCoverPictures.cend()) found = FCoverPictures.insert(folder, CoverPictureIn(folder));
    picture = *found;
  }
  if (picture.isEmpty()) return QString();
  if (!FCoverProblems.contains(picture)) FCoverProblems.insert(picture, CoverPictureProblem(picture));
  const QString problem = FCoverProblems.value(picture);
  // Named once, for the first file that would get the picture.
  if (!problem.isEmpty())
    NoticeOnce(QStringLiteral("cover ") + picture, Index, problem + QStringLiteral("; ohne Titelbild umgewandelt"));
  return problem.isEmpty() ? picture : QString();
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

bool TConversionRun::TRun::KeepsExisting(const QString& OutputName, bool ProbeOk, double Seconds) const {
  return !FVerify || !ProbeOk || CheckMp3(OutputName, Seconds, QString(), QString(), false).Ok;
}

QString TConversionRun::TRun::FreeNumberedName(const QString& Base, int& Number) const {
  for (;; ++Number) {
    const QString candidate = Number == 1 ? Base : NumberedName(Base, Number);
    if (!IdentityOf(candidate).Exists && !FClaimed.contains(CleanAbsolutePath(candidate))) return candidate;
  }
}

bool TConversionRun::TRun::AskTags(const QString& Caption, TTags& Tags) {
  return WhileModal([&] { return FWindow.AskForTags(Caption, Tags.Title, Tags.Artist); });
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
  const QString commandLine = ComposeCommandLine(
      Encoder, Options, ComposeTagText(Active->PassTags, Active->Tags) + ComposeCoverText(Cover),
      file.InputName, output);
  const QStringList args = SplitCommandLine(commandLine);
  const int error = Active->Process.Start(args.value(0), args, FEnvironment, {Active->Temporary.Descriptor()});
  if (error != 0) {
    ReportError(QStringLiteral("Lame:") + CrLf + Encoder + CrLf +
                QStringLiteral("konnte nicht gestartet werden!") + CrLf + QStringLiteral("Fehler: $") +
                ErrorCode(error));
    return Settle(index, TFileState::Failed,
                  QStringLiteral("Lame konnte nicht gestartet werden (Fehler $%1)").arg(ErrorCode(error)));
  }
  Active->Clock.start();
  file.State = TFileState::Running;
  FClaimed.insert(CleanAbsolutePath(file.OutputName));
  const QPoint topLeft = FWindow.WindowTopLeft();
  FWindow.FileChanged(file);
  // The real command line, and which file its output is.
  FWindow.EncoderStarted(file,
                         commandLine + u'\n' +
                             QStringLiteral("(%1: die temporäre Datei %2)").arg(output, Active->Temporary.Path()),
                         QPoint(topLeft.x(), topLeft.y() + FWindow.WindowOuterHeight() + ConsoleGap));
  FActive.push_back(std::move(Active));
}

// --- waiting -----------------------------------------------------------------------

void TConversionRun::TRun::WaitSlice(int TimeoutMs, bool ProcessEvents) {
  QList<TProcess*> processes;
  for (const auto& active : FActive) processes.append(&active->Process);
  const bool ended = TProcess::WaitForAny(processes, TimeoutMs, [this](TProcess& process, const QByteArray& chunk) {
    for (const auto& active : FActive) {
      if (&active->Process != &process) continue;
      TRunFile& file = FileAt(active->File);
      active->Tail = (active->Tail + chunk).right(TailBytes);
      FWindow.EncoderOutput(file, chunk);
      if (active->Progress.Feed(chunk) && active->Progress.Last()->Percent != file.Percent) {
        file.Percent = active->Progress.Last()->Percent;
        FWindow.FileChanged(file);
      }
      return;
    }
  });
  // An encoder that ended at once is followed by the next file, which lets
  // the window have its events anyway; a run of tiny files must not pay
  // for that twice per file.
  if (ProcessEvents && !(ended && FSinceEvents.isValid() && FSinceEvents.elapsed() < QuickEndMs))
    ProcessWindowEvents();
  // An encoder that ended while Stopp was pressed counts as stopped.
  if (Stopped()) return;
  for (size_t i = 0; i < FActive.size();) {
    if (FActive[i]->Process.HasEnded()) {
      FEnded.push_back(std::move(FActive[i]));
      FActive.erase(FActive.begin() + qsizetype(i));
    } else {
      ++i;
    }
  }
  // One file at a time ends before the next begins. With several, the
  // slots are filled first: syncing an MP3 must not keep a core waiting.
  if (FJobs == 1) FinishEnded();
  SyncFolders(false);
  ReportProgress();
}

void TConversionRun::TRun::FinishEnded() {
  // Their syncs go on side by side, not one after the other.
  if (FEnded.size() > 1)
    for (const auto& ended : FEnded) ended->Temporary.StartWriteBack();
  while (!FEnded.empty()) {
    std::unique_ptr<TActive> ended = std::move(FEnded.front());
    FEnded.erase(FEnded.begin());
    Finalize(*ended);
  }
}

void TConversionRun::TRun::Finalize(TActive& Active) {
  TRunFile& file = FileAt(Active.File);
  file.Seconds = Active.Clock.elapsed() / 1000.0;
  FClaimed.remove(CleanAbsolutePath(file.OutputName));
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
  } else if (FVerify) {
    // Raw input has no length to compare with.
    const std::optional<double> expected =
        file.InputSeconds > 0 ? std::optional<double>(file.InputSeconds) : std::nullopt;
    const TMp3Check check = CheckMp3(Active.Temporary.DescriptorPath(), expected, Active.Tags.Title,
                                     Active.Tags.Artist, Active.PassTags);
    if (!check.Ok) {
      state = TFileState::Failed;
      reason = QStringLiteral("Prüfung fehlgeschlagen: ") + check.Reason;
    }
  }
  // Something else may have come to the output's name while the encoder ran.
  if (state == TFileState::Converted && Active.Replace) {
    reason = ForeignOutputReason(file.OutputName);
    if (!reason.isEmpty()) state = TFileState::Skipped;
  }
  if (state == TFileState::Converted) {
    int error = Active.Temporary.Commit(file.OutputName, Active.Replace);
    // Made meanwhile by someone else: kept, or the next free number.
    while (error == EEXIST && FPolicy == TExistingOutput::Renumber) {
      ++Active.Number;
      const QString candidate = FreeNumberedName(Active.BaseOutput, Active.Number);
      error = Active.Temporary.Commit(candidate, false);
      if (error == 0) file.OutputName = candidate;
    }
    if (error == 0) FUnsyncedFolders.insert(FolderPart(file.OutputName));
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
  file.Percent = state == TFileState::Converted ? 100 : file.Percent;
  file.State = state;
  file.Reason = reason;
  FWindow.EncoderFinished(file, exitCode, false);
  Settle(Active.File, state, reason);
}

void TConversionRun::TRun::StopAll() {
  // All of them at once with one grace, the window's events going on.
  QList<TProcess*> processes;
  for (const auto& active : FActive) processes.append(&active->Process);
  TProcess::TerminateAll(processes, StopGraceMs, [this] { ProcessWindowEvents(); });
  for (const auto& active : FActive) {
    active->Temporary.Discard();
    TRunFile& file = FileAt(active->File);
    FClaimed.remove(CleanAbsolutePath(file.OutputName));
    file.State = TFileState::Stopped;
    file.Reason = QStringLiteral("durch Stopp beendet");
    file.Seconds = active->Clock.elapsed() / 1000.0;
    FWindow.EncoderFinished(file, active->Process.ExitCode(), true);
    Settle(active->File, TFileState::Stopped, file.Reason);
  }
  FActive.clear();
}

void TConversionRun::TRun::ReportProgress() {
  if (FKnownCount == 0) return;
  // Files whose length is not known yet count as long as the mean.
  const double mean = FKnownSeconds / FKnownCount;
  const double total = FKnownSeconds + double(FileCount() - FKnownCount) * mean;
  double done = FSettledSeconds + FSettledUnknown * mean;
  for (const auto& active : FActive) {
    const TRunFile& file = FileAt(active->File);
    done += (file.InputSeconds > 0 ? file.InputSeconds : mean) * file.Percent / 100.0;
  }
  const double share = total > 0 ? std::min(1.0, done / total) : 0;
  const double elapsed = FClock.elapsed() / 1000.0;
  FWindow.WeightedProgress(share, share > 0.01 ? elapsed * (1 - share) / share : -1);
}

// --- the end -----------------------------------------------------------------------

void TConversionRun::TRun::SyncFolders(bool Now) {
  if (!Now && FSinceFolderSync.isValid() && FSinceFolderSync.elapsed() < FolderSyncMs) return;
  for (const QString& folder : std::as_const(FUnsyncedFolders)) SyncFolder(folder);
  FUnsyncedFolders.clear();
  FSinceFolderSync.start();
}

void TConversionRun::TRun::Finish() {
  SyncFolders(true);
  // The last files may have ended after the last report.
  ReportProgress();
  IConversionWindow::TSummary summary;
  summary.Listed = FileCount();
  // Only the lines the report shows are made: a long list must not cost a
  // line of text per file at its end.
  QStringList lines;
  int unshown = 0;
  for (int i = 0; i < FileCount(); ++i) {
    const TStoredFile& file = StoredAt(i);
    QString word;
    switch (file.State) {
      case TFileState::Converted:
        ++summary.Converted;
        continue;
      case TFileState::Skipped:
        ++summary.Skipped;
        word = QStringLiteral("übersprungen");
        break;
      case TFileState::Failed:
        ++summary.Failed;
        word = QStringLiteral("fehlgeschlagen");
        break;
      case TFileState::Stopped:
        ++summary.Stopped;
        word = QStringLiteral("angehalten");
        break;
      case TFileState::NotStarted:
      case TFileState::Waiting:
      case TFileState::Running:
        ++summary.NotStarted;
        continue;
    }
    if (lines.size() >= MaxReportLines) {
      ++unshown;
      continue;
    }
    const QString name = View(i).InputOrName();
    lines.append(QStringLiteral("  %1: %2, %3").arg(name, word, FReasons.At(file.Reason)));
  }
  QStringList report;
  for (const QString& folder : FMissingSources)
    report.append(QStringLiteral("  Quell-Verzeichnis %1 gibt es nicht").arg(folder));
  report += lines;
  if (unshown > 0) report.append(QStringLiteral("  … und %1 weitere").arg(unshown));
  if (summary.NotStarted > 0)
    report.append(QStringLiteral("  %1 Datei(en) wegen Stopp nicht begonnen").arg(summary.NotStarted));

  QStringList message;
  if (!report.isEmpty())
    message.append(QStringLiteral("Nicht alle Dateien wurden konvertiert:") + CrLf + report.join(CrLf));
  if (!FNotices.isEmpty())
    message.append(QStringLiteral("Hinweise:") + CrLf + FNotices.mid(0, MaxReportLines).join(CrLf));

  const QString summaryText = SummaryText(summary, !FMissingSources.isEmpty());
  FWindow.SetMessage(summaryText);
  FWindow.RunFinished(summary);
  if (!message.isEmpty())
    FWindow.ReportRunEnd(RunTitle, summaryText, message.join(CrLf + CrLf),
                         summary.Failed > 0 || !FMissingSources.isEmpty());
}

// --- the run's frame ---------------------------------------------------------------

TConversionRun::TConversionRun(IConversionWindow& Window) : FWindow(Window) {}

TConversionRun::~TConversionRun() = default;

void TConversionRun::RequestStop() { FStop = true; }

int TConversionRun::FileCount() const { return FRun ? FRun->FileCount() : 0; }

TRunFile TConversionRun::File(int Index) const { return FRun->View(Index); }

void TConversionRun::Execute() {
  if (FRunning) return;
  if (FWindow.EncoderPath().isEmpty()) FWindow.ChooseEncoder();
  const QString fileSpec = FWindow.FileSpecification();
  if (fileSpec.isEmpty()) {
    FWindow.SetMessage(QStringLiteral(" Nichts zu tun!"));
    return;
  }

  FRunning = true;
  // Whatever happens inside, the window ends up idle again.
  struct BackToIdle {
    TConversionRun& Run;
    ~BackToIdle() {
      Run.FStop = false;
      Run.FRunning = false;
      Run.FWindow.SetRunning(false);
    }
  } idle{*this};
  FWindow.SetRunning(true);
  FWindow.SetMessage(QString());
  FRun = std::make_unique<TRun>(*this, FWindow, fileSpec);
  FRun->Run();
}
