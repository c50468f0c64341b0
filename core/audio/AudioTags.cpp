/*
 * Reads the tags of source audio files into fields and pictures, lays the user's values over them,
 * writes the result into an MP3's ID3v2 tag and checks the file against it. TagsOf brings the
 * different containers into one TAudioTags, WithUserTags changes it, and Id3RoomFor estimates its
 * size in a tag. WriteMp3Tags stores it, reads the file back through ReadMp3Tags and returns what
 * really went in, which CheckMp3Tags can compare later. The functions that take a descriptor work
 * on a duplicate, so the caller's stays open, but its file offset moves.
 */
#include "audio/AudioTags.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "encoder/EncoderCommand.h"
#include "platform/FileSystem.h"

namespace {

// The limit for one picture, checked in CheckPictureData; a picture of exactly 1048576 bytes still
// passes.
constexpr qsizetype MaxPictureBytes = 1024 * 1024;

QString FromTag(const TagLib::String& Text) { return QString::fromStdString(Text.to8Bit(true)); }
// TagLib takes a std::string for Latin-1 unless told otherwise, so without the UTF8 argument an
// "ü" would turn into two characters.
TagLib::String ToTag(const QString& Text) {
  return TagLib::String(Text.toStdString(), TagLib::String::UTF8);
}
// The size is passed along because picture data may contain NUL bytes, where a plain C string
// would end.
QByteArray FromTag(const TagLib::ByteVector& Data) {
  return QByteArray(Data.data(), qsizetype(Data.size()));
}

// TagLib's stream closes the descriptor it is given: it gets its own copy,
// which shares the open file with the caller's.
std::unique_ptr<TagLib::FileStream> StreamOn(int Fd, bool ReadOnly) {
  const int copy = Fd < 0 ? -1 : ::dup(Fd);
  if (copy < 0) return nullptr;
  auto stream = std::make_unique<TagLib::FileStream>(copy, ReadOnly);
  if (!stream->isOpen()) return nullptr;
  // The duplicate shares its offset with the caller's descriptor, which may stand anywhere after
  // earlier reads or writes.
  stream->seek(0);
  return stream;
}

// A key that is already in Into is replaced, so the source added last wins. Empty values are
// dropped, and a field with nothing else is not inserted, so it cannot wipe out an earlier value.
void AddProperties(QMap<QString, QStringList>& Into, const TagLib::PropertyMap& Properties) {
  for (const auto& [key, values] : Properties) {
    QStringList list;
    for (const TagLib::String& value : values)
      if (!value.isEmpty()) list.append(FromTag(value));
    if (!list.isEmpty()) Into.insert(FromTag(key).toUpper(), list);
  }
}

// Vorbis comments keep the count of tracks and discs in a field of its own;
// ID3 has "n/N".
void JoinCount(QMap<QString, QStringList>& Fields, const QString& Number,
               std::initializer_list<const char*> Totals) {
  QString total;
  for (const char* name : Totals) {
    const QString key = QString::fromLatin1(name);
    // The first name with a value supplies the total, but the fields of all names are removed,
    // even when there is no number to join the total to.
    if (total.isEmpty()) total = Fields.value(key).value(0);
    Fields.remove(key);
  }
  if (total.isEmpty()) return;
  const QString number = Fields.value(Number).value(0);
  // Number "3" with total "12" becomes "3/12"; a number that already reads "3/10" keeps its own
  // count.
  if (!number.isEmpty() && !number.contains(u'/')) Fields.insert(Number, {number + u'/' + total});
}

TTagPicture FromFlac(const TagLib::FLAC::Picture& Picture) {
  TTagPicture picture;
  picture.Type = int(Picture.type());
  picture.Mime = FromTag(Picture.mimeType());
  picture.Description = FromTag(Picture.description());
  picture.Data = FromTag(Picture.data());
  return picture;
}

void AddId3Pictures(QList<TTagPicture>& Into, TagLib::ID3v2::Tag* Tag) {
  if (!Tag) return;
  // The cast skips frames with this ID that TagLib did not parse as an attached picture.
  for (TagLib::ID3v2::Frame* frame : Tag->frameList("APIC")) {
    const auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (!apic) continue;
    TTagPicture picture;
    picture.Type = int(apic->type());
    picture.Mime = FromTag(apic->mimeType());
    picture.Description = FromTag(apic->description());
    picture.Data = FromTag(apic->picture());
    Into.append(picture);
  }
}

void AddXiphPictures(QList<TTagPicture>& Into, TagLib::Ogg::XiphComment* Comment) {
  if (!Comment) return;
  for (const TagLib::FLAC::Picture* picture : Comment->pictureList())
    Into.append(FromFlac(*picture));
}

// Collects the text fields first, then the pictures from wherever the container keeps them.
// JoinCount has to come last, since it needs the number and the total in the same map.
TAudioTags TagsOf(TagLib::File* File) {
  TAudioTags tags;
  if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(File)) {
    // Both may be there: the ID3 chunk says more than the INFO list.
    if (wav->hasInfoTag()) AddProperties(tags.Fields, wav->InfoTag()->properties());
    if (wav->hasID3v2Tag()) {
      AddProperties(tags.Fields, wav->ID3v2Tag()->properties());
      AddId3Pictures(tags.Pictures, wav->ID3v2Tag());
    }
  } else {
    AddProperties(tags.Fields, File->properties());
  }
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(File)) {
    for (const TagLib::FLAC::Picture* picture : flac->pictureList())
      tags.Pictures.append(FromFlac(*picture));
    // A FLAC file can hold pictures in its own metadata blocks and in its Vorbis comment. Both are
    // taken, so a picture stored in both places appears twice.
    if (flac->hasXiphComment()) AddXiphPictures(tags.Pictures, flac->xiphComment());
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(File)) {
    AddXiphPictures(tags.Pictures, vorbis->tag());
  } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(File)) {
    AddXiphPictures(tags.Pictures, opus->tag());
  } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(File)) {
    if (mpeg->hasID3v2Tag()) AddId3Pictures(tags.Pictures, mpeg->ID3v2Tag());
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(File)) {
    if (aiff->hasID3v2Tag()) AddId3Pictures(tags.Pictures, aiff->tag());
  }
  JoinCount(tags.Fields, TagField::Track, {"TRACKTOTAL", "TOTALTRACKS"});
  JoinCount(tags.Fields, TagField::Disc, {"DISCTOTAL", "TOTALDISCS"});
  // A picture in a text field is carried as a picture, not as text.
  tags.Fields.remove(QStringLiteral("METADATA_BLOCK_PICTURE"));
  tags.Fields.remove(QStringLiteral("COVERART"));
  return tags;
}

// The first bytes of the data outrank the declared type: a JPEG labelled image/png is given
// image/jpeg. The declared type remains only for data that is not recognised.
QString PictureMime(const TTagPicture& Picture) {
  if (Picture.Data.startsWith("\x89PNG")) return QStringLiteral("image/png");
  if (Picture.Data.startsWith("GIF8")) return QStringLiteral("image/gif");
  if (Picture.Data.startsWith("\xFF\xD8\xFF")) return QStringLiteral("image/jpeg");
  return Picture.Mime;
}

// TagLib names these TXXX frames in capitals; tag editors and players look
// for the spelling MusicBrainz Picard writes.
void SpellTxxxAsTagEditorsDo(TagLib::ID3v2::Tag* Tag) {
  static const char* const Spellings[] = {
      "MusicBrainz Album Id",
      "MusicBrainz Artist Id",
      "MusicBrainz Album Artist Id",
      "MusicBrainz Release Group Id",
      "MusicBrainz Work Id",
      "MusicBrainz Release Track Id",
      "MusicBrainz Album Status",
      "MusicBrainz Album Type",
      "MusicBrainz Album Release Country",
      "MusicBrainz Disc Id",
      "MusicBrainz TRM Id",
      "MusicIP PUID",
      "Acoustid Id",
      "Acoustid Fingerprint",
      "ASIN",
  };
  for (TagLib::ID3v2::Frame* frame : Tag->frameList("TXXX")) {
    auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (!txxx) continue;
    // Both sides are compared in capitals, so "MUSICBRAINZ ALBUM ID" becomes "MusicBrainz Album
    // Id". Descriptions that are not in the list keep their spelling.
    const TagLib::String upper = txxx->description().upper();
    for (const char* spelling : Spellings)
      if (upper == TagLib::String(spelling).upper()) txxx->setDescription(spelling);
  }
}

QString VersionName(int Id3Version) { return QStringLiteral("ID3v2.%1").arg(Id3Version); }

}  // namespace

// Accepts only data that PictureMime recognises too, so a picture that passes gets its type from
// its content. The error text is a fragment that WriteMp3Tags puts into a sentence.
TResult<void> CheckPictureData(const QByteArray& Data) {
  if (Data.size() > MaxPictureBytes) return TError{QStringLiteral("größer als 1 MiB")};
  const bool known = Data.startsWith("\xFF\xD8\xFF") || Data.startsWith("\x89PNG\r\n\x1A\n") ||
                     Data.startsWith("GIF87a") || Data.startsWith("GIF89a");
  if (!known) return TError{QStringLiteral("kein JPEG-, PNG- oder GIF-Bild")};
  return {};
}

TAudioTags ReadSourceTags(const QString& Path) {
  const TFileDescriptor fd(OpenRegularFile(Path));
  // TagLib reads through this stream without owning it here. It is declared before the reference,
  // so it is destroyed after it.
  const std::unique_ptr<TagLib::FileStream> stream = StreamOn(fd.Get(), true);
  if (!stream) return {};
  // Found by content, as the encoder finds its input.
  const TagLib::FileRef ref(stream.get(), false);
  if (ref.isNull()) return {};
  return TagsOf(ref.file());
}

// Looks at the ID3v2 tag alone and ignores an ID3v1 tag. A file that cannot be read gives the same
// empty result as one without a tag.
TAudioTags ReadMp3Tags(int Fd) {
  const std::unique_ptr<TagLib::FileStream> stream = StreamOn(Fd, true);
  if (!stream) return {};
  TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) return {};
  TAudioTags tags;
  AddProperties(tags.Fields, file.ID3v2Tag()->properties());
  AddId3Pictures(tags.Pictures, file.ID3v2Tag());
  return tags;
}

// Finds a TXXX frame by its description, regardless of case. The first match decides, even when it
// holds no value.
QString ReadMp3UserText(int Fd, const QString& Field) {
  const std::unique_ptr<TagLib::FileStream> stream = StreamOn(Fd, true);
  if (!stream) return QString();
  TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) return QString();
  const TagLib::String wanted = ToTag(Field).upper();
  for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList("TXXX")) {
    const auto* txxx = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
    if (!txxx || txxx->description().upper() != wanted) continue;
    const TagLib::StringList values = txxx->fieldList();
    // The first field is the description.
    return values.size() > 1 ? FromTag(values[1]) : QString();
  }
  return QString();
}

TAudioTags WithUserTags(const TAudioTags& Source, const TTags& User) {
  TAudioTags tags = Source;
  const std::pair<unsigned, std::pair<const QString*, const QString*>> fields[] = {
      {GivenTitle, {&TagField::Title, &User.Title}},
      {GivenArtist, {&TagField::Artist, &User.Artist}},
      {GivenAlbum, {&TagField::Album, &User.Album}},
      {GivenYear, {&TagField::Date, &User.Year}},
      {GivenTrack, {&TagField::Track, &User.Track}},
      {GivenGenre, {&TagField::Genre, &User.Genre}}};
  // The bit decides, not the text, so an empty text the user gave on purpose is passed to Set as
  // well.
  for (const auto& [bit, field] : fields)
    if (User.Given & bit) tags.Set(*field.first, *field.second);
  return tags;
}

qint64 Id3RoomFor(const TAudioTags& Tags) {
  // Frame headers and UTF-16 text (two bytes a character, a byte order
  // mark and an end) overestimate every frame a little. Not by much: TagLib
  // gives up padding beyond 1 KiB (or 1 % of the file) and moves the audio.
  constexpr qint64 Frame = 24, Spare = 512;
  // A field "TITLE" with the value "Hello" adds 24 + 10 for the frame and key and 4 + 10 for the
  // value, so a tag with this field alone gets 512 + 48 = 560 bytes.
  qint64 room = Spare;
  for (auto field = Tags.Fields.cbegin(); field != Tags.Fields.cend(); ++field) {
    room += Frame + 2 * field.key().size();
    for (const QString& value : field.value()) room += 4 + 2 * value.size();
  }
  // Picture data counts one byte for each byte, since it is stored as it is; only the description
  // is text that may need two bytes a character.
  for (const TTagPicture& picture : Tags.Pictures)
    room += Frame + 2 * picture.Description.size() + picture.Mime.size() + 16 + picture.Data.size();
  return room;
}

// Merges the fields into the tag the file already has, replaces its pictures if there are new
// ones, saves, and reads the result back. A field or picture that does not fit costs a notice, not
// the whole tag; an error means that the file could not be opened, has no MPEG frame or could not
// be saved.
TResult<TTagWriteResult> WriteMp3Tags(int Fd, const TAudioTags& Tags, int Id3Version) {
  TTagWriteResult result;
  // Any version other than 4 is written as ID3v2.3.
  const int version = Id3Version == 4 ? 4 : 3;
  // What was meant, less what cannot go in.
  result.Written.Fields = Tags.Fields;
  {
    // The stream and the file live only in this block, so the writing is finished and the
    // duplicate closed before the tag is read again below.
    const std::unique_ptr<TagLib::FileStream> stream = StreamOn(Fd, false);
    if (!stream) {
      return TError{QStringLiteral("die MP3-Datei kann nicht geöffnet werden")};
    }
    TagLib::MPEG::File file(stream.get(), TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid() || file.firstFrameOffset() < 0) {
      return TError{QStringLiteral("die Ausgabe von Lame ist keine MP3-Datei")};
    }
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    // setProperties replaces the whole set, so it has to start from the present one, or fields
    // that Tags does not name would be lost.
    TagLib::PropertyMap properties = tag->properties();
    for (auto field = Tags.Fields.cbegin(); field != Tags.Fields.cend(); ++field) {
      const TagLib::String key = ToTag(field.key());
      // Inserting under an existing key appends: without the erase, "B" written over "A" would
      // leave both values. A field with an empty list is thereby removed from the tag.
      properties.erase(key);
      TagLib::StringList values;
      for (const QString& value : field.value()) values.append(ToTag(value));
      if (!values.isEmpty()) properties.insert(key, values);
    }
    const TagLib::PropertyMap refused = tag->setProperties(properties);
    for (const auto& [key, values] : refused) {
      result.Notices.append(
          QStringLiteral("das Feld %1 passt nicht in ein ID3-Tag").arg(FromTag(key)));
      result.Written.Fields.remove(FromTag(key));
    }
    // Has to follow setProperties, which creates the frames, and precede the save.
    SpellTxxxAsTagEditorsDo(tag);

    // When Tags brings no pictures, those already in the tag stay.
    if (!Tags.Pictures.isEmpty()) {
      tag->removeFrames("APIC");
      // Players show the first front cover they find.
      QList<TTagPicture> pictures = Tags.Pictures;
      // The stable sort moves front covers ahead and otherwise keeps the order: other A, cover B,
      // other C, cover D become B, D, A, C.
      std::stable_sort(
          pictures.begin(), pictures.end(), [](const TTagPicture& A, const TTagPicture& B) {
            return A.Type == TTagPicture::FrontCover && B.Type != TTagPicture::FrontCover;
          });
      for (const TTagPicture& picture : pictures) {
        if (const TResult<void> fits = CheckPictureData(picture.Data); !fits) {
          result.Notices.append(
              QStringLiteral("ein Bild der Quelle ist %1; ohne dieses Bild umgewandelt")
                  .arg(fits.Error()));
          continue;
        }
        // The tag takes ownership of the frame in addFrame, so it is not deleted here.
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
        frame->setType(TagLib::ID3v2::AttachedPictureFrame::Type(picture.Type));
        frame->setMimeType(ToTag(PictureMime(picture)));
        frame->setDescription(ToTag(picture.Description));
        frame->setPicture(TagLib::ByteVector(picture.Data.constData(), uint(picture.Data.size())));
        // ID3v2.3 knows no UTF-8, whereas UTF-16 fits both versions.
        frame->setTextEncoding(TagLib::String::UTF16);
        tag->addFrame(frame);
        result.Written.Pictures.append(picture);
        // Written has to name the type stored in the frame, which can differ from the one the
        // source declared.
        result.Written.Pictures.last().Mime = PictureMime(picture);
      }
    }
    // Only the ID3v2 tag: the ID3v1 tag the encoder wrote stays as it is.
    if (!file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone,
                   version == 4 ? TagLib::ID3v2::v4 : TagLib::ID3v2::v3,
                   TagLib::File::DoNotDuplicate)) {
      return TError{QStringLiteral("das ID3-Tag konnte nicht geschrieben werden")};
    }
  }
  // What the version could not hold shows when the tag is read again.
  const TAudioTags readBack = ReadMp3Tags(Fd);
  for (auto field = Tags.Fields.cbegin(); field != Tags.Fields.cend(); ++field) {
    // Refused fields already have their notice and are no longer in Written; empty ones have
    // nothing to lose.
    if (field.value().isEmpty() || !result.Written.Fields.contains(field.key())) continue;
    const QStringList written = readBack.Fields.value(field.key());
    // If "2020-05" comes back as "2020", Written holds "2020". A field that vanished stays with an
    // empty list, which CheckMp3Tags treats like a missing field.
    if (written != field.value()) result.Written.Fields.insert(field.key(), written);
    if (written.isEmpty())
      result.Notices.append(QStringLiteral("das Feld %1 kann in %2 nicht gespeichert werden")
                                .arg(field.key(), VersionName(version)));
    else if (written != field.value())
      result.Notices.append(QStringLiteral("das Feld %1 ist in %2 „%3“ statt „%4“")
                                .arg(field.key(), VersionName(version),
                                     written.join(QStringLiteral("; ")),
                                     field.value().join(QStringLiteral("; "))));
  }
  return result;
}

// Looks only for what is expected, so additional fields and pictures in the file do not fail it.
// Values have to match exactly and in order; a tag that cannot be read counts as empty.
TResult<void> CheckMp3Tags(int Fd, const TAudioTags& Expected) {
  const TAudioTags found = ReadMp3Tags(Fd);
  for (auto field = Expected.Fields.cbegin(); field != Expected.Fields.cend(); ++field) {
    const QStringList values = found.Fields.value(field.key());
    if (values != field.value())
      return TError{QStringLiteral("Tag %1 ist „%2“ statt „%3“")
                        .arg(field.key(), values.join(QStringLiteral("; ")),
                             field.value().join(QStringLiteral("; ")))};
  }
  // The order of the pictures does not matter, only that an equal one is found.
  for (const TTagPicture& picture : Expected.Pictures)
    if (!found.Pictures.contains(picture))
      return TError{picture.Type == TTagPicture::FrontCover
                        ? QStringLiteral("das Titelbild fehlt im Tag")
                        : QStringLiteral("ein Bild fehlt im Tag")};
  return {};
}
