#pragma once

#include <QString>
#include <QStringList>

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

// The names of the folders in Folder (the current folder when empty),
// sorted as FindMatchingFiles sorts; hidden ones and links to folders are
// left out, so a walk down the tree never runs in a circle.
QStringList FindSubFolders(const QString& Folder);
