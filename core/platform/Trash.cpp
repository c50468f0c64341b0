#include "platform/Trash.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/FileName.h"
#include "platform/FileOps.h"
#include "platform/FileSystem.h"
#include "platform/MountPoint.h"

namespace {

QString DataHome() {
  // Relative values are to be ignored, as if the variable were unset.
  const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
  if (xdg.startsWith(u'/')) return xdg;
  return QDir::homePath() + QStringLiteral("/.local/share");
}

// A trash folder below a top folder must be a real folder of the user.
bool IsOwnFolder(const QByteArray& path) {
  struct stat st;
  return lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

// The mount point of the file system that holds the folder.
QByteArray TopFolder(const QByteArray& folder, dev_t device) {
  QByteArray top = folder;
  while (top != "/") {
    const qsizetype slash = top.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? top.left(slash) : QByteArray("/");
    struct stat st;
    if (lstat(parent.constData(), &st) != 0 || st.st_dev != device) break;
    top = parent;
  }
  return top;
}

// The trash for an entry of another file system than the home trash:
// $topdir/.Trash/$uid when the administrator made $topdir/.Trash (sticky,
// no link), else $topdir/.Trash-$uid.
int TopFolderTrash(const QByteArray& top, QByteArray& trash) {
  const QByteArray prefix = top == "/" ? QByteArray() : top;
  const QByteArray uid = QByteArray::number(uint(getuid()));
  const QByteArray shared = prefix + "/.Trash";
  struct stat st;
  if (lstat(shared.constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    trash = shared + '/' + uid;
    if (MakeFolderPath(DecodeFileName(trash), 0700) == 0 && IsOwnFolder(trash)) return 0;
  }
  trash = prefix + "/.Trash-" + uid;
  if (const int error = MakeFolderPath(DecodeFileName(trash), 0700)) return error;
  return IsOwnFolder(trash) ? 0 : EPERM;
}

// Writes the info file under a name no other trashed entry has yet, taking
// it with O_EXCL as the freedesktop.org trash rules ask; returns the name chosen.
int WriteInfo(const QByteArray& trash, const QByteArray& name, const QByteArray& infoPath,
              QByteArray& chosen) {
  const QByteArray content =
      "[Trash Info]\nPath=" + infoPath.toPercentEncoding("/") +
      "\nDeletionDate=" + QDateTime::currentDateTime().toString(u"yyyy-MM-ddTHH:mm:ss").toLatin1() +
      '\n';
  for (int n = 1; n < 10000; ++n) {
    chosen = n == 1 ? name : name + '.' + QByteArray::number(n);
    struct stat st;
    if (lstat((trash + "/files/" + chosen).constData(), &st) == 0) continue;
    const QByteArray info = trash + "/info/" + chosen + ".trashinfo";
    const int fd = open(info.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    const bool written = WriteAll(fd, content.constData(), content.size());
    const int error = written ? 0 : errno;
    if (close(fd) != 0 || !written) {
      unlink(info.constData());
      return error ? error : EIO;
    }
    return 0;
  }
  return EEXIST;
}

}  // namespace

QString HomeTrashFolder() { return DataHome() + QStringLiteral("/Trash"); }

int MoveToTrash(const QString& Path, QString* TrashedAs) {
  QByteArray path = EncodeFileName(Path);
  // "dir/" would resolve a link named dir; the entry itself goes.
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  const qsizetype slash = path.lastIndexOf('/');
  const QByteArray name = path.mid(slash + 1);
  if (path.isEmpty() || name.isEmpty() || name == "." || name == "..") return EINVAL;
  struct stat entry;
  if (lstat(path.constData(), &entry) != 0) return errno;
  // A mounted file system never goes into the trash, neither as the entry
  // nor inside it: emptying the trash would delete what is mounted there.
  if (HoldsMountPoint(Path)) return EBUSY;

  // The entry's folder without links or dots, so the info file names it.
  const QByteArray folder = slash < 0    ? QByteArray(".")
                            : slash == 0 ? QByteArray("/")
                                         : path.left(slash);
  char resolved[PATH_MAX];
  if (!realpath(folder.constData(), resolved)) return errno;
  const QByteArray parent = resolved;
  const QByteArray absolute = (parent == "/" ? QByteArray() : parent) + '/' + name;

  // mkdir -p with rights for the owner only. A link to a folder serves
  // (~/.local/share is often one); the trash below a top folder is checked
  // for links by IsOwnFolder.
  const QByteArray home = EncodeFileName(DataHome());
  if (const int error = MakeFolderPath(DataHome(), 0700)) return error;
  struct stat homeStat;
  if (stat(home.constData(), &homeStat) != 0) return errno;
  QByteArray trash;
  QByteArray infoPath = absolute;
  if (homeStat.st_dev == entry.st_dev) {
    trash = home + "/Trash";
  } else {
    const QByteArray top = TopFolder(parent, entry.st_dev);
    if (const int error = TopFolderTrash(top, trash)) return error;
    infoPath = top == "/" ? absolute.mid(1) : absolute.mid(top.size() + 1);
  }
  for (const char* sub : {"/files", "/info"}) {
    if (const int error = MakeFolderPath(DecodeFileName(trash + sub), 0700)) return error;
  }

  // Very long names would leave no room for the info file's suffix.
  QByteArray trashName = name;
  if (trashName.size() > 200) {
    const QString text = DecodeFileName(name);
    trashName = EncodeFileName(text.left(text.at(99).isHighSurrogate() ? 99 : 100));
  }
  QByteArray chosen;
  if (const int error = WriteInfo(trash, trashName, infoPath, chosen)) return error;
  const QByteArray target = trash + "/files/" + chosen;
  // Never over an entry put there since the name was chosen.
  if (const int error = RenameNoReplace(absolute, target)) {
    unlink((trash + "/info/" + chosen + ".trashinfo").constData());
    return error;
  }
  if (TrashedAs) *TrashedAs = DecodeFileName(target);
  return 0;
}
