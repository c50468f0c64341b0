/*
 * Writes output under a hidden temporary name beside its destination and gives it the final name
 * only once the data is synced. Create opens and locks the temporary, Commit syncs and renames it,
 * and Discard, which the destructor also calls, removes one that was not committed. The lock is
 * what lets RemoveStaleTemporaryOutputs tell leftovers from outputs still being written. The
 * helpers for paths and folders report failures as errno values, with 0 for success.
 */
#include "FileSystem.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileName.h"

namespace {

// IsTemporaryOutputName spells out this mark and the ending again in its pattern, so a change here
// must be made there too.
const QString TemporaryMark = QStringLiteral(".tonkelter-");
const QString TemporaryEnd = QStringLiteral(".part");
constexpr int RandomLength = 8;

bool SyncFd(int Fd) {
  int result;
  do result = ::fsync(Fd);
  while (result != 0 && errno == EINTR);
  // A file system that cannot sync is no failure.
  return result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}


// rename() that leaves an existing target alone, also where the file system
// knows no RENAME_NOREPLACE (a hard link cannot replace anything).
int RenameNoReplace(const QByteArray& From, const QByteArray& To) {
  if (::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  // Only these errors lead to the hard link; others, such as EEXIST for a taken name, go back to
  // the caller.
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  if (::link(From.constData(), To.constData()) != 0) return errno;
  ::unlink(From.constData());
  return 0;
}

QString RandomPart() {
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString part;
  // sizeof counts the closing zero byte, so the bound is 62 and the index runs from 0 to 61.
  for (int i = 0; i < RandomLength; ++i)
    part += QChar::fromLatin1(Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)]);
  return part;
}

}  // namespace

// Links are followed, so a link and its target give the same Device and Inode.
TFileIdentity IdentityOf(const QString& Path) {
  TFileIdentity identity;
  struct stat st;
  if (Path.isEmpty() || ::stat(EncodeFileName(Path).constData(), &st) != 0) return identity;
  identity.Exists = true;
  identity.IsFile = S_ISREG(st.st_mode);
  identity.IsFolder = S_ISDIR(st.st_mode);
  identity.Device = quint64(st.st_dev);
  identity.Inode = quint64(st.st_ino);
  return identity;
}

// Works on the text alone: with /srv as current folder, "a/../b/" becomes "/srv/b", whether or not
// "a" exists or is a link.
QString CleanAbsolutePath(const QString& Path) {
  if (Path.startsWith(u'/')) return QDir::cleanPath(Path);
  return QDir::cleanPath(QDir::currentPath() + u'/' + Path);
}

int MakeFolderPath(const QString& Folder) {
  const QByteArray path = EncodeFileName(CleanAbsolutePath(Folder));
  struct stat st;
  if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  // Makes each level in turn: for "/a/b/c" first "/a", then "/a/b", then the whole path, where
  // slash is -1. The search starts at 1 to pass over the root.
  for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
    const QByteArray part = slash < 0 ? path : path.left(slash);
    if (::mkdir(part.constData(), 0777) != 0) {
      const int error = errno;
      // A folder that already exists is accepted, even one another process has just made; anything
      // else of that name gives ENOTDIR. The error was saved because stat may overwrite errno.
      if (error != EEXIST || ::stat(part.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return error == EEXIST ? ENOTDIR : error;
    }
    if (slash < 0) return 0;
  }
}

QString SystemErrorText(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }

TTemporaryOutput::~TTemporaryOutput() { Discard(); }

// Length 0 means up to the end of the file. This only starts the writing and guarantees nothing,
// so Commit still syncs.
void TTemporaryOutput::StartWriteBack() {
  if (FFd >= 0) ::sync_file_range(FFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

qint64 TTemporaryOutput::Size() const {
  struct stat st;
  return FFd >= 0 && ::fstat(FFd, &st) == 0 ? qint64(st.st_size) : -1;
}

int TTemporaryOutput::Create(const QString& FinalName) {
  Discard();
  const qsizetype cut = FinalName.lastIndexOf(u'/');
  const QString folder = FinalName.left(cut + 1);
  const QString name = FinalName.mid(cut + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // "/m/a.wav" gives, say, "/m/.a.wav.tonkelter-Ab3dE9xZ.part"; being in the same folder, it can
    // be renamed without copying.
    const QString path = folder + u'.' + name + TemporaryMark + RandomPart() + TemporaryEnd;
    // Made as the encoder would make its output: 0666 less the umask.
    const int fd = ::open(EncodeFileName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // The lock lasts as long as the descriptor, so it also ends when the process crashes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      ::unlink(EncodeFileName(path).constData());
      ::close(fd);
      return error;
    }
    FPath = path;
    FFd = fd;
    return 0;
  }
  return EEXIST;
}

// On failure the temporary stays open and owned, so the caller can try again or discard it.
int TTemporaryOutput::Commit(const QString& FinalName, bool Replace) {
  if (FPath.isEmpty()) return ENOENT;
  if (!SyncFd(FFd)) return errno;
  const QByteArray from = EncodeFileName(FPath);
  const QByteArray to = EncodeFileName(FinalName);
  const int error = Replace ? (::rename(from.constData(), to.constData()) == 0 ? 0 : errno)
                            : RenameNoReplace(from, to);
  if (error != 0) return error;
  // Cleared so that a later Discard does not unlink a name that is no longer ours.
  FPath.clear();
  ::close(FFd);
  FFd = -1;
  return 0;
}

// A rename changes the folder, so it takes a sync of the folder itself to bring the new name to
// disk.
void SyncFolder(const QString& Folder) {
  const QByteArray folder = EncodeFileName(Folder.isEmpty() ? QStringLiteral(".") : Folder);
  const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  SyncFd(fd);
  ::close(fd);
}

void TTemporaryOutput::Discard() {
  // Unlinked before the close, so the lock holds until the name is gone.
  if (!FPath.isEmpty()) ::unlink(EncodeFileName(FPath).constData());
  FPath.clear();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool IsTemporaryOutputName(const QString& Name) {
  static const QRegularExpression pattern(QStringLiteral(R"(^\..*\.tonkelter-[A-Za-z0-9]{%1}\.part$)")
                                              .arg(RandomLength),
                                          QRegularExpression::DotMatchesEverythingOption);
  return pattern.match(Name).hasMatch();
}

int RemoveStaleTemporaryOutputs(const QString& Folder) {
  const QByteArray folder = EncodeFileName(Folder.isEmpty() ? QStringLiteral(".") : Folder);
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir);
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.' || !IsTemporaryOutputName(DecodeFileName(entry->d_name))) continue;
    // O_NOFOLLOW refuses links, and O_NONBLOCK keeps the open from hanging on a pipe that has no
    // writer.
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Only a file no living run holds locked is a leftover.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlinkat(dirFd, entry->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}
