#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include "base/Result.h"

struct TTags;

// One embedded picture: its ID3 picture type (3 is "Cover (front)"), MIME
// type, description and bytes.
struct TTagPicture {
  static constexpr int FrontCover = 3;
  int Type = FrontCover;
  QString Mime;
  QString Description;
  QByteArray Data;
  bool operator==(const TTagPicture& Other) const {
    return Type == Other.Type && Mime == Other.Mime && Description == Other.Description &&
           Data == Other.Data;
  }
};

// The names of the text fields, as tag editors and TagLib share them; any
// other field goes by its own name (a TXXX frame in the MP3).
namespace TagField {
inline const QString Title = QStringLiteral("TITLE");
inline const QString Artist = QStringLiteral("ARTIST");
inline const QString Album = QStringLiteral("ALBUM");
inline const QString AlbumArtist = QStringLiteral("ALBUMARTIST");
inline const QString Date = QStringLiteral("DATE");
inline const QString Track = QStringLiteral("TRACKNUMBER");  // "n" or "n/N"
inline const QString Disc = QStringLiteral("DISCNUMBER");    // "n" or "n/N"
inline const QString Genre = QStringLiteral("GENRE");
inline const QString Composer = QStringLiteral("COMPOSER");
inline const QString Comment = QStringLiteral("COMMENT");
inline const QString Lyrics = QStringLiteral("LYRICS");
inline const QString Compilation = QStringLiteral("COMPILATION");
inline const QString Bpm = QStringLiteral("BPM");
inline const QString Isrc = QStringLiteral("ISRC");
inline const QString MusicBrainzTrackId = QStringLiteral("MUSICBRAINZ_TRACKID");
}  // namespace TagField

// The tags of a file: text fields by name, each with its values (a field
// with no values is one meant to be empty), and the pictures.
struct TAudioTags {
  QMap<QString, QStringList> Fields;
  QList<TTagPicture> Pictures;

  bool IsEmpty() const { return Fields.isEmpty() && Pictures.isEmpty(); }
  bool Has(const QString& Field) const { return Fields.contains(Field); }
  // The values joined by "; ", empty for a field that is not there.
  QString Value(const QString& Field) const {
    return Fields.value(Field).join(QStringLiteral("; "));
  }
  void Set(const QString& Field, const QString& Value) {
    Fields.insert(Field, Value.isEmpty() ? QStringList() : QStringList{Value});
  }
};

// The tags of an audio file, found by its content: Vorbis comments (FLAC,
// Ogg Vorbis, Opus), ID3v2 and ID3v1 (MP3, the ID3 chunk of AIFF and WAV),
// the RIFF INFO list of WAV, and the embedded pictures. Empty for a file
// without tags or one TagLib does not know.
TAudioTags ReadSourceTags(const QString& Path);

// The source's tags with the user's fields over them: every field of User
// that the user gave (an emptied one empties it).
TAudioTags WithUserTags(const TAudioTags& Source, const TTags& User);

// What writing a tag came to: Notices name what could not go in; Written
// is what the file holds now.
struct TTagWriteResult {
  QStringList Notices;
  TAudioTags Written;
};

// Writes Tags into the MP3 file open as Fd (the descriptor stays open and
// is the caller's): the fields into its ID3v2 tag (version 3 or 4) with the
// mapping of tag editors, fields not named in Tags as they were; with
// pictures in Tags, they replace the file's. The encoder's ID3v1 tag stays.
TResult<TTagWriteResult> WriteMp3Tags(int Fd, const TAudioTags& Tags, int Id3Version);

// Bytes an ID3v2 tag holding Tags needs at most, with room for a few short
// fields more (the ReplayGain pairs). An encoder that leaves this much
// padding lets WriteMp3Tags write in place instead of moving the audio.
qint64 Id3RoomFor(const TAudioTags& Tags);

// The ID3v2 tag of an MP3 file open as Fd, read as ReadSourceTags reads one.
TAudioTags ReadMp3Tags(int Fd);

// The first value of the TXXX frame named Field in the ID3v2 tag of the
// MP3 file open as Fd (the name's letter case ignored); empty for none.
// Reads nothing else of the tag.
QString ReadMp3UserText(int Fd, const QString& Field);

// Whether the tag of the MP3 file open as Fd holds Expected (a field
// Expected leaves out is not looked at); else how it differs.
TResult<void> CheckMp3Tags(int Fd, const TAudioTags& Expected);

// Whether a picture can go into the tag (the limits of "Titelbild
// einbetten": JPEG, PNG or GIF, at most 1 MiB); else why not.
TResult<void> CheckPictureData(const QByteArray& Data);
