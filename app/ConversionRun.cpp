#include "ConversionRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <vector>

#include "AudioFiles.h"
#include "CommandLine.h"
#include "EncoderConsole.h"
#include "FileSearch.h"
#include "FileSystem.h"
#include "FileUtils.h"
#include "NameTemplate.h"
#include "Process.h"
#include "Settings.h"
#include "StringUtils.h"
#include "TextLineReader.h"

namespace {

const QString RunTitle = QStringLiteral("Erzeuge MP3 mit Lame");
const QString CrLf = QStringLiteral("\r\n");
constexpr int WaitSliceMs = 100;
constexpr int ConsoleGap = 5;
// The end-of-run report names at most this many files one by one.
constexpr int MaxReportLines = 40;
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

// The files of one entry, consumed line by line.
struct TEntry {
  bool Batch = false;
  QStringList Lines;
  QList<int> Files;  // the file index of every line
  qsizetype Next = 0;
};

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

QStringList FilesMatching(const QString& Pattern, TFolderListings* Listings) {
  if (Listings && IsPlainName(NamePart(Pattern))) return Listings->Matching(Pattern);
  return FindMatchingFiles(Pattern);
}

}  // namespace

QStringList TFolderListings::Matching(const QString& Pattern) {
  const QString folder = FolderPart(Pattern);
  const QString name = NamePart(Pattern);
  if (name.startsWith(u'.')) return {};  // hidden: never found
  auto listing = FFolders.find(folder);
  if (listing == FFolders.end()) {
    QHash<QString, QStringList> names;
    for (const QString& file : FindMatchingFiles(folder + u'*')) names[CaseFolded(file)].append(file);
    listing = FFolders.insert(folder, names);
  }
  QStringList candidates = listing->value(CaseFolded(name));
  if (!candidates.contains(name)) candidates.append(name);
  QStringList found;
  for (const QString& candidate : candidates)
    if (IdentityOf(folder + candidate).IsFile) found.append(candidate);
  // Several spellings of one name: in the order the folder gives them.
  return found.size() > 1 ? FindMatchingFiles(Pattern) : found;
}

QStringList ExpandSearchEntry(const QString& SourceFolder, const QString& Entry, bool Recursive,
                              bool KeepFolder, TFolderListings* Listings) {
  const QString folderPart = FolderPart(Entry);
  QStringList names = FilesMatching(ComposeFileName(SourceFolder, Entry, QString()), Listings);
  if (KeepFolder)
    for (QString& name : names) name.prepend(folderPart);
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
      for (const QString& name : FilesMatching(pattern, Listings)) names.append(sub + name);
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
    FNameTemplate = Window.NameTemplate();
    // Looked up once: finding out whether a locale is UTF-8 reads its files.
    FEnvironment = WithUtf8Ctype(CurrentEnvironment());
    FClock.start();
  }

  void Run();

  std::vector<TRunFile> Files;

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
  TRunFile& FileAt(int Index) { return Files[size_t(Index)]; }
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

  void NoteInputsToCome();
  void NoteInput(const QString& Path) { NoteInput(IdentityOf(Path)); }
  void NoteInput(const TFileIdentity& Identity);
  bool IsInputOfTheRun(const TFileIdentity& Identity) const;

  // The next line to take up, taking the next entry when one is used up;
  // false when there is none.
  bool HaveNextLine();
  void TakeEntry(const QString& Entry);
  void ReadBatchFile(const QString& Path, const QString& Entry, TEntry& Into);
  int AddFile(const QString& Name);
  // The output the next line's file in Source gets before the policy is
  // applied: always an MP3 name, below the output folder unless the name is
  // complete (with a template: always below it); empty when the line names
  // no file.
  QString OutputNameFor(qsizetype Line, const QString& Source) const;
  // The file name of a line and the tags it has, from the line itself or
  // from the window; false when it is to have none.
  bool TagsOfLine(qsizetype Line, QString& FileName, TTags& Tags) const;
  // Everything the run knows of a line's file that a name template can use.
  TNameFields NameFieldsFor(qsizetype Line, const QString& Source) const;
  // With a template, names that differ only in letter case are one name
  // (FAT, exFAT and phones cannot hold both): the key to compare names by.
  QString ClaimKey(const QString& Name) const;
  // With a template: Relative below Folder, each part spelled as it is
  // there when it is there in another letter case only (a folder or a
  // file). Each folder is read once per run; the outputs the run writes are
  // noted as they are begun.
  QString SpellingOnDisk(const QString& Folder, const QString& Relative) const;
  // Whether Name is taken in another letter case.
  bool TakenInOtherCase(const QString& Name) const;
  const QHash<QString, QString>& FoldedNamesIn(const QString& Folder) const;
  void NoteOutput(const QString& Name);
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
  bool KeepsExisting(const QString& OutputName, const TAudioProbe& Probe) const;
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

  TEntry FEntry;
  TTags FTags;
  int FDone = 0;
  // The inputs' lengths, for the progress by length.
  double FKnownSeconds = 0, FSettledSeconds = 0;
  int FKnownCount = 0, FSettledUnknown = 0;
  std::vector<std::unique_ptr<TActive>> FActive;
  std::vector<std::unique_ptr<TActive>> FEnded;  // ended, not yet finalized
  QSet<QString> FClaimed;  // outputs an encoder of this run is writing (by ClaimKey)
  QString FNameTemplate;
  // By folder: the names in it by their case-folded spelling.
  mutable QHash<QString, QHash<QString, QString>> FFoldedNames;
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
  NoteInputsToCome();
  while (true) {
    while (!Stopped() && int(FActive.size()) < FJobs && HaveNextLine()) {
      // Read once per file, so that its input and its output are of one folder.
      const QString source = FWindow.SourceFolder();
      const QString output = OutputNameFor(FEntry.Next, source);
      // An output another encoder of this run is still writing waits for it
      // (a new number is found at once).
      if (FPolicy != TExistingOutput::Renumber && !output.isEmpty() &&
          FClaimed.contains(ClaimKey(output)))
        break;
      TakeUpNextLine(source, output);
    }
    FinishEnded();
    if (FActive.empty()) {
      if (Stopped() || !HaveNextLine()) break;
      continue;
    }
    WaitSlice(WaitSliceMs, true);
    if (Stopped()) StopAll();
  }
  // Listed, but not begun because of Stopp.
  for (TRunFile& file : Files)
    if (file.State == TFileState::Waiting) {
      file.State = TFileState::NotStarted;
      file.Reason = QStringLiteral("wegen Stopp nicht begonnen");
      FWindow.FileChanged(file);
    }
  Finish();
}

// --- the inputs of the run -----------------------------------------------------

void TConversionRun::TRun::NoteInput(const TFileIdentity& Identity) {
  if (Identity.Exists) FInputs.insert({Identity.Device, Identity.Inode});
}

bool TConversionRun::TRun::IsInputOfTheRun(const TFileIdentity& Identity) const {
  return Identity.Exists && FInputs.contains({Identity.Device, Identity.Inode});
}

// Every input the file field names, so that no output of the run can take
// the place of one still to come.
void TConversionRun::TRun::NoteInputsToCome() {
  QString rest = FSpec;
  const QString source = FWindow.SourceFolder();
  const auto yield = [&] {
    YieldNow();
    return !Stopped();
  };
  do {
    const QString entry = TakeNextField(rest, u';');
    if (IsBatchEntry(entry)) {
      const QString path = LocateBatchFile(entry, source);
      if (path.isEmpty()) continue;
      NoteInput(path);
      TTextLineReader reader(path);
      reader.SetProgress([&](qint64, qint64) {
        ProcessWindowEvents();
        return !Stopped();
      });
      if (!reader.Open()) continue;
      QString text;
      qint64 number;
      for (auto kind = reader.Next(text, number); kind != TTextLineReader::TLine::End;
           kind = reader.Next(text, number)) {
        if (kind == TTextLineReader::TLine::Error || kind == TTextLineReader::TLine::Cancelled) break;
        if (kind != TTextLineReader::TLine::Text) continue;
        NoteInput(InputNameFor(TakeNextField(text, u'|'), source));
        if (!yield()) return;
      }
    } else {
      for (const QString& name : ExpandSearchEntry(source, entry, FRecursive, FKeepFolder, &FListings)) {
        NoteInput(InputNameFor(name, source));
        if (!yield()) return;
      }
    }
  } while (!rest.isEmpty() && !Stopped());
}

// --- entries and lines ----------------------------------------------------------

bool TConversionRun::TRun::HaveNextLine() {
  while (FEntry.Next >= FEntry.Lines.size()) {
    if (FSpec.isEmpty() || Stopped()) return false;
    TakeEntry(TakeNextField(FSpec, u';'));
  }
  return true;
}

int TConversionRun::TRun::AddFile(const QString& Name) {
  TRunFile file;
  file.Index = int(Files.size());
  file.Name = Name;
  Files.push_back(file);
  return file.Index;
}

void TConversionRun::TRun::TakeEntry(const QString& Entry) {
  TEntry entry;
  const QString source = FWindow.SourceFolder();
  if (IsBatchEntry(Entry)) {
    entry.Batch = true;
    const QString path = LocateBatchFile(Entry, source);
    if (path.isEmpty())
      ReportError(BatchFileMissingText(Entry));
    else
      ReadBatchFile(path, Entry, entry);
  } else {
    if (!source.isEmpty() && !IdentityOf(source).IsFolder && !FMissingSources.contains(source))
      FMissingSources.append(source);
    entry.Lines = ExpandSearchEntry(source, Entry, FRecursive, FKeepFolder, &FListings);
    for (const QString& name : entry.Lines) {
      entry.Files.append(AddFile(name));
      FWindow.FileListed(Files.back());
      YieldNow();
    }
  }
  FEntry = std::move(entry);
  FWindow.Progress(FDone, int(Files.size()));
}

void TConversionRun::TRun::ReadBatchFile(const QString& Path, const QString& Entry, TEntry& Into) {
  NoteInput(Path);
  TTextLineReader reader(Path);
  reader.SetProgress([this](qint64, qint64) {
    ProcessWindowEvents();
    return !Stopped();
  });
  const auto unreadable = [&] {
    ReportError(QStringLiteral("Stapel-Datei: ") + Entry + QStringLiteral(" konnte nicht gelesen werden!"));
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
    QString rest = text;
    const int index = AddFile(kind == TTextLineReader::TLine::Text ? TakeNextField(rest, u'|') : QString());
    Into.Lines.append(text);
    Into.Files.append(index);
    if (kind != TTextLineReader::TLine::Text) {
      // A line that cannot name a file is listed and skipped with its reason.
      TRunFile& file = FileAt(index);
      file.InputName = QStringLiteral("%1, Zeile %2").arg(Entry).arg(number);
      file.State = TFileState::Skipped;
      file.Reason = kind == TTextLineReader::TLine::HasNul
                        ? QStringLiteral("die Zeile enthält ein NUL-Zeichen")
                        : QStringLiteral("die Zeile ist länger als %1 Bytes")
                              .arg(TTextLineReader::MaxLineBytes);
    }
    FWindow.FileListed(FileAt(index));
    YieldNow();
  }
}

QString TConversionRun::TRun::OutputNameFor(qsizetype Line, const QString& Source) const {
  const QString destination = FWindow.DestinationFolder();
  const QString folder = destination.isEmpty() ? Source : destination;
  const QString named =
      ConvertedFileName(folder, Files[size_t(FEntry.Files[Line])].Name, QStringLiteral("mp3"));
  if (FNameTemplate.isEmpty() || named.isEmpty()) return named;
  // The expansion holds no "..", no empty part and no leading "/": it stays below the folder.
  const QString relative = ExpandNameTemplate(FNameTemplate, NameFieldsFor(Line, Source));
  // A new number keeps the template's spelling of the file; the others
  // replace or keep the file that is there under another.
  const QString output = SpellingOnDisk(folder, relative);
  return FPolicy == TExistingOutput::Renumber ? FolderPart(output) + NamePart(relative) : output;
}

bool TConversionRun::TRun::TagsOfLine(qsizetype Line, QString& FileName, TTags& Tags) const {
  // Only list lines have fields: a found name is taken whole, even one that
  // holds a "|" (a valid character in names here).
  FileName = FEntry.Lines[Line];
  Tags = FTags;
  if (FEntry.Batch) {
    SplitListLine(FEntry.Lines[Line], FileName, Tags);
    return true;
  }
  // Tags of name and wildcard entries come from the window, if at all.
  bool passTags = FWindow.EntryTags(Tags);
  const QString pattern = FWindow.TagsFromNamePattern();
  if (!pattern.isEmpty()) passTags = TagsFromName(pattern, FileName, Tags) || passTags;
  return passTags;
}

TNameFields TConversionRun::TRun::NameFieldsFor(qsizetype Line, const QString& Source) const {
  QString fileName;
  TTags tags;
  TNameFields fields;
  if (TagsOfLine(Line, fileName, tags)) {
    tags.Track = TrackNumber(tags.Track, int(Line) + 1, int(FEntry.Lines.size()));
    if (!IsValidYear(tags.Year)) tags.Year.clear();
    SetTagFields(fields, tags);
  }
  SetFileFields(fields, Source, InputNameFor(fileName, Source));
  return fields;
}

QString TConversionRun::TRun::ClaimKey(const QString& Name) const {
  const QString key = CleanAbsolutePath(Name);
  return FNameTemplate.isEmpty() ? key : key.toCaseFolded();
}

const QHash<QString, QString>& TConversionRun::TRun::FoldedNamesIn(const QString& Folder) const {
  const QString key = CleanAbsolutePath(Folder.isEmpty() ? QStringLiteral(".") : Folder);
  auto found = FFoldedNames.find(key);
  if (found == FFoldedNames.end()) {
    QHash<QString, QString> names;
    for (const QString& name : QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot))
      names.insert(name.toCaseFolded(), name);
    found = FFoldedNames.insert(key, names);
  }
  return *found;
}

QString TConversionRun::TRun::SpellingOnDisk(const QString& Folder, const QString& Relative) const {
  QString path = WithTrailingDelimiter(Folder);
  const QStringList parts = Relative.split(u'/');
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString there = FoldedNamesIn(path).value(parts[i].toCaseFolded());
    const bool other = !there.isEmpty() && there != parts[i] && !IdentityOf(path + parts[i]).Exists;
    path += other ? there : parts[i];
    if (i + 1 < parts.size()) path += u'/';
  }
  return path;
}

bool TConversionRun::TRun::TakenInOtherCase(const QString& Name) const {
  if (FNameTemplate.isEmpty()) return false;
  const QString there = FoldedNamesIn(FolderPart(Name)).value(NamePart(Name).toCaseFolded());
  return !there.isEmpty() && there != NamePart(Name);
}

void TConversionRun::TRun::NoteOutput(const QString& Name) {
  if (FNameTemplate.isEmpty()) return;
  // The file in its folder, and each new folder in the one above it, as far
  // as the folders were read.
  for (QString path = CleanAbsolutePath(Name); path.size() > 1;) {
    const QString parent = CleanAbsolutePath(path + QStringLiteral("/.."));
    auto found = FFoldedNames.find(parent);
    if (found == FFoldedNames.end() || parent == path) break;
    found->insert(NamePart(path).toCaseFolded(), NamePart(path));
    path = parent;
  }
}

// --- one file ---------------------------------------------------------------------

void TConversionRun::TRun::Settle(int Index, TFileState State, const QString& Reason) {
  TRunFile& file = FileAt(Index);
  file.State = State;
  file.Reason = Reason;
  FWindow.FileChanged(file);
  CountSettled(file);
}

void TConversionRun::TRun::CountSettled(const TRunFile& File) {
  if (File.InputSeconds > 0)
    FSettledSeconds += File.InputSeconds;
  else
    ++FSettledUnknown;
  FWindow.Progress(++FDone, int(Files.size()));
}

void TConversionRun::TRun::TakeUpNextLine(const QString& Source, const QString& OutputName) {
  const qsizetype line = FEntry.Next++;
  const int index = FEntry.Files[line];
  if (FileAt(index).State != TFileState::Waiting) return CountSettled(FileAt(index));  // settled when listed
  QString fileName;
  TTags lineTags;
  bool passTags = TagsOfLine(line, fileName, lineTags);
  if (FEntry.Batch) FTags = lineTags;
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

  if (SameFile(file.InputName, input, outputName, output))
    return Settle(index, TFileState::Skipped, QStringLiteral("Ausgabe und Eingabe wären dieselbe Datei"));
  if (IsInputOfTheRun(output))
    return Settle(index, TFileState::Skipped,
                  QStringLiteral("die Ausgabe %1 ist eine Eingabe dieses Laufs").arg(outputName));
  TAudioProbe probe;
  if (!AsksForRawInput(options) && input.Exists) {
    probe = ProbeAudio(file.InputName);
    if (!probe.Ok) return Settle(index, TFileState::Skipped, probe.Reason);
    file.InputSeconds = probe.Seconds();
    if (file.InputSeconds > 0) {
      FKnownSeconds += file.InputSeconds;
      ++FKnownCount;
    }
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
    if (KeepsExisting(outputName, probe))
      return Settle(index, TFileState::Skipped, QStringLiteral("die MP3-Datei ist schon da"));
    replace = true;
  }

  TTags tags = lineTags;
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
    tags.Track = TrackNumber(tags.Track, int(line) + 1, int(FEntry.Lines.size()));
    if (!tags.Year.isEmpty() && !IsValidYear(tags.Year)) {
      const QString notice = QStringLiteral("Jahr „%1“ ist keine Jahreszahl; ohne Jahr umgewandelt")
                                 .arg(tags.Year);
      FNotices.append(QStringLiteral("  ") + FileAt(index).InputName + QStringLiteral(": ") + notice);
      FWindow.Notice(FileAt(index), notice);
      tags.Year.clear();
    }
  }
  active->PassTags = passTags;
  active->Tags = tags;
  active->Replace = replace;
  StartEncoder(std::move(active), encoder, options, CoverFor(index));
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
  if (!FCoverProblems.contains(picture)) {
    const QString problem = CoverPictureProblem(picture);
    FCoverProblems.insert(picture, problem);
    // Named once, for the first file that would get the picture.
    if (!problem.isEmpty()) {
      const QString notice = problem + QStringLiteral("; ohne Titelbild umgewandelt");
      FNotices.append(QStringLiteral("  ") + FileAt(Index).InputName + QStringLiteral(": ") + notice);
      FWindow.Notice(FileAt(Index), notice);
    }
  }
  return FCoverProblems.value(picture).isEmpty() ? picture : QString();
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

bool TConversionRun::TRun::KeepsExisting(const QString& OutputName, const TAudioProbe& Probe) const {
  return !FVerify || !Probe.Ok || CheckMp3(OutputName, Probe.Seconds(), QString(), QString(), false).Ok;
}

QString TConversionRun::TRun::FreeNumberedName(const QString& Base, int& Number) const {
  for (;; ++Number) {
    const QString candidate = Number == 1 ? Base : NumberedName(Base, Number);
    if (!IdentityOf(candidate).Exists && !TakenInOtherCase(candidate) &&
        !FClaimed.contains(ClaimKey(candidate)))
      return candidate;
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
  FClaimed.insert(ClaimKey(file.OutputName));
  NoteOutput(file.OutputName);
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
  FClaimed.remove(ClaimKey(file.OutputName));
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
    if (error == 0) {
      FUnsyncedFolders.insert(FolderPart(file.OutputName));
      NoteOutput(file.OutputName);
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
  file.Percent = state == TFileState::Converted ? 100 : file.Percent;
  file.State = state;
  file.Reason = reason;
  FWindow.EncoderFinished(file, exitCode, false);
  Settle(Active.File, state, reason);
}

void TConversionRun::TRun::StopAll() {
  for (const auto& active : FActive) {
    active->Process.Terminate();
    active->Temporary.Discard();
    TRunFile& file = FileAt(active->File);
    FClaimed.remove(ClaimKey(file.OutputName));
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
  const double total = FKnownSeconds + double(Files.size() - size_t(FKnownCount)) * mean;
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
  summary.Listed = int(Files.size());
  QStringList lines;
  for (const TRunFile& file : Files) {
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
    const QString name = file.InputOrName();
    lines.append(QStringLiteral("  %1: %2, %3").arg(name, word, file.Reason));
  }
  QStringList report;
  for (const QString& folder : FMissingSources)
    report.append(QStringLiteral("  Quell-Verzeichnis %1 gibt es nicht").arg(folder));
  report += lines.mid(0, MaxReportLines);
  if (lines.size() > MaxReportLines)
    report.append(QStringLiteral("  … und %1 weitere").arg(lines.size() - MaxReportLines));
  if (summary.NotStarted > 0)
    report.append(QStringLiteral("  %1 Datei(en) wegen Stopp nicht begonnen").arg(summary.NotStarted));

  QStringList message;
  if (!report.isEmpty())
    message.append(QStringLiteral("Nicht alle Dateien wurden konvertiert:") + CrLf + report.join(CrLf));
  if (!FNotices.isEmpty())
    message.append(QStringLiteral("Hinweise:") + CrLf + FNotices.mid(0, MaxReportLines).join(CrLf));

  FWindow.SetMessage(SummaryText(summary, !FMissingSources.isEmpty()));
  FWindow.RunFinished(summary);
  if (!message.isEmpty()) FWindow.ReportError(RunTitle, message.join(CrLf + CrLf));
}

// --- the run's frame ---------------------------------------------------------------

TConversionRun::TConversionRun(IConversionWindow& Window) : FWindow(Window) {}

TConversionRun::~TConversionRun() = default;

void TConversionRun::RequestStop() { FStop = true; }

int TConversionRun::FileCount() const { return FRun ? int(FRun->Files.size()) : 0; }

const TRunFile& TConversionRun::File(int Index) const { return FRun->Files[size_t(Index)]; }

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
