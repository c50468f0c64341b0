/*
 * Checks how audio files are judged before and after encoding: ProbeAudio on inputs, CheckMp3 on
 * finished MP3 files, StartsAsMp3 on first bytes and CheckOutputPlace on the path an output would
 * take. Most tests are tables whose rows build a file, often with a lambda, and a loop then calls
 * the function and compares its result with the row. The MP3 files come from the real encoder, so
 * its delay, padding, headers and locale behaviour are part of what is tested. The files of a test
 * share one temporary folder, so their names must not clash within that test. Reasons are compared
 * as text, so a change of wording in the program has to be made here too.
 */
#include "audio/AudioFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sndfile.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "common/TestAudio.h"
#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

const QString Lame = QStringLiteral("/usr/bin/lame");
const QString NoAudioFile = QStringLiteral("keine Audiodatei");
const QString NoAudioData = QStringLiteral("keine Audiodaten");
const QString Unreadable = QStringLiteral("MP3-Datei nicht lesbar");
// The umlauts are needed: the case that runs the encoder in the C locale expects just "Gr" to be
// left of this title.
const QString TitleText = QStringLiteral("Grüße aus Köln");
const QString ArtistText = QStringLiteral("Die Ärzte & Söhne");

// The frames libsndfile delivers when the whole file is read, as the
// encoder reads it.
qint64 FramesByReading(const QString& Path) {
  // libsndfile wants the format field to be 0 before it opens a file for reading, hence the zeroed
  // struct.
  SF_INFO info{};
  SNDFILE* file = sf_open(QFile::encodeName(Path).constData(), SFM_READ, &info);
  // A file that cannot be opened gives -1, which no real count can equal.
  if (!file) return -1;
  // sf_readf_short counts frames, not samples, so the buffer needs room for every channel: 1024
  // stereo frames take 2048 shorts.
  std::vector<short> buffer(size_t(1024 * info.channels));
  qint64 total = 0;
  sf_count_t got;
  while ((got = sf_readf_short(file, buffer.data(), 1024)) > 0) total += got;
  sf_close(file);
  return total;
}

// Runs the real encoder in the given locale; true when it ended with 0.
bool RunLame(const QStringList& Arguments, const QString& Locale = QStringLiteral("C.UTF-8")) {
  QProcess lame;
  // Starts from the inherited environment and replaces LC_ALL alone, which outranks LANG and the
  // other LC_ variables; the locale under which the tests were started therefore does not matter.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("LC_ALL"), Locale);
  lame.setProcessEnvironment(environment);
  lame.start(Lame, QStringList{QStringLiteral("--quiet")} + Arguments);
  // A crash, a failed start or more than 120 seconds counts as failure, just like an exit code
  // other than 0.
  return lame.waitForFinished(120000) && lame.exitStatus() == QProcess::NormalExit &&
         lame.exitCode() == 0;
}

// The first Keep bytes of From in To.
bool CopyPart(const QString& From, const QString& To, qint64 Keep) {
  // An empty or unreadable source fails here, so a cut copy is not made from nothing by mistake. A
  // Keep beyond the end copies the whole file.
  const QByteArray bytes = ReadFileBytes(From);
  return !bytes.isEmpty() && WriteFileBytes(To, bytes.left(Keep));
}

qint64 FileSize(const QString& Path) { return QFileInfo(Path).size(); }

QByteArray SeededNoise(int Size) {
  // The fixed seed gives the same bytes in every run, so the noise cannot happen to look like
  // audio in one run and not in the next.
  QRandomGenerator random(20240611);
  QByteArray bytes(Size, '\0');
  for (char& byte : bytes) byte = char(random.bounded(256));
  return bytes;
}

// gtest builds a new fixture object for each test, so each one gets its own folder, which is
// removed together with the object.
class AudioFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so a missing encoder is reported
    // once and not as a failure of every case.
    ASSERT_TRUE(Dir.isValid());
    ASSERT_TRUE(QFileInfo(Lame).isExecutable()) << "the tests need Debian's lame";
  }
  QString Path(const QString& Name) const { return Dir.filePath(Name); }

  // A WAV of Seconds encoded by the real encoder into Name with Options.
  QString Encoded(const QString& Name, double Seconds, const QStringList& Options,
                  const QString& Locale = QStringLiteral("C.UTF-8")) {
    // The source stays beside the result, for example a.mp3.quelle.wav next to a.mp3, so Name must
    // be new within the test.
    const QString wav = Path(Name + QStringLiteral(".quelle.wav"));
    const QString mp3 = Path(Name);
    // EXPECT and not ASSERT, since ASSERT can be used only in functions returning void. After a
    // failure the path is returned all the same, and the caller's own check will usually fail as
    // well.
    EXPECT_TRUE(WriteAudio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Seconds));
    EXPECT_TRUE(RunLame(Options + QStringList{wav, mp3}, Locale)) << Name.toStdString();
    return mp3;
  }
  QString Tagged(const QString& Name, double Seconds = 3.0) {
    return Encoded(Name, Seconds,
                   {QStringLiteral("--preset"), QStringLiteral("medium"), QStringLiteral("--tt"),
                    TitleText, QStringLiteral("--ta"), ArtistText});
  }

  QTemporaryDir Dir;
};

// Each row states what the probe must report for one file. Accepted rows expect the exact number
// of frames, such as 1.5 s at 22050 Hz = 33075, and the rejected ones an exact reason. A WAV
// without samples lies in between: it is rejected, yet its rate, channels and format are still
// reported.
TEST_F(AudioFilesTest, ProbeAudioDecidesAsTheEncoderReads) {
  const int Wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  const int Flac16 = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  // Frames -1: as many as libsndfile reads of the whole file, fewer than
  // the header promised.
  struct Case {
    QString Name;
    // Gets the full path to create and returns whether that worked; rows for a missing file or a
    // device have nothing to do and return true.
    std::function<bool(const QString& File)> Make;
    QString Reason;  // empty: Ok
    qint64 Frames;
    int Rate;
    int Channels;
    QString Format;  // part of the format name
  };
  const std::vector<Case> cases = {
      {u"Ton.wav"_s, [&](const QString& f) { return WriteAudio(f, Wav16, 2.0); }, u""_s, 88200,
       44100, 2, u"WAV"_s},
      {u"Ton.aiff"_s,
       [&](const QString& f) {
         return WriteAudio(f, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1.5, 22050, 1);
       },
       u""_s, 33075, 22050, 1, u"AIFF"_s},
      {u"Ton.flac"_s, [&](const QString& f) { return WriteAudio(f, Flac16, 2.0, 48000); }, u""_s,
       96000, 48000, 2, u"FLAC"_s},
      {u"Ton.ogg"_s,
       [&](const QString& f) { return WriteAudio(f, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2.0); },
       u""_s, 88200, 44100, 2, u"OGG"_s},
      {u"Ton.opus"_s,
       [&](const QString& f) {
         return WriteAudio(f, SF_FORMAT_OGG | SF_FORMAT_OPUS, 1.0, 48000, 1);
       },
       u""_s, 48000, 48000, 1, u"OGG"_s},
      {u"Ton.au"_s,
       [&](const QString& f) {
         return WriteAudio(f, SF_FORMAT_AU | SF_FORMAT_PCM_16, 1.0, 8000, 1);
       },
       u""_s, 8000, 8000, 1, u"AU"_s},
      {u"Ton.mp3"_s,
       [&](const QString& f) {
         // 88200 frames are no whole number of MP3 frames (88200 / 1152 = 76.56), so the expected
         // count is met only when the encoder's delay and padding are left out.
         return WriteAudio(f + u".wav"_s, Wav16, 2.0) &&
                RunLame({u"--preset"_s, u"medium"_s, f + u".wav"_s, f});
       },
       u""_s, 88200, 44100, 2, u"MPEG"_s},
      // The content counts, not the name.
      {u"MP3-Inhalt.wav"_s,
       [&](const QString& f) {
         // Renaming puts MP3 bytes under a .wav name; a probe going by the extension would not
         // report MPEG.
         return WriteAudio(f + u".quelle.wav"_s, Wav16, 2.0) &&
                RunLame({u"--preset"_s, u"medium"_s, f + u".quelle.wav"_s, f + u".mp3"_s}) &&
                QFile::rename(f + u".mp3"_s, f);
       },
       u""_s, 88200, 44100, 2, u"MPEG"_s},
      {u"WAV-Inhalt.flac"_s, [&](const QString& f) { return WriteAudio(f, Wav16, 1.0); }, u""_s,
       44100, 44100, 2, u"WAV"_s},
      {u"Grüße aus Köln.wav"_s, [&](const QString& f) { return WriteAudio(f, Wav16, 1.0); }, u""_s,
       44100, 44100, 2, u"WAV"_s},
      {u"Verweis.wav"_s,
       [&](const QString& f) {
         // The entry itself is a symbolic link, and the probe must describe the file it leads to.
         return WriteAudio(f + u".ziel.wav"_s, Wav16, 1.0) && QFile::link(f + u".ziel.wav"_s, f);
       },
       u""_s, 44100, 44100, 2, u"WAV"_s},
      // Cut files: the count is what can be read, not what the header says.
      {u"halb.wav"_s,
       [&](const QString& f) {
         // The header is kept and still promises 88200 frames, while about half of them are left
         // to read.
         return WriteAudio(f + u".ganz"_s, Wav16, 2.0) &&
                CopyPart(f + u".ganz"_s, f, FileSize(f + u".ganz"_s) / 2);
       },
       u""_s, -1, 44100, 2, u"WAV"_s},
      {u"halb.flac"_s,
       [&](const QString& f) {
         return WriteAudio(f + u".ganz"_s, Flac16, 2.0, 48000) &&
                CopyPart(f + u".ganz"_s, f, FileSize(f + u".ganz"_s) / 2);
       },
       u""_s, -1, 48000, 2, u"FLAC"_s},
      {u"halb.mp3"_s,
       [&](const QString& f) {
         // Cut after encoding, so the encoder's header at the front still describes the full two
         // seconds.
         return WriteAudio(f + u".wav"_s, Wav16, 2.0) &&
                RunLame({u"--preset"_s, u"medium"_s, f + u".wav"_s, f + u".ganz"_s}) &&
                CopyPart(f + u".ganz"_s, f, FileSize(f + u".ganz"_s) / 2);
       },
       u""_s, -1, 44100, 2, u"MPEG"_s},
      // The encoder makes a 625-byte MP3 of this and ends with 0.
      {u"nur-Kopf.wav"_s, [&](const QString& f) { return WriteAudio(f, Wav16, 0.0); }, NoAudioData,
       0, 44100, 2, u"WAV"_s},
      // The encoder takes these bytes for raw samples.
      {u"Text.wav"_s, [&](const QString& f) { return WriteFileBytes(f, "Das ist keine Musik.\n"); },
       NoAudioFile, 0, 0, 0, u""_s},
      {u"Rauschen.wav"_s, [&](const QString& f) { return WriteFileBytes(f, SeededNoise(65536)); },
       NoAudioFile, 0, 0, 0, u""_s},
      {u"leer.wav"_s, [&](const QString& f) { return WriteFileBytes(f, QByteArray()); },
       NoAudioFile, 0, 0, 0, u""_s},
      // Opening these must not wait for a writer or read forever.
      {u"Röhre.wav"_s,
       [&](const QString& f) { return mkfifo(QFile::encodeName(f).constData(), 0600) == 0; },
       NoAudioFile, 0, 0, 0, u""_s},
      {u"/dev/zero"_s, [&](const QString&) { return true; }, NoAudioFile, 0, 0, 0, u""_s},
      {u"Ordner.wav"_s, [&](const QString& f) { return QDir().mkdir(f); }, NoAudioFile, 0, 0, 0,
       u""_s},
      {u"fehlt.wav"_s, [&](const QString&) { return true; }, NoAudioFile, 0, 0, 0, u""_s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    // A name with a leading slash, here /dev/zero, is used as it stands; the others go into the
    // test's folder.
    const QString file = c.Name.startsWith(u'/') ? c.Name : Path(c.Name);
    // Stops the whole test when a file could not be made, because the expectations below would say
    // nothing about the probe.
    ASSERT_TRUE(c.Make(file));
    const TAudioProbe probe = ProbeAudio(file);
    EXPECT_EQ(probe.Verdict.Ok(), c.Reason.isEmpty());
    EXPECT_EQ(probe.Verdict.Error(), c.Reason);
    EXPECT_EQ(probe.SampleRate, c.Rate);
    EXPECT_EQ(probe.Channels, c.Channels);
    // Every string contains the empty one, so rows with an empty Format leave the format name
    // unchecked.
    EXPECT_TRUE(probe.Format.contains(c.Format)) << probe.Format.toStdString();
    if (c.Frames >= 0) {
      EXPECT_EQ(probe.Frames, c.Frames);
    } else {
      // Counting by reading gives the expected number without working out where the cut fell. The
      // bounds below keep this from passing on an empty or uncut file: at 44100 Hz the limit is 2
      // * 44100 * 3 / 4 = 66150, between the half and the whole of two seconds. It assumes that
      // every row with -1 starts from a file of 2 s.
      EXPECT_EQ(probe.Frames, FramesByReading(file));
      EXPECT_GT(probe.Frames, 0);
      EXPECT_LT(probe.Frames, 2 * c.Rate * 3 / 4);
    }
    // Rejected files are left out, since most of them have the rate 0 and the division would have
    // no meaning.
    if (probe.Verdict) {
      EXPECT_DOUBLE_EQ(probe.Seconds(), double(probe.Frames) / c.Rate);
    }
  }
}

// Three seconds are 132300 samples, or 114.84 MP3 frames. Counting whole frames would give at
// least 115 * 1152 = 132480 samples, 180 too many, while the tolerance below is a single sample.
TEST_F(AudioFilesTest, CheckMp3AcceptsTheEncodersFileWithItsLengthAndTags) {
  const QString mp3 = Tagged(QStringLiteral("gut.mp3"));
  const TMp3Check check = CheckMp3(mp3, 3.0, TitleText, ArtistText, true);
  EXPECT_TRUE(check.Verdict);
  EXPECT_EQ(check.Verdict.Error(), QString());
  EXPECT_EQ(check.SampleRate, 44100);
  // Gapless: the encoder's delay and padding are not counted.
  EXPECT_NEAR(check.Seconds, 3.0, 1.0 / 44100);
}

// Length, tags and readability are varied around a good three-second file. The title is judged
// before the artist: with both tags missing, the expected reason names the title.
TEST_F(AudioFilesTest, CheckMp3Outcomes) {
  const QStringList Medium{QStringLiteral("--preset"), QStringLiteral("medium")};
  // One MP3 frame at 44100 Hz, about 0.026 s. An expected length 0.9 of a frame off (3.0235 s)
  // must pass, while 3.05 s is nearly two frames off and must not.
  const double Frame = 1152.0 / 44100;
  struct Case {
    QString Name;
    std::function<QString()> Make;   // the MP3 to check
    std::optional<double> Expected;  // none: the length is not known
    // Empty texts with CheckTags set mean that no tag is expected; both a file without tags and
    // one with empty tags satisfy that.
    QString Title, Artist;
    // When false, Title and Artist must have no influence, which the row expecting "anders" for
    // both shows.
    bool CheckTags;
    QString Reason;  // exact text, or a pattern when it starts with "^"; empty: Ok
    int Rate = 0;    // when not 0, the sample rate found
  };
  // The rows also fix how lengths are printed: a gap of 0.1 s is shown with one decimal, while the
  // gap of 0.05 s gets three, so that the two numbers can be told apart.
  const std::vector<Case> cases = {
      {u"gut, Länge knapp unter einem Frame daneben"_s, [&] { return Tagged(u"a.mp3"_s); },
       3.0 + 0.9 * Frame, TitleText, ArtistText, true, u""_s},
      {u"gut, Tags nicht geprüft"_s, [&] { return Tagged(u"b.mp3"_s); }, 3.0, u"anders"_s,
       u"anders"_s, false, u""_s},
      {u"Länge mehr als ein Frame zu kurz"_s, [&] { return Tagged(u"c.mp3"_s); }, 3.05, TitleText,
       ArtistText, true, u"MP3-Datei zu kurz: 3,000 s statt 3,050 s"_s},
      {u"Länge zu lang"_s, [&] { return Tagged(u"d.mp3"_s); }, 2.9, TitleText, ArtistText, true,
       u"MP3-Datei zu lang: 3,0 s statt 2,9 s"_s},
      {u"viel zu kurz"_s, [&] { return Tagged(u"e.mp3"_s); }, 20.0, TitleText, ArtistText, true,
       u"MP3-Datei zu kurz: 3,0 s statt 20,0 s"_s},
      {u"auf die Hälfte gekürzt"_s,
       [&] {
         // The front half keeps the encoder's header with the full length, so the check has to
         // find out what is really there. Half the bytes of this preset's variable bit rate need
         // not be half the time, hence the wide range of 1,2 to 1,8 s in the pattern.
         const QString whole = Tagged(u"f.mp3"_s);
         CopyPart(whole, Path(u"f-halb.mp3"_s), FileSize(whole) / 2);
         return Path(u"f-halb.mp3"_s);
       },
       3.0, TitleText, ArtistText, true, u"^MP3-Datei zu kurz: 1,[2-8] s statt 3,0 s$"_s},
      {u"die letzten Frames fehlen"_s,
       [&] {
         // Keeps 95 percent of the bytes. The loss is about 0.15 s, small but several times the
         // length of a frame, so it must be noticed.
         const QString whole = Tagged(u"g.mp3"_s);
         CopyPart(whole, Path(u"g-kurz.mp3"_s), FileSize(whole) * 19 / 20);
         return Path(u"g-kurz.mp3"_s);
       },
       3.0, TitleText, ArtistText, true, u"^MP3-Datei zu kurz: 2,[89]\\d* s statt 3,0+ s$"_s},
      {u"falscher Titel"_s, [&] { return Tagged(u"h.mp3"_s); }, 3.0, u"Grüsse aus Köln"_s,
       ArtistText, true,
       u"Falscher Titel in der MP3-Datei: „Grüße aus Köln“ statt „Grüsse aus Köln“"_s},
      {u"falscher Interpret"_s, [&] { return Tagged(u"i.mp3"_s); }, 3.0, TitleText, u"Die Aerzte"_s,
       true, u"Falscher Interpret in der MP3-Datei: „Die Ärzte & Söhne“ statt „Die Aerzte“"_s},
      {u"ohne Tags"_s, [&] { return Encoded(u"j.mp3"_s, 3.0, Medium); }, 3.0, TitleText, ArtistText,
       true, u"Titel fehlt in der MP3-Datei"_s},
      {u"nur ein Titel"_s,
       [&] {
         return Encoded(u"k.mp3"_s, 3.0, Medium + QStringList{u"--tt"_s, TitleText});
       },
       3.0, TitleText, ArtistText, true, u"Interpret fehlt in der MP3-Datei"_s},
      {u"ohne Tags, leere erwartet"_s, [&] { return Encoded(u"l.mp3"_s, 3.0, Medium); }, 3.0, u""_s,
       u""_s, true, u""_s},
      {u"leere Tags"_s,
       [&] {
         return Encoded(u"m.mp3"_s, 3.0, Medium + QStringList{u"--tt"_s, u""_s, u"--ta"_s, u""_s});
       },
       3.0, u""_s, u""_s, true, u""_s},
      // In the C locale the encoder cuts a tag at its first non-ASCII character.
      {u"Encoder im C-Locale"_s,
       [&] {
         return Encoded(u"n.mp3"_s, 3.0,
                        Medium + QStringList{u"--tt"_s, TitleText, u"--ta"_s, ArtistText},
                        QStringLiteral("C"));
       },
       3.0, TitleText, ArtistText, true,
       u"Falscher Titel in der MP3-Datei: „Gr“ statt „Grüße aus Köln“"_s},
      // Resampled by the encoder: the length is compared in seconds.
      {u"umgerechnet auf 22,05 kHz"_s,
       [&] {
         // Three seconds are 66150 samples at 22050 Hz but 132300 in the source, so comparing
         // sample counts would call this file half as long as it should be.
         return Encoded(u"o.mp3"_s, 3.0, {u"-b"_s, u"64"_s, u"--resample"_s, u"22.05"_s});
       },
       3.0, u""_s, u""_s, false, u""_s, 22050},
      // Without a LAME header (frames too small for one, or -t) the delay and
      // padding stay in the stream.
      {u"8 kbit/s, ohne LAME-Kopf"_s,
       [&] {
         // At 8000 Hz a frame holds 576 samples, so 24000 samples need at least 42 frames, or
         // 3.024 s, before the encoder's delay is added. The check must accept this surplus and
         // not report the file as too long.
         return Encoded(u"p.mp3"_s, 3.0, {u"-b"_s, u"8"_s});
       },
       3.0, u""_s, u""_s, false, u""_s, 8000},
      {u"-t, ohne LAME-Kopf"_s,
       [&] {
         return Encoded(u"q.mp3"_s, 3.0, {u"-t"_s, u"-b"_s, u"128"_s});
       },
       3.0, u""_s, u""_s, false, u""_s, 44100},
      {u"-t, auf die Hälfte gekürzt"_s,
       [&] {
         // At a constant 128 kbit/s bytes and time are proportional, so the expected range around
         // 1.5 s is narrower than for the variable bit rate above.
         const QString whole = Encoded(u"r.mp3"_s, 3.0, {u"-t"_s, u"-b"_s, u"128"_s});
         CopyPart(whole, Path(u"r-halb.mp3"_s), FileSize(whole) / 2);
         return Path(u"r-halb.mp3"_s);
       },
       3.0, u""_s, u""_s, false, u"^MP3-Datei zu kurz: 1,[4-6] s statt 3,0 s$"_s},
      // The encoder's MP3 of a WAV without samples.
      {u"aus leerer WAV"_s, [&] { return Encoded(u"s.mp3"_s, 0.0, Medium); }, 3.0, u""_s, u""_s,
       false, u"MP3-Datei zu kurz: 0,0 s statt 3,0 s"_s},
      {u"aus leerer WAV, leer erwartet"_s, [&] { return Encoded(u"t.mp3"_s, 0.0, Medium); }, 0.0,
       u""_s, u""_s, false, u""_s},
      // Raw input: its length is not known, the rest is checked.
      {u"Länge unbekannt"_s, [&] { return Tagged(u"u.mp3"_s); }, std::nullopt, TitleText,
       ArtistText, true, u""_s},
      {u"Länge unbekannt, falscher Titel"_s, [&] { return Tagged(u"v.mp3"_s); }, std::nullopt,
       u"anders"_s, ArtistText, true,
       u"Falscher Titel in der MP3-Datei: „Grüße aus Köln“ statt „anders“"_s},
      {u"Länge unbekannt, Text"_s,
       [&] {
         // Without an expected length there is no comparison that could reject this text, so the
         // file must fail on being unreadable alone.
         WriteFileBytes(Path(u"Text2.mp3"_s), QByteArray(8000, 'x'));
         return Path(u"Text2.mp3"_s);
       },
       std::nullopt, u""_s, u""_s, false, Unreadable},
      {u"Text"_s,
       [&] {
         WriteFileBytes(Path(u"Text.mp3"_s), QByteArray(8000, 'x'));
         return Path(u"Text.mp3"_s);
       },
       3.0, u""_s, u""_s, false, Unreadable},
      {u"Rauschen"_s,
       [&] {
         // Random bytes hold the eleven set bits of a frame sync about once in 2048 positions,
         // here some 49 times. Finding one sync must therefore not be enough to take a file for an
         // MP3.
         WriteFileBytes(Path(u"Rauschen.mp3"_s), SeededNoise(100000));
         return Path(u"Rauschen.mp3"_s);
       },
       3.0, u""_s, u""_s, false, Unreadable},
      {u"eine WAV-Datei"_s,
       [&] {
         // The length is right and ProbeAudio would accept this content, but a finished output has
         // to be MPEG audio.
         WriteAudio(Path(u"wav.mp3"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3.0);
         return Path(u"wav.mp3"_s);
       },
       3.0, u""_s, u""_s, false, Unreadable},
      {u"leer"_s,
       [&] {
         WriteFileBytes(Path(u"leer.mp3"_s), QByteArray());
         return Path(u"leer.mp3"_s);
       },
       3.0, u""_s, u""_s, false, Unreadable},
      {u"fehlt"_s, [&] { return Path(u"fehlt.mp3"_s); }, 3.0, u""_s, u""_s, false, Unreadable},
      {u"FIFO"_s,
       [&] {
         // No process writes to this pipe, so a plain blocking open would hang the test instead of
         // failing it.
         mkfifo(QFile::encodeName(Path(u"Röhre.mp3"_s)).constData(), 0600);
         return Path(u"Röhre.mp3"_s);
       },
       3.0, u""_s, u""_s, false, Unreadable},
  };
  // Make returns a path and not a success flag, so a file that could not be prepared shows up as
  // an unexpected reason below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name.toStdString());
    const QString mp3 = c.Make();
    const TMp3Check check = CheckMp3(mp3, c.Expected, c.Title, c.Artist, c.CheckTags);
    const QString reason = check.Verdict.Error();
    EXPECT_EQ(check.Verdict.Ok(), c.Reason.isEmpty()) << reason.toStdString();
    // A leading ^ marks a pattern, used where the exact length after a cut is not fixed. The
    // patterns end in $, so the whole text is still checked.
    if (c.Reason.startsWith(u'^')) {
      EXPECT_TRUE(QRegularExpression(c.Reason).match(reason).hasMatch()) << reason.toStdString();
    } else {
      EXPECT_EQ(reason, c.Reason);
    }
    if (c.Rate) {
      EXPECT_EQ(check.SampleRate, c.Rate);
    }
  }
}

// Lossy or not is told by the content, whatever the name says.
TEST_F(AudioFilesTest, ProbeTellsLossyCodingsByTheContent) {
  // Two rows carry the other kind's extension, WAV content named .mp3 and the reverse, so an
  // answer taken from the name fails in both directions. ALAC and float samples must count as
  // lossless.
  const struct {
    const char* Name;
    // 0 can serve as the mark for MP3 because every libsndfile format combination used here is
    // nonzero.
    int Format;  // 0: an MP3 made by the real encoder
    bool Lossy;
  } cases[] = {
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, false},
      {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
      {"a.caf", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, false},
      {"a.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, false},
      {"WAV-Inhalt.mp3", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
      {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
      {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true},
      {"a.mp3", 0, true},
      {"MP3-Inhalt.wav", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString file = Path(QString::fromUtf8(c.Name));
    if (c.Format != 0) {
      // One rate has to suit all formats, and Opus does not take 44100 Hz; 48000 Hz works for each
      // of them.
      ASSERT_TRUE(WriteAudio(file, c.Format, 1.0, 48000, 1));
    } else {
      ASSERT_TRUE(WriteAudio(file + u".quelle.wav"_s, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1.0));
      ASSERT_TRUE(RunLame({u"--preset"_s, u"medium"_s, file + u".quelle.wav"_s, file + u".neu"_s}));
      ASSERT_TRUE(QFile::rename(file + u".neu"_s, file));
    }
    const TAudioProbe probe = ProbeAudio(file);
    // Ends the test on a refused file, so Lossy is compared only after a successful probe.
    ASSERT_TRUE(probe.Verdict) << probe.Verdict.Error().toStdString();
    EXPECT_EQ(probe.Lossy, c.Lossy) << probe.Format.toStdString();
  }
}

// Walks the whole path from input to result: the length found by ProbeAudio becomes the length
// CheckMp3 expects. The umlaut in file names and title must survive the encoder's command line as
// well.
TEST_F(AudioFilesTest, TheEncodersMp3OfAFlacFileLastsAsLongAsTheFlac) {
  const QString flac = Path(QStringLiteral("Über den Wolken.flac"));
  const QString mp3 = Path(QStringLiteral("Über den Wolken.mp3"));
  ASSERT_TRUE(WriteAudio(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 4.25, 48000, 1));
  const TAudioProbe probe = ProbeAudio(flac);
  ASSERT_TRUE(probe.Verdict) << probe.Verdict.Error().toStdString();
  // 4.25 s * 48000 Hz = 204000 frames.
  EXPECT_EQ(probe.Frames, 204000);
  const QString title = QStringLiteral("Über den Wolken");
  const QString artist = QStringLiteral("Reinhard Mey");
  ASSERT_TRUE(
      RunLame({u"--preset"_s, u"medium"_s, u"--tt"_s, title, u"--ta"_s, artist, flac, mp3}));
  const TMp3Check check = CheckMp3(mp3, probe.Seconds(), title, artist, true);
  EXPECT_TRUE(check.Verdict) << check.Verdict.Error().toStdString();
  // The tolerance is one frame at the rate found in the MP3, since no output rate is given to the
  // encoder; at 48000 Hz it is 0.024 s.
  EXPECT_NEAR(check.Seconds, 4.25, 1152.0 / check.SampleRate);
}

// The first bytes that mark an MP3: an ID3 tag, or an MPEG audio frame
// header whose version, layer, bitrate and sample rate are not reserved.
TEST(StartsAsMp3, TagsAndFrameHeadersOnly) {
  // Each row marked reserved or bad differs from the accepted FF FB 90 64 in a single byte, so a
  // failure points to one field of the header. The short and empty heads make sure that missing
  // bytes are answered with false and not read.
  const struct {
    // A literal becomes a QByteArray up to its first NUL; the ID3 row with zero bytes therefore
    // states its length of 6, without which just 4 bytes would remain.
    QByteArray Head;
    bool Mp3;
  } cases[] = {
      {"ID3", true},
      {QByteArray("ID3\x04\0\0", 6), true},
      {"\xFF\xFB\x90\x64", true},   // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
      {"\xFF\xF3\x48\xC4", true},   // MPEG-2 Layer III
      {"\xFF\xE3\x18\xC4", true},   // MPEG-2.5 Layer III
      {"\xFF\xFD\x90\x00", true},   // MPEG-1 Layer II
      {"\xFF\xEB\x90\x64", false},  // reserved version
      {"\xFF\xF9\x90\x64", false},  // reserved layer
      {"\xFF\xFB\xF0\x64", false},  // bad bitrate
      {"\xFF\xFB\x9C\x64", false},  // reserved sample rate
      {"\xFF\xD8\xFF\xE0", false},  // a JPEG
      {"\xFF\xFB", false},
      {"", false},
      {"ID", false},
      {"id3", false},
      {"RIFF", false},
      {"Einkaufsliste", false},
  };
  // Printed as hex because most of these heads are not readable text.
  for (const auto& c : cases) EXPECT_EQ(StartsAsMp3(c.Head), c.Mp3) << c.Head.toHex().constData();
}

// A new MP3 takes the place of nothing or of an MP3, never of anything else.
TEST_F(AudioFilesTest, OnlyNothingOrAnMp3GivesWayToTheOutput) {
  // Must exist before the loop runs: the alt.mp3 row uses this very file as its entry, and the
  // Verweis.mp3 row links to it.
  const QString mp3 = Tagged(QStringLiteral("alt.mp3"), 0.5);
  // A link into the void must be refused although an ordinary existence test follows the link and
  // finds nothing there. An empty file is likewise not the same as no file: it is refused as not
  // being an MP3.
  const struct {
    const char* Name;
    std::function<bool(const QString& Entry)> Make;
    const char* Error;  // %1: the entry; empty: its place may be taken
  } cases[] = {
      {"neu.mp3", [](const QString&) { return true; }, ""},
      {"alt.mp3", [](const QString&) { return true; }, ""},
      {"Verweis.mp3", [&](const QString& e) { return QFile::link(mp3, e); }, ""},
      {"Ordner.mp3", [](const QString& e) { return QDir().mkdir(e); },
       "%1 ist ein Verzeichnis und bleibt unverändert"},
      {"Röhre.mp3",
       [](const QString& e) { return mkfifo(QFile::encodeName(e).constData(), 0600) == 0; },
       "%1 ist keine gewöhnliche Datei und bleibt unverändert"},
      {"ins-Leere.mp3",
       [&](const QString& e) { return QFile::link(mp3 + QStringLiteral(".fehlt"), e); },
       "%1 ist keine gewöhnliche Datei und bleibt unverändert"},
      {"Ton.mp3",
       [](const QString& e) { return WriteAudio(e, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.1); },
       "die Datei %1 ist keine MP3-Datei und bleibt unverändert"},
      {"leer.mp3", [](const QString& e) { return WriteFileBytes(e, QByteArray()); },
       "die Datei %1 ist keine MP3-Datei und bleibt unverändert"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const QString entry = Path(QString::fromUtf8(c.Name));
    ASSERT_TRUE(c.Make(entry));
    // The message must name the entry by its full path. An accepted row skips arg(), which would
    // warn about a text without %1.
    const QString error = *c.Error ? QString::fromUtf8(c.Error).arg(entry) : QString();
    const TResult<void> place = CheckOutputPlace(entry);
    // Both are compared, so a refusal without a text cannot pass as acceptance.
    EXPECT_EQ(place.Ok(), error.isEmpty());
    EXPECT_EQ(place.Error(), error);
  }
}

}  // namespace
