#pragma once

#include <QString>
#include <QtGlobal>

// The special folders and shortcuts of the shell, and its result numbers.

using HRESULT = qint32;

// Special folders by CSIDL number.
enum : int {
  CSIDL_DESKTOP = 0,
  CSIDL_PERSONAL = 5,
  CSIDL_MYMUSIC = 13,
  CSIDL_DESKTOPDIRECTORY = 16,
  CSIDL_APPDATA = 26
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
bool ReadShortcut(const QString& FileName, QString& Target, QString& Arguments, QString& WorkingDir,
                  QString& Description);

// Results of the shell functions besides 0 (the HRESULT values of Windows).
inline constexpr HRESULT SHELL_S_FALSE = 1;                   // the link names no file-system path
inline constexpr HRESULT SHELL_S_NO_FILE = 2;                 // ReadShortcut: no such file
inline constexpr HRESULT SHELL_E_FAIL = HRESULT(0x80004005);  // not a shortcut
inline constexpr HRESULT SHELL_E_ACCESSDENIED = HRESULT(0x80070005);
inline constexpr HRESULT SHELL_E_INVALIDARG = HRESULT(0x80070057);  // e.g. no folder to delete
inline constexpr HRESULT SHELL_E_CANCELLED = HRESULT(0x800704C7);   // the user said no
// A failure with the operating system's error number.
inline HRESULT HresultFromErrno(int Error) {
  return HRESULT(0x80070000u | (quint32(Error) & 0xFFFFu));
}
