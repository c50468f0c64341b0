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
