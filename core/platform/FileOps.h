#pragma once

#include <QByteArray>

// The file primitives the platform's own writers share: the temporary
// outputs, the replacement of a whole file and the trash. Names are the
// bytes the system gets. For platform/ only.

// fsync, retried when interrupted; a file system that cannot sync is no
// failure. False with errno set.
bool SyncFd(int Fd);

// Writes all of Data, retrying short and interrupted writes. False with
// errno set; EIO when a write makes no progress.
bool WriteAll(int Fd, const char* Data, qsizetype Size);

// Length letters and digits at random, for a name no other file has yet.
QByteArray RandomPart(int Length);

// rename() that leaves an existing target alone: 0, or the error number
// (EEXIST when To is there).
int RenameNoReplace(const QByteArray& From, const QByteArray& To);
// Its way where rename knows no RENAME_NOREPLACE (a FUSE file system): by a
// hard link, or where there are none, by a look and a rename. Apart for tests.
int RenameNoReplaceByLink(const QByteArray& From, const QByteArray& To);

// Writes the entries of the folder to the disk, so that the names a rename
// gave stay after a crash. A folder that cannot be opened or synced is
// left as it is.
void SyncNativeFolder(const QByteArray& Folder);
