#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Link flags of the Shell Link header.
enum : quint32 {
  SLDF_HAS_ID_LIST = 0x00000001,
  SLDF_HAS_LINK_INFO = 0x00000002,
  SLDF_HAS_NAME = 0x00000004,
  SLDF_HAS_RELPATH = 0x00000008,
  SLDF_HAS_WORKINGDIR = 0x00000010,
  SLDF_HAS_ARGS = 0x00000020,
  SLDF_HAS_ICONLOCATION = 0x00000040,
  SLDF_UNICODE = 0x00000080,
  SLDF_FORCE_NO_LINKINFO = 0x00000100,
  SLDF_RUNAS_USER = 0x00002000,
};

// What a Shell Link (.lnk) file holds, read from its published binary
// format; it stands in for the shell's link object. Paths are kept as the
// link stores them (Windows paths).
struct ShellLink {
  quint32 LinkFlags = 0;
  QString LocalPath;    // link info: local base path and common path suffix
  QString NetworkPath;  // link info: network share name and common path suffix
  QString IdListPath;   // the file-system path the item ID list names, if it names one
  QString Description;
  QString RelativePath;
  QString WorkingDir;
  QString Arguments;
  QString IconLocation;

  // The target as the shell reports it with UNC priority: the network path,
  // else the local path, else the path of the item ID list; empty when the
  // link names no file-system object.
  QString Target() const;
};

// Reads the bytes of a .lnk file into Link; false when they are no Shell
// Link or a part of it lies outside the data.
bool ParseShellLink(const QByteArray& Data, ShellLink& Link);
