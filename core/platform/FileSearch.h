#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// True when Name matches Pattern by the Windows wildcard rules: "*" any run
// of characters, "?" one character, letter case ignored; a pattern ending in
// ".*" also matches the name without that part, so "*.*" matches every name;
// a final "." also matches the end of the name, so "*." matches the names
// without an extension.
bool MatchesWildcard(const QString& Name, const QString& Pattern);

// The bare names of the regular files in the folder part of Pattern whose
// names match its last component: no folders, no hidden entries (a leading
// dot), no system entries (neither file nor folder); links are followed.
// Sorted by name with letter case ignored. A pattern without a folder part
// searches the current folder.
QStringList FindMatchingFiles(const QString& Pattern);

// What a matching entry that is no folder is.
enum class TFoundKind { File, Fifo, Device, Socket, DanglingLink };

struct TFoundEntry {
  QString Name;
  TFoundKind Kind = TFoundKind::File;
  // Its full path is longer than the system takes (PATH_MAX), so no
  // program can open it by that path.
  bool TooLong = false;
};

// Like FindMatchingFiles, but also the matching entries that are neither
// file nor folder, each with its kind, and the entries of a folder whose
// path is too long to be opened at once (opened one step after the other).
std::vector<TFoundEntry> FindMatchingEntries(const QString& Pattern);

// The kind of the entry Path, links followed; false when there is none or
// it is a folder.
bool FoundKindOf(const QString& Path, TFoundKind& Kind);

// The names of the folders in Folder (the current folder when empty),
// sorted as FindMatchingFiles sorts; hidden ones and links to folders are
// left out, so a walk down the tree never runs in a circle. A folder whose
// path is too long to be opened at once is opened one step after the other.
QStringList FindSubFolders(const QString& Folder);
