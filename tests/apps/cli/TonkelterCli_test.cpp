// The built tonkelter-cli as a whole, run as a separate process.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "CliTestKit.h"
#include "common/TestAudio.h"
#include "common/TestKit.h"
#include "common/TestTags.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"

using namespace Qt::StringLiterals;

namespace {

// Runs the built program as a child process and checks what a caller sees: exit status, lines on
// standard output, messages on standard error and the files left behind. A fake encoder that
// records its calls stands in where arguments, failures or timing matter; the real one is used
// where the MP3 itself is examined. Cli runs the program in the test's folder, after which Lines
// splits its output and Calls reads back what the encoder was given. Records and outputs outlast a
// run, so a test that runs several times calls Forget where the next run must start afresh.
const QString Program = QStringLiteral(TK_CLI_PROGRAM);
// The second line on standard error after a mistake in the command line itself; errors about
// missing files or folders come without it.
const QString Hint = QStringLiteral("„tonkelter-cli --help“ gibt weitere Informationen.");

// Quotes a text as one word for sh. Nothing is special between single quotes except the quote
// itself, which is therefore closed, written escaped and opened again: it's becomes 'it'\''s'. The
// copy is needed because replace() changes the string it is called on.
QString Shell(const QString& text) {
  return u'\'' + QString(text).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

// The temporary folder is also the program's working folder, so relative arguments such as "src",
// and the relative paths in the output, are meant from there.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    for (const char* folder : {"src", "records", "home", "config"})
      ASSERT_TRUE(QDir().mkpath(Path(QString::fromUtf8(folder))));
    Env = QProcessEnvironment::systemEnvironment();
    // Keeps the settings of whoever runs the tests out of the way; a test that wants settings
    // writes them below "config".
    Env.insert(u"HOME"_s, Path(u"home"_s));
    Env.insert(u"XDG_CONFIG_HOME"_s, Path(u"config"_s));
    // The plain fake is ready in every test. Calling UseFake again writes another behaviour to the
    // same path, so Fake stays valid and the latest call counts.
    UseFake({});
  }
  // The temporary folder cannot remove a name that is not UTF-8 itself.
  void TearDown() override { QProcess::execute(u"rm"_s, {u"-rf"_s, u"--"_s, Temp.path()}); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  void UseFake(const FakeEncoderOptions& options) {
    // The blank in the name makes each use show that the path is passed on as one argument.
    Fake = Path(u"fake lame"_s);
    ASSERT_TRUE(WriteFakeEncoder(Fake, Path(u"records"_s), options));
  }
  // Empties the folders and makes them anew. Clearing "records" lets the next encoder start be
  // call 1 again; clearing "out" matters because an MP3 that is already there is skipped by
  // default. Without an argument the outputs stay, which some tests rely on.
  void Forget(const QStringList& folders = {u"records"_s}) {
    for (const QString& folder : folders) {
      QDir(Path(folder)).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(Path(folder)));
    }
  }
  void Wav(const QString& name, double seconds = 0.01) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(name)).path()));
    // Up to 0.1 seconds the file is mono at 8000 Hz, above that stereo at 44100 Hz. The default of
    // 0.01 is therefore tiny and quick to write, while a file of 2.0 seconds resembles real music
    // in its format.
    ASSERT_TRUE(
        WriteSineWav(Path(name), seconds, seconds > 0.1 ? 44100 : 8000, seconds > 0.1 ? 2 : 1));
  }
  // The callback runs while the program is still working, which is where tests wait for encoders
  // and send signals. The call itself returns after the program has ended.
  TProgramRun Cli(const QStringList& args, const std::function<void(QProcess&)>& started = {}) {
    return RunProgram(Program, args, Temp.path(), Env, started);
  }
  // The recorded calls, their outputs as named in the end. The encoder
  // gets the file itself, which the system names by its full path: below
  // the test's folder (where the program runs) it is given from there.
  QList<QStringList> Calls() const {
    QList<QStringList> calls = ReadRecordedCalls(Path(u"records"_s));
    for (QStringList& call : calls) {
      // last() must not be called on an empty list.
      if (call.isEmpty()) continue;
      // The encoder writes to a hidden temporary, so its last argument is first turned into the
      // name the file ends up with, for example "out/a.mp3".
      call.last() = FinalName(call.last());
      // The slash belongs to the comparison: without it a folder whose name merely begins like the
      // temporary one would match too.
      if (call.last().startsWith(Temp.path() + u'/'))
        call.last() = QDir(Temp.path()).relativeFilePath(call.last());
    }
    return calls;
  }
  // The lines of standard output, each cut at its tabs.
  static QList<QStringList> Lines(const QByteArray& out) {
    // Columns are state, input, output, seconds and reason. Empty fields are kept, so a converted
    // file still has five, the last one empty. Escapes in names are left as they are; Unescaped
    // turns them back.
    QList<QStringList> lines;
    for (const QByteArray& line : out.split('\n'))
      if (!line.isEmpty()) lines.append(QString::fromUtf8(line).split(u'\t'));
    return lines;
  }

  QTemporaryDir Temp;
  QProcessEnvironment Env;
  QString Fake;
};

TEST_F(CliTest, UsageAndStartErrorsExitWithTwoAndSayWhy) {
  Wav(u"src/a.wav"_s);
  ASSERT_TRUE(QDir().mkpath(Path(u"anderswo"_s)));
  // The rows with Usage set are wrong command lines; the others are well formed but meet a missing
  // folder, encoder, list, input, cover or settings file. Rows that get as far as needing an
  // encoder name the fake, so the outcome does not depend on what is installed.
  const struct {
    QStringList Args;
    QString Error;
    bool Usage;  // followed by the hint
  } cases[] = {
      {{u"--abr"_s, u"100"_s, u"a.wav"_s},
       u"„100“ ist keine Bitrate für --abr (erlaubt: 64, 128, 160, 192, 256, 320)"_s,
       true},
      {{u"--bogus"_s, u"a.wav"_s}, u"unbekannte Option „--bogus“"_s, true},
      {{u"a.wav"_s, u"-j"_s}, u"Option „-j“ verlangt einen Wert"_s, true},
      {{u"-j"_s, u"viele"_s, u"a.wav"_s},
       u"„viele“ ist keine gültige Zahl für -j (1 bis 64)"_s,
       true},
      {{u"-s"_s, u"src"_s}, u"keine Dateinamen angegeben"_s, true},
      {{u"-s"_s, u"fehlt"_s, u"*.wav"_s}, u"Quell-Verzeichnis „fehlt“ gibt es nicht"_s, false},
      {{u"-s"_s, u"src"_s, u"-d"_s, u"src/a.wav"_s, u"*.wav"_s},
       u"Ziel-Verzeichnis „src/a.wav“ ist kein Verzeichnis"_s,
       false},
      {{u"--lame"_s, Path(u"kein lame"_s), u"-s"_s, u"src"_s, u"*.wav"_s},
       u"das Lame-Programm „"_s + Path(u"kein lame"_s) +
           u"“ gibt es nicht oder es ist nicht ausführbar"_s,
       false},
      {{u"--lame"_s, u"kein-lame-hier"_s, u"-s"_s, u"src"_s, u"*.wav"_s},
       u"das Lame-Programm „kein-lame-hier“ ist nicht im PATH (--lame gibt es an)"_s,
       false},
      {{u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"fehlt.lbt"_s},
       u"Stapel-Datei: fehlt.lbt nicht gefunden!"_s,
       false},
      {{u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"*.wav"_s, u"fehlt.wav"_s},
       u"„fehlt.wav“: keine solche Datei"_s,
       false},
      {{u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"--cover"_s, u"src/a.wav"_s, u"*.wav"_s},
       u"--cover: das Titelbild src/a.wav ist kein JPEG-, PNG- oder GIF-Bild"_s,
       false},
      {{u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, Path(u"anderswo"_s) + u"/*.wav"_s},
       u"„"_s + Path(u"anderswo"_s) + u"/*.wav“ liegt nicht im Quell-Verzeichnis „"_s +
           Path(u"src"_s) +
           u"“; mit einem Ziel-Verzeichnis müssen die Eingaben darin liegen (-s gibt es an)"_s,
       false},
      {{u"--lame"_s, Fake, u"--settings"_s, u"-s"_s, u"src"_s, u"*.wav"_s},
       u"--settings: es gibt keine gespeicherten Einstellungen ("_s + Path(u"config"_s) +
           u"/Orvendel/Tonkelter.ini)"_s,
       false},
  };
  for (const auto& c : cases) {
    const TProgramRun run = Cli(c.Args);
    const std::string args = c.Args.join(u' ').toStdString();
    EXPECT_FALSE(run.Crashed) << args;
    EXPECT_EQ(run.ExitCode, 2) << args;
    EXPECT_TRUE(run.Out.isEmpty()) << args;
    // Standard error is compared as a whole, so a second message or a stray hint would fail the
    // row.
    const QString expected =
        u"tonkelter-cli: "_s + c.Error + u"\n"_s + (c.Usage ? Hint + u"\n"_s : QString());
    EXPECT_EQ(QString::fromUtf8(run.Err), expected) << args;
  }
  // Checked after the whole table: no row may have started an encoder or made the destination
  // folder, not even those where some inputs were fine.
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(Path(u"out"_s)));
}

TEST_F(CliTest, HelpVersionAndTheManPageAgree) {
  const TProgramRun help = Cli({u"--help"_s});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Err.isEmpty());
  const QString text = QString::fromUtf8(help.Out);
  EXPECT_TRUE(text.startsWith(u"Aufruf: tonkelter-cli [OPTION]... EINTRAG...\n"_s))
      << help.Out.constData();
  EXPECT_TRUE(text.contains(u"Exit-Status:"_s));
  // The size counts characters of the decoded text, so an umlaut takes one column here and not the
  // two bytes it has in UTF-8.
  for (const QString& line : text.split(u'\n')) EXPECT_LE(line.size(), 80) << line.toStdString();

  const TProgramRun version = Cli({u"--version"_s});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "tonkelter-cli (Tonkelter) 2.0\n");

  // Every option of the help has its entry in the man page's options, and
  // the other way round.
  QFile man(QStringLiteral(TK_CLI_MAN_PAGE));
  ASSERT_TRUE(man.open(QIODevice::ReadOnly));
  // Manual pages write a literal hyphen as "\-"; turned into a plain one, both texts can be
  // searched with the same pattern.
  QString page =
      QString::fromUtf8(man.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
  const qsizetype from = page.indexOf(u".SH OPTIONEN"_s), to = page.indexOf(u".SH AUSGABE"_s);
  // Fails when the closing heading is missing, as its position is -1 then, or when it stands
  // before the opening one.
  ASSERT_GT(to, from);
  const auto longOptions = [](const QString& in) {
    QSet<QString> found;
    // The look-behind keeps the pattern from starting inside a longer run of hyphens or a word.
    // Digits and "=" end a match, so "--id3v2" is found as "--id" in both texts, which is enough
    // to compare them.
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])--[a-z][a-z-]*)"));
    for (auto it = option.globalMatch(in); it.hasNext();) found.insert(it.next().captured());
    return found;
  };
  // Cut off before the part about the output lines, so an option merely mentioned further down
  // does not count as described.
  const QSet<QString> inHelp = longOptions(text.left(text.indexOf(u"Für jede Datei"_s)));
  // Guards the comparison after it, which would also hold for two empty sets. The number has to be
  // changed along with the options.
  EXPECT_EQ(inHelp.size(), 35);
  EXPECT_EQ(longOptions(page.mid(from, to - from)), inHelp);
}

TEST_F(CliTest, EntriesListFilesAndTheTreeGoWhereTheyBelong) {
  for (const char* name :
       {"src/a.wav", "src/B.WAV", "src/.versteckt.wav", "src/sub/c.wav", "src/sub/tiefer/d.wav"})
    Wav(QString::fromUtf8(name));
  ASSERT_TRUE(WriteFileBytes(Path(u"src/notiz.txt"_s), "kein Ton"));
  // List lines hold the file, the title and the artist and may leave out the extension. The second
  // has no artist, so it takes over "Band" from the line before.
  ASSERT_TRUE(WriteFileBytes(Path(u"src/liste.lbt"_s), "a|Titel A|Band\nsub/c|Titel C\n"));
  using Pairs = QList<QStringList>;
  // Wildcards ignore letter case, so "*.wav" finds B.WAV, but pass over the hidden file. Output
  // paths follow the source folder: with -s src the file sub/c.wav goes to out/sub/c.mp3, without
  // -s the working folder counts and it goes to out/src/sub/c.mp3. Without -d the MP3 lies beside
  // its source. Entries keep the order in which they are given, also within "b.wav;a.wav".
  const struct {
    QStringList Args;
    Pairs Files;  // input, output, in order
  } cases[] = {
      {{u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"*.wav"_s},
       {{u"src/a.wav"_s, u"out/a.mp3"_s}, {u"src/B.WAV"_s, u"out/B.mp3"_s}}},
      {{u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-r"_s, u"*.wav"_s},
       {{u"src/a.wav"_s, u"out/a.mp3"_s},
        {u"src/B.WAV"_s, u"out/B.mp3"_s},
        {u"src/sub/c.wav"_s, u"out/sub/c.mp3"_s},
        {u"src/sub/tiefer/d.wav"_s, u"out/sub/tiefer/d.mp3"_s}}},
      {{u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-r"_s, u"sub/*.wav"_s},
       {{u"src/sub/c.wav"_s, u"out/sub/c.mp3"_s},
        {u"src/sub/tiefer/d.wav"_s, u"out/sub/tiefer/d.mp3"_s}}},
      {{u"-d"_s, u"out"_s, u"src/sub/*.wav"_s}, {{u"src/sub/c.wav"_s, u"out/src/sub/c.mp3"_s}}},
      {{u"-s"_s, u"src"_s, Path(u"src/sub"_s) + u"/c.wav"_s},
       {{u"src/sub/c.wav"_s, u"src/sub/c.mp3"_s}}},
      {{u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"b.wav;a.wav"_s, u"sub/c.wav"_s},
       {{u"src/B.WAV"_s, u"out/B.mp3"_s},
        {u"src/a.wav"_s, u"out/a.mp3"_s},
        {u"src/sub/c.wav"_s, u"out/sub/c.mp3"_s}}},
      {{u"-s"_s, u"src"_s, u"liste.lbt"_s},
       {{u"src/a.wav"_s, u"src/a.mp3"_s}, {u"src/sub/c.wav"_s, u"src/sub/c.mp3"_s}}},
  };
  for (const auto& c : cases) {
    const std::string args = c.Args.join(u' ').toStdString();
    Forget({u"records"_s, u"out"_s});
    // Some rows write beside the sources, where Forget does not reach. A src/sub/c.mp3 left by one
    // row would be skipped in the next.
    for (const char* mp3 : {"src/a.mp3", "src/sub/c.mp3"})
      QFile::remove(Path(QString::fromUtf8(mp3)));
    // One encoder at a time, so that call number i belongs to file number i.
    const TProgramRun run = Cli(QStringList{u"--lame"_s, Fake, u"-j1"_s} + c.Args);
    EXPECT_EQ(run.ExitCode, 0) << args << run.Err.constData();
    const QList<QStringList> calls = Calls();
    const QList<QStringList> lines = Lines(run.Out);
    // The sizes are checked fatally because the loop indexes both lists with the same i.
    ASSERT_EQ(calls.size(), c.Files.size()) << args;
    ASSERT_EQ(lines.size(), c.Files.size()) << args;
    for (qsizetype i = 0; i < c.Files.size(); ++i) {
      // The encoder's command ends with the input and the output; options stand before them.
      EXPECT_EQ(calls[i].mid(calls[i].size() - 2), c.Files[i]) << args;
      EXPECT_EQ(lines[i].mid(0, 3), QStringList({u"converted"_s, c.Files[i][0], c.Files[i][1]}))
          << args;
      EXPECT_TRUE(QFile::exists(Path(c.Files[i][1]))) << args;
    }
    // Names and wildcards pass no tags unless asked; list lines pass theirs.
    const bool list = c.Args.contains(u"liste.lbt"_s);
    for (const QStringList& call : calls) EXPECT_EQ(call.contains(u"--tt"_s), list) << args;
    if (list) {
      // The first two arguments are the quality setting, then come the tags.
      EXPECT_EQ(calls[0].mid(2, 4), QStringList({u"--tt"_s, u"Titel A"_s, u"--ta"_s, u"Band"_s}));
      EXPECT_EQ(calls[1].mid(2, 4), QStringList({u"--tt"_s, u"Titel C"_s, u"--ta"_s, u"Band"_s}));
    }
    EXPECT_EQ(QString::fromUtf8(run.Err),
              QStringLiteral("tonkelter-cli: %1 Datei(en) konvertiert\n").arg(c.Files.size()))
        << args;
  }

  // Tags for the files of names and wildcards.
  Forget({u"records"_s, u"out"_s});
  // Quotation marks and umlauts have to arrive as typed, since the arguments go to the encoder
  // without a shell in between.
  const TProgramRun tagged = Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s,
                                  u"--title"_s, u"Lied \"eins\""_s, u"--artist"_s, u"Ärzte"_s,
                                  u"--album"_s, u"Platte"_s, u"--genre"_s, u"Jazz"_s, u"a.wav"_s});
  EXPECT_EQ(tagged.ExitCode, 0);
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(2, 8), QStringList({u"--tt"_s, u"Lied \"eins\""_s, u"--ta"_s, u"Ärzte"_s,
                                               u"--tl"_s, u"Platte"_s, u"--tg"_s, u"Jazz"_s}));
}

TEST_F(CliTest, ExitStatusTellsWhetherEveryFileWasDone) {
  Wav(u"src/a.wav"_s);
  Wav(u"src/b.wav"_s);
  const QStringList common = {u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j1"_s};
  // Converted: 0.
  TProgramRun run = Cli(QStringList{u"--lame"_s, Fake} + common + QStringList{u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(Lines(run.Out).size(), 2);
  // Kept because they are there (the default): 0, and nothing encoded.
  Forget();
  // The records were cleared but not "out", so both MP3s of the first run are still there and an
  // empty record proves that nothing was encoded.
  run = Cli(QStringList{u"--lame"_s, Fake} + common + QStringList{u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Calls().isEmpty());
  for (const QStringList& line : Lines(run.Out))
    EXPECT_EQ((QStringList{line[0], line[4]}),
              QStringList({u"skipped"_s, u"die MP3-Datei ist schon da"_s}));
  EXPECT_EQ(run.Err, "tonkelter-cli: 0 von 2 Datei(en) konvertiert, 2 übersprungen\n");
  // Nothing that matches: named, and not all that was asked was done.
  run = Cli(QStringList{u"--lame"_s, Fake} + common + QStringList{u"*.flac"_s});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Out.isEmpty());
  EXPECT_EQ(
      run.Err,
      "tonkelter-cli: „*.flac“: keine passende Datei\ntonkelter-cli: 0 Datei(en) konvertiert\n");
  // One fails: 1.
  FakeEncoderOptions second;
  second.ExitCode = 3;
  // With -j1 the second call is the one for b.wav, so a.wav succeeds and b.wav fails.
  second.ExitCodeOnlyOnCall = 2;
  UseFake(second);
  Forget({u"records"_s, u"out"_s});
  run = Cli(QStringList{u"--lame"_s, Fake} + common + QStringList{u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 1);
  const QList<QStringList> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0][0], u"converted"_s);
  EXPECT_EQ(lines[1].mid(0, 3), QStringList({u"failed"_s, u"src/b.wav"_s, u"out/b.mp3"_s}));
  EXPECT_EQ(lines[1][4], u"Lame endete mit dem Fehlercode 3"_s);
  EXPECT_FALSE(QFile::exists(Path(u"out/b.mp3"_s)));
  // The check fails on what is no MP3: 1, and no output under its name.
  UseFake({});
  Forget({u"records"_s, u"out"_s});
  run = Cli(QStringList{u"--lame"_s, Fake, u"--verify"_s} + common + QStringList{u"a.wav"_s});
  EXPECT_EQ(run.ExitCode, 1);
  ASSERT_EQ(Lines(run.Out).size(), 1);
  EXPECT_EQ(Lines(run.Out)[0][0], u"failed"_s);
  EXPECT_TRUE(Lines(run.Out)[0][4].startsWith(u"Prüfung fehlgeschlagen"_s)) << run.Out.constData();
  // Looks at the whole folder and hidden files too, so a temporary left by the failed check would
  // show up.
  EXPECT_TRUE(FilesBelow(Path(u"out"_s)).isEmpty());
}

// A name whose bytes are not UTF-8.
const QByteArray OddName("src/Lied\xff.wav");

// Four files end in three ways: drei is skipped because its MP3 exists, zwei fails through the
// fake, and the two others are converted. One of those has quotes and umlauts in its name, the
// other a byte that is not UTF-8.
TEST_F(CliTest, JsonLinesReadBackAndQuietShowsTheFailuresOnly) {
  Wav(u"src/Grüße \"Öl\".wav"_s);
  Wav(u"src/zwei.wav"_s);
  Wav(u"src/drei.wav"_s);
  {
    const QByteArray wav = ReadFileBytes(Path(u"src/drei.wav"_s));
    // Opened with the raw bytes of the name, because the helper that writes WAV files takes its
    // name as Unicode text.
    const int fd =
        ::open((EncodeFileName(Temp.path()) + '/' + OddName).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, wav.constData(), size_t(wav.size())), wav.size());
    ::close(fd);
  }
  ASSERT_TRUE(QDir().mkpath(Path(u"out"_s)));
  ASSERT_TRUE(WriteFileBytes(Path(u"out/drei.mp3"_s), "ID3 schon da"));
  FakeEncoderOptions failing;
  // Tied to the argument and not to a call number, so zwei.wav fails in both runs below although
  // it is not the same call in each.
  failing.FailWhenAnArgumentHolds = u"zwei"_s;
  failing.ExitCode = 4;
  UseFake(failing);

  const TProgramRun run = Cli(
      {u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j1"_s, u"--json"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 1);
  // Trimmed first, as the final line feed would give a fifth, empty piece.
  const QList<QByteArray> lines = run.Out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 4) << run.Out.constData();
  const struct {
    const char* State;
    QString Input, Output, Reason;
  } expected[] = {
      {"skipped", u"src/drei.wav"_s, u"out/drei.mp3"_s, u"die MP3-Datei ist schon da"_s},
      {"converted", u"src/Grüße \"Öl\".wav"_s, u"out/Grüße \"Öl\".mp3"_s, u""_s},
      {"converted", DecodeFileName(OddName), DecodeFileName("out/Lied\xff.mp3"), u""_s},
      {"failed", u"src/zwei.wav"_s, u"out/zwei.mp3"_s, u"Lame endete mit dem Fehlercode 4"_s},
  };
  for (int i = 0; i < 4; ++i) {
    QJsonParseError error;
    const QJsonObject line = QJsonDocument::fromJson(lines[i], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].constData();
    // QJsonObject returns its keys sorted, so this compares the set of keys and says nothing about
    // their order in the text.
    EXPECT_EQ(line.keys(),
              QStringList({u"input"_s, u"output"_s, u"reason"_s, u"seconds"_s, u"state"_s}));
    EXPECT_EQ(line.value(u"state"_s).toString(), QString::fromUtf8(expected[i].State)) << i;
    EXPECT_EQ(line.value(u"reason"_s).toString(), expected[i].Reason) << i;
    // The fallback of -1 makes a missing or non-numeric value fail the check.
    EXPECT_GE(line.value(u"seconds"_s).toDouble(-1), 0.0) << i;
    // Compared in the raw text instead of the parsed object. The byte FF is written as the lone
    // surrogate DC00 + FF = DCFF, which is no valid Unicode character by itself.
    if (i == 2) {
      // The odd byte as its escape, which a surrogateescape reader turns back.
      EXPECT_TRUE(lines[i].contains("\"input\":\"src/Lied\\udcff.wav\"")) << lines[i].constData();
      EXPECT_TRUE(lines[i].contains("\"output\":\"out/Lied\\udcff.mp3\"")) << lines[i].constData();
      continue;
    }
    EXPECT_EQ(line.value(u"input"_s).toString(), expected[i].Input) << i;
    EXPECT_EQ(line.value(u"output"_s).toString(), expected[i].Output) << i;
  }
  EXPECT_EQ(QString::fromUtf8(run.Err),
            u"tonkelter-cli: 2 von 4 Datei(en) konvertiert, 1 übersprungen, 1 fehlgeschlagen\n"_s);
  EXPECT_EQ(::access((EncodeFileName(Temp.path()) + "/out/Lied\xff.mp3").constData(), F_OK), 0);

  // Quiet: the failure alone, no summary.
  Forget({u"records"_s, u"out"_s});
  // "out" was emptied, so drei.wav is converted this time instead of skipped. Of the four files
  // only the failed one gets a line, and the exit status still tells of it.
  const TProgramRun quiet =
      Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j1"_s, u"-q"_s, u"*.wav"_s});
  EXPECT_EQ(quiet.ExitCode, 1);
  const QList<QStringList> failed = Lines(quiet.Out);
  ASSERT_EQ(failed.size(), 1) << quiet.Out.constData();
  EXPECT_EQ(failed[0].mid(0, 3), QStringList({u"failed"_s, u"src/zwei.wav"_s, u"out/zwei.mp3"_s}));
  EXPECT_TRUE(quiet.Err.isEmpty()) << quiet.Err.constData();
}

// An entry that matches no file is named on standard error and makes the
// status 1; the entries beside it are converted all the same.
TEST_F(CliTest, AnEntryThatMatchesNoFileIsNamedAndFails) {
  Wav(u"src/a.wav"_s);
  Wav(u"src/b.wav"_s);
  struct Case {
    QStringList Entries;
    int ExitCode;
    QStringList Named;  // the entries named, in order
    int Converted;
  };
  // In the row with "a.wav;keine*.wav" the semicolon separates two patterns, and just the one
  // without a match is named. Rows with two such patterns expect both, in the order given.
  const Case cases[] = {
      {{u"keine*.wav"_s, u"*.wav"_s}, 1, {u"keine*.wav"_s}, 2},
      {{u"a.wav"_s, u"keine*.wav"_s, u"nix?.wav"_s}, 1, {u"keine*.wav"_s, u"nix?.wav"_s}, 1},
      {{u"a.wav;keine*.wav"_s}, 1, {u"keine*.wav"_s}, 1},
      {{u"*.wav"_s}, 0, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Entries.join(u' ').toStdString());
    Forget({u"records"_s, u"out"_s});
    const TProgramRun run =
        Cli(QStringList{u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s} + c.Entries);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    int converted = 0;
    // The comparison adds 1 for a converted file and 0 for another.
    for (const QStringList& line : Lines(run.Out)) converted += line[0] == u"converted"_s;
    EXPECT_EQ(converted, c.Converted) << run.Out.constData();
    QStringList named;
    // Collects lines of exactly this form and passes over the rest, such as the summary.
    for (const QString& line : QString::fromUtf8(run.Err).split(u'\n')) {
      const QRegularExpressionMatch match =
          QRegularExpression(QStringLiteral("^tonkelter-cli: „(.*)“: keine passende Datei$"))
              .match(line);
      if (match.hasMatch()) named.append(match.captured(1));
    }
    EXPECT_EQ(named, c.Named) << run.Err.constData();
  }
}

// A field of a tab-separated line read back to its bytes: the escapes of
// tab, line feed, carriage return, backslash and \xHH, as the help and the
// man page describe them.
QByteArray Unescaped(const QByteArray& Field) {
  // Works on a field already cut at its tabs: a tab in a name is escaped in the line, so undoing
  // the escapes first would create false column borders.
  QByteArray bytes;
  for (qsizetype i = 0; i < Field.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (Field[i] != '\\' || i + 1 == Field.size()) {
      bytes += Field[i];
      continue;
    }
    const char kind = Field[++i];
    if (kind == 'x') {
      // The two hex digits follow the x. The index then moves to the second digit and the loop's
      // own step goes past it, so "\xff" is read as four characters and gives one byte.
      bytes += char(Field.mid(i + 1, 2).toInt(nullptr, 16));
      i += 2;
    } else {
      // An escaped backslash falls through to the last choice and stands for itself. In "\\x41"
      // the first two characters give one backslash and "x41" stays text, so the result is not the
      // letter A.
      bytes += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind;
    }
  }
  return bytes;
}

// Names with a byte that is not UTF-8, a tab, a line break or a backslash:
// each file has one line, and its names read back from the line find the
// input and the MP3 on the disk.
TEST_F(CliTest, EveryNameOnALineLeadsBackToItsFile) {
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  // Besides single odd characters there is one name that holds a backslash followed by "x41" as
  // plain text, which must not be mistaken for an escape, and one that mixes several kinds.
  const QByteArray names[] = {"Lied\xff.wav",     "Tab\tdrin.wav",       "Zeile\nzwei\r.wav",
                              "Rück\\strich.wav", "\\x41 kein Byte.wav", "alles\t\n\\\xfe\x01.wav"};
  const QByteArray root = EncodeFileName(Temp.path()) + '/';
  // The sample lies outside "src", so the wildcard does not pick it up as a seventh input.
  const QByteArray wav = [&] {
    Wav(u"vorlage.wav"_s);
    return ReadFileBytes(Path(u"vorlage.wav"_s));
  }();
  for (const QByteArray& name : names) {
    const int fd = ::open((root + "src/" + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << name.constData();
    ASSERT_EQ(::write(fd, wav.constData(), size_t(wav.size())), wav.size());
    ::close(fd);
  }
  const TProgramRun run = Cli({u"--lame"_s, QStandardPaths::findExecutable(u"lame"_s), u"-s"_s,
                               u"src"_s, u"-d"_s, u"out"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  ASSERT_TRUE(run.Out.endsWith('\n'));
  // The last line feed is cut off before the split. Were a line break in a name printed as it is,
  // there would be more lines than files.
  const QList<QByteArray> lines = run.Out.chopped(1).split('\n');
  ASSERT_EQ(lines.size(), qsizetype(std::size(names))) << run.Out.constData();
  QSet<QByteArray> inputs;
  for (const QByteArray& line : lines) {
    const QList<QByteArray> fields = line.split('\t');
    // A tab printed unescaped would give a sixth field.
    ASSERT_EQ(fields.size(), 5) << line.constData();
    EXPECT_EQ(fields[0], "converted") << line.constData();
    const QByteArray input = Unescaped(fields[1]), output = Unescaped(fields[2]);
    ASSERT_TRUE(input.startsWith("src/")) << line.constData();
    inputs.insert(input.mid(4));
    EXPECT_EQ(::access((root + input).constData(), F_OK), 0) << line.constData();
    // The first four characters are "src/", the last four ".wav": "src/Lied\xff.wav" has to lead
    // to "out/Lied\xff.mp3".
    EXPECT_EQ(output, "out/" + input.mid(4).chopped(4) + ".mp3") << line.constData();
    struct stat mp3;
    ASSERT_EQ(::stat((root + output).constData(), &mp3), 0) << line.constData();
    EXPECT_GT(mp3.st_size, 0) << line.constData();
  }
  // Together with the equal number of lines this shows that each file has exactly one.
  EXPECT_EQ(inputs, QSet<QByteArray>(std::begin(names), std::end(names)));
}

// One signal with the exit status and the name expected for it. The status follows the shell's
// custom of 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143,
// SIGHUP is 1 and gives 129.
struct SignalCase {
  int Signal;
  int ExitCode;
  const char* Name;
};

// Adds the parameter to the ordinary fixture, so these tests have all its helpers and run once per
// signal.
class CliSignalTest : public CliTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalTest, ASignalStopsTheRunAsStoppDoes) {
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav", "src/d.wav"})
    Wav(QString::fromUtf8(name));
  FakeEncoderOptions slow;
  // Far longer than the test takes to send its signal, so the encoders cannot finish by themselves
  // first.
  slow.SleepSeconds = 60;
  UseFake(slow);
  // Filled inside the callback. An ASSERT that fails there leaves just the callback, which is why
  // the number of entries is checked again after the run.
  QList<qint64> encoders;
  const TProgramRun run =
      Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j2"_s, u"*.wav"_s},
          [&](QProcess& cli) {
            // Both encoders are running and have written into their temporaries;
            // the second may have told its process id before the first.
            ASSERT_TRUE(WaitUntil([&] {
              // Waiting for both process ids and both temporaries makes the state at the signal
              // certain: two files begun, two of the four not yet.
              return ReadRecordedFile(Path(u"records"_s), 1, u"pid"_s).size() == 1 &&
                     ReadRecordedFile(Path(u"records"_s), 2, u"pid"_s).size() == 1 &&
                     FilesBelow(Path(u"out"_s)).size() == 2;
            }));
            for (int call = 1; call <= 2; ++call)
              encoders.append(
                  ReadRecordedFile(Path(u"records"_s), call, u"pid"_s).value(0).toLongLong());
            ASSERT_EQ(::kill(pid_t(cli.processId()), GetParam().Signal), 0);
          });
  // The program has to catch the signal, clean up and exit by itself; dying of the signal would
  // count as a crash.
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, GetParam().ExitCode);
  const QList<QStringList> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 4) << run.Out.constData();
  QStringList reasons;
  for (const QStringList& line : lines) {
    EXPECT_EQ(line[0], u"stopped"_s);
    reasons.append(line.value(4));
    // Begun or not, every line names its input and the output it was to get.
    ASSERT_EQ(line.size(), 5) << line.join(u'|').toStdString();
    // The order of the lines is left open here: input and output are checked against the name
    // taken from the line itself.
    const QString name = QFileInfo(line[1]).completeBaseName();
    EXPECT_EQ(line[1], u"src/"_s + name + u".wav"_s) << line.join(u'|').toStdString();
    EXPECT_EQ(line[2], u"out/"_s + name + u".mp3"_s) << line.join(u'|').toStdString();
  }
  // Sorted so that it does not matter which two files were begun.
  reasons.sort();
  EXPECT_EQ(reasons,
            QStringList({u"durch Stopp beendet"_s, u"durch Stopp beendet"_s,
                         u"wegen Stopp nicht begonnen"_s, u"wegen Stopp nicht begonnen"_s}));
  EXPECT_TRUE(
      QString::fromUtf8(run.Err).startsWith(QStringLiteral("tonkelter-cli: durch %1 angehalten\n")
                                                .arg(QString::fromUtf8(GetParam().Name))))
      << run.Err.constData();
  // Every encoder ended with its whole group; no temporary, no output.
  ASSERT_EQ(encoders.size(), 2);
  // The encoder's process id serves as the id of its group, so children it started are covered
  // too.
  for (const qint64 encoder : encoders) EXPECT_TRUE(GroupEndsSoon(encoder)) << encoder;
  // Still two calls, so the signal kept the remaining files from being started.
  EXPECT_EQ(ReadRecordedCalls(Path(u"records"_s)).size(), 2);
  EXPECT_TRUE(FilesBelow(Path(u"out"_s)).isEmpty())
      << FilesBelow(Path(u"out"_s)).join(u' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest,
                         ::testing::Values(SignalCase{SIGINT, 130, "SIGINT"},
                                           SignalCase{SIGTERM, 143, "SIGTERM"},
                                           SignalCase{SIGHUP, 129, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& c) {
                           // Names each instance after its signal, so a failed one can be told
                           // from the test's name.
                           return std::string(c.param.Name);
                         });

TEST_F(CliTest, ASecondSigintWhileTheRunStopsEndsTheProgramAtOnce) {
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav"}) Wav(QString::fromUtf8(name));
  // Encoders that keep running through the stop's SIGTERM and only note it,
  // so that the program waits for them.
  const QString stubborn = Path(u"stubborn lame"_s);
  // mkdir succeeds for one caller only, which gives encoders that start together different
  // numbers. The loop over the arguments leaves the last one, the output, in $last. The process id
  // is written after the output and the trap are in place, so whoever sees it can count on both.
  // The shell runs a trap once the current command is over, hence the short sleeps.
  ASSERT_TRUE(WriteFileBytes(
      stubborn,
      "#!/bin/sh\n"
      "dir=records\n"
      "n=1\n"
      "while ! mkdir \"$dir/call-$n.claim\" 2>/dev/null; do n=$((n+1)); done\n"
      "for last in \"$@\"; do printf '%s\\n' \"$last\" >> \"$dir/call-$n.args\"; done\n"
      "printf 'ID3fake' > \"$last\"\n"
      "trap ': > \"$dir/call-$n.term\"' TERM\n"
      "echo $$ > \"$dir/call-$n.pid\"\n"
      "while :; do sleep 0.05; done\n"));
  ASSERT_TRUE(
      QFile::setPermissions(stubborn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  QList<qint64> encoders;
  const TProgramRun run =
      Cli({u"--lame"_s, stubborn, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j2"_s, u"*.wav"_s},
          [&](QProcess& cli) {
            // The shell makes the file before it writes the number into it.
            const auto pidOf = [&](int Call) {
              // Gives 0 as long as the file is missing or still empty, so a number above 0 means
              // it has been written.
              return ReadRecordedFile(Path(u"records"_s), Call, u"pid"_s).value(0).toLongLong();
            };
            ASSERT_TRUE(WaitUntil([&] {
              return pidOf(1) > 0 && pidOf(2) > 0 && FilesBelow(Path(u"out"_s)).size() == 2;
            }));
            for (int call = 1; call <= 2; ++call) encoders.append(pidOf(call));
            // The first signal begins the orderly stop, which waits for encoders that do not go.
            ASSERT_EQ(::kill(pid_t(cli.processId()), SIGINT), 0);
            // The stop has begun: an encoder was asked to end.
            ASSERT_TRUE(WaitUntil([&] {
              return QFileInfo::exists(Path(u"records/call-1.term"_s)) ||
                     QFileInfo::exists(Path(u"records/call-2.term"_s));
            }));
            // Sent once a .term file shows that the stop is under way. Two equal signals sent back
            // to back could be merged into one by the system.
            ASSERT_EQ(::kill(pid_t(cli.processId()), SIGINT), 0);
          });
  // Ended by the second signal itself, not by the end of the stop.
  EXPECT_TRUE(run.Crashed);
  // Every encoder ended with its whole group, and none was started after.
  ASSERT_EQ(encoders.size(), 2);
  for (const qint64 encoder : encoders) EXPECT_TRUE(GroupEndsSoon(encoder)) << encoder;
  EXPECT_EQ(ReadRecordedCalls(Path(u"records"_s)).size(), 2);
  // Nothing under an output's name; the hidden temporaries go with the next
  // run in that folder.
  const QStringList left = FilesBelow(Path(u"out"_s));
  for (const QString& name : left) EXPECT_TRUE(IsTemporaryOutputName(name)) << name.toStdString();
  // The ordinary fake is used for the clean run. That exactly three MP3s are left afterwards
  // proves that it also removed the temporaries of the interrupted one.
  const TProgramRun again =
      Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"*.wav"_s});
  EXPECT_EQ(again.ExitCode, 0) << again.Err.constData();
  EXPECT_EQ(FilesBelow(Path(u"out"_s)), QStringList({u"a.mp3"_s, u"b.mp3"_s, u"c.mp3"_s}));
}

TEST_F(CliTest, CtrlCEndsFifteenEncodersThatIgnoreTermAndLeavesNoTemporary) {
  constexpr int Count = 15;
  // Two digits with a leading zero, from 00 to 14.
  for (int i = 0; i < Count; ++i) Wav(QStringLiteral("src/%1.wav").arg(i, 2, 10, QLatin1Char('0')));
  FakeEncoderOptions stubborn;
  stubborn.SleepSeconds = 60;
  // SIGTERM has no effect on these encoders, so the program has to fall back on something stronger
  // once its grace is over.
  stubborn.IgnoreTerm = true;
  UseFake(stubborn);
  QList<qint64> encoders;
  const TProgramRun run =
      Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s,
           QStringLiteral("-j%1").arg(Count), u"*.wav"_s},
          [&](QProcess& cli) {
            // All fifteen have to be running with a temporary each; a signal sent sooner would
            // leave some files not begun, with another reason in their lines.
            ASSERT_TRUE(WaitUntil([&] {
              for (int call = 1; call <= Count; ++call)
                if (ReadRecordedFile(Path(u"records"_s), call, u"pid"_s).isEmpty()) return false;
              return FilesBelow(Path(u"out"_s)).size() == Count;
            }));
            for (int call = 1; call <= Count; ++call)
              encoders.append(
                  ReadRecordedFile(Path(u"records"_s), call, u"pid"_s).value(0).toLongLong());
            ASSERT_EQ(::kill(pid_t(cli.processId()), SIGINT), 0);
          });
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, 130) << run.Err.constData();
  const QList<QStringList> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), Count) << run.Out.constData();
  // The spread between the first and the last end has to stay below (15 - 1) / 2 = 7 seconds.
  // Encoders ended in turn would be fourteen graces apart, which is more than that for any grace
  // over half a second. The start values lie outside what a run can give, so the first line
  // replaces both.
  double shortest = 1e9, longest = 0;
  for (const QStringList& line : lines) {
    EXPECT_EQ(line.value(0), u"stopped"_s);
    EXPECT_EQ(line.value(4), u"durch Stopp beendet"_s);
    shortest = std::min(shortest, line.value(3).toDouble());
    longest = std::max(longest, line.value(3).toDouble());
  }
  // They shared one grace: not one after the other, which would set the
  // last one's end a grace per encoder after the first one's.
  EXPECT_LT(longest - shortest, (Count - 1) / 2.0) << run.Out.constData();
  ASSERT_EQ(encoders.size(), Count);
  for (const qint64 encoder : encoders) EXPECT_TRUE(GroupEndsSoon(encoder)) << encoder;
  EXPECT_TRUE(FilesBelow(Path(u"out"_s)).isEmpty())
      << FilesBelow(Path(u"out"_s)).join(u' ').toStdString();
}

TEST_F(CliTest, AReaderThatGoesAwayStopsTheRunAsSigpipe) {
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav"}) Wav(QString::fromUtf8(name));
  // The first file is done at once and gives the reader its line, while the second encoder keeps
  // the run alive until the reader has gone.
  FakeEncoderOptions slowSecond;
  slowSecond.SleepSeconds = 60;
  slowSecond.SleepOnlyOnCall = 2;
  UseFake(slowSecond);
  // The reader takes its line and goes once the second encoder runs.
  const QString command =
      u"{ "_s + Shell(Program) + u" --lame "_s + Shell(Fake) +
      u" -s src -d out -j1 '*.wav' 2>err; echo $? >status; } | "
      u"{ head -n 1; i=0; while [ ! -e records/call-2.pid ] && [ $i -lt 6000 ]; do "
      u"sleep 0.01; i=$((i+1)); done; }"_s;
  // The status of a pipeline is that of its last command, the reader, so the program's own goes
  // into the file "status". The reader takes one line, waits for the second encoder for at most
  // 6000 steps of 0.01 seconds, about a minute, and closes the pipe by ending.
  const TProgramRun run = RunProgram(u"/bin/sh"_s, {u"-c"_s, command}, Temp.path(), Env);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Out.startsWith("converted\tsrc/a.wav\t")) << run.Out.constData();
  // SIGPIPE is 13 on Linux, so the status is 141.
  EXPECT_EQ(ReadFileBytes(Path(u"status"_s)).trimmed(), QByteArray::number(128 + SIGPIPE));
  EXPECT_TRUE(ReadFileBytes(Path(u"err"_s)).startsWith("tonkelter-cli: durch SIGPIPE angehalten\n"))
      << ReadFileBytes(Path(u"err"_s)).constData();
  EXPECT_TRUE(
      GroupEndsSoon(ReadRecordedFile(Path(u"records"_s), 2, u"pid"_s).value(0).toLongLong()));
  // The finished MP3 stays and the temporary of the interrupted encoder is gone. Two recorded
  // calls for three files show that c.wav was not begun.
  EXPECT_EQ(FilesBelow(Path(u"out"_s)), QStringList({u"a.mp3"_s}));
  EXPECT_EQ(ReadRecordedCalls(Path(u"records"_s)).size(), 2);
}

TEST_F(CliTest, AnOutputThatCannotBeWrittenFailsTheRunAndSaysWhy) {
  Wav(u"src/a.wav"_s);
  Wav(u"src/b.wav"_s);
  // The system's error texts depend on the language; in the C locale they are the English ones of
  // the table.
  Env.insert(u"LC_ALL"_s, u"C"_s);
  const QString run = Shell(Program) + u" --lame "_s + Shell(Fake) + u" -s src -d out -j1 "_s;
  // Writing to /dev/full fails as on a full disk, while ">&-" starts the program with standard
  // output closed, hence the two different texts. With -q there is nothing to print, so a closed
  // output does no harm and the status stays 0.
  const struct {
    QString Command;
    int ExitCode;
    QByteArray Error;  // the last line of standard error
  } cases[] = {
      {run + u"'*.wav' >/dev/full"_s, 1,
       "tonkelter-cli: Standardausgabe: No space left on device\n"},
      {run + u"'*.wav' >&-"_s, 1, "tonkelter-cli: Standardausgabe: Bad file descriptor\n"},
      {run + u"--json '*.wav' >/dev/full"_s, 1,
       "tonkelter-cli: Standardausgabe: No space left on device\n"},
      // Nothing to write, nothing lost.
      {run + u"-q '*.wav' >&-"_s, 0, ""},
      {Shell(Program) + u" --help >/dev/full"_s, 1,
       "tonkelter-cli: Standardausgabe: No space left on device\n"},
      {Shell(Program) + u" --version >&-"_s, 1,
       "tonkelter-cli: Standardausgabe: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    Forget({u"records"_s, u"out"_s});
    const TProgramRun ran = RunProgram(u"/bin/sh"_s, {u"-c"_s, c.Command}, Temp.path(), Env);
    const std::string command = c.Command.toStdString();
    EXPECT_FALSE(ran.Crashed) << command;
    EXPECT_EQ(ran.ExitCode, c.ExitCode) << command << ran.Err.constData();
    EXPECT_TRUE(ran.Out.isEmpty()) << command;
    // After a run the message follows the summary and has to start on a line of its own. For
    // --help and --version it is the only text, which is why equality is accepted as well.
    if (c.Error.isEmpty())
      EXPECT_FALSE(ran.Err.contains("Standardausgabe")) << command << ran.Err.constData();
    else
      EXPECT_TRUE(ran.Err.endsWith("\n" + c.Error) || ran.Err == c.Error)
          << command << ran.Err.constData();
    // The files are converted all the same.
    if (c.Command.contains(u"*.wav"_s)) {
      // With -q there is no summary to look for, so that row is judged by its files alone.
      EXPECT_TRUE(ran.Err.startsWith("tonkelter-cli: 2 Datei(en) konvertiert\n") ||
                  c.Command.contains(u"-q"_s))
          << command << ran.Err.constData();
      EXPECT_EQ(FilesBelow(Path(u"out"_s)), QStringList({u"a.mp3"_s, u"b.mp3"_s})) << command;
    }
  }
}

TEST_F(CliTest, KilledMidEncodeAndRunAgainEveryOutputEndsCompleteOnce) {
  // Listed in the order in which the wildcard yields them, so with one encoder at a time "drei" is
  // the file being encoded at the kill. The lengths differ so that mixed-up outputs would be
  // noticed.
  const struct {
    const char* Name;
    double Seconds;
  } inputs[] = {{"drei", 1.5}, {"eins", 2.0}, {"zwei", 3.0}};
  for (const auto& input : inputs)
    Wav(QStringLiteral("src/%1.wav").arg(QString::fromUtf8(input.Name)), input.Seconds);
  // What an encoder has written half way.
  ASSERT_EQ(
      QProcess::execute(u"lame"_s, {u"--quiet"_s, Path(u"src/zwei.wav"_s), Path(u"ganz.mp3"_s)}),
      0);
  const QByteArray whole = ReadFileBytes(Path(u"ganz.mp3"_s));
  // A real MP3 cut in half: what a broken-off encode leaves, and a file that could pass for an
  // output if it ever got the final name.
  ASSERT_TRUE(WriteFileBytes(Path(u"halb.mp3"_s), whole.left(whole.size() / 2)));
  FakeEncoderOptions halfWay;
  halfWay.OutputFrom = Path(u"halb.mp3"_s);
  halfWay.SleepSeconds = 60;
  UseFake(halfWay);

  qint64 encoder = 0;
  const TProgramRun killed =
      Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j1"_s, u"*.wav"_s},
          [&](QProcess& cli) {
            // The size is checked along with the number of files, so the kill comes after the fake
            // has written its half and not while the file is still empty.
            ASSERT_TRUE(WaitUntil([&] {
              const QStringList files = FilesBelow(Path(u"out"_s));
              return files.size() == 1 &&
                     QFileInfo(Path(u"out/"_s + files[0])).size() == whole.size() / 2;
            }));
            encoder = ReadRecordedFile(Path(u"records"_s), 1, u"pid"_s).value(0).toLongLong();
            // SIGKILL cannot be caught, so the program has no chance to clean up or to stop its
            // encoder itself.
            ASSERT_EQ(::kill(pid_t(cli.processId()), SIGKILL), 0);
          });
  EXPECT_TRUE(killed.Crashed);
  ASSERT_GT(encoder, 0);
  // The encoder would sleep for a minute, so its early end shows that something outlives the
  // program and ends it.
  EXPECT_TRUE(GroupEndsSoon(encoder));
  // Nothing under an output's name: only the dead run's temporary.
  const QStringList left = FilesBelow(Path(u"out"_s));
  ASSERT_EQ(left.size(), 1);
  EXPECT_TRUE(IsTemporaryOutputName(left[0])) << left[0].toStdString();
  // The temporary still tells which output it was meant for.
  EXPECT_EQ(FinalName(left[0]), u"drei.mp3"_s);

  // Again, with the real encoder and the check: the leftover goes, every
  // output comes once and complete.
  const TProgramRun again = Cli({u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"--verify"_s, u"*.wav"_s});
  EXPECT_EQ(again.ExitCode, 0) << again.Err.constData();
  EXPECT_EQ(FilesBelow(Path(u"out"_s)), QStringList({u"drei.mp3"_s, u"eins.mp3"_s, u"zwei.mp3"_s}));
  for (const auto& input : inputs)
    EXPECT_NEAR(
        DecodedSeconds(Path(QStringLiteral("out/%1.mp3").arg(QString::fromUtf8(input.Name)))),
        input.Seconds, 0.06)
        << input.Name;
  // And once more: all there, all kept.
  const TProgramRun third = Cli({u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"--verify"_s, u"*.wav"_s});
  // The check runs on the existing MP3s as well; since they are whole, they are kept and nothing
  // is encoded again.
  EXPECT_EQ(third.ExitCode, 0);
  for (const QStringList& line : Lines(third.Out)) EXPECT_EQ(line[0], u"skipped"_s);
  EXPECT_EQ(FilesBelow(Path(u"out"_s)).size(), 3);
}

TEST_F(CliTest, WithTheCheckOnlyAnExistingMp3ThatPassesIsKept) {
  Wav(u"src/a.wav"_s, 2.0);
  ASSERT_EQ(QProcess::execute(u"lame"_s, {u"--quiet"_s, Path(u"src/a.wav"_s), Path(u"ganz.mp3"_s)}),
            0);
  const QByteArray whole = ReadFileBytes(Path(u"ganz.mp3"_s));
  ASSERT_TRUE(QDir().mkpath(Path(u"out"_s)));
  // Half an MP3 under the final name, as a program without temporaries could have left it.
  ASSERT_TRUE(WriteFileBytes(Path(u"out/a.mp3"_s), whole.left(whole.size() / 2)));
  // Without the check it is there, so it stays.
  TProgramRun run = Cli({u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(Lines(run.Out).value(0).value(0), u"skipped"_s);
  // The unchanged size confirms that "skipped" also means untouched.
  EXPECT_EQ(ReadFileBytes(Path(u"out/a.mp3"_s)).size(), whole.size() / 2);
  // With it, the half one is encoded anew, and then kept.
  run = Cli({u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"--verify"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(Lines(run.Out).value(0).value(0), u"converted"_s);
  EXPECT_NEAR(DecodedSeconds(Path(u"out/a.mp3"_s)), 2.0, 0.06);
  // The same command again now finds a whole MP3, so the check does not lead to encoding at every
  // run.
  run = Cli({u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"--verify"_s, u"*.wav"_s});
  EXPECT_EQ(Lines(run.Out).value(0).value(0), u"skipped"_s);
  EXPECT_EQ(FilesBelow(Path(u"out"_s)), QStringList({u"a.mp3"_s}));
}

// A folder of WAV and Ogg files of one name, converted twice in place: the
// first run makes one MP3 of each piece, from the WAV; the second makes
// them again from their sources over the MP3s of the first.
TEST_F(CliTest, OneMp3PerPieceOfMusicAndTheSameRunAgainInPlace) {
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  // The two sources of one name differ in length, 0.5 and 1.0 seconds, so the decoded length tells
  // which of them the MP3 was made from.
  ASSERT_TRUE(WriteAudio(Path(u"src/Lied.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 22050, 1));
  ASSERT_TRUE(WriteAudio(Path(u"src/Lied.ogg"_s), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1.0, 22050, 1));
  ASSERT_TRUE(
      WriteAudio(Path(u"src/Solo.ogg"_s), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.75, 22050, 1));
  // Leaves out the seconds, which differ from run to run, so the remaining columns can be compared
  // exactly.
  const auto columns = [](const QList<QStringList>& lines) {
    QList<QStringList> kept;
    for (const QStringList& line : lines)
      kept.append({line.value(0), line.value(1), line.value(2), line.value(4)});
    return kept;
  };
  TProgramRun run = Cli({u"-s"_s, u"src"_s, u"-j1"_s, u"*.*"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  // Lied.ogg would give the same Lied.mp3 as Lied.wav and is skipped with the name of the file
  // that goes before it. Solo.ogg has no such rival and is converted.
  EXPECT_EQ(columns(Lines(run.Out)),
            (QList<QStringList>{{u"skipped"_s, u"src/Lied.ogg"_s, u"src/Lied.mp3"_s,
                                 u"dieselbe MP3-Datei wie „Lied.wav“"_s},
                                {u"converted"_s, u"src/Lied.wav"_s, u"src/Lied.mp3"_s, u""_s},
                                {u"converted"_s, u"src/Solo.ogg"_s, u"src/Solo.mp3"_s, u""_s}}));
  EXPECT_EQ(run.Err, "tonkelter-cli: 2 von 3 Datei(en) konvertiert, 1 übersprungen\n");
  EXPECT_NEAR(DecodedSeconds(Path(u"src/Lied.mp3"_s)), 0.5, 0.06);

  // Remembered to tell later whether the MP3 was replaced by a new file or merely left alone.
  const quint64 first = IdentityOf(Path(u"src/Lied.mp3"_s)).Inode;
  run = Cli({u"-s"_s, u"src"_s, u"-j1"_s, u"--existing"_s, u"overwrite"_s, u"*.*"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  // "*.*" now matches the two MP3s of the first run as well, which makes five inputs. An MP3 whose
  // output would be itself gives way to its source, so that it is not encoded from its own lossy
  // copy.
  EXPECT_EQ(columns(Lines(run.Out)),
            (QList<QStringList>{{u"skipped"_s, u"src/Lied.mp3"_s, u"src/Lied.mp3"_s,
                                 u"dieselbe MP3-Datei wie „Lied.wav“"_s},
                                {u"skipped"_s, u"src/Lied.ogg"_s, u"src/Lied.mp3"_s,
                                 u"dieselbe MP3-Datei wie „Lied.wav“"_s},
                                {u"converted"_s, u"src/Lied.wav"_s, u"src/Lied.mp3"_s, u""_s},
                                {u"skipped"_s, u"src/Solo.mp3"_s, u"src/Solo.mp3"_s,
                                 u"dieselbe MP3-Datei wie „Solo.ogg“"_s},
                                {u"converted"_s, u"src/Solo.ogg"_s, u"src/Solo.mp3"_s, u""_s}}));
  EXPECT_EQ(run.Err, "tonkelter-cli: 2 von 5 Datei(en) konvertiert, 3 übersprungen\n");
  EXPECT_NE(IdentityOf(Path(u"src/Lied.mp3"_s)).Inode, first);
  // Still 0.5 seconds: the second run took the WAV again and neither the Ogg file nor the old MP3.
  EXPECT_NEAR(DecodedSeconds(Path(u"src/Lied.mp3"_s)), 0.5, 0.06);
  EXPECT_NEAR(DecodedSeconds(Path(u"src/Solo.mp3"_s)), 0.75, 0.06);
  EXPECT_EQ(FilesBelow(Path(u"src"_s)), QStringList({u"Lied.mp3"_s, u"Lied.ogg"_s, u"Lied.wav"_s,
                                                     u"Solo.mp3"_s, u"Solo.ogg"_s}));
}

// A list line that climbs out of the source folder and dotted names below
// it: every MP3 lands inside the destination under its name with ".mp3",
// and nothing outside it, nor any file at the names they once got, changes.
TEST_F(CliTest, EveryMp3GoesInsideTheDestinationWhateverItsNameHolds) {
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  const QByteArray profile = "alias ll='ls -l'\n";
  ASSERT_TRUE(WriteFileBytes(Path(u".bashrc"_s), profile));
  Wav(u".bashrc.wav"_s);
  Wav(u"inbox/Vol. 1/Intro.wav"_s);
  Wav(u"inbox/Mix.v2.wav"_s);
  // Relative to the list's folder this leads up and out of "inbox", the source folder of the run.
  ASSERT_TRUE(WriteFileBytes(Path(u"inbox/l.lbt"_s), "../.bashrc.wav\n"));
  ASSERT_TRUE(QDir().mkpath(Path(u"mp3/Vol. 1"_s)));
  // Files named like the outputs but without ".mp3". Were the part behind the last dot taken for
  // an extension or the ending left out, they would be in danger.
  for (const char* old : {"mp3/Vol. 1/Intro", "mp3/Mix.v2"})
    ASSERT_TRUE(WriteFileBytes(Path(QString::fromUtf8(old)), "Notiz"));
  // Overwriting is switched on, so a wrong output name would really destroy a file instead of
  // being skipped or numbered.
  const QStringList common = {u"-s"_s,  u"inbox"_s,      u"-d"_s,       u"mp3"_s,
                              u"-j1"_s, u"--existing"_s, u"overwrite"_s};
  const struct {
    QStringList Args;
    QList<QStringList> Files;  // input, output, in order
  } cases[] = {
      {{u"l.lbt"_s}, {{u"inbox/../.bashrc.wav"_s, u"mp3/.bashrc.mp3"_s}}},
      {{u"-r"_s, u"*.wav"_s},
       {{u"inbox/Mix.v2.wav"_s, u"mp3/Mix.v2.mp3"_s},
        {u"inbox/Vol. 1/Intro.wav"_s, u"mp3/Vol. 1/Intro.mp3"_s}}},
  };
  for (const auto& c : cases) {
    const std::string args = c.Args.join(u' ').toStdString();
    // Taken over the whole temporary folder, so a file appearing anywhere, inside the destination
    // or out of it, has to be accounted for.
    const QStringList before = FilesBelow(Temp.path());
    const TProgramRun run = Cli(common + c.Args);
    EXPECT_EQ(run.ExitCode, 0) << args << run.Err.constData();
    const QList<QStringList> lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), c.Files.size()) << args << run.Out.constData();
    QStringList expected = before;
    for (qsizetype i = 0; i < c.Files.size(); ++i) {
      EXPECT_EQ(lines[i].mid(0, 3), QStringList({u"converted"_s, c.Files[i][0], c.Files[i][1]}))
          << args;
      EXPECT_GT(DecodedSeconds(Path(c.Files[i][1])), 0.0) << args;
      expected.append(c.Files[i][1]);
    }
    // FilesBelow returns its list sorted, so the expected one has to be sorted after the new names
    // were put at its end.
    expected.sort();
    EXPECT_EQ(FilesBelow(Temp.path()), expected) << args;
    EXPECT_EQ(ReadFileBytes(Path(u".bashrc"_s)), profile) << args;
    for (const char* old : {"mp3/Vol. 1/Intro", "mp3/Mix.v2"})
      EXPECT_EQ(ReadFileBytes(Path(QString::fromUtf8(old))), "Notiz") << args;
  }
}

// The argument true asks TagLib for UTF-8; without it umlauts and other scripts would not survive
// the way to a QString.
QString Text(const TagLib::String& text) { return QString::fromStdString(text.to8Bit(true)); }

TEST_F(CliTest, TagsAFolderFromItsFileNamesWithTheRealEncoder) {
  // The first two fit the pattern "%n - %a - %t". "Bonus" does not and shows what is left then: no
  // title, no artist, and the running number from --track.
  const QString names[] = {u"01 - Die Ärzte - Schrei nach Liebe"_s,
                           u"02 - Bänd Ö - Über \"alles\""_s, u"Bonus"_s};
  for (const QString& name : names) Wav(u"Album/"_s + name + u".wav"_s, 1.0);
  // The bytes matter only in that they are taken for a JPEG; the picture in the MP3 is later
  // compared with them one by one.
  const QByteArray jpeg = "\xFF\xD8\xFF\xE0" + QByteArray(4096, 'j') + "\xFF\xD9";
  ASSERT_TRUE(WriteFileBytes(Path(u"Album/Cover.JPG"_s), jpeg));
  // The encoder would cut the tags at the umlauts in a C locale.
  Env.insert(u"LC_ALL"_s, u"C"_s);
  const TProgramRun run =
      Cli({u"-s"_s, u"Album"_s, u"-d"_s, u"mp3"_s, u"--album"_s, u"Größte Hits"_s, u"--year"_s,
           u"1999"_s, u"--track"_s, u"+"_s, u"--genre"_s, u"Rock"_s, u"--cover"_s, u"auto"_s,
           u"--tags-from-name"_s, u"%n - %a - %t"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  const struct {
    // A number from the name wins over the running one, so the first two tracks read "01" and
    // "02". The third gets its place among the three files, "3/3".
    QString Title, Artist, Track;
  } expected[] = {{u"Schrei nach Liebe"_s, u"Die Ärzte"_s, u"01"_s},
                  {u"Über \"alles\""_s, u"Bänd Ö"_s, u"02"_s},
                  {u""_s, u""_s, u"3/3"_s}};
  for (int i = 0; i < 3; ++i) {
    const QString mp3 = Path(u"mp3/"_s + names[i] + u".mp3"_s);
    EXPECT_NEAR(DecodedSeconds(mp3), 1.0, 0.06) << i;
    TagLib::MPEG::File file(QFile::encodeName(mp3).constData());
    // The tag belongs to the file object and is valid only as long as that lives.
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    ASSERT_NE(tag, nullptr) << i;
    EXPECT_EQ(Text(tag->title()), expected[i].Title) << i;
    EXPECT_EQ(Text(tag->artist()), expected[i].Artist) << i;
    EXPECT_EQ(Text(tag->album()), u"Größte Hits"_s) << i;
    EXPECT_EQ(tag->year(), 1999u) << i;
    EXPECT_EQ(Text(tag->genre()), u"Rock"_s) << i;
    const TagLib::ID3v2::FrameList track = tag->frameListMap()["TRCK"];
    ASSERT_FALSE(track.isEmpty()) << i;
    EXPECT_EQ(Text(track.front()->toString()), expected[i].Track) << i;
    const TagLib::ID3v2::FrameList pictures = tag->frameListMap()["APIC"];
    ASSERT_EQ(pictures.size(), 1u) << i;
    // The frame list holds the general type; the cast gives null if the frame was not read as a
    // picture.
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(QByteArray(picture->picture().data(), int(picture->picture().size())), jpeg) << i;
  }
}

// The sources' tags by default, the options over them, an empty option
// empties; --no-source-tags leaves them out, --id3v2 picks the version.
TEST_F(CliTest, TheSourcesTagsGoIntoTheMp3sAndTheOptionsWin) {
  ASSERT_TRUE(QDir().mkpath(Path(u"Album"_s)));
  const QString flac = Path(u"Album/lied.flac"_s);
  ASSERT_TRUE(WriteAudio(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5));
  TMutagenPicture front;
  front.Data = SmallJpeg(8);
  // Latin, Cyrillic and Japanese text side by side, so no single 8-bit encoding could carry all
  // the tags.
  ASSERT_TRUE(TagWithMutagen(flac,
                             {{u"TITLE"_s, {u"Привет"_s}},
                              {u"ARTIST"_s, {u"Ärzte"_s}},
                              {u"ALBUM"_s, {u"東京"_s}},
                              {u"GENRE"_s, {u"Pop"_s}},
                              {u"COMPOSER"_s, {u"Бах"_s}}},
                             {front}));
  // Tells two cases apart: null stands for a frame that is missing and gives an empty list, while
  // "" stands for a frame that is there with an empty text.
  const auto list = [](const char* text) {
    return text ? QStringList{QString::fromUtf8(text)} : QStringList();
  };
  // The second row sets the title, empties the genre and leaves artist and composer to the source,
  // so all three ways of mixing are in one call. In the last row the source's tags and its cover
  // stay out, and of the texts only the artist is filled.
  const struct {
    QStringList Args;
    const char* Title;
    const char* Artist;
    const char* Genre;
    const char* Composer;
    int Version;
    bool Cover;
  } cases[] = {
      {{}, "Привет", "Ärzte", "Pop", "Бах", 3, true},
      {{u"--title"_s, u"Eigener"_s, u"--genre"_s, u""_s, u"--id3v2=4"_s},
       "Eigener",
       "Ärzte",
       nullptr,
       "Бах",
       4,
       true},
      // The encoder's own tag as always: --tt "" gives an empty title.
      {{u"--no-source-tags"_s, u"--artist"_s, u"Nur dies"_s},
       "",
       "Nur dies",
       nullptr,
       nullptr,
       3,
       false},
  };
  for (const auto& c : cases) {
    // An MP3 that is there would be kept by default, and the row would then examine the result of
    // the row before.
    QFile::remove(Path(u"mp3/lied.mp3"_s));
    const TProgramRun run = Cli(QStringList{u"-s"_s, u"Album"_s, u"-d"_s, u"mp3"_s, u"--verify"_s} +
                                c.Args + QStringList{u"*.flac"_s});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
    const QJsonObject id3 = ReadId3WithMutagen(Path(u"mp3/lied.mp3"_s));
    const std::string what = c.Args.join(u' ').toStdString();
    EXPECT_EQ(id3.value(u"version"_s).toInt(), c.Version) << what;
    for (const auto& [frame, text] : {std::pair{"TIT2", c.Title},
                                      {"TPE1", c.Artist},
                                      {"TCON", c.Genre},
                                      {"TCOM", c.Composer}}) {
      // A frame can hold several texts, so they are compared as a list; a doubled value would be
      // noticed.
      QStringList texts;
      for (const QJsonValue& value : id3.value(QString::fromUtf8(frame)).toArray())
        texts.append(value.toString());
      EXPECT_EQ(texts, list(text)) << frame << " " << what;
    }
    const QJsonArray pictures = id3.value(u"APIC"_s).toArray();
    EXPECT_EQ(pictures.size(), c.Cover ? 1 : 0) << what;
    if (c.Cover) {
      // In ID3v2 the picture type 3 is the front cover.
      EXPECT_EQ(pictures[0].toObject().value(u"type"_s).toInt(), 3);
    }
  }
}

// A list with tags through a template with the real encoder: the tree of
// artist and album, fallbacks, unsafe characters and a clash in letter case.
TEST_F(CliTest, ATemplateNamesTheTreeFromTheListsTags) {
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav", "src/d.wav"})
    Wav(QString::fromUtf8(name));
  // The columns are file, title, artist, album, year and track. The lines for b and c differ in
  // nothing but letter case and so ask for the same place on a file system that ignores it.
  ASSERT_TRUE(WriteFileBytes(Path(u"src/l.lbt"_s),
                             "a|Schrei: nach Liebe?|Die Ärzte|Hits|1999|1\n"
                             "b|Lied|Bänd|Über/Alles||2\n"
                             "c|LIED|Bänd|über/alles||2\n"
                             "d|||||\n"));
  Env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
  // A slash, colon or question mark inside a tag becomes "_", so "Über/Alles" is one folder and
  // not two. The track is filled up to two digits. The album of the third line joins the folder
  // spelled by the second, and its file, equal but for case, gets " (2)".
  const TProgramRun run = Cli({u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j2"_s, u"--existing"_s,
                               u"rename"_s, u"--name=%a/%l/%n - %t"_s, u"l.lbt"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QStringList expected = {u"Bänd/Über_Alles/02 - LIED (2).mp3"_s,
                                u"Bänd/Über_Alles/02 - Lied.mp3"_s,
                                u"Die Ärzte/Hits/01 - Schrei_ nach Liebe_.mp3"_s,
                                // A field a line leaves out keeps the line before's.
                                u"Unbekannt/Unbekannt/02 - Unbekannt.mp3"_s};
  EXPECT_EQ(FilesBelow(Path(u"out"_s)), expected);
  for (const QString& mp3 : expected)
    EXPECT_GT(DecodedSeconds(Path(u"out/"_s + mp3)), 0.0) << mp3.toStdString();
  // The title in the tag keeps the colon and the question mark; they are replaced in the file name
  // alone.
  TagLib::MPEG::File file(QFile::encodeName(Path(u"out/"_s + expected[2])).constData());
  ASSERT_NE(file.ID3v2Tag(), nullptr);
  EXPECT_EQ(Text(file.ID3v2Tag()->title()), u"Schrei: nach Liebe?"_s);
  QStringList outputs;
  for (const QStringList& line : Lines(run.Out)) outputs.append(line.value(2));
  // Sorted to match the expected list, which is in the order of the names and not of the list
  // file.
  outputs.sort();
  QStringList shown = expected;
  for (QString& name : shown) name.prepend(u"out/"_s);
  EXPECT_EQ(outputs, shown);
}

TEST_F(CliTest, AProgressLineOnlyOnATerminal) {
  Wav(u"src/a.wav"_s);
  Wav(u"src/b.wav"_s);
  const QString script = QStandardPaths::findExecutable(u"script"_s);
  // script(1) runs a command on a pseudo-terminal; without it the second half cannot be tested.
  if (script.isEmpty()) GTEST_SKIP() << "no script(1) to give the program a terminal";
  // Through a pipe no carriage return may appear on either channel, as it would end up in files
  // and in other programs' input.
  const TProgramRun piped =
      Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j1"_s, u"*.wav"_s});
  EXPECT_EQ(piped.ExitCode, 0);
  EXPECT_FALSE(piped.Err.contains('\r'));
  EXPECT_FALSE(piped.Out.contains('\r'));

  Forget({u"records"_s, u"out"_s});
  const QString command = QStringList({Shell(Program), u"--lame"_s, Shell(Fake), u"-s"_s, u"src"_s,
                                       u"-d"_s, u"out"_s, u"-j1"_s, Shell(u"*.wav"_s)})
                              .join(u' ');
  // -c takes the command as one string, which is why its parts were quoted. -e hands on its exit
  // status, -q leaves out script's own messages, and the record goes to /dev/null. The terminal
  // joins both of the program's channels, so its messages are in Out too.
  const TProgramRun terminal =
      RunProgram(script, {u"-qec"_s, command, u"/dev/null"_s}, Temp.path(), Env);
  EXPECT_EQ(terminal.ExitCode, 0) << terminal.Out.constData();
  // The line is drawn, cleared before each file's line and at the end.
  EXPECT_TRUE(terminal.Out.contains("\r1 von 2")) << terminal.Out.constData();
  // The carriage return goes to the start of the line and the escape sequence erases from there to
  // its end, so no rest of the longer progress text stays behind the file's line.
  EXPECT_TRUE(terminal.Out.contains("\r\x1b[Kconverted\tsrc/b.wav")) << terminal.Out.constData();
  EXPECT_TRUE(terminal.Out.contains("\r\x1b[Ktonkelter-cli: 2 Datei(en) konvertiert"))
      << terminal.Out.constData();
}

TEST_F(CliTest, TheWindowsSettingsAreTheDefaults) {
  Wav(u"src/a.wav"_s);
  ASSERT_TRUE(QDir().mkpath(Path(u"out"_s)));
  ASSERT_TRUE(WriteFileBytes(Path(u"out/a.mp3"_s), "ID3 alt"));
  ASSERT_TRUE(QDir().mkpath(Path(u"config/Orvendel"_s)));
  const QString ini = Path(u"config/Orvendel/Tonkelter.ini"_s);
  // Source, destination and encoder all come from here, so the first run needs no option besides
  // --settings. Its numbers have to lead to a constant 192, mono, and a numbered output when the
  // MP3 exists.
  const QString config =
      u"[Config]\nSourcePath="_s + Path(u"src"_s) + u"\nDestPath="_s + Path(u"out"_s) +
      u"\nLamePath="_s + Fake +
      u"\nPreset=4\nBitrateType=2\nBitrateValue=3\nStereo=3\nExistingOutput=2\nVerify=0\n"_s;
  ASSERT_TRUE(WriteFileBytes(ini, config.toUtf8()));

  TProgramRun run = Cli({u"--settings"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  ASSERT_EQ(Calls().size(), 1);
  // The input is the full path, as the settings hold the source folder that way.
  EXPECT_EQ(Calls()[0].mid(1, 5),
            QStringList({u"cbr"_s, u"192"_s, u"-m"_s, u"m"_s, Path(u"src/a.wav"_s)}));
  EXPECT_EQ(Calls()[0].last(), u"out/a (2).mp3"_s);
  EXPECT_EQ(ReadFileBytes(Path(u"out/a.mp3"_s)), "ID3 alt");

  // The command line goes over them.
  Forget();
  // With the settings alone the run would number the output again; the option changes this one
  // point and leaves the rest to the settings.
  run = Cli({u"--settings"_s, u"--existing"_s, u"skip"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(Lines(run.Out).value(0).value(0), u"skipped"_s);
  run = Cli({u"--settings"_s, u"--existing"_s, u"overwrite"_s, u"--vbr"_s, u"0"_s, u"-d"_s,
             u"neu"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0);
  // The records were last cleared before the skipping run, which made no call, so the one found
  // here belongs to the run just done.
  ASSERT_EQ(Calls().size(), 1);
  // The quality comes from the command line, while mono is still taken from the settings.
  EXPECT_EQ(Calls()[0].mid(0, 4), QStringList({u"-V"_s, u"0"_s, u"-m"_s, u"m"_s}));
  EXPECT_EQ(Calls()[0].last(), u"neu/a.mp3"_s);

  // Typed by hand in the window: taken as it stands, and no stereo over it.
  ASSERT_TRUE(WriteFileBytes(
      ini,
      QString(config).replace(u"Preset=4"_s, u"Preset=5\nOptions=-b 96 --resample 32"_s).toUtf8()));
  Forget();
  run = Cli({u"--settings"_s, u"--existing"_s, u"overwrite"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(Calls().size(), 1);
  // The typed text is cut at its blanks into arguments. No "-m m" follows although the stereo
  // setting is still in the file.
  EXPECT_EQ(Calls()[0].mid(0, 4), QStringList({u"-b"_s, u"96"_s, u"--resample"_s, u"32"_s}));
  // Typed options are not mixed with single ones from the command line; the call is refused with
  // status 2 instead of choosing silently.
  run = Cli({u"--settings"_s, u"--stereo"_s, u"mono"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(
      QString::fromUtf8(run.Err),
      u"tonkelter-cli: --stereo gilt nicht für die von Hand geschriebenen Optionen der Einstellungen\n"_s);
}

// The encoders' nice value from the command line, else from the window's
// "Niedrige Priorität" with --settings; the program keeps its own.
TEST_F(CliTest, EncodersRunWithTheNiceValueTheProgramKeepsItsOwn) {
  Wav(u"src/a.wav"_s);
  // getpriority may return -1 as a proper nice value, so an error can be told only by errno, which
  // has to be cleared before the call.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  ASSERT_TRUE(QDir().mkpath(Path(u"config/Orvendel"_s)));
  // An option wins over the settings, as in the row that gives 3 and not 10. Settings without
  // --settings count for nothing, as the last row shows: 12 is used and LowPriority ignored.
  const struct {
    QStringList Args;
    QByteArray Config;
    int Nice;
  } cases[] = {
      {{}, "", own},
      {{u"--nice=15"_s}, "", 15},
      {{u"--nice"_s, u"19"_s}, "", 19},
      {{u"--settings"_s}, "LowPriority=1\n", 10},
      {{u"--settings"_s}, "LowPriority=0\n", own},
      {{u"--settings"_s, u"--nice=3"_s}, "LowPriority=1\n", 3},
      {{u"--nice=12"_s}, "LowPriority=1\n", 12},
  };
  for (const auto& c : cases) {
    const std::string where = c.Args.join(u' ').toStdString() + " " + c.Config.toStdString();
    ASSERT_TRUE(WriteFileBytes(Path(u"config/Orvendel/Tonkelter.ini"_s), "[Config]\n" + c.Config));
    Forget({u"records"_s, u"out"_s});
    const TProgramRun run = Cli(c.Args + QStringList{u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s,
                                                     u"out"_s, u"-j1"_s, u"a.wav"_s});
    EXPECT_EQ(run.ExitCode, 0) << where << run.Err.constData();
    const QStringList nice = ReadRecordedFile(Path(u"records"_s), 1, u"nice"_s);
    // Two lines are recorded: the encoder's own value and that of the program that started it. The
    // second shows that the program lowers its encoders and not itself.
    ASSERT_EQ(nice.size(), 2) << where;
    EXPECT_EQ(nice[0], QString::number(c.Nice)) << where;
    EXPECT_EQ(nice[1], QString::number(own)) << where << ": the program's own";
  }
}

// With the real lame: --keep-time, or "Datum der Quelle übernehmen" with
// --settings, gives every MP3 its input's time to the nanosecond.
TEST_F(CliTest, Mp3sTakeTheirInputsTimeWithTheRealEncoder) {
  Wav(u"src/a.wav"_s, 0.5);
  Wav(u"src/sub/b.wav"_s, 0.5);
  // The first entry is the access time, the second the modification time. They differ, so taking
  // the wrong one would be noticed, and the nanoseconds show whether the time is carried over
  // unrounded.
  const struct timespec past[2] = {{1000000000, 0}, {1234567890, 123456789}};
  for (const char* input : {"src/a.wav", "src/sub/b.wav"})
    ASSERT_EQ(
        utimensat(AT_FDCWD, QFile::encodeName(Path(QString::fromUtf8(input))).constData(), past, 0),
        0);
  ASSERT_TRUE(QDir().mkpath(Path(u"config/Orvendel"_s)));
  // The third row has the setting in the file but not --settings, so the MP3s keep the time at
  // which they were made.
  const struct {
    QStringList Args;
    QByteArray Config;
    bool Kept;
  } cases[] = {
      {{u"--keep-time"_s}, "", true},
      {{u"--settings"_s}, "KeepTime=1\n", true},
      {{}, "KeepTime=1\n", false},
      {{}, "", false},
  };
  for (const auto& c : cases) {
    const std::string where = c.Args.join(u' ').toStdString() + " " + c.Config.toStdString();
    ASSERT_TRUE(WriteFileBytes(Path(u"config/Orvendel/Tonkelter.ini"_s),
                               "[Config]\nDestPath=\n" + c.Config));
    Forget({u"out"_s});
    const TProgramRun run = Cli(c.Args + QStringList{u"--lame"_s, u"lame"_s, u"-s"_s, u"src"_s,
                                                     u"-d"_s, u"out"_s, u"-r"_s, u"*.wav"_s});
    ASSERT_EQ(run.ExitCode, 0) << where << run.Err.constData();
    for (const char* output : {"out/a.mp3", "out/sub/b.mp3"}) {
      EXPECT_NEAR(DecodedSeconds(Path(QString::fromUtf8(output))), 0.5, 0.06) << where << output;
      struct stat st {};
      ASSERT_EQ(stat(QFile::encodeName(Path(QString::fromUtf8(output))).constData(), &st), 0)
          << where << output;
      // Compares a yes-or-no result with Kept, so the rows without the wish also fail if the
      // input's time turns up.
      EXPECT_EQ(st.st_mtim.tv_sec == 1234567890 && st.st_mtim.tv_nsec == 123456789, c.Kept)
          << where << output << ": " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    }
  }
}

TEST_F(CliTest, InstallPutsTheProgramAndItsManPageInPlace) {
  const QString prefix = Path(u"prefix"_s);
  QProcess install;
  // Installs from the finished build folder into a prefix inside the temporary one, so nothing on
  // the system is touched.
  install.start(QStringLiteral(TK_CMAKE_COMMAND),
                {u"--install"_s, QStringLiteral(TK_BUILD_DIR), u"--prefix"_s, prefix});
  ASSERT_TRUE(install.waitForFinished(120000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();
  const QString installed = prefix + u"/bin/tonkelter-cli"_s;
  EXPECT_TRUE(QFileInfo(installed).isExecutable());
  EXPECT_EQ(ReadFileBytes(prefix + u"/share/man/man1/tonkelter-cli.1"_s),
            ReadFileBytes(QStringLiteral(TK_CLI_MAN_PAGE)));
  // Started from its new place, to show that it runs outside the build folder.
  const TProgramRun version = RunProgram(installed, {u"--version"_s}, Temp.path(), Env);
  EXPECT_EQ(version.Out, "tonkelter-cli (Tonkelter) 2.0\n");
}

// Named inputs taken away while the run goes on: a line each, counted, and
// the exit status says so.
TEST_F(CliTest, InputsGoneDuringTheRunGetTheirLinesAndFailTheRun) {
  const QString lame = QStandardPaths::findExecutable(u"lame"_s);
  ASSERT_FALSE(lame.isEmpty());
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    Wav(QStringLiteral("src/%1.wav").arg(QString::fromUtf8(name)));
  const QString encoder = Path(u"wegnehmender lame"_s);
  // The first encoder to start leaves the marker "schon", deletes c.wav and renames e.wav; later
  // ones find the marker and just encode. With one encoder at a time that first call is the one
  // for a.wav, so both inputs vanish after the run has accepted them and before their turn comes.
  ASSERT_TRUE(
      WriteFileBytes(encoder, (u"#!/bin/sh\n"
                               u"if [ ! -e "_s +
                               Shell(Path(u"schon"_s)) +
                               u" ]; then\n"
                               u"  : > "_s +
                               Shell(Path(u"schon"_s)) +
                               u"\n"
                               u"  rm -f "_s +
                               Shell(Path(u"src/c.wav"_s)) +
                               u"\n"
                               u"  mv "_s +
                               Shell(Path(u"src/e.wav"_s)) + u" "_s + Shell(Path(u"src/e2.wav"_s)) +
                               u"\n"
                               u"fi\n"
                               u"exec "_s +
                               Shell(lame) + u" \"$@\"\n"_s)
                                  .toUtf8()));
  ASSERT_TRUE(
      QFile::setPermissions(encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const TProgramRun run =
      Cli({u"--lame"_s, encoder, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j1"_s, u"a.wav"_s,
           u"b.wav"_s, u"c.wav"_s, u"d.wav"_s, u"e.wav"_s, u"f.wav"_s});
  EXPECT_EQ(run.ExitCode, 1);
  const QList<QStringList> lines = Lines(run.Out);
  // Still six lines: the vanished files keep theirs, and e2.wav, the new name of e.wav, does not
  // join the run.
  ASSERT_EQ(lines.size(), 6) << run.Out.constData();
  QStringList failed;
  for (const QStringList& line : lines)
    if (line.value(0) == u"failed"_s) {
      EXPECT_EQ(line.value(4), u"Eingabe fehlt"_s);
      failed.append(line.value(1));
    }
  EXPECT_EQ(failed, QStringList({u"src/c.wav"_s, u"src/e.wav"_s}));
  // A file that is gone counts as failed and not as skipped, which is what makes the status 1.
  EXPECT_EQ(run.Err, "tonkelter-cli: 4 von 6 Datei(en) konvertiert, 2 fehlgeschlagen\n");
}

// What a wildcard matches that is no regular file gets its line too, with
// its reason, and counts (a skip: the status stays 0).
TEST_F(CliTest, AFifoAndADanglingLinkMatchedByAWildcardGetTheirLines) {
  Wav(u"src/a.wav"_s);
  // Opening a pipe without a writer blocks, so treating it like an ordinary file could hang the
  // run.
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path(u"src/rohr.wav"_s)).constData(), 0644), 0);
  // The link leer.wav points to weg.wav, which does not exist.
  ASSERT_TRUE(QFile::link(Path(u"src/weg.wav"_s), Path(u"src/leer.wav"_s)));
  const TProgramRun run =
      Cli({u"--lame"_s, Fake, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"*.wav"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  QMap<QString, QString> states;
  // Keyed by the input, so the order of the lines does not matter here.
  for (const QStringList& line : Lines(run.Out)) states.insert(line.value(1), line.value(0));
  EXPECT_EQ(states, (QMap<QString, QString>{{u"src/a.wav"_s, u"converted"_s},
                                            {u"src/leer.wav"_s, u"skipped"_s},
                                            {u"src/rohr.wav"_s, u"skipped"_s}}))
      << run.Out.constData();
  EXPECT_EQ(run.Err, "tonkelter-cli: 1 von 3 Datei(en) konvertiert, 2 übersprungen\n");
}

TEST_F(CliTest, SeveralAtOnceTheLinesComeInListOrderWhateverEndsFirst) {
  const QString lame = QStandardPaths::findExecutable(u"lame"_s);
  ASSERT_FALSE(lame.isEmpty());
  // A minute of sound against hundredths of a second: the short files are done long before this
  // one.
  Wav(u"src/lang.wav"_s, 60);
  Wav(u"src/a.wav"_s);
  Wav(u"src/b.wav"_s);
  // In the first row the lines of the two short files have to wait for the long one, although they
  // finish earlier. The second row has the long file at the end, where waiting and not waiting
  // look the same.
  const struct {
    const char* What;
    QStringList Entries;
  } cases[] = {
      // The long file is encoded while the short ones end.
      {"long first", {u"lang.wav"_s, u"a.wav"_s, u"b.wav"_s}},
      // The long file starts first.
      {"long last", {u"a.wav"_s, u"b.wav"_s, u"lang.wav"_s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Forget({u"out"_s});
    // Three at once for three files, so none waits for a free place and the ends come in the order
    // of the lengths.
    const TProgramRun run = Cli(
        QStringList{u"--lame"_s, lame, u"-s"_s, u"src"_s, u"-d"_s, u"out"_s, u"-j3"_s} + c.Entries);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    QStringList inputs;
    for (const QStringList& line : Lines(run.Out))
      inputs.append(QFileInfo(line.value(1)).fileName());
    EXPECT_EQ(inputs, c.Entries) << run.Out.constData();
    // Confirms that the long file was really encoded to its end and not merely reported in the
    // right place.
    EXPECT_NEAR(DecodedSeconds(Path(u"out/lang.mp3"_s)), 60, 0.06);
  }
}

}  // namespace
