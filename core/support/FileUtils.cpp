#include "support/FileUtils.h"

#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/FileName.h"
#include "platform/MountPoint.h"

namespace {

// Index of the dot that starts the extension of the last path component,
// or -1 when the walk back meets a delimiter or the start first.
qsizetype ExtensionDot(const QString& name, PathStyle style) {
  const QChar delimiter = PathDelimiter(style);
  for (qsizetype i = name.size() - 1; i >= 0; --i) {
    if (name[i] == u'.') return i;
    if (name[i] == delimiter) return -1;
  }
  return -1;
}

bool IsCompleteName(const QString& name, PathStyle style) {
  if (style == PathStyle::Windows) return name.contains(u':') || name.startsWith(u'\\');
  return name.startsWith(u'/');
}

}  // namespace

QString WithTrailingDelimiter(const QString& Path, PathStyle style) {
  if (Path.isEmpty()) return Path;
  const QChar delimiter = PathDelimiter(style);
  return Path.endsWith(delimiter) ? Path : Path + delimiter;
}

QString ExtensionOf(const QString& Name, PathStyle style) {
  const qsizetype dot = ExtensionDot(Name, style);
  return dot < 0 ? QString() : Name.mid(dot + 1);
}

QString WithoutExtension(const QString& Name, PathStyle style) {
  const qsizetype dot = ExtensionDot(Name, style);
  return dot < 0 ? Name : Name.left(dot);
}

QString FolderPart(const QString& Path, PathStyle style) {
  return Path.left(Path.lastIndexOf(PathDelimiter(style)) + 1);
}

QString NamePart(const QString& Path, PathStyle style) {
  return Path.mid(Path.lastIndexOf(PathDelimiter(style)) + 1);
}

QString ComposeFileName(const QString& Folder, const QString& Name, const QString& Extension,
                        PathStyle style) {
  QString extension = Extension;
  if (extension.startsWith(u'.')) extension.remove(0, 1);
  QString name = Name;
  if (!name.contains(u'.') && !extension.isEmpty()) name += u'.' + extension;
  if (IsCompleteName(name, style) || Folder.isEmpty()) return name;
  return WithTrailingDelimiter(Folder, style) + name;
}

QString WithExtensionIfNone(const QString& Name, const QString& Extension, PathStyle style) {
  QString extension = Extension;
  if (extension.startsWith(u'.')) extension.remove(0, 1);
  if (extension.isEmpty() || NamePart(Name, style).contains(u'.')) return Name;
  return Name + u'.' + extension;
}

QString ConvertedFileName(const QString& Folder, const QString& Name, const QString& Extension,
                          PathStyle style) {
  const QChar delimiter = PathDelimiter(style);
  const QString last = NamePart(Name, style);
  if (last == u"." || last == u"..") return QString();
  const qsizetype dot = last.lastIndexOf(u'.');
  QString extension = Extension;
  if (extension.startsWith(u'.')) extension.remove(0, 1);
  const QString stem = dot > 0 ? last.left(dot) : last;
  const QString file = extension.isEmpty() ? stem : stem + u'.' + extension;
  if (IsCompleteName(Name, style)) return FolderPart(Name, style) + file;

  QStringList folders;
  bool climbsOut = false;
  for (const QString& part : FolderPart(Name, style).split(delimiter, Qt::SkipEmptyParts)) {
    if (part == u".") continue;
    if (part != u"..") {
      folders.append(part);
    } else if (folders.isEmpty()) {
      climbsOut = true;
      break;
    } else {
      folders.removeLast();
    }
  }
  QString relative = file;
  if (!climbsOut && !folders.isEmpty()) relative = folders.join(delimiter) + delimiter + file;
  return Folder.isEmpty() ? relative : WithTrailingDelimiter(Folder, style) + relative;
}

bool IsRealEntryName(const QString& Name, const QString& Chars) {
  if (Name == u"." || Name == u"..") return false;
  for (const QChar c : Chars)
    if (Name.startsWith(c)) return false;
  return true;
}

namespace {

// chmod of the entry open as Fd (O_PATH is enough), not of what its name
// names by now: a folder swapped for a link meanwhile cannot make it change
// a file outside the tree.
int ChmodOpened(int Fd, mode_t Mode) {
  return chmod(("/proc/self/fd/" + QByteArray::number(Fd)).constData(), Mode);
}

// The folder tree deletion works on open folder descriptors and never opens
// a symbolic link as a folder, so a link in the tree (or a folder swapped for
// one meanwhile) cannot lead it outside the tree: links go as plain entries.
class TreeDeletion {
 public:
  TreeDeletion(const RemovalCheck& mayRemove, quint32& folders, quint32& files, quint32& failures)
      : mayRemove_(mayRemove), folders_(folders), files_(files), failures_(failures) {}

  // Deletes the folder open as fd (named path) with everything in it, and
  // the folder itself when removeSelf; remove takes the folder away.
  template <typename RemoveSelf>
  void Folder(int fd, const QString& path, bool removeSelf, RemoveSelf remove) {
    const bool allFilesGone = fd < 0 || Entries(fd, path);
    if (!allFilesGone || !removeSelf) return;
    if (Allowed(path) && remove())
      ++folders_;
    else
      ++failures_;
  }

 private:
  bool Allowed(const QString& path) const { return !mayRemove_ || mayRemove_(path); }

  // Deletes sub-folders first, then the other entries; true when every one
  // of those other entries went.
  bool Entries(int fd, const QString& path) {
    MakeOwnerWritable(fd);
    std::vector<QByteArray> folders;
    std::vector<QByteArray> others;
    List(fd, folders, others);
    for (const QByteArray& name : folders) SubFolder(fd, name, Join(path, name));
    int failed = 0;
    for (const QByteArray& name : others) {
      const QString entryPath = Join(path, name);
      if (Allowed(entryPath) && unlinkat(fd, name.constData(), 0) == 0) {
        ++files_;
      } else {
        ++failures_;
        ++failed;
      }
    }
    return failed == 0;
  }

  void SubFolder(int parent, const QByteArray& name, const QString& path) {
    const int at = openat(parent, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A file system mounted here holds folders from elsewhere: it is not
    // entered and keeps its rights; only its removal is tried, which fails
    // while it is mounted.
    int fd = -1;
    if (at >= 0 && !IsMountRoot(at, parent)) {
      fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      struct stat st;
      if (fd < 0 && errno == EACCES && fstat(at, &st) == 0) {
        // The owner may not read it: give the rights back, then open it.
        ChmodOpened(at, (st.st_mode | S_IRWXU) & 07777);
        fd = openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      }
    }
    Folder(fd, path, true, [&] { return unlinkat(parent, name.constData(), AT_REMOVEDIR) == 0; });
    if (fd >= 0) close(fd);
    if (at >= 0) close(at);
  }

  static void MakeOwnerWritable(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
      fchmod(fd, (st.st_mode | S_IRWXU) & 07777);
  }

  // The entries of the folder, real folders apart from everything else
  // (files, links of any kind, devices); by name, so the order is stable.
  static void List(int fd, std::vector<QByteArray>& folders, std::vector<QByteArray>& others) {
    const int listFd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    DIR* dir = fdopendir(listFd);
    if (!dir) {
      close(listFd);
      return;
    }
    while (const dirent* entry = readdir(dir)) {
      const QByteArray name(entry->d_name);
      if (!IsRealEntryName(DecodeFileName(name))) continue;
      bool isFolder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;
        isFolder = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      (isFolder ? folders : others).push_back(name);
    }
    closedir(dir);
    std::sort(folders.begin(), folders.end());
    std::sort(others.begin(), others.end());
  }

  static QString Join(const QString& path, const QByteArray& name) {
    return (path.endsWith(u'/') ? path : path + u'/') + DecodeFileName(name);
  }

  const RemovalCheck& mayRemove_;
  quint32& folders_;
  quint32& files_;
  quint32& failures_;
};

}  // namespace

void DeleteFolderTree(const QString& Base, const QString& SubPath, bool DeleteBase,
                      quint32& Folders, quint32& Files, quint32& Failures) {
  DeleteFolderTree(Base, SubPath, DeleteBase, Folders, Files, Failures, RemovalCheck());
}

void DeleteFolderTree(const QString& Base, const QString& SubPath, bool DeleteBase,
                      quint32& Folders, quint32& Files, quint32& Failures,
                      const RemovalCheck& MayRemove) {
  QString path = SubPath.isEmpty() ? Base : WithTrailingDelimiter(Base) + SubPath;
  // "dir/" would resolve a link named dir; the entry itself is meant.
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  if (path.isEmpty()) return;
  const QByteArray native = EncodeFileName(path);
  const bool removeSelf = !SubPath.isEmpty() || DeleteBase;
  TreeDeletion deletion(MayRemove, Folders, Files, Failures);

  struct stat st;
  if (lstat(native.constData(), &st) != 0) return;
  if (S_ISLNK(st.st_mode)) {
    // A link to a folder stands for the folder, but only the link goes.
    struct stat target;
    if (stat(native.constData(), &target) != 0 || !S_ISDIR(target.st_mode)) return;
    deletion.Folder(-1, path, removeSelf, [&] { return unlink(native.constData()) == 0; });
    return;
  }
  if (!S_ISDIR(st.st_mode)) return;
  const int at = open(native.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A drive or bind mount chosen itself belongs to another file system:
  // nothing in it is touched, not even its rights, and it counts as one failure.
  if (IsMountRoot(at)) {
    ++Failures;
  } else {
    // Opened through the folder just checked, not by its name again.
    const auto openChecked = [at] {
      return at < 0 ? -1 : openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    };
    int fd = openChecked();
    struct stat held;
    if (fd < 0 && errno == EACCES && fstat(at, &held) == 0 &&
        ChmodOpened(at, (held.st_mode | S_IRWXU) & 07777) == 0)
      fd = openChecked();
    deletion.Folder(fd, path, removeSelf, [&] { return rmdir(native.constData()) == 0; });
    if (fd >= 0) close(fd);
  }
  if (at >= 0) close(at);
}
