// Special folders and shortcut files: what the shell services answer
// without a window.
#include "platform/ShellFolders.h"

#include <QFile>
#include <QStandardPaths>

#include <unistd.h>

#include <cerrno>

#include "platform/FileSystem.h"
#include "platform/ShellLink.h"

// Both desktop numbers lead to the same folder. QStandardPaths is asked anew on each call and only
// names a location, so a path returned here need not exist on disk yet.
QString SpecialFolderPath(int Csidl) {
  switch (Csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case CSIDL_PERSONAL: return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_MYMUSIC: return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    case CSIDL_APPDATA:
      // The per-user settings folder: XDG config home.
      return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    default: return QString();
  }
}

QString DocumentsFolder() { return SpecialFolderPath(CSIDL_PERSONAL); }
QString AppDataFolder() { return SpecialFolderPath(CSIDL_APPDATA); }
QString MusicFolder() { return SpecialFolderPath(CSIDL_MYMUSIC); }

namespace {

// Shortcut files are small; anything far larger is no shortcut.
constexpr qint64 kMaxShortcutSize = 16 * 1024 * 1024;

}  // namespace

HRESULT ReadShortcut(const QString& FileName, QString& Target, QString& Arguments,
                     QString& WorkingDir, QString& Description, bool& RunAs) {
  Target.clear();
  Arguments.clear();
  WorkingDir.clear();
  Description.clear();
  RunAs = false;
  const TFileIdentity identity = IdentityOf(FileName);
  if (FileName.isEmpty() || !identity.Exists || identity.IsFolder) return SHELL_S_NO_FILE;
  // A FIFO or device is no shortcut, and opening one may wait for ever.
  const int fd = OpenRegularFile(FileName);
  // errno still belongs to OpenRegularFile here; a call put in between could overwrite it and turn
  // a refused access into a plain failure.
  if (fd < 0) return errno == EACCES ? SHELL_E_ACCESSDENIED : SHELL_E_FAIL;
  QFile file;
  // From a successful open on, the QFile owns fd and closes it on each return below. A failed open
  // takes nothing over, hence the close by hand.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return SHELL_E_FAIL;
  }
  // One byte beyond the limit is asked for, so a file of exactly 16777216 bytes still passes while
  // a larger one shows itself by its extra byte, without being read whole.
  const QByteArray data = file.read(kMaxShortcutSize + 1);
  ShellLink link;
  if (data.size() > kMaxShortcutSize || !ParseShellLink(data, link)) return SHELL_E_FAIL;
  RunAs = (link.LinkFlags & SLDF_RUNAS_USER) != 0;
  Target = link.Target();
  Arguments = link.Arguments;
  WorkingDir = link.WorkingDir;
  Description = link.Description;
  // A link to something outside the file system parses well but has no target: the result is 1,
  // with the arguments and description still filled in.
  return Target.isEmpty() ? SHELL_S_FALSE : 0;
}

bool ReadShortcut(const QString& FileName, QString& Target, QString& Arguments, QString& WorkingDir,
                  QString& Description) {
  bool runAs = false;
  // Success is any result that is not negative, so 1 and 2 count too: a missing file gives true
  // with an empty Target.
  return ReadShortcut(FileName, Target, Arguments, WorkingDir, Description, runAs) >= 0;
}
