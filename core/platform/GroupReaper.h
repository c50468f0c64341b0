#pragma once

#include <QtGlobal>

// The death signal a child program gets reaches that child only: the
// children of a wrapper script would outlive this program. So a small
// reaper process, started once at the first start, kills the process groups
// of the running children with SIGKILL when its pipe from this program
// closes: when this program exits or dies, also by SIGKILL. The groups are
// listed in a file in memory that it reads only then, so a start costs it
// nothing. It ignores the signals a terminal or a session sends. Children
// are started from one thread at a time.

// Makes sure the reaper runs (started at the first call, again after a fork
// or when it has gone) and reserves a place in its list for a new child's
// group; -1 when there is no reaper or the list is full.
int ReserveGroupSlot();
// Puts Group into the place Slot. System calls only: for the child between
// vfork and exec, right after it made its group.
void RegisterGroupInChild(int Slot, int Group);
// Takes Group off the list: after its leader has been collected and the
// group has been ended, or after a failed start.
void ReleaseGroupSlot(int Slot, qint64 Group);

// For tests: the reaper's process id (0 when there is none), and the number
// of groups on its list (-1 when there is none).
qint64 GroupReaperPid();
int GroupReaperHeldGroups();
