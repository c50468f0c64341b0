#pragma once

#include <QHash>
#include <QString>
#include <QtGlobal>

#include "base/Result.h"

struct TTags;

// A mirror keeps a destination in step with a source tree: an MP3 it made
// carries a stamp (a TXXX frame) that names its source, the source's size
// and modification time and the settings it was made with. An MP3 whose
// stamp is the one its source would get now is up to date; a stamped MP3
// whose source is gone belongs to nothing any more. No database: the MP3s
// themselves are the record.

// The TXXX frame of the stamp.
inline const QString MirrorStampField = QStringLiteral("TONKELTER_SOURCE");

// What of a source file goes into the stamp: links followed.
struct TSourceState {
  bool Ok = false;  // it could be looked at
  qint64 Size = 0;
  qint64 ModifiedNs = 0;  // nanoseconds since 1970
};
TSourceState SourceStateOf(const QString& Path);

// Everything beyond the source itself that changes the MP3 a pass makes:
// the option text, the tags the user gave for every file (each given field,
// an emptied one too; "+" as the track stands for the numbering), the
// pattern that takes tags from the names, the cover picture setting ("",
// "auto" or a file), whether the source's tags go in, the ID3v2 version.
// A title asked for file by file is not part of it.
QString MirrorSettingsText(const QString& OptionText, const TTags* UserTags,
                           const QString& NamePattern, const QString& Cover, bool SourceTags,
                           int Id3Version);

// The stamp of an MP3 made from Source (a clean absolute path) in State
// with Settings: "1;source=...;size=...;mtime=...;" and the settings, every
// value percent-encoded, so that any name's bytes come back exactly.
QString MirrorStamp(const QString& Source, const TSourceState& State, const QString& Settings);
// The source a stamp names; empty when it is no stamp of ours.
QString MirrorStampSource(const QString& Stamp);

// The stamp in the MP3 at Path; empty when it has none (not an MP3 with an
// ID3v2 tag, or no such frame). Files that do not begin with an ID3v2 tag
// are not handed to the tag reader at all.
QString ReadMirrorStamp(const QString& Path);

// The stamped MP3s below Destination (sub-folders too, hidden ones left
// out), read once each.
struct TMirrorScan {
  QHash<QString, QString> Stamps;  // by the MP3's clean absolute path
  bool HoldsFiles = false;         // any file at all below Destination
};
TMirrorScan ScanMirror(const QString& Destination);

// Whether MP3s may be removed for SourceFolder; else why not: the folder
// is missing, not readable, or lists no input (Listed).
TResult<void> CheckMirrorRemoval(const QString& SourceFolder, int Listed);

// True only when Path surely does not exist (ENOENT, or a folder of its
// path that is no folder); a path that cannot be looked at is not gone.
bool SourceIsGone(const QString& Path);
