#include "platform/MountPoint.h"

#include <QFile>
#include <QList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/FileName.h"

namespace {

// The mount table writes a blank, tab, line feed and backslash as \ooo.
QByteArray Unescape(const QByteArray& field) {
  QByteArray text;
  text.reserve(field.size());
  for (qsizetype i = 0; i < field.size(); ++i) {
    const auto isOctal = [&](qsizetype at) {
      return at < field.size() && field[at] >= '0' && field[at] <= '7';
    };
    if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
      text +=
          char(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// The path an open descriptor stands for, as the kernel names it.
QByteArray DescriptorPath(int fd) {
  char buffer[PATH_MAX];
  const QByteArray link = "/proc/self/fd/" + QByteArray::number(fd);
  const ssize_t n = readlink(link.constData(), buffer, sizeof buffer);
  return n > 0 && n < ssize_t(sizeof buffer) ? QByteArray(buffer, n) : QByteArray();
}

// "dir/" would resolve a link named dir; the entry itself is meant.
QByteArray EntryPath(const QString& path) {
  QByteArray entry = EncodeFileName(path);
  while (entry.size() > 1 && entry.endsWith('/')) entry.chop(1);
  return entry;
}

}  // namespace

std::vector<QByteArray> MountTable() {
  std::vector<QByteArray> points;
  QFile file(QStringLiteral("/proc/self/mountinfo"));
  if (!file.open(QIODevice::ReadOnly)) return points;
  // Fields: mount id, parent id, device, root in its file system, mount point, ...
  for (const QByteArray& line : file.readAll().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() > 4) points.push_back(Unescape(fields[4]));
  }
  return points;
}

bool IsMountRoot(int Fd, int ParentFd) {
  if (Fd < 0) return false;
  // Since Linux 5.8 the kernel says so itself, bind mounts included.
  struct statx stx;
  if (statx(Fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_TYPE, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  struct stat self;
  if (fstat(Fd, &self) != 0) return false;
  int parent = ParentFd;
  if (parent < 0 && S_ISDIR(self.st_mode))
    parent = openat(Fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat above;
  const bool otherDevice = parent >= 0 && fstat(parent, &above) == 0 && above.st_dev != self.st_dev;
  if (parent >= 0 && parent != ParentFd) close(parent);
  if (otherDevice) return true;
  // A bind mount of the same device: only the mount table names it.
  const QByteArray path = DescriptorPath(Fd);
  const std::vector<QByteArray> table = path.isEmpty() ? std::vector<QByteArray>() : MountTable();
  return std::find(table.begin(), table.end(), path) != table.end();
}

bool IsMountPoint(const QString& Path) {
  const QByteArray path = EntryPath(Path);
  if (path.isEmpty()) return false;
  const int fd = open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // A folder's ".." is the folder above it, also across a mount; anything
  // else is held by the folder its path names.
  struct stat st;
  int parent = -1;
  if (fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0    ? QByteArray(".")
                              : slash == 0 ? QByteArray("/")
                                           : path.left(slash);
    parent = open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  const bool mounted = IsMountRoot(fd, parent);
  if (parent >= 0) close(parent);
  close(fd);
  return mounted;
}

bool HoldsMountPoint(const QString& Path) {
  if (IsMountPoint(Path)) return true;
  const QByteArray path = EntryPath(Path);
  struct stat st;
  // A link or a file holds nothing.
  if (path.isEmpty() || lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  char resolved[PATH_MAX];
  if (!realpath(path.constData(), resolved)) return false;
  const QByteArray folder = resolved;
  const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
  const std::vector<QByteArray> table = MountTable();
  return std::any_of(table.begin(), table.end(),
                     [&](const QByteArray& point) { return point.startsWith(prefix); });
}
