/*
 * Turns the text of a file field into a series of calls to a listener. List cuts the field at
 * semicolons, and TakeEntry sends each entry either to ReadBatchFile, which goes through a list
 * file line by line, or to the wildcard search. Both ways report their files as TListedInput,
 * between EntryBegun and EntryListed. The folder listings in FListings are shared by the entries,
 * and each stays as first read for as long as the TInputList lives.
 */
#include "run/InputList.h"

#include <limits.h>

#include <algorithm>

#include "platform/FileName.h"
#include "platform/TextLineReader.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"

namespace {

// The longest path the system takes, in bytes.
constexpr qsizetype MaxPathBytes = PATH_MAX - 1;

bool IsExistingFile(const QString& path) { return IdentityOf(path).IsFile; }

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

// PATH_MAX counts the closing NUL, hence the one byte less in the limit. The length is taken after
// encoding: with UTF-8 names an "ä" counts as two bytes, so a path can be too long with fewer
// characters than the limit.
bool TooLongForTheSystem(const QString& Path) { return EncodeFileName(Path).size() > MaxPathBytes; }

QString TooLongReason() {
  return QStringLiteral("der Name ist zu lang für das System (mehr als %1 Bytes)")
      .arg(MaxPathBytes);
}

QString InputNameFor(const QString& Name, const QString& Source) {
  return ComposeFileName(Source, WithExtensionIfNone(Name, QStringLiteral("wav")), QString());
}

bool IsBatchEntry(const QString& Entry) {
  return ExtensionOf(Entry).toLower() == QStringLiteral("lbt");
}

QString BatchFileMissingText(const QString& Entry) {
  return QStringLiteral("Stapel-Datei: ") + Entry + QStringLiteral(" nicht gefunden!");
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
  // The index knows whole names only, so a wildcard, a final dot or a call without Listings goes
  // to a search of the disk.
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

QStringList TFolderListings::Matching(const QString& Pattern) {
  return FileNames(Entries(Pattern));
}

// Looks the folded name up in the folder's index, then asks the disk about each spelling. With
// "Song.wav" in the folder, "song.WAV" leads to the key "song.wav" and the candidates "Song.wav"
// and "song.WAV"; where letter case counts, only the first exists and is returned.
std::vector<TFoundEntry> TFolderListings::Entries(const QString& Pattern) {
  const QString folder = FolderPart(Pattern);
  const QString name = NamePart(Pattern);
  if (name.startsWith(u'.')) return {};  // hidden: never found
  auto listing = FFolders.find(folder);
  // The first plain name asked for in a folder pays for one search with "*"; later ones use the
  // stored index. Names that differ only in case share a key, which is why the value is a list.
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
  return FileNames(
      ExpandSearchEntryWithKinds(SourceFolder, Entry, Recursive, KeepFolder, Listings));
}

std::vector<TFoundEntry> ExpandSearchEntryWithKinds(const QString& SourceFolder,
                                                    const QString& Entry, bool Recursive,
                                                    bool KeepFolder, TFolderListings* Listings) {
  const QString folderPart = FolderPart(Entry);
  std::vector<TFoundEntry> names =
      EntriesMatching(ComposeFileName(SourceFolder, Entry, QString()), Listings);
  if (KeepFolder)
    for (TFoundEntry& item : names) item.Name.prepend(folderPart);
  if (!Recursive) return names;
  // The same pattern in every sub-folder, its names relative to the source.
  const QString mask = NamePart(Entry);
  // Taking from the front and adding at the back goes through the tree level by level. The start
  // is the entry's folder part, whose own files are already in the result.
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

void TInputList::List(const QString& FileSpec) {
  QString rest = FileSpec;
  // The body runs before the test, so an empty field still counts as one empty entry and the
  // listener gets its begin and end. Here a stop is looked at between entries only.
  do {
    TakeEntry(TakeNextField(rest, u';'));
  } while (!rest.isEmpty() && !FListener.Stopped());
}

void TInputList::TakeEntry(const QString& Entry) {
  const bool batch = IsBatchEntry(Entry);
  FListener.EntryBegun(batch);
  const QString source = FListener.SourceFolder();
  if (batch) {
    const QString path = LocateBatchFile(Entry, source);
    if (path.isEmpty())
      FListener.EntryError(BatchFileMissingText(Entry));
    else
      ReadBatchFile(path, Entry, source);
  } else {
    // A missing source folder does not end the entry: the search still runs, so NothingMatched can
    // follow SourceMissing.
    if (!source.isEmpty() && !IdentityOf(source).IsFolder) FListener.SourceMissing(source);
    const std::vector<TFoundEntry> found =
        ExpandSearchEntryWithKinds(source, Entry, FRecursive, FKeepFolder, &FListings);
    if (found.empty() && !Entry.isEmpty()) FListener.NothingMatched(Entry);
    for (const TFoundEntry& item : found) {
      TListedInput listed;
      listed.Line = item.Name;
      // Length is tested before kind, so a FIFO with too long a path ends as Failed, not as
      // Skipped.
      if (item.TooLong) {
        listed.Input = ComposeFileName(source, item.Name, QString());
        listed.State = TFileState::Failed;
        listed.Reason = TooLongReason();
      } else if (item.Kind != TFoundKind::File) {
        listed.Input = ComposeFileName(source, item.Name, QString());
        listed.State = TFileState::Skipped;
        listed.Reason = KindReason(item.Kind);
      } else {
        // InputNoted comes before Listed and is called even when the identity says that nothing
        // exists there, so the listener has to look at Exists.
        const TFileIdentity input = IdentityOf(InputNameFor(item.Name, source));
        FListener.InputNoted(input);
        listed.Found = input.Exists;
      }
      FListener.Listed(listed);
      FListener.Yield(false);
    }
  }
  FListener.EntryListed();
}

void TInputList::ReadBatchFile(const QString& Path, const QString& Entry, const QString& Source) {
  FListener.InputNoted(IdentityOf(Path));
  TTextLineReader reader(Path);
  // The callback must be in place before Open, which can itself be cancelled. Yield goes first so
  // that a stop raised during it is seen in the same call; returning false cancels the reader.
  reader.SetProgress([this](qint64, qint64) {
    FListener.Yield(true);
    return !FListener.Stopped();
  });
  const auto unreadable = [&] {
    FListener.EntryError(QStringLiteral("Stapel-Datei: ") + Entry +
                         QStringLiteral(" konnte nicht gelesen werden!"));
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
    // Lines listed before the read error stay listed; only the rest of the file is lost.
    if (kind == TTextLineReader::TLine::Error) {
      unreadable();
      break;
    }
    // A line of blanks is no file: no encoder, no track number, no report.
    if (kind == TTextLineReader::TLine::Text && IsBlankLine(text)) continue;
    TListedInput listed;
    if (kind != TTextLineReader::TLine::Text) {
      // A line that cannot name a file is listed and skipped with its reason.
      listed.Input = QStringLiteral("%1, Zeile %2").arg(Entry).arg(number);
      listed.State = TFileState::Skipped;
      listed.Reason = kind == TTextLineReader::TLine::HasNul
                          ? QStringLiteral("die Zeile enthält ein NUL-Zeichen")
                          : QStringLiteral("die Zeile ist länger als %1 Bytes")
                                .arg(TTextLineReader::MaxLineBytes);
    } else {
      listed.Line = text;
      // Only the part before the first "|" names the file: "kick.wav|Kick" looks up "kick.wav".
      // Line keeps the whole text, so the field is taken from a copy.
      QString rest = text;
      const TFileIdentity input = IdentityOf(InputNameFor(TakeNextField(rest, u'|'), Source));
      FListener.InputNoted(input);
      listed.Found = input.Exists;
    }
    FListener.Listed(listed);
    FListener.Yield(false);
  }
}
