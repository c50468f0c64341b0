#include "platform/FileSystem.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/FileName.h"
#include "platform/FileOps.h"

namespace {

const QString TemporaryMark = QStringLiteral(".tonkelter-");
const QString TemporaryEnd = QStringLiteral(".part");
constexpr int RandomLength = 8;

// The final name as far as it fits: with the temporary's dot, mark, random
// part and end the name must stay within NAME_MAX bytes. Cut where no
// UTF-8 sequence is split, so what is left keeps its characters.
QString TemporaryNamePart(const QString& Name) {
  const qsizetype room = NAME_MAX - (1 + TemporaryMark.size() + RandomLength + TemporaryEnd.size());
  const QByteArray bytes = EncodeFileName(Name);
  if (bytes.size() <= room) return Name;
  qsizetype end = room;
  for (int back = 0; back < 3 && end > 0 && (uchar(bytes[end]) & 0xC0) == 0x80; ++back) --end;
  return DecodeFileName(bytes.left(end));
}

// Gives the temporary Fd the permission bits (and, as far as this process
// may, the owner and group) of the regular file it is about to replace, so
// that a private MP3 stays private. Nothing to take over: left as made.
void TakeOverPermissions(int Fd, const QByteArray& Replaced) {
  struct stat old;
  if (::lstat(Replaced.constData(), &old) != 0 || !S_ISREG(old.st_mode)) return;
  struct stat own;
  if (::fstat(Fd, &own) == 0 && (own.st_uid != old.st_uid || own.st_gid != old.st_gid) &&
      ::fchown(Fd, old.st_uid, old.st_gid) != 0 && ::fchown(Fd, uid_t(-1), old.st_gid) != 0) {
    // Neither is this process's to give: the file keeps its own owner.
  }
  // Set-id and sticky bits are not taken over: an MP3 is no program.
  ::fchmod(Fd, old.st_mode & 0777);
}

}  // namespace

bool SyncFd(int Fd) {
  int result;
  do result = ::fsync(Fd);
  while (result != 0 && errno == EINTR);
  // A file system that cannot sync is no failure.
  return result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool WriteAll(int Fd, const char* Data, qsizetype Size) {
  while (Size > 0) {
    const ssize_t n = ::write(Fd, Data, size_t(std::min<qsizetype>(Size, 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // no progress on a regular file: give up
      return false;
    }
    Data += n;
    Size -= n;
  }
  return true;
}

QByteArray RandomPart(int Length) {
  static const char Letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray part;
  for (int i = 0; i < Length; ++i)
    part += Letters[QRandomGenerator::global()->bounded(int(sizeof Letters) - 1)];
  return part;
}

int RenameNoReplace(const QByteArray& From, const QByteArray& To) {
  if (::renameat2(AT_FDCWD, From.constData(), AT_FDCWD, To.constData(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  return RenameNoReplaceByLink(From, To);
}

int RenameNoReplaceByLink(const QByteArray& From, const QByteArray& To) {
  // A hard link cannot replace anything.
  if (::link(From.constData(), To.constData()) == 0) {
    ::unlink(From.constData());
    return 0;
  }
  const int error = errno;
  if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS) return error;
  // A file system without hard links (exFAT through FUSE, some vfat): look,
  // then rename. A file made at To between the two would be replaced; such a
  // file system offers nothing closer.
  struct stat st;
  if (::lstat(To.constData(), &st) == 0) return EEXIST;
  if (errno != ENOENT) return errno;
  return ::rename(From.constData(), To.constData()) == 0 ? 0 : errno;
}

void SyncNativeFolder(const QByteArray& Folder) {
  const int fd = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  SyncFd(fd);
  ::close(fd);
}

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

QString CleanAbsolutePath(const QString& Path) {
  if (Path.startsWith(u'/')) return QDir::cleanPath(Path);
  return QDir::cleanPath(QDir::currentPath() + u'/' + Path);
}

int MakeFolderPath(const QString& Folder, unsigned Mode) {
  const QByteArray path = EncodeFileName(CleanAbsolutePath(Folder));
  struct stat st;
  if (::stat(path.constData(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
    const QByteArray part = slash < 0 ? path : path.left(slash);
    if (::mkdir(part.constData(), mode_t(Mode)) != 0) {
      const int error = errno;
      if (error != EEXIST || ::stat(part.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return error == EEXIST ? ENOTDIR : error;
    }
    if (slash < 0) return 0;
  }
}

int OpenRegularFile(const QString& Path) {
  const QByteArray name = EncodeFileName(Path);
  struct stat status;
  if (name.isEmpty()) {
    errno = ENOENT;
    return -1;
  }
  if (::stat(name.constData(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode)) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

TFileDescriptor::~TFileDescriptor() {
  if (FFd >= 0) ::close(FFd);
}

QString SystemErrorText(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }

TTemporaryOutput::~TTemporaryOutput() { Discard(); }

void TTemporaryOutput::StartWriteBack() {
  if (FFd >= 0) ::sync_file_range(FFd, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int TTemporaryOutput::TakeModificationTime(const QString& Source) {
  if (FFd < 0) return EBADF;
  struct stat source;
  if (::stat(EncodeFileName(Source).constData(), &source) != 0) return errno;
  const struct timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
  return ::futimens(FFd, times) == 0 ? 0 : errno;
}

qint64 TTemporaryOutput::Size() const {
  struct stat st;
  return FFd >= 0 && ::fstat(FFd, &st) == 0 ? qint64(st.st_size) : -1;
}

int TTemporaryOutput::Create(const QString& FinalName) {
  Discard();
  const qsizetype cut = FinalName.lastIndexOf(u'/');
  const QString folder = FinalName.left(cut + 1);
  const QString name = TemporaryNamePart(FinalName.mid(cut + 1));
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString path = folder + u'.' + name + TemporaryMark +
                         QString::fromLatin1(RandomPart(RandomLength)) + TemporaryEnd;
    const QByteArray native = EncodeFileName(path);
    // Made as the encoder would make its output: 0666 less the umask.
    int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // A child gets its standard descriptors replaced: one it is to write
    // into must lie above them.
    if (fd <= STDERR_FILENO) {
      const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      const int error = errno;
      ::close(fd);
      if (moved < 0) {
        ::unlink(native.constData());
        return error;
      }
      fd = moved;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        // Another run's sweep took it for a leftover and removes it.
        ::close(fd);
        continue;
      }
      ::unlink(native.constData());
      ::close(fd);
      return error;
    }
    // Until the lock it looked like a leftover: a sweep may have removed it
    // meanwhile, and the name may even be another file's by now.
    struct stat held, named;
    if (::fstat(fd, &held) != 0 || ::lstat(native.constData(), &named) != 0 ||
        held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
      ::close(fd);
      continue;
    }
    FPath = path;
    FFd = fd;
    return 0;
  }
  return EEXIST;
}

QString TTemporaryOutput::DescriptorPath() const {
  return FFd >= 0 ? QStringLiteral("/dev/fd/%1").arg(FFd) : QString();
}

bool TTemporaryOutput::IsStillOurs() const {
  struct stat held, named;
  return !FPath.isEmpty() && FFd >= 0 && ::fstat(FFd, &held) == 0 &&
         ::lstat(EncodeFileName(FPath).constData(), &named) == 0 && S_ISREG(named.st_mode) &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int TTemporaryOutput::Commit(const QString& FinalName, bool Replace) {
  if (FPath.isEmpty()) return ENOENT;
  if (Replace) TakeOverPermissions(FFd, EncodeFileName(FinalName));
  if (!SyncFd(FFd)) return errno;
  if (!IsStillOurs()) return Swapped;
  const QByteArray from = EncodeFileName(FPath);
  const QByteArray to = EncodeFileName(FinalName);
  // The final name given to the file we hold, not to whatever the
  // temporary's name denotes by now; a link cannot replace anything.
  const QByteArray held = "/proc/self/fd/" + QByteArray::number(FFd);
  int error = ::linkat(AT_FDCWD, held.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) == 0
                  ? 0
                  : errno;
  if (error == 0) {
    // The name is ours to remove only while it still names our file.
    if (IsStillOurs()) ::unlink(from.constData());
  } else {
    if (error == EEXIST && !Replace) return EEXIST;
    // To replace an old file, or where there are no links (or no /proc):
    // by the name, checked just before and looked at just after.
    if (error != EEXIST && error != EPERM && error != ENOTSUP && error != EOPNOTSUPP &&
        error != ENOSYS && error != ENOENT)
      return error;
    if (!IsStillOurs()) return Swapped;
    error = Replace ? (::rename(from.constData(), to.constData()) == 0 ? 0 : errno)
                    : RenameNoReplace(from, to);
    if (error != 0) return error;
    struct stat ours, named;
    if (::fstat(FFd, &ours) != 0 || ::lstat(to.constData(), &named) != 0 ||
        ours.st_dev != named.st_dev || ours.st_ino != named.st_ino) {
      // Swapped in the moment between the look and the rename: what was
      // renamed is not ours, and it is left where it is.
      FPath.clear();
      return Swapped;
    }
  }
  FPath.clear();
  ::close(FFd);
  FFd = -1;
  return 0;
}

void SyncFolder(const QString& Folder) {
  SyncNativeFolder(EncodeFileName(Folder.isEmpty() ? QStringLiteral(".") : Folder));
}

void TTemporaryOutput::Discard() {
  // What stands at the name now may be someone else's: left alone.
  if (IsStillOurs()) ::unlink(EncodeFileName(FPath).constData());
  FPath.clear();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

bool IsTemporaryOutputName(const QString& Name) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\..*\.tonkelter-[A-Za-z0-9]{%1}\.part$)").arg(RandomLength),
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
