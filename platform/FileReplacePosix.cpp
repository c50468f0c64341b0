#include "FileReplace.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

QString SystemReason(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }

// A link is followed: the file it names is replaced and the link stays.
QByteArray TargetOf(const QString& Name) {
  const QFileInfo info(Name);
  if (!info.isSymLink()) return QFile::encodeName(Name);
  const QString target = info.canonicalFilePath();
  return QFile::encodeName(target.isEmpty() ? info.symLinkTarget() : target);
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

// A file system that cannot sync (EINVAL, ENOTSUP) is no failure.
bool Sync(int Fd) {
  int result;
  do result = ::fsync(Fd);
  while (result != 0 && errno == EINTR);
  return result == 0 || errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

}  // namespace

// Every step is checked, the flush included: the old file is replaced only
// when all bytes are on the disk.

QString ReplaceFileContents(const QString& Name, const QByteArray& Data) {
  const QByteArray target = TargetOf(Name);
  struct stat old {};
  const bool hadFile = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);

  // In the same folder, so the rename stays on one file system.
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = target + '.';
    for (int i = 0; i < 6; ++i)
      temporary += kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)];
    // 0666 less the umask for a new file, as any file the user makes.
    fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return SystemReason(errno);
  }
  if (fd < 0) return SystemReason(EEXIST);

  bool ok = (!hadFile || ::fchmod(fd, old.st_mode & 0777) == 0) &&
            WriteAll(fd, Data.constData(), Data.size()) && Sync(fd);
  int error = ok ? 0 : errno;
  // After a successful sync an interrupted close has lost nothing.
  if (::close(fd) != 0 && ok && errno != EINTR) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temporary.constData(), target.constData()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    ::unlink(temporary.constData());
    return SystemReason(error);
  }

  // The new name on the disk as well, where the folder can be opened. The
  // file is replaced by now, so a failure here is no failure of the save.
  const qsizetype slash = target.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/")
                                                                     : target.left(slash);
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    Sync(dir);
    ::close(dir);
  }
  return QString();
}

