#pragma once

#include <QString>

// Moves a file, folder or link (the link itself) to the trash by the
// freedesktop.org trash rules: the home trash for entries on its
// file system, else the trash in the top folder of the entry's file system.
// Result: 0, or the error number of the step that failed; nothing is moved
// then. TrashedAs, when given, receives the entry's new path. A mount point,
// or a folder with a file system mounted inside, is refused with EBUSY.
int MoveToTrash(const QString& Path, QString* TrashedAs = nullptr);

// $XDG_DATA_HOME/Trash, or ~/.local/share/Trash when that is unset.
QString HomeTrashFolder();
