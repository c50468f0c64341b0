#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// Where a file system is mounted (a USB stick, a tmpfs, a bind mount of a
// folder of the same device), the folder shows another file system's
// entries: deleting must not enter it and nothing may move it away.

// True when the entry open as Fd (O_PATH is enough) is the root of a mount.
// ParentFd is the folder that holds it; with -1 a folder's ".." serves.
bool IsMountRoot(int Fd, int ParentFd = -1);

// The same for a path, whose last component is not followed: a link is
// never a mount point. False when nothing is there.
bool IsMountPoint(const QString& Path);

// True when Path is a mount point or a file system is mounted anywhere
// below it, as far as the mount table tells.
bool HoldsMountPoint(const QString& Path);

// The mount points of /proc/self/mountinfo with their escapes undone;
// empty when it cannot be read.
std::vector<QByteArray> MountTable();
