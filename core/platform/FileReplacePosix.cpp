#include "platform/FileReplace.h"

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"

namespace {

// A link is followed: the file it names is replaced and the link stays.
QByteArray TargetOf(const QString& Name) {
  const QFileInfo info(Name);
  if (!info.isSymLink()) return EncodeFileName(Name);
  const QString target = info.canonicalFilePath();
  return EncodeFileName(target.isEmpty() ? info.symLinkTarget() : target);
}

}  // namespace

// Every step is checked, the flush included: the old file is replaced only
// when all bytes are on the disk.

TResult<void> ReplaceFileContents(const QString& Name, const QByteArray& Data) {
  const QByteArray target = TargetOf(Name);
  struct stat old {};
  const bool hadFile = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
  // The rename needs only the folder: the file's own bits are looked at,
  // since root may write whatever they say.
  if (hadFile && ((old.st_mode & S_IWUSR) == 0 || ::access(target.constData(), W_OK) != 0))
    return TError{QStringLiteral("die vorhandene Datei ist schreibgeschützt")};

  // In the same folder, so the rename stays on one file system.
  QByteArray temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = target + '.' + RandomPart(6);
    // 0666 less the umask for a new file, as any file the user makes.
    fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return TError{SystemErrorText(errno)};
  }
  if (fd < 0) return TError{SystemErrorText(EEXIST)};

  bool ok = (!hadFile || ::fchmod(fd, old.st_mode & 0777) == 0) &&
            WriteAll(fd, Data.constData(), Data.size()) && SyncFd(fd);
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
    return TError{SystemErrorText(error)};
  }

  // The new name on the disk as well, where the folder can be opened. The
  // file is replaced by now, so a failure here is no failure of the save.
  const qsizetype slash = target.lastIndexOf('/');
  SyncNativeFolder(slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : target.left(slash));
  return {};
}
