// The pieces of a mirror: its stamp, read back from MP3s the real lame made.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/AudioTags.h"
#include "common/TestKit.h"
#include "encoder/EncoderCommand.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "run/Mirror.h"

using namespace Qt::StringLiterals;

namespace {

TEST(MirrorStampTest, EverySourceNameComesBackByteForByte) {
  const TSourceState state{true, 1234, 1700000000123456789};
  const QString names[] = {
      u"/musik/a.wav"_s,
      u"/musik/Grüße; =100% \"Öl\"/b.flac"_s,
      u"/musik/tab\there/new\nline.wav"_s,
      DecodeFileName("/musik/kein-utf8-\xff\xfe.wav"),
      u"/musik/🎵.ogg"_s,
  };
  for (const QString& name : names) {
    const QString stamp =
        MirrorStamp(name, state, MirrorSettingsText(u"-V 2"_s, nullptr, u""_s, u""_s, true, 3));
    EXPECT_EQ(MirrorStampSource(stamp), name) << stamp.toStdString();
    for (const QChar c : stamp) EXPECT_LT(c.unicode(), 0x80) << stamp.toStdString();
  }
  EXPECT_EQ(
      MirrorStamp(u"/m/a.wav"_s, state,
                  MirrorSettingsText(u"-V 2"_s, nullptr, u""_s, u""_s, true, 3)),
      u"1;source=/m/a.wav;size=1234;mtime=1700000000123456789;options=-V 2;sourcetags=1;id3=3;"_s);
  for (const char* notOurs :
       {"", "source=/m/a.wav;", "2;source=/m/a.wav;", "1;source=/m/a.wav", "1;size=3;"})
    EXPECT_EQ(MirrorStampSource(QString::fromUtf8(notOurs)), QString()) << notOurs;
}

// Whatever changes the MP3 changes the stamp; nothing else does.
TEST(MirrorStampTest, EachSettingThatChangesTheMp3ChangesTheStamp) {
  TTags album;
  album.Album = u"Hits"_s;
  album.Given = GivenAlbum;
  TTags emptied;
  emptied.Given = GivenTitle;
  const TSourceState state{true, 10, 20};
  const auto stamp = [&](const TSourceState& s, const QString& options, const TTags* tags,
                         const QString& pattern, const QString& cover, bool sourceTags, int id3) {
    return MirrorStamp(u"/m/a.wav"_s, s,
                       MirrorSettingsText(options, tags, pattern, cover, sourceTags, id3));
  };
  const QString base = stamp(state, u"-V 2"_s, nullptr, u""_s, u""_s, true, 3);
  EXPECT_EQ(stamp(state, u"-V 2"_s, nullptr, u""_s, u""_s, true, 3), base);
  const QString others[] = {
      stamp({true, 11, 20}, u"-V 2"_s, nullptr, u""_s, u""_s, true, 3),
      stamp({true, 10, 21}, u"-V 2"_s, nullptr, u""_s, u""_s, true, 3),
      stamp(state, u"-V 3"_s, nullptr, u""_s, u""_s, true, 3),
      stamp(state, u"-V 2"_s, &album, u""_s, u""_s, true, 3),
      stamp(state, u"-V 2"_s, &emptied, u""_s, u""_s, true, 3),
      stamp(state, u"-V 2"_s, nullptr, u"%a - %t"_s, u""_s, true, 3),
      stamp(state, u"-V 2"_s, nullptr, u""_s, u"auto"_s, true, 3),
      stamp(state, u"-V 2"_s, nullptr, u""_s, u""_s, false, 3),
      stamp(state, u"-V 2"_s, nullptr, u""_s, u""_s, true, 4),
      MirrorStamp(u"/m/b.wav"_s, state,
                  MirrorSettingsText(u"-V 2"_s, nullptr, u""_s, u""_s, true, 3)),
  };
  for (size_t i = 0; i < std::size(others); ++i) {
    EXPECT_NE(others[i], base) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(others[i], others[j]) << i << " " << j;
  }
}

class MirrorFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(Temp.isValid()); }
  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  // An MP3 of the real encoder, with the given TXXX fields written into it.
  QString Mp3(const QString& name, const QMap<QString, QString>& fields) {
    const QString wav = Path(name + u".wav"_s), mp3 = Path(name);
    EXPECT_TRUE(WriteSineWav(wav, 0.05, 8000, 1));
    EXPECT_EQ(QProcess::execute(u"lame"_s, {u"--quiet"_s, wav, mp3}), 0);
    if (!fields.isEmpty()) {
      TAudioTags tags;
      for (auto it = fields.cbegin(); it != fields.cend(); ++it) tags.Set(it.key(), it.value());
      const TFileDescriptor fd(::open(QFile::encodeName(mp3).constData(), O_RDWR));
      const TResult<TTagWriteResult> written = WriteMp3Tags(fd.Get(), tags, 3);
      EXPECT_TRUE(written) << written.Error().toStdString();
    }
    return mp3;
  }
  QTemporaryDir Temp;
};

TEST_F(MirrorFilesTest, TheStampIsReadFromTheMp3AndFromNothingElse) {
  const QString stamp =
      MirrorStamp(DecodeFileName("/m/\xff Grüße.wav"), {true, 1, 2}, u"options=;"_s);
  const struct {
    const char* Name;
    QString File;
    QString Stamp;
  } cases[] = {
      {"stamped", Mp3(u"mit.mp3"_s, {{MirrorStampField, stamp}, {u"TITLE"_s, u"Lied"_s}}), stamp},
      {"another frame", Mp3(u"andere.mp3"_s, {{u"TONKELTER_OTHER"_s, stamp}}), u""_s},
      {"no tag of ours", Mp3(u"ohne.mp3"_s, {}), u""_s},
      {"no MP3", Path(u"mit.mp3.wav"_s), u""_s},
      {"missing", Path(u"fehlt.mp3"_s), u""_s},
      {"folder", Temp.path(), u""_s},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadMirrorStamp(c.File), c.Stamp) << c.Name;
}

TEST_F(MirrorFilesTest, AScanFindsTheStampedMp3sBelowTheFolderOnly) {
  const QString stamp = MirrorStamp(u"/m/a.wav"_s, {true, 1, 2}, u"options=;"_s);
  ASSERT_TRUE(QDir().mkpath(Path(u"ziel/Album/CD 1"_s)));
  ASSERT_TRUE(QDir().mkpath(Path(u"ziel/.versteckt"_s)));
  const QString mp3 = Mp3(u"a.mp3"_s, {{MirrorStampField, stamp}});
  for (const char* copy :
       {"ziel/Album/CD 1/a.mp3", "ziel/B.MP3", "ziel/.versteckt/c.mp3", "ziel/Album/a.mp3.txt"})
    ASSERT_TRUE(QFile::copy(mp3, Path(QString::fromUtf8(copy)))) << copy;
  ASSERT_TRUE(QFile::copy(Mp3(u"fremd.mp3"_s, {}), Path(u"ziel/Album/fremd.mp3"_s)));

  const TMirrorScan scan = ScanMirror(Path(u"ziel"_s));
  EXPECT_TRUE(scan.HoldsFiles);
  EXPECT_EQ(scan.Stamps.size(), 2);
  EXPECT_EQ(scan.Stamps.value(Path(u"ziel/Album/CD 1/a.mp3"_s)), stamp);
  EXPECT_EQ(scan.Stamps.value(Path(u"ziel/B.MP3"_s)), stamp);

  // Files, but none of a mirror: foreign; nothing at all: a new mirror.
  ASSERT_TRUE(QDir().mkpath(Path(u"fremd/leer"_s)));
  ASSERT_TRUE(QFile::copy(Mp3(u"f.mp3"_s, {}), Path(u"fremd/f.mp3"_s)));
  const TMirrorScan foreign = ScanMirror(Path(u"fremd"_s));
  EXPECT_TRUE(foreign.HoldsFiles);
  EXPECT_TRUE(foreign.Stamps.isEmpty());
  EXPECT_FALSE(ScanMirror(Path(u"fremd/leer"_s)).HoldsFiles);
}

TEST_F(MirrorFilesTest, OnlyAnExistingReadableSourceWithFilesMayLoseMp3s) {
  ASSERT_TRUE(QDir().mkpath(Path(u"quelle"_s)));
  ASSERT_TRUE(WriteFileBytes(Path(u"datei"_s), "x"));
  const struct {
    QString Folder;
    int Listed;
    QString Block;  // empty: removing is safe
  } cases[] = {
      {Path(u"quelle"_s), 1, u""_s},
      {Path(u"quelle"_s), 0,
       u"im Quell-Verzeichnis "_s + Path(u"quelle"_s) + u" ist keine Datei"_s},
      {Path(u"fehlt"_s), 3, u"das Quell-Verzeichnis "_s + Path(u"fehlt"_s) + u" gibt es nicht"_s},
      {Path(u"datei"_s), 3, u"das Quell-Verzeichnis "_s + Path(u"datei"_s) + u" gibt es nicht"_s},
  };
  for (const auto& c : cases) {
    const TResult<void> removal = CheckMirrorRemoval(c.Folder, c.Listed);
    EXPECT_EQ(removal.Ok(), c.Block.isEmpty()) << c.Folder.toStdString();
    EXPECT_EQ(removal.Error(), c.Block) << c.Folder.toStdString();
  }

  // Gone only when surely gone: a name below a file is, one that cannot be
  // looked at (a name too long) is not.
  EXPECT_TRUE(SourceIsGone(Path(u"quelle/weg.wav"_s)));
  EXPECT_TRUE(SourceIsGone(Path(u"datei/weg.wav"_s)));
  EXPECT_FALSE(SourceIsGone(Path(u"datei"_s)));
  EXPECT_FALSE(SourceIsGone(Path(QString(300, u'x'))));
}

}  // namespace
