// The pieces of a mirror: its stamp, read back from MP3s the real lame made.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "audio/AudioTags.h"
#include "encoder/EncoderCommand.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "run/Mirror.h"
#include "common/TestKit.h"

namespace {

TEST(MirrorStampTest, EverySourceNameComesBackByteForByte) {
  const TSourceState state{true, 1234, 1700000000123456789};
  const QString names[] = {
      "/musik/a.wav",
      "/musik/Grüße; =100% \"Öl\"/b.flac",
      "/musik/tab\there/new\nline.wav",
      DecodeFileName("/musik/kein-utf8-\xff\xfe.wav"),
      "/musik/🎵.ogg",
  };
  for (const QString& name : names) {
    const QString stamp = MirrorStamp(name, state, MirrorSettingsText("-V 2", nullptr, "", "", true, 3));
    EXPECT_EQ(MirrorStampSource(stamp), name) << stamp.toStdString();
    for (const QChar c : stamp) EXPECT_LT(c.unicode(), 0x80) << stamp.toStdString();
  }
  EXPECT_EQ(MirrorStamp("/m/a.wav", state, MirrorSettingsText("-V 2", nullptr, "", "", true, 3)),
            "1;source=/m/a.wav;size=1234;mtime=1700000000123456789;options=-V 2;sourcetags=1;id3=3;");
  for (const char* notOurs : {"", "source=/m/a.wav;", "2;source=/m/a.wav;", "1;source=/m/a.wav", "1;size=3;"})
    EXPECT_EQ(MirrorStampSource(notOurs), QString()) << notOurs;
}

// Whatever changes the MP3 changes the stamp; nothing else does.
TEST(MirrorStampTest, EachSettingThatChangesTheMp3ChangesTheStamp) {
  TTags album;
  album.Album = "Hits";
  album.Given = GivenAlbum;
  TTags emptied;
  emptied.Given = GivenTitle;
  const TSourceState state{true, 10, 20};
  const auto stamp = [&](const TSourceState& s, const QString& options, const TTags* tags, const QString& pattern,
                         const QString& cover, bool sourceTags, int id3) {
    return MirrorStamp("/m/a.wav", s, MirrorSettingsText(options, tags, pattern, cover, sourceTags, id3));
  };
  const QString base = stamp(state, "-V 2", nullptr, "", "", true, 3);
  EXPECT_EQ(stamp(state, "-V 2", nullptr, "", "", true, 3), base);
  const QString others[] = {
      stamp({true, 11, 20}, "-V 2", nullptr, "", "", true, 3),
      stamp({true, 10, 21}, "-V 2", nullptr, "", "", true, 3),
      stamp(state, "-V 3", nullptr, "", "", true, 3),
      stamp(state, "-V 2", &album, "", "", true, 3),
      stamp(state, "-V 2", &emptied, "", "", true, 3),
      stamp(state, "-V 2", nullptr, "%a - %t", "", true, 3),
      stamp(state, "-V 2", nullptr, "", "auto", true, 3),
      stamp(state, "-V 2", nullptr, "", "", false, 3),
      stamp(state, "-V 2", nullptr, "", "", true, 4),
      MirrorStamp("/m/b.wav", state, MirrorSettingsText("-V 2", nullptr, "", "", true, 3)),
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
    const QString wav = Path(name + ".wav"), mp3 = Path(name);
    EXPECT_TRUE(WriteSineWav(wav, 0.05, 8000, 1));
    EXPECT_EQ(QProcess::execute("lame", {"--quiet", wav, mp3}), 0);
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
  const QString stamp = MirrorStamp(DecodeFileName("/m/\xff Grüße.wav"), {true, 1, 2}, "options=;");
  const struct {
    const char* Name;
    QString File;
    QString Stamp;
  } cases[] = {
      {"stamped", Mp3("mit.mp3", {{MirrorStampField, stamp}, {"TITLE", "Lied"}}), stamp},
      {"another frame", Mp3("andere.mp3", {{"TONKELTER_OTHER", stamp}}), ""},
      {"no tag of ours", Mp3("ohne.mp3", {}), ""},
      {"no MP3", Path("mit.mp3.wav"), ""},
      {"missing", Path("fehlt.mp3"), ""},
      {"folder", Temp.path(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadMirrorStamp(c.File), c.Stamp) << c.Name;
}

TEST_F(MirrorFilesTest, AScanFindsTheStampedMp3sBelowTheFolderOnly) {
  const QString stamp = MirrorStamp("/m/a.wav", {true, 1, 2}, "options=;");
  ASSERT_TRUE(QDir().mkpath(Path("ziel/Album/CD 1")));
  ASSERT_TRUE(QDir().mkpath(Path("ziel/.versteckt")));
  const QString mp3 = Mp3("a.mp3", {{MirrorStampField, stamp}});
  for (const char* copy : {"ziel/Album/CD 1/a.mp3", "ziel/B.MP3", "ziel/.versteckt/c.mp3", "ziel/Album/a.mp3.txt"})
    ASSERT_TRUE(QFile::copy(mp3, Path(copy))) << copy;
  ASSERT_TRUE(QFile::copy(Mp3("fremd.mp3", {}), Path("ziel/Album/fremd.mp3")));

  const TMirrorScan scan = ScanMirror(Path("ziel"));
  EXPECT_TRUE(scan.HoldsFiles);
  EXPECT_EQ(scan.Stamps.size(), 2);
  EXPECT_EQ(scan.Stamps.value(Path("ziel/Album/CD 1/a.mp3")), stamp);
  EXPECT_EQ(scan.Stamps.value(Path("ziel/B.MP3")), stamp);

  // Files, but none of a mirror: foreign; nothing at all: a new mirror.
  ASSERT_TRUE(QDir().mkpath(Path("fremd/leer")));
  ASSERT_TRUE(QFile::copy(Mp3("f.mp3", {}), Path("fremd/f.mp3")));
  const TMirrorScan foreign = ScanMirror(Path("fremd"));
  EXPECT_TRUE(foreign.HoldsFiles);
  EXPECT_TRUE(foreign.Stamps.isEmpty());
  EXPECT_FALSE(ScanMirror(Path("fremd/leer")).HoldsFiles);
}

TEST_F(MirrorFilesTest, OnlyAnExistingReadableSourceWithFilesMayLoseMp3s) {
  ASSERT_TRUE(QDir().mkpath(Path("quelle")));
  ASSERT_TRUE(WriteFileBytes(Path("datei"), "x"));
  const struct {
    QString Folder;
    int Listed;
    QString Block;  // empty: removing is safe
  } cases[] = {
      {Path("quelle"), 1, ""},
      {Path("quelle"), 0, "im Quell-Verzeichnis " + Path("quelle") + " ist keine Datei"},
      {Path("fehlt"), 3, "das Quell-Verzeichnis " + Path("fehlt") + " gibt es nicht"},
      {Path("datei"), 3, "das Quell-Verzeichnis " + Path("datei") + " gibt es nicht"},
  };
  for (const auto& c : cases) {
    const TResult<void> removal = CheckMirrorRemoval(c.Folder, c.Listed);
    EXPECT_EQ(removal.Ok(), c.Block.isEmpty()) << c.Folder.toStdString();
    EXPECT_EQ(removal.Error(), c.Block) << c.Folder.toStdString();
  }

  // Gone only when surely gone: a name below a file is, one that cannot be
  // looked at (a name too long) is not.
  EXPECT_TRUE(SourceIsGone(Path("quelle/weg.wav")));
  EXPECT_TRUE(SourceIsGone(Path("datei/weg.wav")));
  EXPECT_FALSE(SourceIsGone(Path("datei")));
  EXPECT_FALSE(SourceIsGone(Path(QString(300, u'x'))));
}

}  // namespace
