#include "FileSearch.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "FileName.h"
#include "PathStyle.h"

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
void SortAsNtfs(QStringList& Names) {
  std::vector<std::pair<QString, QString>> keyed;
  keyed.reserve(size_t(Names.size()));
  for (const QString& name : std::as_const(Names)) {
    QString key = name;
    for (QChar& c : key) c = c.toUpper();
    keyed.emplace_back(std::move(key), name);
  }
  std::sort(keyed.begin(), keyed.end());
  for (qsizetype i = 0; i < Names.size(); ++i) Names[i] = std::move(keyed[size_t(i)].second);
}

}  // namespace

QStringList FindMatchingFiles(const QString& Pattern) {
  const QChar delimiter = PathDelimiter();
  const qsizetype cut = Pattern.lastIndexOf(delimiter);
  const QString folder = cut < 0 ? QStringLiteral(".") : Pattern.left(cut + 1);
  const QString mask = Pattern.mid(cut + 1);
  QStringList names;
  if (mask.isEmpty()) return names;

  DIR* dir = opendir(EncodeFileName(folder).constData());
  if (!dir) return names;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const QString name = DecodeFileName(entry->d_name);
    if (name.startsWith(u'.') || !MatchesWildcard(name, mask)) continue;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    names.append(name);
  }
  closedir(dir);
  SortAsNtfs(names);
  return names;
}

QStringList FindSubFolders(const QString& Folder) {
  QStringList names;
  DIR* dir = opendir(EncodeFileName(Folder.isEmpty() ? QStringLiteral(".") : Folder).constData());
  if (!dir) return names;
  const int dirFd = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st;
    if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    names.append(DecodeFileName(entry->d_name));
  }
  closedir(dir);
  SortAsNtfs(names);
  return names;
}
