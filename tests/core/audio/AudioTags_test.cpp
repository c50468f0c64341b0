/*
 * Checks the way of tags from a source file into an MP3. libsndfile, lame, mutagen and TagLib make
 * real files, ReadSourceTags turns a source into a TAudioTags, and WriteMp3Tags puts that into the
 * ID3v2 tag of an MP3 held open by descriptor. WriteMp3Tags hands back Written and Notices:
 * CheckMp3Tags compares the file with Written, while mutagen reads the same file as a second,
 * independent opinion. Further tests cover the padding lame reserves, the limits of a picture and
 * the merge with the user's own fields. Files are made in a temporary directory per test, and lame
 * and mutagen have to be installed.
 */
#include "audio/AudioTags.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sndfile.h>
#include <taglib/aifffile.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/wavfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/AudioFiles.h"
#include "common/TestAudio.h"
#include "common/TestKit.h"
#include "common/TestTags.h"
#include "encoder/EncoderCommand.h"
#include "platform/FileSystem.h"

using namespace Qt::StringLiterals;

namespace {

// An absolute path, so PATH has no say in which lame runs. If nothing is there, the process never
// starts and Encode returns false.
const QString Lame = QStringLiteral("/usr/bin/lame");

// Extra goes before the two file names, after --quiet. The result is true only if lame ends within
// 120 seconds, by itself and with exit code 0; the && order matters, since exit status and code
// mean something only once the process has finished.
bool Encode(const QString& Input, const QString& Output, const QStringList& Extra = {}) {
  QProcess lame;
  lame.start(Lame, QStringList{QStringLiteral("--quiet")} + Extra + QStringList{Input, Output});
  return lame.waitForFinished(120000) && lame.exitStatus() == QProcess::NormalExit &&
         lame.exitCode() == 0;
}

// Every field a tagged library carries, in several scripts, as Vorbis
// comments and as the ID3v2 frames they become.
const QMap<QString, QStringList> VorbisFields = {
    {u"TITLE"_s, {u"Grüße aus Köln"_s}},
    {u"ARTIST"_s, {u"Кино"_s}},
    {u"ALBUM"_s, {u"東京物語"_s}},
    {u"ALBUMARTIST"_s, {u"Verschiedene Ärtisten"_s}},
    {u"DATE"_s, {u"2001"_s}},
    {u"TRACKNUMBER"_s, {u"3"_s}},
    {u"TRACKTOTAL"_s, {u"12"_s}},
    {u"DISCNUMBER"_s, {u"1"_s}},
    {u"DISCTOTAL"_s, {u"2"_s}},
    {u"GENRE"_s, {u"Rock"_s}},
    {u"COMPOSER"_s, {u"Иван Петров"_s}},
    {u"COMMENT"_s, {u"Kommentar mit ß"_s}},
    {u"LYRICS"_s, {u"Zeile eins\nZeile zwei"_s}},
    {u"COMPILATION"_s, {u"1"_s}},
    {u"BPM"_s, {u"120"_s}},
    {u"ISRC"_s, {u"DEA120000001"_s}},
    {u"MUSICBRAINZ_TRACKID"_s, {u"0b9a6a4e-1a7c-4b5e-9a43-3c6f0f5b7e01"_s}},
    {u"MUSICBRAINZ_ALBUMID"_s, {u"5d7e0f3c-2b1a-4c9d-8e7f-6a5b4c3d2e1f"_s}},
    {u"REPLAYGAIN_TRACK_GAIN"_s, {u"-6.50 dB"_s}},
    {u"MEINFELD"_s, {u"eigener Wert"_s}},
};

// Number and total, two Vorbis comments each, are one frame here: 3 and 12 become TRCK 3/12.
// Fields without a frame of their own go under TXXX with their description, and the MusicBrainz
// track ID under UFID. The keys are those of ID3v2.4; the round trip swaps TDRC for TYER when it
// checks version 3. A field added here needs its twin in VorbisFields, or the round trip fails for
// the sources tagged from that map.
const QMap<QString, QStringList> Id3Fields = {
    {u"TIT2"_s, {u"Grüße aus Köln"_s}},
    {u"TPE1"_s, {u"Кино"_s}},
    {u"TALB"_s, {u"東京物語"_s}},
    {u"TPE2"_s, {u"Verschiedene Ärtisten"_s}},
    {u"TDRC"_s, {u"2001"_s}},
    {u"TRCK"_s, {u"3/12"_s}},
    {u"TPOS"_s, {u"1/2"_s}},
    {u"TCON"_s, {u"Rock"_s}},
    {u"TCOM"_s, {u"Иван Петров"_s}},
    {u"COMM"_s, {u"Kommentar mit ß"_s}},
    {u"USLT"_s, {u"Zeile eins\nZeile zwei"_s}},
    {u"TCMP"_s, {u"1"_s}},
    {u"TBPM"_s, {u"120"_s}},
    {u"TSRC"_s, {u"DEA120000001"_s}},
    {u"UFID:http://musicbrainz.org"_s, {u"0b9a6a4e-1a7c-4b5e-9a43-3c6f0f5b7e01"_s}},
    {u"TXXX:MusicBrainz Album Id"_s, {u"5d7e0f3c-2b1a-4c9d-8e7f-6a5b4c3d2e1f"_s}},
    {u"TXXX:REPLAYGAIN_TRACK_GAIN"_s, {u"-6.50 dB"_s}},
    {u"TXXX:MEINFELD"_s, {u"eigener Wert"_s}},
};

// The front picture keeps the default type, which the tests expect to arrive as 3, the front
// cover. The different arguments to SmallJpeg keep the two pictures apart, so a mix-up shows in
// the bytes. The second has no description.
QList<TMutagenPicture> Pictures() {
  TMutagenPicture front;
  front.Data = SmallJpeg(1);
  front.Description = QStringLiteral("Vorderseite");
  TMutagenPicture back;
  back.Type = 4;
  back.Data = SmallJpeg(2);
  return {front, back};
}

// A frame that is missing gives an empty list, because Qt turns an undefined value into an empty
// array. The comparison with the expected texts then fails normally, with no need to test for the
// frame first.
QStringList Texts(const QJsonObject& Tag, const QString& Frame) {
  QStringList texts;
  for (const QJsonValue& value : Tag.value(Frame).toArray()) texts.append(value.toString());
  return texts;
}

// Name is used twice: as the file suffix of the source and as the first part of the test's name,
// so it may hold only letters, digits and underscores.
struct TSourceCase {
  const char* Name;
  int Format;  // 0: an MP3 made by lame
  // Passed on only when libsndfile writes the source directly; the MP3 case leaves it out. Opus
  // needs 48000 because 44100 is not one of the rates it supports.
  int Rate;
};

// The parameter pairs a kind of source with the ID3v2 version to write, 3 or 4. Each combination
// gets a fresh fixture and so an empty directory, which lets the tests use fixed file names.
class SourceTagsTest : public ::testing::TestWithParam<std::tuple<TSourceCase, int>> {
 protected:
  QTemporaryDir Dir;
};

// The full round trip: tag a source with mutagen, read it, encode it, write the tags and let
// mutagen read them back. The fields are checked after the reading as well as at the end, so a
// failure tells whether reading or writing lost something.
TEST_P(SourceTagsTest, EveryFieldAndPictureReachesTheMp3) {
  const auto& [source, version] = GetParam();
  const QString input = Dir.filePath(QStringLiteral("quelle.") + QString::fromLatin1(source.Name));
  // This source takes a detour through a WAV file that lame encodes. It is then tagged with ID3
  // frames, the other formats with Vorbis comments.
  if (source.Format == 0) {
    ASSERT_TRUE(WriteAudio(Dir.filePath(u"q.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0));
    ASSERT_TRUE(Encode(Dir.filePath(u"q.wav"_s), input));
  } else {
    ASSERT_TRUE(WriteAudio(input, source.Format, 1.0, source.Rate));
  }
  QString error;
  ASSERT_TRUE(
      TagWithMutagen(input, source.Format == 0 ? Id3Fields : VorbisFields, Pictures(), &error))
      << error.toStdString();

  const TAudioTags tags = ReadSourceTags(input);
  EXPECT_EQ(tags.Value(TagField::Title), u"Grüße aus Köln"_s);
  EXPECT_EQ(tags.Value(TagField::Artist), u"Кино"_s);
  EXPECT_EQ(tags.Value(TagField::Album), u"東京物語"_s);
  // The Vorbis sources carry 3 and 12 in separate fields, the MP3 source has 3/12 in one frame.
  // Both must come out of the reader in the same joined form.
  EXPECT_EQ(tags.Value(TagField::Track), u"3/12"_s);
  EXPECT_EQ(tags.Value(TagField::Disc), u"1/2"_s);
  EXPECT_EQ(tags.Value(u"MEINFELD"_s), u"eigener Wert"_s);
  ASSERT_EQ(tags.Pictures.size(), 2);
  // The reader's order of pictures is left open here, so the front cover is looked up by its type.
  // With exactly two pictures, it is the second one if the first is not of type 3.
  const TTagPicture& front = tags.Pictures[tags.Pictures[0].Type == 3 ? 0 : 1];
  EXPECT_EQ(front.Type, 3);
  EXPECT_EQ(front.Data, SmallJpeg(1));
  EXPECT_EQ(front.Description, u"Vorderseite"_s);

  const QString output = Dir.filePath(u"ziel.mp3"_s);
  // lame already writes a title, the same one as in the tags. The writer must replace it, not add
  // a second one, which the count of TIT2 values below checks.
  ASSERT_TRUE(Encode(input, output, {u"--tt"_s, u"Grüße aus Köln"_s}));
  const int fd = ::open(QFile::encodeName(output).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const TFileDescriptor held(fd);
  const TResult<TTagWriteResult> result = WriteMp3Tags(fd, tags, version);
  ASSERT_TRUE(result) << result.Error().toStdString();
  // Nothing in these tags is beyond what either version can hold, a year alone included, so
  // nothing may be reported as left out.
  EXPECT_EQ(result->Notices, QStringList());
  // The comparison is with Written, the writer's own account of what the tag should hold, not with
  // the tags that were passed in.
  const TResult<void> check = CheckMp3Tags(fd, result->Written);
  EXPECT_TRUE(check) << check.Error().toStdString();
  // fcntl returns -1 for a closed descriptor. Getting FD_CLOEXEC back proves that it is still open
  // and has kept the flag it was opened with.
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the caller's descriptor stays open";

  const QJsonObject id3 = ReadId3WithMutagen(output);
  ASSERT_FALSE(id3.contains(u"error"_s)) << id3.value(u"error"_s).toString().toStdString();
  EXPECT_EQ(id3.value(u"version"_s).toInt(), version);
  for (auto frame = Id3Fields.cbegin(); frame != Id3Fields.cend(); ++frame) {
    // ID3v2.3 has no TDRC frame; the year stands in TYER there. The other names in the map hold
    // for both versions.
    const QString name =
        version == 3 && frame.key() == u"TDRC"_s ? QStringLiteral("TYER") : frame.key();
    EXPECT_EQ(Texts(id3, name), frame.value()) << name.toStdString();
  }
  const QJsonArray pictures = id3.value(u"APIC"_s).toArray();
  ASSERT_EQ(pictures.size(), 2);
  EXPECT_EQ(pictures[0].toObject().value(u"type"_s).toInt(), 3);
  EXPECT_EQ(pictures[0].toObject().value(u"desc"_s).toString(), u"Vorderseite"_s);
  EXPECT_EQ(pictures[0].toObject().value(u"mime"_s).toString(), u"image/jpeg"_s);
  // JSON cannot carry raw bytes, so the picture arrives as hexadecimal text and is decoded before
  // the comparison.
  EXPECT_EQ(QByteArray::fromHex(pictures[0].toObject().value(u"data"_s).toString().toLatin1()),
            SmallJpeg(1));
  EXPECT_EQ(pictures[1].toObject().value(u"type"_s).toInt(), 4) << "the front cover comes first";
  EXPECT_EQ(Texts(id3, u"TIT2"_s).size(), 1) << "each value once";

  // The encoder's ID3v1 tag is still at the end.
  const QByteArray bytes = ReadFileBytes(output);
  EXPECT_EQ(bytes.right(128).left(3), "TAG");
}

// Four sources times two versions give eight tests. The names are put together from both parts:
// flac with version 3 becomes flac_v23. They must stay unique, or GoogleTest refuses the suite.
INSTANTIATE_TEST_SUITE_P(
    Sources, SourceTagsTest,
    ::testing::Combine(
        ::testing::Values(TSourceCase{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
                          TSourceCase{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
                          TSourceCase{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000},
                          TSourceCase{"mp3", 0, 44100}),
        ::testing::Values(3, 4)),
    [](const auto& Info) {
      return std::string(std::get<0>(Info.param).Name) + "_v2" +
             std::to_string(std::get<1>(Info.param));
    });

// WAV with a RIFF INFO list and an ID3 chunk, AIFF with its ID3 chunk:
// written with TagLib, since mutagen cannot write INFO.
TEST(SourceTagsRiffTest, InfoListAndId3Chunks) {
  QTemporaryDir dir;
  const QString wav = dir.filePath(u"a.wav"_s), aiff = dir.filePath(u"a.aiff"_s),
                both = dir.filePath(u"b.wav"_s);
  ASSERT_TRUE(WriteAudio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
  ASSERT_TRUE(WriteAudio(both, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
  ASSERT_TRUE(WriteAudio(aiff, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.5));
  {
    // Each TagLib file lives in a block of its own, so it is closed again before ReadSourceTags
    // opens the same path.
    TagLib::RIFF::WAV::File file(QFile::encodeName(wav).constData());
    // TagLib takes a plain char string as Latin-1. Text beyond ASCII therefore has to name UTF-8,
    // or the umlaut would arrive as two wrong characters; the ASCII texts below can do without.
    file.InfoTag()->setTitle(TagLib::String("Überall", TagLib::String::UTF8));
    file.InfoTag()->setArtist("Info-Interpret");
    // Saves the INFO list alone, so title and artist can reach the reader by no other way.
    ASSERT_TRUE(file.save(TagLib::RIFF::WAV::File::Info));
  }
  {
    // Both chunks hold a title, but only the INFO list holds an album. That shows that the merge
    // works field by field: the ID3 title wins, and the INFO album still comes through.
    TagLib::RIFF::WAV::File file(QFile::encodeName(both).constData());
    file.InfoTag()->setTitle("Info-Titel");
    file.InfoTag()->setAlbum("Info-Album");
    file.ID3v2Tag()->setTitle(TagLib::String("ID3-Титул", TagLib::String::UTF8));
    ASSERT_TRUE(file.save(TagLib::RIFF::WAV::File::AllTags));
  }
  {
    TagLib::RIFF::AIFF::File file(QFile::encodeName(aiff).constData());
    file.tag()->setTitle(TagLib::String("AIFF-標題", TagLib::String::UTF8));
    // A track without a total has to read as 7, with no slash behind it.
    file.tag()->setTrack(7);
    ASSERT_TRUE(file.save());
  }
  const TAudioTags info = ReadSourceTags(wav);
  EXPECT_EQ(info.Value(TagField::Title), u"Überall"_s);
  EXPECT_EQ(info.Value(TagField::Artist), u"Info-Interpret"_s);
  const TAudioTags merged = ReadSourceTags(both);
  EXPECT_EQ(merged.Value(TagField::Title), u"ID3-Титул"_s)
      << "the ID3 chunk says more than the INFO list";
  EXPECT_EQ(merged.Value(TagField::Album), u"Info-Album"_s);
  const TAudioTags fromAiff = ReadSourceTags(aiff);
  EXPECT_EQ(fromAiff.Value(TagField::Title), u"AIFF-標題"_s);
  EXPECT_EQ(fromAiff.Value(TagField::Track), u"7"_s);
  // No tags, or no audio TagLib knows: nothing.
  ASSERT_TRUE(WriteAudio(dir.filePath(u"leer.flac"_s), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  EXPECT_TRUE(ReadSourceTags(dir.filePath(u"leer.flac"_s)).Fields.isEmpty());
  ASSERT_TRUE(WriteFileBytes(dir.filePath(u"text.wav"_s), "kein Audio"));
  // The suffix says WAV but the content is plain text, and the next path does not exist. Neither
  // is an error to the caller: the tags are just empty.
  EXPECT_TRUE(ReadSourceTags(dir.filePath(u"text.wav"_s)).IsEmpty());
  EXPECT_TRUE(ReadSourceTags(dir.filePath(u"fehlt.wav"_s)).IsEmpty());
}

// Gives each test an MP3 that lame has already tagged with a title, an artist and a cover, so that
// tests can tell replaced from kept. Fd stays open for the whole test while mutagen works on the
// same file by its path in Output.
class Mp3TagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WriteAudio(Dir.filePath(u"q.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
    Output = Dir.filePath(u"ziel.mp3"_s);
    ASSERT_TRUE(
        Encode(Dir.filePath(u"q.wav"_s), Output,
               {u"--tt"_s, u"Vom Encoder"_s, u"--ta"_s, u"Lame"_s, u"--ti"_s, WritePicture()}));
    Fd = ::open(QFile::encodeName(Output).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(Fd, 0);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even after a failed ASSERT in SetUp, so Fd may still be -1 here.
    if (Fd >= 0) ::close(Fd);
  }
  // Runs while SetUp builds lame's arguments, so the picture is on disk before lame starts. Its
  // argument 9 differs from those the tests use, which keeps the encoder's cover recognisable.
  QString WritePicture() {
    const QString path = Dir.filePath(u"cover.jpg"_s);
    WriteFileBytes(path, SmallJpeg(9));
    return path;
  }
  QTemporaryDir Dir;
  QString Output;
  int Fd = -1;
};

// Fields Tags leaves out stay as the encoder wrote them; a field with no
// value empties it; pictures replace the encoder's picture of type 0.
TEST_F(Mp3TagsTest, NamedFieldsChangeAndTheRestStays) {
  TAudioTags tags;
  // Setting an empty text is not the same as leaving the field out: it asks for the frame to go,
  // and TIT2 must be missing afterwards. The artist is never set and so keeps lame's value.
  tags.Set(TagField::Title, QString());
  tags.Set(TagField::Album, QStringLiteral("Neu"));
  TTagPicture front;
  front.Data = SmallJpeg(5);
  tags.Pictures = {front};
  const TResult<TTagWriteResult> result = WriteMp3Tags(Fd, tags, 3);
  ASSERT_TRUE(result) << result.Error().toStdString();
  const QJsonObject id3 = ReadId3WithMutagen(Output);
  EXPECT_FALSE(id3.contains(u"TIT2"_s));
  EXPECT_EQ(Texts(id3, u"TPE1"_s), QStringList{u"Lame"_s});
  EXPECT_EQ(Texts(id3, u"TALB"_s), QStringList{u"Neu"_s});
  const QJsonArray pictures = id3.value(u"APIC"_s).toArray();
  // One picture, not two: the new cover has a different type from the encoder's and must still
  // take its place.
  ASSERT_EQ(pictures.size(), 1);
  EXPECT_EQ(pictures[0].toObject().value(u"type"_s).toInt(), 3);
  EXPECT_EQ(QByteArray::fromHex(pictures[0].toObject().value(u"data"_s).toString().toLatin1()),
            SmallJpeg(5));
}

// What the tag cannot take is left out and named, once.
TEST_F(Mp3TagsTest, PicturesTheTagCannotTakeAreNamed) {
  // One picture is ten bytes over the limit, the other has no known image signature. Each must
  // yield the reason given as Notice.
  const struct {
    QByteArray Data;
    const char* Notice;
  } cases[] = {
      {SmallJpeg(1, 1024 * 1024 + 10), "größer als 1 MiB"},
      {QByteArray("BM kein Bild"), "kein JPEG-, PNG- oder GIF-Bild"},
  };
  for (const auto& c : cases) {
    TAudioTags tags;
    TTagPicture picture;
    picture.Data = c.Data;
    tags.Pictures = {picture};
    const TResult<TTagWriteResult> result = WriteMp3Tags(Fd, tags, 3);
    // A refused picture does not make the write fail; it only earns a notice.
    ASSERT_TRUE(result) << result.Error().toStdString();
    ASSERT_EQ(result->Notices.size(), 1);
    EXPECT_TRUE(result->Notices[0].contains(QString::fromUtf8(c.Notice)))
        << result->Notices[0].toStdString();
    // The encoder's cover must be gone too: asking for a picture that is then refused does not
    // bring the old one back.
    EXPECT_TRUE(ReadMp3Tags(Fd).Pictures.isEmpty());
  }
}

// The size an ID3v2 tag at the start of Bytes gives in its header; -1 for none.
qint64 Id3v2Size(const QByteArray& Bytes) {
  // The header is ten bytes long, with the size in bytes 6 to 9; a shorter input cannot hold it.
  if (Bytes.size() < 10 || !Bytes.startsWith("ID3")) return -1;
  qint64 size = 0;
  // Each of the four bytes carries seven bits, highest first. The bytes 0, 0, 2, 1 give 2 * 128 +
  // 1 = 257. The ten bytes of the header are not counted, so the audio starts at 10 plus this
  // size.
  for (int i = 6; i < 10; ++i) size = size << 7 | (uchar(Bytes[i]) & 0x7F);
  return size;
}

// Given the room Id3RoomFor asks for, the encoder's tag takes the fields,
// the pictures and the ReplayGain pairs added later in place: the audio
// stays where the encoder wrote it, byte for byte.
TEST(Id3RoomTest, TheTagWithItsPairsFitsIntoTheRoomTheEncoderLeft) {
  QTemporaryDir dir;
  ASSERT_TRUE(WriteAudio(dir.filePath(u"q.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2));
  TAudioTags plain;
  TAudioTags texts;
  texts.Set(TagField::Title, QString(300, QChar(0x416)));  // beyond Latin-1: UTF-16
  texts.Set(TagField::Artist, u"Die Ärzte"_s);
  texts.Set(TagField::Album, u"Ein Album mit einem langen Namen, Vol. 1"_s);
  texts.Set(u"MUSICBRAINZ_TRACKID"_s, u"0f0c1a3e-5b7d-4c2a-9e8f-1d2c3b4a5f6e"_s);
  // Each case builds on the one before: nothing, then texts, then the same texts with a cover of
  // about 40000 bytes.
  TAudioTags covered = texts;
  TTagPicture cover;
  cover.Data = SmallJpeg(3, 40000);
  cover.Mime = u"image/jpeg"_s;
  cover.Description = u"Vorderseite"_s;
  covered.Pictures = {cover};
  const struct {
    const char* What;
    const TAudioTags& Tags;
  } cases[] = {{"the pairs alone", plain}, {"long texts", texts}, {"a cover", covered}};
  for (const auto& c : cases)
    for (const int version : {3, 4}) {
      SCOPED_TRACE(std::string(c.What) + ", ID3v2." + std::to_string(version));
      const QString mp3 = dir.filePath(u"room.mp3"_s);
      QFile::remove(mp3);
      // The room is worked out from the tags without the ReplayGain pairs, which join them only
      // after the encoding. It therefore has to include space for the pairs, and one number has to
      // do for both versions.
      const qint64 room = Id3RoomFor(c.Tags);
      ASSERT_TRUE(
          Encode(dir.filePath(u"q.wav"_s), mp3, {u"--pad-id3v2-size"_s, QString::number(room)}));
      const QByteArray before = ReadFileBytes(mp3);
      const qint64 size = Id3v2Size(before);
      // lame may reserve more than it was asked for, but never less.
      ASSERT_GE(size, room);
      TAudioTags written = c.Tags;
      // The four pairs are added to a copy, as they would be once the loudness is known: two gains
      // and two peaks.
      for (const char* field : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN"})
        written.Set(QString::fromLatin1(field), u"-12.34 dB"_s);
      for (const char* field : {"REPLAYGAIN_TRACK_PEAK", "REPLAYGAIN_ALBUM_PEAK"})
        written.Set(QString::fromLatin1(field), u"0.988553"_s);
      const int fd = ::open(QFile::encodeName(mp3).constData(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const TResult<TTagWriteResult> result = WriteMp3Tags(fd, written, version);
      ::close(fd);
      ASSERT_TRUE(result) << result.Error().toStdString();
      const QByteArray after = ReadFileBytes(mp3);
      // An unchanged size means that the new frames were taken out of the padding. Had they not
      // fitted, the tag would have had to grow and push the audio back.
      EXPECT_EQ(Id3v2Size(after), size);
      EXPECT_TRUE(after.mid(10 + size) == before.mid(10 + size)) << "the audio moved";
      const QJsonObject id3 = ReadId3WithMutagen(mp3);
      EXPECT_EQ(Texts(id3, u"TXXX:REPLAYGAIN_ALBUM_GAIN"_s), QStringList{u"-12.34 dB"_s});
      EXPECT_EQ(id3.value(u"APIC"_s).toArray().size(), c.Tags.Pictures.size());
    }
}

// The limits of a picture in the tag: JPEG, PNG or GIF, at most 1 MiB.
TEST(PictureDataTest, OnlySmallJpegPngAndGifPicturesFit) {
  const QByteArray png("\x89PNG\r\n\x1A\n", 8);
  // The limit itself still fits: the 8 bytes of the PNG mark and 1048568 zeros make exactly
  // 1048576 bytes, and one zero more is too many. Only the mark at the start counts as proof of
  // the format, so zeros will do for the rest.
  const struct {
    const char* Name;
    QByteArray Data;
    const char* Error;  // empty: it fits
  } cases[] = {
      {"JPEG", SmallJpeg(1), ""},
      {"PNG", png + QByteArray(100, '\0'), ""},
      {"GIF87a", QByteArray("GIF87a") + QByteArray(100, '\0'), ""},
      {"GIF89a", QByteArray("GIF89a") + QByteArray(100, '\0'), ""},
      {"PNG of 1 MiB", png + QByteArray(1024 * 1024 - png.size(), '\0'), ""},
      {"PNG over 1 MiB", png + QByteArray(1024 * 1024 - png.size() + 1, '\0'), "größer als 1 MiB"},
      {"BMP", QByteArray("BM kein Bild"), "kein JPEG-, PNG- oder GIF-Bild"},
      {"half a PNG mark", QByteArray("\x89PNG"), "kein JPEG-, PNG- oder GIF-Bild"},
      {"GIF90a", QByteArray("GIF90a"), "kein JPEG-, PNG- oder GIF-Bild"},
      {"nothing", QByteArray(), "kein JPEG-, PNG- oder GIF-Bild"},
  };
  for (const auto& c : cases) {
    const TResult<void> fits = CheckPictureData(c.Data);
    // An empty text starts with its terminating zero, so the expression is true exactly for the
    // rows that fit.
    EXPECT_EQ(fits.Ok(), !*c.Error) << c.Name;
    EXPECT_EQ(fits.Error(), QString::fromUtf8(c.Error)) << c.Name;
  }
}

// A date ID3v2.3 cannot hold whole is named; in ID3v2.4 it goes in as it is.
TEST_F(Mp3TagsTest, AFullDateInVersion3IsNamed) {
  // Both versions are written to the same file in turn, so the second write also turns an ID3v2.4
  // tag into an ID3v2.3 one.
  TAudioTags tags;
  tags.Set(TagField::Date, QStringLiteral("2001-05-03"));
  const TResult<TTagWriteResult> four = WriteMp3Tags(Fd, tags, 4);
  ASSERT_TRUE(four) << four.Error().toStdString();
  EXPECT_EQ(four->Notices, QStringList());
  EXPECT_EQ(Texts(ReadId3WithMutagen(Output), u"TDRC"_s), QStringList{u"2001-05-03"_s});
  const TResult<TTagWriteResult> three = WriteMp3Tags(Fd, tags, 3);
  ASSERT_TRUE(three) << three.Error().toStdString();
  // TYER holds four digits: of 2001-05-03 only 2001 is left.
  EXPECT_EQ(Texts(ReadId3WithMutagen(Output), u"TYER"_s), QStringList{u"2001"_s});
  for (const QString& notice : three->Notices)
    EXPECT_TRUE(notice.contains(u"DATE"_s)) << notice.toStdString();
}

// The check finds a field or a picture that differs from what was meant.
TEST_F(Mp3TagsTest, MismatchNamesTheFieldOrTheCover) {
  TAudioTags tags;
  tags.Set(TagField::Album, QStringLiteral("Gemeint"));
  TTagPicture front;
  front.Data = SmallJpeg(5);
  tags.Pictures = {front};
  const TResult<TTagWriteResult> result = WriteMp3Tags(Fd, tags, 3);
  ASSERT_TRUE(result) << result.Error().toStdString();
  const TAudioTags& written = result->Written;
  ASSERT_TRUE(CheckMp3Tags(Fd, written).Ok()) << CheckMp3Tags(Fd, written).Error().toStdString();
  EXPECT_TRUE(CheckMp3(Output, std::nullopt, QString(), QString(), false, &written).Verdict.Ok());
  // Changes the album behind the writer's back. Fd is still open on the same file and has to see
  // the new content.
  ASSERT_TRUE(TagWithMutagen(Output, {{u"TALB"_s, {u"Anders"_s}}}, {}));
  const TResult<void> album = CheckMp3Tags(Fd, written);
  EXPECT_FALSE(album);
  EXPECT_TRUE(album.Error().contains(u"ALBUM"_s));
  const TMp3Check check = CheckMp3(Output, std::nullopt, QString(), QString(), false, &written);
  EXPECT_FALSE(check.Verdict);
  EXPECT_EQ(check.Verdict.Error(), QStringLiteral("Tag ALBUM ist „Anders“ statt „Gemeint“"));
  TAudioTags picture;
  // Only the pictures are copied. With the album in it, the mismatch made above could be reported
  // in place of the cover.
  picture.Pictures = written.Pictures;
  picture.Pictures[0].Data = SmallJpeg(6);
  const TResult<void> cover = CheckMp3Tags(Fd, picture);
  EXPECT_FALSE(cover);
  EXPECT_EQ(cover.Error(), QStringLiteral("das Titelbild fehlt im Tag"));
}

TEST(Mp3TagsFaultTest, NoMp3IsAReasonNotACrash) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"x.mp3"_s);
  // 4000 times the letter x contains no MPEG frame header, so there is no audio to put a tag in
  // front of.
  ASSERT_TRUE(WriteFileBytes(path, QByteArray(4000, 'x')));
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  const TFileDescriptor held(fd);
  TAudioTags tags;
  tags.Set(TagField::Title, QStringLiteral("T"));
  const TResult<TTagWriteResult> noMp3 = WriteMp3Tags(fd, tags, 3);
  EXPECT_FALSE(noMp3);
  EXPECT_EQ(noMp3.Error(), QStringLiteral("die Ausgabe von Lame ist keine MP3-Datei"));
  // After a refusal the file must be what it was, byte for byte.
  EXPECT_EQ(ReadFileBytes(path), QByteArray(4000, 'x'));
  const TResult<TTagWriteResult> noFile = WriteMp3Tags(-1, tags, 3);
  EXPECT_FALSE(noFile);
  EXPECT_EQ(noFile.Error(), QStringLiteral("die MP3-Datei kann nicht geöffnet werden"));
}

// The user's fields win, an emptied one empties; the rest is the source's.
TEST(WithUserTagsTest, GivenFieldsWin) {
  TAudioTags source;
  source.Set(TagField::Title, QStringLiteral("Quelle"));
  source.Set(TagField::Artist, QStringLiteral("Quelle"));
  source.Set(TagField::Album, QStringLiteral("Quelle"));
  TTags user;
  user.Title = QStringLiteral("Benutzer");
  // The artist has a text but no bit in Given. The bit decides, not the text, so the source's
  // artist stays.
  user.Artist = QStringLiteral("nicht gegeben");
  user.Album.clear();
  user.Given = GivenTitle | GivenAlbum;
  const TAudioTags tags = WithUserTags(source, user);
  EXPECT_EQ(tags.Value(TagField::Title), u"Benutzer"_s);
  EXPECT_EQ(tags.Value(TagField::Artist), u"Quelle"_s);
  // The emptied album is still there as a field without values. Dropping it instead would leave
  // the encoder's album in the tag, because the writer does not touch fields it is not given.
  EXPECT_TRUE(tags.Has(TagField::Album));
  EXPECT_EQ(tags.Fields.value(TagField::Album), QStringList());
}

}  // namespace
