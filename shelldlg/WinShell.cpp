/*
 * Maps folder numbers to the user's standard folders through QStandardPaths. A number without a
 * case gives an empty string, and the three named helpers go through the same switch.
 */
#include "WinShell.h"

#include <QStandardPaths>

QString SpecialFolderPath(int Csidl) {
  switch (Csidl) {
    // Both desktop numbers lead to the one desktop folder.
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    case CSIDL_PERSONAL:
      return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    case CSIDL_MYMUSIC:
      return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    case CSIDL_APPDATA:
      // The per-user settings folder: XDG config home.
      return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    default:
      return QString();
  }
}

QString DocumentsFolder() { return SpecialFolderPath(CSIDL_PERSONAL); }
QString AppDataFolder() { return SpecialFolderPath(CSIDL_APPDATA); }
QString MusicFolder() { return SpecialFolderPath(CSIDL_MYMUSIC); }
