#include "shelldlg/WinShell.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/FileName.h"
#include "platform/MountPoint.h"
#include "platform/PathStyle.h"
#include "platform/Trash.h"
#include "support/FileUtils.h"

namespace {

// The entry a path names, without the delimiters at its end (a link named
// "dir/" is the link, not its target); empty when nothing but delimiters.
QString EntryPath(const QString& path) {
  QString entry = path;
  while (entry.endsWith(PathDelimiter())) entry.chop(1);
  return entry;
}

QString NameOf(const QString& path) { return path.mid(path.lastIndexOf(PathDelimiter()) + 1); }

// Deletes for good: a folder with everything in it (links inside go as
// links), a file or a link.
int DeleteForGood(const QString& path, bool isFolder) {
  if (!isFolder) return unlink(EncodeFileName(path).constData()) == 0 ? 0 : errno;
  // A drive mounted there is refused as a whole (the tree deletion would
  // count it as a failure, without a reason).
  if (IsMountPoint(path)) return EBUSY;
  quint32 folders = 0, files = 0, failures = 0;
  DeleteFolderTree(path, QString(), true, folders, files, failures);
  return failures == 0 ? 0 : EACCES;
}

int CopyOrMove(const QString& source, const QString& destination, unsigned operation) {
  namespace fs = std::filesystem;
  const qsizetype cut = destination.lastIndexOf(PathDelimiter());
  const QString folder = cut < 0 ? QString() : destination.left(cut + 1);
  QString name = destination.mid(cut + 1);
  if (folder.isEmpty()) return EINVAL;
  if (!QFileInfo(folder).isDir()) return ENOENT;
  if (name.isEmpty()) name = NameOf(source);
  const fs::path from(EncodeFileName(source).toStdString());
  const fs::path to(EncodeFileName(folder + name).toStdString());
  const auto copyOptions = fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                           fs::copy_options::overwrite_existing;
  std::error_code error;
  if (operation == FO_COPY) {
    fs::copy(from, to, copyOptions, error);
    return error.value();
  }
  fs::rename(from, to, error);
  if (error.value() != EXDEV) return error.value();
  // Another file system: copy, then take the original away; never when a
  // file system is mounted there, which the removal would empty. The
  // removal is the tree deletion, which never enters a mount either.
  if (HoldsMountPoint(source)) return EBUSY;
  struct stat st;
  if (lstat(EncodeFileName(source).constData(), &st) != 0) return errno;
  error.clear();
  fs::copy(from, to, copyOptions, error);
  if (error) return error.value();
  return DeleteForGood(source, S_ISDIR(st.st_mode));
}

QString OperationText(unsigned operation, const QString& path, int error) {
  QString text = QStringLiteral("„%1“").arg(path);
  switch (operation) {
    case FO_DELETE: text += QStringLiteral(" konnte nicht gelöscht werden"); break;
    case FO_COPY: text += QStringLiteral(" konnte nicht kopiert werden"); break;
    default: text += QStringLiteral(" konnte nicht verschoben werden"); break;
  }
  if (error == EBUSY && IsMountPoint(path))
    text += QStringLiteral(": Es ist ein eingehängtes Laufwerk (Einhängepunkt)");
  else if (error == EBUSY && HoldsMountPoint(path))
    text += QStringLiteral(": Darin ist ein Laufwerk eingehängt");
  return text + u'.';
}

// Dialogs need a widget application; without one the operation asks and shows nothing.
bool CanShowDialogs() {
  return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// The file system behind the shell operations.
class RealShellFileBackend final : public ShellFileBackend {
 public:
  HRESULT Perform(QWidget* Owner, const QString& Source, const QString& Destination,
                  unsigned Operation, quint32 Flags, const QString& Title) override {
    const QString source = EntryPath(Source);
    if (source.isEmpty()) return SHELL_E_INVALIDARG;
    const bool gui = CanShowDialogs();
    const int error = Run(Owner, source, Destination, Operation, Flags, Title, gui);
    if (error == 0) return 0;
    if (error == ECANCELED) return SHELL_E_CANCELLED;
    if (!(Flags & FOF_NOERRORUI) && gui)
      QMessageBox::critical(Owner, QStringLiteral("Fehler"),
                            OperationText(Operation, source, error));
    return HresultFromErrno(error);
  }

 private:
  // 0, ECANCELED when the user said no, or the error number.
  static int Run(QWidget* owner, const QString& source, const QString& destination,
                 unsigned operation, quint32 flags, const QString& title, bool gui) {
    struct stat st;
    if (lstat(EncodeFileName(source).constData(), &st) != 0) return errno;
    if (!(flags & FOF_NOCONFIRMATION) && gui && !Confirmed(owner, source, operation, flags))
      return ECANCELED;
    std::unique_ptr<QProgressDialog> progress;
    if ((flags & FOF_SIMPLEPROGRESS) && gui) {
      progress = std::make_unique<QProgressDialog>(title, QString(), 0, 0, owner);
      progress->setWindowTitle(title);
      progress->setMinimumDuration(0);
      progress->show();
      QCoreApplication::processEvents();
    }
    if (operation == FO_DELETE)
      return (flags & FOF_ALLOWUNDO) ? MoveToTrash(source)
                                     : DeleteForGood(source, S_ISDIR(st.st_mode));
    return CopyOrMove(source, destination, operation);
  }

  static bool Confirmed(QWidget* owner, const QString& source, unsigned operation, quint32 flags) {
    QString question;
    if (operation == FO_DELETE)
      question = (flags & FOF_ALLOWUNDO)
                     ? QStringLiteral("Soll „%1“ in den Papierkorb verschoben werden?")
                     : QStringLiteral("Soll „%1“ endgültig gelöscht werden?");
    else if (operation == FO_COPY)
      question = QStringLiteral("Soll „%1“ kopiert werden?");
    else
      question = QStringLiteral("Soll „%1“ verschoben werden?");
    return QMessageBox::question(owner, QStringLiteral("Bestätigen"), question.arg(source)) ==
           QMessageBox::Yes;
  }
};

ShellFileBackend& RealBackend() {
  static RealShellFileBackend backend;
  return backend;
}

ShellFileBackend* currentBackend = nullptr;

ShellFileBackend& Backend() { return currentBackend ? *currentBackend : RealBackend(); }

// The folder for the deletion functions; empty when the path names none
// (empty, or nothing but delimiters), so that nothing is handed over.
bool NamesAFolder(const QString& folder) { return !EntryPath(folder).isEmpty(); }

quint32 DeletionFlags(bool toRecycleBin) {
  return FOF_NOCONFIRMATION | FOF_NO_CONNECTED_ELEMENTS |
         (toRecycleBin ? quint32(FOF_ALLOWUNDO) : 0u);
}

// SHFileOperationW reports a failure as a positive error number.
int LegacyResult(HRESULT result) {
  if (result >= 0) return 0;
  const int error = int(quint32(result) & 0xFFFFu);
  return error != 0 ? error : 1;
}

}  // namespace

ShellFileBackend* SetShellFileBackend(ShellFileBackend* Backend) {
  ShellFileBackend* previous = currentBackend ? currentBackend : &RealBackend();
  currentBackend = Backend;
  return previous;
}

HRESULT ShellFileOperation(QWidget* Owner, const QString& Source, const QString& Destination,
                           unsigned Operation, quint32 Flags) {
  return Backend().Perform(Owner, Source, Destination, Operation, Flags, QString());
}

HRESULT ShellDeleteFolder(QWidget* Owner, const QString& Folder, bool ToRecycleBin, bool Quiet) {
  quint32 flags = DeletionFlags(ToRecycleBin);
  if (Quiet) flags |= FOF_NOERRORUI | FOFX_EARLYFAILURE;
  const QString path = Folder.endsWith(PathDelimiter()) ? Folder : Folder + PathDelimiter();
  if (!NamesAFolder(path)) return SHELL_E_INVALIDARG;
  return ShellFileOperation(Owner, path, QString(), FO_DELETE, flags);
}

int LegacyFileOperation(QWidget* Owner, const QString& Source, const QString& Destination,
                        const QString& Title, unsigned Operation, quint16 Flags) {
  quint32 flags = Flags;
  if (!Title.isEmpty()) flags |= FOF_SIMPLEPROGRESS;
  return LegacyResult(Backend().Perform(Owner, Source, Destination, Operation, flags, Title));
}

int LegacyDeleteFolder(QWidget* Owner, const QString& Folder, const QString& Title,
                       bool ToRecycleBin, bool Quiet) {
  quint32 flags = DeletionFlags(ToRecycleBin);
  if (Quiet) flags |= FOF_NOERRORUI;
  if (!NamesAFolder(Folder)) return LegacyResult(SHELL_E_INVALIDARG);
  return LegacyFileOperation(Owner, Folder, QString(), Title, FO_DELETE, quint16(flags));
}
