#pragma once

#include <QString>
#include <QtGlobal>

class QWidget;

using HRESULT = qint32;

// Special folders by CSIDL number.
enum : int { CSIDL_DESKTOP = 0, CSIDL_PERSONAL = 5, CSIDL_MYMUSIC = 13, CSIDL_DESKTOPDIRECTORY = 16,
             CSIDL_APPDATA = 26 };

// File operations and their flags.
enum : unsigned { FO_MOVE = 1, FO_COPY = 2, FO_DELETE = 3 };
enum : quint32 {
  FOF_NOCONFIRMATION = 0x0010,
  FOF_ALLOWUNDO = 0x0040,
  FOF_SIMPLEPROGRESS = 0x0100,
  FOF_NOERRORUI = 0x0400,
  FOF_NO_CONNECTED_ELEMENTS = 0x2000,
  FOFX_EARLYFAILURE = 0x00100000,
};

// The folder's path; empty for a number without a folder.
QString SpecialFolderPath(int Csidl);
QString DocumentsFolder();
QString AppDataFolder();
QString MusicFolder();

// Reads a Shell Link (.lnk) file. Out-parameters are cleared first. Result:
// 0 or 1 on success, 2 for a missing file, negative when it cannot be read.
HRESULT ReadShortcut(const QString& FileName, QString& Target, QString& Arguments,
                     QString& WorkingDir, QString& Description, bool& RunAs);
bool ReadShortcut(const QString& FileName, QString& Target, QString& Arguments,
                  QString& WorkingDir, QString& Description);

HRESULT ShellFileOperation(QWidget* Owner, const QString& Source, const QString& Destination,
                           unsigned Operation, quint32 Flags);
HRESULT ShellDeleteFolder(QWidget* Owner, const QString& Folder, bool ToRecycleBin, bool Quiet);
int LegacyFileOperation(QWidget* Owner, const QString& Source, const QString& Destination,
                        const QString& Title, unsigned Operation, quint16 Flags);
int LegacyDeleteFolder(QWidget* Owner, const QString& Folder, const QString& Title,
                       bool ToRecycleBin, bool Quiet);

// Results of the shell functions besides 0 (the HRESULT values of Windows).
inline constexpr HRESULT SHELL_S_FALSE = 1;    // the link names no file-system path
inline constexpr HRESULT SHELL_S_NO_FILE = 2;  // ReadShortcut: no such file
inline constexpr HRESULT SHELL_E_FAIL = HRESULT(0x80004005);          // not a shortcut
inline constexpr HRESULT SHELL_E_ACCESSDENIED = HRESULT(0x80070005);
inline constexpr HRESULT SHELL_E_INVALIDARG = HRESULT(0x80070057);    // e.g. no folder to delete
inline constexpr HRESULT SHELL_E_CANCELLED = HRESULT(0x800704C7);     // the user said no
// A failure with the operating system's error number.
inline HRESULT HresultFromErrno(int Error) { return HRESULT(0x80070000u | (quint32(Error) & 0xFFFFu)); }

// Carries out the file operations of ShellFileOperation and
// LegacyFileOperation (the flags as they name them, Title for the progress
// dialog). A test puts its own in place to see what is handed over.
class ShellFileBackend {
 public:
  virtual ~ShellFileBackend() = default;
  virtual HRESULT Perform(QWidget* Owner, const QString& Source, const QString& Destination,
                          unsigned Operation, quint32 Flags, const QString& Title) = 0;
};
// Puts Backend in place (nullptr: the real one) and returns the one before.
ShellFileBackend* SetShellFileBackend(ShellFileBackend* Backend);
