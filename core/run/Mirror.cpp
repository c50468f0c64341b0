/*
 * Builds, reads and judges the stamps that tie an MP3 to its source. MirrorStamp joins a source
 * path, the state from SourceStateOf and the text from MirrorSettingsText; ReadMirrorStamp gets
 * such a text back out of a file, and ScanMirror does so for a whole tree. CheckMirrorRemoval and
 * SourceIsGone tell whether a removal has grounds. Stamps are plain text, so another field order
 * or encoding makes them differ from those already written.
 */
#include "run/Mirror.h"

#include <QByteArray>
#include <QStringList>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "audio/AudioTags.h"
#include "encoder/EncoderCommand.h"
#include "platform/FileName.h"
#include "platform/FileSearch.h"
#include "platform/FileSystem.h"
#include "support/FileUtils.h"

namespace {

// With another number here, MirrorStampSource no longer knows the stamps already written, and
// ScanMirror leaves their MP3s out of Stamps.
constexpr int StampVersion = 1;

// Readable where it can be: letters, digits, "/", blanks and the usual
// punctuation of option texts stay; ";", "=", "%" and every byte that is
// no ASCII go as %XX.
QString Encoded(const QString& Text) {
  // Works on the bytes of the encoded name, not on its characters. A ";" in a value becomes "%3B",
  // so the first ";" after a key surely ends its value.
  return QString::fromLatin1(EncodeFileName(Text).toPercentEncoding("/ -+:,@"));
}

QString Decoded(QStringView Text) {
  return DecodeFileName(QByteArray::fromPercentEncoding(Text.toLatin1()));
}

void AddField(QString& Into, const char* Key, const QString& Value) {
  Into += QLatin1String(Key) + u'=' + Encoded(Value) + u';';
}

bool IsMp3Name(const QString& Name) {
  return Name.endsWith(QStringLiteral(".mp3"), Qt::CaseInsensitive);
}

// Walks the tree below Folder; Visit gets every file's path.
template <class TVisit>
void WalkFiles(const QString& Folder, TVisit&& Visit) {
  QStringList pending{Folder};
  while (!pending.isEmpty()) {
    const QString folder = pending.takeFirst();
    for (const QString& name :
         FindMatchingFiles(ComposeFileName(folder, QStringLiteral("*"), QString())))
      Visit(ComposeFileName(folder, name, QString()));
    for (const QString& sub : FindSubFolders(folder))
      pending.append(ComposeFileName(folder, sub, QString()));
  }
}

}  // namespace

TSourceState SourceStateOf(const QString& Path) {
  struct stat st;
  TSourceState state;
  if (::stat(EncodeFileName(Path).constData(), &st) != 0) return state;
  state.Ok = true;
  state.Size = qint64(st.st_size);
  // Widened before the multiplication, so that it is done in 64 bits: 5 s and 20 ns give
  // 5000000020.
  state.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
  return state;
}

QString MirrorSettingsText(const QString& OptionText, const TTags* UserTags,
                           const QString& NamePattern, const QString& Cover, bool SourceTags,
                           int Id3Version) {
  QString text;
  AddField(text, "options", OptionText);
  if (UserTags) {
    const std::pair<unsigned, const QString*> fields[] = {
        {GivenTitle, &UserTags->Title}, {GivenArtist, &UserTags->Artist},
        {GivenAlbum, &UserTags->Album}, {GivenYear, &UserTags->Year},
        {GivenTrack, &UserTags->Track}, {GivenGenre, &UserTags->Genre}};
    const char* const keys[] = {"title", "artist", "album", "year", "track", "genre"};
    int key = 0;
    for (const auto& [bit, value] : fields) {
      // A field given but empty still writes "title=;", unlike one not given. The key index moves
      // on either way, or the later keys would name the wrong values.
      if (UserTags->Given & bit) AddField(text, keys[key], *value);
      ++key;
    }
  }
  if (!NamePattern.isEmpty()) AddField(text, "pattern", NamePattern);
  if (!Cover.isEmpty()) AddField(text, "cover", Cover);
  AddField(text, "sourcetags", SourceTags ? QStringLiteral("1") : QStringLiteral("0"));
  AddField(text, "id3", QString::number(Id3Version));
  return text;
}

QString MirrorStamp(const QString& Source, const TSourceState& State, const QString& Settings) {
  QString stamp = QString::number(StampVersion) + u';';
  AddField(stamp, "source", Source);
  AddField(stamp, "size", QString::number(State.Size));
  AddField(stamp, "mtime", QString::number(State.ModifiedNs));
  return stamp + Settings;
}

// For "1;source=/m/a.wav;size=10;" the head is the first 9 characters and the end is the next ";",
// which leaves "/m/a.wav" to decode.
QString MirrorStampSource(const QString& Stamp) {
  const QString head = QString::number(StampVersion) + QStringLiteral(";source=");
  if (!Stamp.startsWith(head)) return QString();
  const qsizetype end = Stamp.indexOf(u';', head.size());
  if (end < 0) return QString();
  return Decoded(QStringView(Stamp).mid(head.size(), end - head.size()));
}

QString ReadMirrorStamp(const QString& Path) {
  const TFileDescriptor fd(OpenRegularFile(Path));
  if (fd.Get() < 0) return QString();
  char head[3];
  // A file of fewer than three bytes gives a short read and so has no stamp. pread does not move
  // the file position, which the tag reader gets unchanged.
  if (::pread(fd.Get(), head, sizeof head, 0) != ssize_t(sizeof head) ||
      QByteArray(head, 3) != "ID3")
    return QString();
  return ReadMp3UserText(fd.Get(), MirrorStampField);
}

TMirrorScan ScanMirror(const QString& Destination) {
  TMirrorScan scan;
  WalkFiles(Destination, [&](const QString& Path) {
    // Set before the name is tested, so a file that is no MP3 counts too.
    scan.HoldsFiles = true;
    if (!IsMp3Name(Path)) return;
    const QString stamp = ReadMirrorStamp(Path);
    if (!MirrorStampSource(stamp).isEmpty()) scan.Stamps.insert(CleanAbsolutePath(Path), stamp);
  });
  return scan;
}

TResult<void> CheckMirrorRemoval(const QString& SourceFolder, int Listed) {
  const QString shown = SourceFolder.isEmpty() ? QStringLiteral(".") : SourceFolder;
  if (!IdentityOf(shown).IsFolder)
    return TError{QStringLiteral("das Quell-Verzeichnis %1 gibt es nicht").arg(shown)};
  DIR* folder = ::opendir(EncodeFileName(shown).constData());
  if (!folder)
    return TError{QStringLiteral("das Quell-Verzeichnis %1 kann nicht gelesen werden: %2")
                      .arg(shown, SystemErrorText(errno))};
  ::closedir(folder);
  // An empty mount point can be opened and read like a real source folder, yet every source below
  // it would look gone.
  if (Listed == 0)
    return TError{QStringLiteral("im Quell-Verzeichnis %1 ist keine Datei").arg(shown)};
  return {};
}

bool SourceIsGone(const QString& Path) {
  struct stat st;
  // lstat looks at the link itself, so a link whose target is missing is not gone. Refused access
  // (EACCES) gives false as well.
  if (::lstat(EncodeFileName(Path).constData(), &st) == 0) return false;
  return errno == ENOENT || errno == ENOTDIR;
}
