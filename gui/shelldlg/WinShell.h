#pragma once

#include <QString>
#include <QtGlobal>

#include "platform/ShellFolders.h"

class QWidget;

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

HRESULT ShellFileOperation(QWidget* Owner, const QString& Source, const QString& Destination,
                           unsigned Operation, quint32 Flags);
HRESULT ShellDeleteFolder(QWidget* Owner, const QString& Folder, bool ToRecycleBin, bool Quiet);
int LegacyFileOperation(QWidget* Owner, const QString& Source, const QString& Destination,
                        const QString& Title, unsigned Operation, quint16 Flags);
int LegacyDeleteFolder(QWidget* Owner, const QString& Folder, const QString& Title,
                       bool ToRecycleBin, bool Quiet);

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
