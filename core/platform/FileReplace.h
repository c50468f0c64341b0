#pragma once

#include <QByteArray>
#include <QString>

#include "base/Result.h"

// Replaces the file Name with Data through a temporary file in the same
// folder and a rename, checking every write, the sync and the close, so the
// old file stays byte for byte unless all of Data is on the disk. A link is
// followed: the file it names is replaced and the link stays. A new file
// gets 0666 less the umask, a replaced one keeps its mode. A file its owner
// may not write (or this process may not) is left as it is.
TResult<void> ReplaceFileContents(const QString& Name, const QByteArray& Data);
