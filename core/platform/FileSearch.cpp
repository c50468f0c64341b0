#include "platform/FileSearch.h"

#include <QFile>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/FileName.h"
#include "platform/PathStyle.h"

namespace {

bool SameLetter(QChar a, QChar b) { return a == b || a.toCaseFolded() == b.toCaseFolded(); }

// Classic two-pointer matching with backtracking to the last "*".
bool Matches(const QString& name, const QString& pattern) {
  qsizetype n = 0, p = 0, starP = -1, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (starP >= 0) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// A final dot stands for the end of the name as well as for a dot, and a "*"
// just before it takes no part of the name's extension: "*." matches the
// names without an extension.
bool MatchesWithoutExtension(const QString& Name, const QString& Stem) {
  if (!Stem.endsWith(u'*')) return Matches(Name, Stem);
  const QString head = Stem.chopped(1);
  // The "*" covers a tail of the name that holds no dot.
  const qsizetype lastDot = Name.lastIndexOf(u'.');
  for (qsizetype cut = Name.size(); cut > lastDot; --cut)
    if (Matches(Name.left(cut), head)) return true;
  return false;
}

}  // namespace

bool MatchesWildcard(const QString& Name, const QString& Pattern) {
  if (Matches(Name, Pattern)) return true;
  if (Pattern.endsWith(QStringLiteral(".*"))) return Matches(Name, Pattern.chopped(2));
  if (Pattern.endsWith(u'.')) return MatchesWithoutExtension(Name, Pattern.chopped(1));
  return false;
}

namespace {

// NTFS orders by the upper-case code units, so "_" comes after the letters.
// Each name is put in upper case once, not at every comparison.
QString NtfsKey(const QString& Name) {
  QString key = Name;
  for (QChar& c : key) c = c.toUpper();
  return key;
}

void SortAsNtfs(QStringList& Names) {
  std::vector<std::pair<QString, QString>> keyed;
  keyed.reserve(size_t(Names.size()));
  for (const QString& name : std::as_const(Names)) keyed.emplace_back(NtfsKey(name), name);
  std::sort(keyed.begin(), keyed.end());
  for (qsizetype i = 0; i < Names.size(); ++i) Names[i] = std::move(keyed[size_t(i)].second);
}

void SortAsNtfs(std::vector<TFoundEntry>& Entries) {
  std::vector<std::tuple<QString, QString, size_t>> keyed;
  keyed.reserve(Entries.size());
  for (size_t i = 0; i < Entries.size(); ++i)
    keyed.emplace_back(NtfsKey(Entries[i].Name), Entries[i].Name, i);
  std::sort(keyed.begin(), keyed.end());
  std::vector<TFoundEntry> sorted;
  sorted.reserve(Entries.size());
  for (const auto& item : keyed) sorted.push_back(std::move(Entries[std::get<2>(item)]));
  Entries = std::move(sorted);
}

}  // namespace

namespace {

// opendir; a path the system finds too long is opened one folder after the
// other, each by its short name.
DIR* OpenFolder(const QByteArray& Path, bool& TooLong) {
  TooLong = false;
  if (DIR* dir = opendir(Path.constData())) return dir;
  if (errno != ENAMETOOLONG) return nullptr;
  TooLong = true;
  int fd = open(Path.startsWith('/') ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const QByteArray& step : Path.split('/')) {
    if (fd < 0) return nullptr;
    if (step.isEmpty()) continue;
    const int next = openat(fd, step.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return nullptr;
  DIR* dir = fdopendir(fd);
  if (!dir) close(fd);
  return dir;
}

// The kind of Name in the folder DirFd; false for a folder or nothing.
bool KindAt(int DirFd, const char* Name, TFoundKind& Kind) {
  struct stat st;
  if (fstatat(DirFd, Name, &st, 0) != 0) {
    // A link that leads nowhere (or into a circle of links) is still there.
    if (fstatat(DirFd, Name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return false;
    Kind = TFoundKind::DanglingLink;
    return true;
  }
  if (S_ISDIR(st.st_mode)) return false;
  Kind = S_ISREG(st.st_mode)    ? TFoundKind::File
         : S_ISFIFO(st.st_mode) ? TFoundKind::Fifo
         : S_ISSOCK(st.st_mode) ? TFoundKind::Socket
                                : TFoundKind::Device;
  return true;
}

}  // namespace

std::vector<TFoundEntry> FindMatchingEntries(const QString& Pattern) {
  const QChar delimiter = PathDelimiter();
  const qsizetype cut = Pattern.lastIndexOf(delimiter);
  const QString folder = cut < 0 ? QStringLiteral(".") : Pattern.left(cut + 1);
  const QString mask = Pattern.mid(cut + 1);
  std::vector<TFoundEntry> found;
  if (mask.isEmpty()) return found;

  const QByteArray folderBytes = EncodeFileName(folder);
  bool tooLong = false;
  DIR* dir = OpenFolder(folderBytes, tooLong);
  if (!dir) return found;
  const int dirFd = dirfd(dir);
  // Room for the delimiter a folder without one gets, and the final NUL.
  const qsizetype room = PATH_MAX - folderBytes.size() - (cut < 0 ? 0 : 1);
  while (const dirent* entry = readdir(dir)) {
    const QString name = DecodeFileName(entry->d_name);
    if (name.startsWith(u'.') || !MatchesWildcard(name, mask)) continue;
    TFoundEntry item;
    if (!KindAt(dirFd, entry->d_name, item.Kind)) continue;
    item.Name = name;
    item.TooLong = tooLong || qsizetype(strlen(entry->d_name)) >= room;
    found.push_back(std::move(item));
  }
  closedir(dir);
  SortAsNtfs(found);
  return found;
}

bool FoundKindOf(const QString& Path, TFoundKind& Kind) {
  return KindAt(AT_FDCWD, EncodeFileName(Path).constData(), Kind);
}

QStringList FindMatchingFiles(const QString& Pattern) {
  QStringList names;
  for (const TFoundEntry& item : FindMatchingEntries(Pattern))
    if (item.Kind == TFoundKind::File && !item.TooLong) names.append(item.Name);
  return names;
}

QStringList FindSubFolders(const QString& Folder) {
  QStringList names;
  bool tooLong = false;
  DIR* dir = OpenFolder(EncodeFileName(Folder.isEmpty() ? QStringLiteral(".") : Folder), tooLong);
  if (!dir) return names;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      continue;
    names.append(DecodeFileName(entry->d_name));
  }
  closedir(dir);
  SortAsNtfs(names);
  return names;
}
