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
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "common/TestAudio.h"
#include "common/TestKit.h"
#include "common/TestTags.h"

namespace {

const QString Program = QStringLiteral(TK_CLI_PROGRAM);
const QString Hint = QStringLiteral("„tonkelter-cli --help“ gibt weitere Informationen.");

QString Shell(const QString& text) { return u'\'' + QString(text).replace(u'\'', QStringLiteral("'\\''")) + u'\''; }

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    for (const char* folder : {"src", "records", "home", "config"}) ASSERT_TRUE(QDir().mkpath(Path(folder)));
    Env = QProcessEnvironment::systemEnvironment();
    Env.insert("HOME", Path("home"));
    Env.insert("XDG_CONFIG_HOME", Path("config"));
    UseFake({});
  }
  // The temporary folder cannot remove a name that is not UTF-8 itself.
  void TearDown() override { QProcess::execute("rm", {"-rf", "--", Temp.path()}); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  void UseFake(const FakeEncoderOptions& options) {
    Fake = Path("fake lame");
    ASSERT_TRUE(WriteFakeEncoder(Fake, Path("records"), options));
  }
  void Forget(const QStringList& folders = {"records"}) {
    for (const QString& folder : folders) {
      QDir(Path(folder)).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(Path(folder)));
    }
  }
  void Wav(const QString& name, double seconds = 0.01) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(name)).path()));
    ASSERT_TRUE(WriteSineWav(Path(name), seconds, seconds > 0.1 ? 44100 : 8000, seconds > 0.1 ? 2 : 1));
  }
  TProgramRun Cli(const QStringList& args, const std::function<void(QProcess&)>& started = {}) {
    return RunProgram(Program, args, Temp.path(), Env, started);
  }
  // The recorded calls, their outputs as named in the end. The encoder
  // gets the file itself, which the system names by its full path: below
  // the test's folder (where the program runs) it is given from there.
  QList<QStringList> Calls() const {
    QList<QStringList> calls = ReadRecordedCalls(Path("records"));
    for (QStringList& call : calls) {
      if (call.isEmpty()) continue;
      call.last() = FinalName(call.last());
      if (call.last().startsWith(Temp.path() + u'/')) call.last() = QDir(Temp.path()).relativeFilePath(call.last());
    }
    return calls;
  }
  // The lines of standard output, each cut at its tabs.
  static QList<QStringList> Lines(const QByteArray& out) {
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
  Wav("src/a.wav");
  ASSERT_TRUE(QDir().mkpath(Path("anderswo")));
  const struct {
    QStringList Args;
    QString Error;
    bool Usage;  // followed by the hint
  } cases[] = {
      {{"--abr", "100", "a.wav"}, "„100“ ist keine Bitrate für --abr (erlaubt: 64, 128, 160, 192, 256, 320)", true},
      {{"--bogus", "a.wav"}, "unbekannte Option „--bogus“", true},
      {{"a.wav", "-j"}, "Option „-j“ verlangt einen Wert", true},
      {{"-j", "viele", "a.wav"}, "„viele“ ist keine gültige Zahl für -j (1 bis 64)", true},
      {{"-s", "src"}, "keine Dateinamen angegeben", true},
      {{"-s", "fehlt", "*.wav"}, "Quell-Verzeichnis „fehlt“ gibt es nicht", false},
      {{"-s", "src", "-d", "src/a.wav", "*.wav"}, "Ziel-Verzeichnis „src/a.wav“ ist kein Verzeichnis", false},
      {{"--lame", Path("kein lame"), "-s", "src", "*.wav"},
       "das Lame-Programm „" + Path("kein lame") + "“ gibt es nicht oder es ist nicht ausführbar", false},
      {{"--lame", "kein-lame-hier", "-s", "src", "*.wav"},
       "das Lame-Programm „kein-lame-hier“ ist nicht im PATH (--lame gibt es an)", false},
      {{"--lame", Fake, "-s", "src", "fehlt.lbt"}, "Stapel-Datei: fehlt.lbt nicht gefunden!", false},
      {{"--lame", Fake, "-s", "src", "*.wav", "fehlt.wav"}, "„fehlt.wav“: keine solche Datei", false},
      {{"--lame", Fake, "-s", "src", "--cover", "src/a.wav", "*.wav"},
       "--cover: das Titelbild src/a.wav ist kein JPEG-, PNG- oder GIF-Bild", false},
      {{"--lame", Fake, "-s", "src", "-d", "out", Path("anderswo") + "/*.wav"},
       "„" + Path("anderswo") + "/*.wav“ liegt nicht im Quell-Verzeichnis „" + Path("src") +
           "“; mit einem Ziel-Verzeichnis müssen die Eingaben darin liegen (-s gibt es an)",
       false},
      {{"--lame", Fake, "--settings", "-s", "src", "*.wav"},
       "--settings: es gibt keine gespeicherten Einstellungen (" + Path("config") + "/Orvendel/Tonkelter.ini)", false},
  };
  for (const auto& c : cases) {
    const TProgramRun run = Cli(c.Args);
    const std::string args = c.Args.join(' ').toStdString();
    EXPECT_FALSE(run.Crashed) << args;
    EXPECT_EQ(run.ExitCode, 2) << args;
    EXPECT_TRUE(run.Out.isEmpty()) << args;
    const QString expected = "tonkelter-cli: " + c.Error + "\n" + (c.Usage ? Hint + "\n" : QString());
    EXPECT_EQ(QString::fromUtf8(run.Err), expected) << args;
  }
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(Path("out")));
}

TEST_F(CliTest, HelpVersionAndTheManPageAgree) {
  const TProgramRun help = Cli({"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Err.isEmpty());
  const QString text = QString::fromUtf8(help.Out);
  EXPECT_TRUE(text.startsWith("Aufruf: tonkelter-cli [OPTION]... EINTRAG...\n")) << help.Out.constData();
  EXPECT_TRUE(text.contains("Exit-Status:"));
  for (const QString& line : text.split('\n')) EXPECT_LE(line.size(), 80) << line.toStdString();

  const TProgramRun version = Cli({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, "tonkelter-cli (Tonkelter) 2.0\n");

  // Every option of the help has its entry in the man page's options, and
  // the other way round.
  QFile man(QStringLiteral(TK_CLI_MAN_PAGE));
  ASSERT_TRUE(man.open(QIODevice::ReadOnly));
  QString page = QString::fromUtf8(man.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
  const qsizetype from = page.indexOf(".SH OPTIONEN"), to = page.indexOf(".SH AUSGABE");
  ASSERT_GT(to, from);
  const auto longOptions = [](const QString& in) {
    QSet<QString> found;
    static const QRegularExpression option(QStringLiteral(R"((?<![\w-])--[a-z][a-z-]*)"));
    for (auto it = option.globalMatch(in); it.hasNext();) found.insert(it.next().captured());
    return found;
  };
  const QSet<QString> inHelp = longOptions(text.left(text.indexOf("Für jede Datei")));
  EXPECT_EQ(inHelp.size(), 35);
  EXPECT_EQ(longOptions(page.mid(from, to - from)), inHelp);
}

TEST_F(CliTest, EntriesListFilesAndTheTreeGoWhereTheyBelong) {
  for (const char* name : {"src/a.wav", "src/B.WAV", "src/.versteckt.wav", "src/sub/c.wav", "src/sub/tiefer/d.wav"})
    Wav(name);
  ASSERT_TRUE(WriteFileBytes(Path("src/notiz.txt"), "kein Ton"));
  ASSERT_TRUE(WriteFileBytes(Path("src/liste.lbt"), "a|Titel A|Band\nsub/c|Titel C\n"));
  using Pairs = QList<QStringList>;
  const struct {
    QStringList Args;
    Pairs Files;  // input, output, in order
  } cases[] = {
      {{"-s", "src", "-d", "out", "*.wav"}, {{"src/a.wav", "out/a.mp3"}, {"src/B.WAV", "out/B.mp3"}}},
      {{"-s", "src", "-d", "out", "-r", "*.wav"},
       {{"src/a.wav", "out/a.mp3"},
        {"src/B.WAV", "out/B.mp3"},
        {"src/sub/c.wav", "out/sub/c.mp3"},
        {"src/sub/tiefer/d.wav", "out/sub/tiefer/d.mp3"}}},
      {{"-s", "src", "-d", "out", "-r", "sub/*.wav"},
       {{"src/sub/c.wav", "out/sub/c.mp3"}, {"src/sub/tiefer/d.wav", "out/sub/tiefer/d.mp3"}}},
      {{"-d", "out", "src/sub/*.wav"}, {{"src/sub/c.wav", "out/src/sub/c.mp3"}}},
      {{"-s", "src", Path("src/sub") + "/c.wav"}, {{"src/sub/c.wav", "src/sub/c.mp3"}}},
      {{"-s", "src", "-d", "out", "b.wav;a.wav", "sub/c.wav"},
       {{"src/B.WAV", "out/B.mp3"}, {"src/a.wav", "out/a.mp3"}, {"src/sub/c.wav", "out/sub/c.mp3"}}},
      {{"-s", "src", "liste.lbt"}, {{"src/a.wav", "src/a.mp3"}, {"src/sub/c.wav", "src/sub/c.mp3"}}},
  };
  for (const auto& c : cases) {
    const std::string args = c.Args.join(' ').toStdString();
    Forget({"records", "out"});
    for (const char* mp3 : {"src/a.mp3", "src/sub/c.mp3"}) QFile::remove(Path(mp3));
    const TProgramRun run = Cli(QStringList{"--lame", Fake, "-j1"} + c.Args);
    EXPECT_EQ(run.ExitCode, 0) << args << run.Err.constData();
    const QList<QStringList> calls = Calls();
    const QList<QStringList> lines = Lines(run.Out);
    ASSERT_EQ(calls.size(), c.Files.size()) << args;
    ASSERT_EQ(lines.size(), c.Files.size()) << args;
    for (qsizetype i = 0; i < c.Files.size(); ++i) {
      EXPECT_EQ(calls[i].mid(calls[i].size() - 2), c.Files[i]) << args;
      EXPECT_EQ(lines[i].mid(0, 3), QStringList({"converted", c.Files[i][0], c.Files[i][1]})) << args;
      EXPECT_TRUE(QFile::exists(Path(c.Files[i][1]))) << args;
    }
    // Names and wildcards pass no tags unless asked; list lines pass theirs.
    const bool list = c.Args.contains("liste.lbt");
    for (const QStringList& call : calls) EXPECT_EQ(call.contains("--tt"), list) << args;
    if (list) {
      EXPECT_EQ(calls[0].mid(2, 4), QStringList({"--tt", "Titel A", "--ta", "Band"}));
      EXPECT_EQ(calls[1].mid(2, 4), QStringList({"--tt", "Titel C", "--ta", "Band"}));
    }
    EXPECT_EQ(QString::fromUtf8(run.Err), QStringLiteral("tonkelter-cli: %1 Datei(en) konvertiert\n").arg(c.Files.size()))
        << args;
  }

  // Tags for the files of names and wildcards.
  Forget({"records", "out"});
  const TProgramRun tagged = Cli({"--lame", Fake, "-s", "src", "-d", "out", "--title", "Lied \"eins\"",
                                  "--artist", "Ärzte", "--album", "Platte", "--genre", "Jazz", "a.wav"});
  EXPECT_EQ(tagged.ExitCode, 0);
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(2, 8),
            QStringList({"--tt", "Lied \"eins\"", "--ta", "Ärzte", "--tl", "Platte", "--tg", "Jazz"}));
}

TEST_F(CliTest, ExitStatusTellsWhetherEveryFileWasDone) {
  Wav("src/a.wav");
  Wav("src/b.wav");
  const QStringList common = {"-s", "src", "-d", "out", "-j1"};
  // Converted: 0.
  TProgramRun run = Cli(QStringList{"--lame", Fake} + common + QStringList{"*.wav"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(Lines(run.Out).size(), 2);
  // Kept because they are there (the default): 0, and nothing encoded.
  Forget();
  run = Cli(QStringList{"--lame", Fake} + common + QStringList{"*.wav"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Calls().isEmpty());
  for (const QStringList& line : Lines(run.Out))
    EXPECT_EQ((QStringList{line[0], line[4]}), QStringList({"skipped", "die MP3-Datei ist schon da"}));
  EXPECT_EQ(run.Err, "tonkelter-cli: 0 von 2 Datei(en) konvertiert, 2 übersprungen\n");
  // Nothing that matches: named, and not all that was asked was done.
  run = Cli(QStringList{"--lame", Fake} + common + QStringList{"*.flac"});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_TRUE(run.Out.isEmpty());
  EXPECT_EQ(run.Err, "tonkelter-cli: „*.flac“: keine passende Datei\ntonkelter-cli: 0 Datei(en) konvertiert\n");
  // One fails: 1.
  FakeEncoderOptions second;
  second.ExitCode = 3;
  second.ExitCodeOnlyOnCall = 2;
  UseFake(second);
  Forget({"records", "out"});
  run = Cli(QStringList{"--lame", Fake} + common + QStringList{"*.wav"});
  EXPECT_EQ(run.ExitCode, 1);
  const QList<QStringList> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0][0], "converted");
  EXPECT_EQ(lines[1].mid(0, 3), QStringList({"failed", "src/b.wav", "out/b.mp3"}));
  EXPECT_EQ(lines[1][4], "Lame endete mit dem Fehlercode 3");
  EXPECT_FALSE(QFile::exists(Path("out/b.mp3")));
  // The check fails on what is no MP3: 1, and no output under its name.
  UseFake({});
  Forget({"records", "out"});
  run = Cli(QStringList{"--lame", Fake, "--verify"} + common + QStringList{"a.wav"});
  EXPECT_EQ(run.ExitCode, 1);
  ASSERT_EQ(Lines(run.Out).size(), 1);
  EXPECT_EQ(Lines(run.Out)[0][0], "failed");
  EXPECT_TRUE(Lines(run.Out)[0][4].startsWith("Prüfung fehlgeschlagen")) << run.Out.constData();
  EXPECT_TRUE(FilesBelow(Path("out")).isEmpty());
}

// A name whose bytes are not UTF-8.
const QByteArray OddName("src/Lied\xff.wav");

TEST_F(CliTest, JsonLinesReadBackAndQuietShowsTheFailuresOnly) {
  Wav("src/Grüße \"Öl\".wav");
  Wav("src/zwei.wav");
  Wav("src/drei.wav");
  {
    const QByteArray wav = ReadFileBytes(Path("src/drei.wav"));
    const int fd = ::open((EncodeFileName(Temp.path()) + '/' + OddName).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, wav.constData(), size_t(wav.size())), wav.size());
    ::close(fd);
  }
  ASSERT_TRUE(QDir().mkpath(Path("out")));
  ASSERT_TRUE(WriteFileBytes(Path("out/drei.mp3"), "ID3 schon da"));
  FakeEncoderOptions failing;
  failing.FailWhenAnArgumentHolds = "zwei";
  failing.ExitCode = 4;
  UseFake(failing);

  const TProgramRun run = Cli({"--lame", Fake, "-s", "src", "-d", "out", "-j1", "--json", "*.wav"});
  EXPECT_EQ(run.ExitCode, 1);
  const QList<QByteArray> lines = run.Out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 4) << run.Out.constData();
  const struct {
    const char* State;
    QString Input, Output, Reason;
  } expected[] = {
      {"skipped", "src/drei.wav", "out/drei.mp3", "die MP3-Datei ist schon da"},
      {"converted", "src/Grüße \"Öl\".wav", "out/Grüße \"Öl\".mp3", ""},
      {"converted", DecodeFileName(OddName), DecodeFileName("out/Lied\xff.mp3"), ""},
      {"failed", "src/zwei.wav", "out/zwei.mp3", "Lame endete mit dem Fehlercode 4"},
  };
  for (int i = 0; i < 4; ++i) {
    QJsonParseError error;
    const QJsonObject line = QJsonDocument::fromJson(lines[i], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << lines[i].constData();
    EXPECT_EQ(line.keys(), QStringList({"input", "output", "reason", "seconds", "state"}));
    EXPECT_EQ(line.value("state").toString(), expected[i].State) << i;
    EXPECT_EQ(line.value("reason").toString(), expected[i].Reason) << i;
    EXPECT_GE(line.value("seconds").toDouble(-1), 0.0) << i;
    if (i == 2) {
      // The odd byte as its escape, which a surrogateescape reader turns back.
      EXPECT_TRUE(lines[i].contains("\"input\":\"src/Lied\\udcff.wav\"")) << lines[i].constData();
      EXPECT_TRUE(lines[i].contains("\"output\":\"out/Lied\\udcff.mp3\"")) << lines[i].constData();
      continue;
    }
    EXPECT_EQ(line.value("input").toString(), expected[i].Input) << i;
    EXPECT_EQ(line.value("output").toString(), expected[i].Output) << i;
  }
  EXPECT_EQ(QString::fromUtf8(run.Err),
            "tonkelter-cli: 2 von 4 Datei(en) konvertiert, 1 übersprungen, 1 fehlgeschlagen\n");
  EXPECT_EQ(::access((EncodeFileName(Temp.path()) + "/out/Lied\xff.mp3").constData(), F_OK), 0);

  // Quiet: the failure alone, no summary.
  Forget({"records", "out"});
  const TProgramRun quiet = Cli({"--lame", Fake, "-s", "src", "-d", "out", "-j1", "-q", "*.wav"});
  EXPECT_EQ(quiet.ExitCode, 1);
  const QList<QStringList> failed = Lines(quiet.Out);
  ASSERT_EQ(failed.size(), 1) << quiet.Out.constData();
  EXPECT_EQ(failed[0].mid(0, 3), QStringList({"failed", "src/zwei.wav", "out/zwei.mp3"}));
  EXPECT_TRUE(quiet.Err.isEmpty()) << quiet.Err.constData();
}

// An entry that matches no file is named on standard error and makes the
// status 1; the entries beside it are converted all the same.
TEST_F(CliTest, AnEntryThatMatchesNoFileIsNamedAndFails) {
  Wav("src/a.wav");
  Wav("src/b.wav");
  struct Case {
    QStringList Entries;
    int ExitCode;
    QStringList Named;  // the entries named, in order
    int Converted;
  };
  const Case cases[] = {
      {{"keine*.wav", "*.wav"}, 1, {"keine*.wav"}, 2},
      {{"a.wav", "keine*.wav", "nix?.wav"}, 1, {"keine*.wav", "nix?.wav"}, 1},
      {{"a.wav;keine*.wav"}, 1, {"keine*.wav"}, 1},
      {{"*.wav"}, 0, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Entries.join(u' ').toStdString());
    Forget({"records", "out"});
    const TProgramRun run = Cli(QStringList{"--lame", Fake, "-s", "src", "-d", "out"} + c.Entries);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    int converted = 0;
    for (const QStringList& line : Lines(run.Out)) converted += line[0] == "converted";
    EXPECT_EQ(converted, c.Converted) << run.Out.constData();
    QStringList named;
    for (const QString& line : QString::fromUtf8(run.Err).split(u'\n')) {
      const QRegularExpressionMatch match =
          QRegularExpression(QStringLiteral("^tonkelter-cli: „(.*)“: keine passende Datei$")).match(line);
      if (match.hasMatch()) named.append(match.captured(1));
    }
    EXPECT_EQ(named, c.Named) << run.Err.constData();
  }
}

// A field of a tab-separated line read back to its bytes: the escapes of
// tab, line feed, carriage return, backslash and \xHH, as the help and the
// man page describe them.
QByteArray Unescaped(const QByteArray& Field) {
  QByteArray bytes;
  for (qsizetype i = 0; i < Field.size(); ++i) {
    if (Field[i] != '\\' || i + 1 == Field.size()) {
      bytes += Field[i];
      continue;
    }
    const char kind = Field[++i];
    if (kind == 'x') {
      bytes += char(Field.mid(i + 1, 2).toInt(nullptr, 16));
      i += 2;
    } else {
      bytes += kind == 't' ? '\t' : kind == 'n' ? '\n' : kind == 'r' ? '\r' : kind;
    }
  }
  return bytes;
}

// Names with a byte that is not UTF-8, a tab, a line break or a backslash:
// each file has one line, and its names read back from the line find the
// input and the MP3 on the disk.
TEST_F(CliTest, EveryNameOnALineLeadsBackToItsFile) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  const QByteArray names[] = {"Lied\xff.wav", "Tab\tdrin.wav", "Zeile\nzwei\r.wav", "Rück\\strich.wav",
                              "\\x41 kein Byte.wav", "alles\t\n\\\xfe\x01.wav"};
  const QByteArray root = EncodeFileName(Temp.path()) + '/';
  const QByteArray wav = [&] {
    Wav("vorlage.wav");
    return ReadFileBytes(Path("vorlage.wav"));
  }();
  for (const QByteArray& name : names) {
    const int fd = ::open((root + "src/" + name).constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << name.constData();
    ASSERT_EQ(::write(fd, wav.constData(), size_t(wav.size())), wav.size());
    ::close(fd);
  }
  const TProgramRun run =
      Cli({"--lame", QStandardPaths::findExecutable("lame"), "-s", "src", "-d", "out", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  ASSERT_TRUE(run.Out.endsWith('\n'));
  const QList<QByteArray> lines = run.Out.chopped(1).split('\n');
  ASSERT_EQ(lines.size(), qsizetype(std::size(names))) << run.Out.constData();
  QSet<QByteArray> inputs;
  for (const QByteArray& line : lines) {
    const QList<QByteArray> fields = line.split('\t');
    ASSERT_EQ(fields.size(), 5) << line.constData();
    EXPECT_EQ(fields[0], "converted") << line.constData();
    const QByteArray input = Unescaped(fields[1]), output = Unescaped(fields[2]);
    ASSERT_TRUE(input.startsWith("src/")) << line.constData();
    inputs.insert(input.mid(4));
    EXPECT_EQ(::access((root + input).constData(), F_OK), 0) << line.constData();
    EXPECT_EQ(output, "out/" + input.mid(4).chopped(4) + ".mp3") << line.constData();
    struct stat mp3;
    ASSERT_EQ(::stat((root + output).constData(), &mp3), 0) << line.constData();
    EXPECT_GT(mp3.st_size, 0) << line.constData();
  }
  EXPECT_EQ(inputs, QSet<QByteArray>(std::begin(names), std::end(names)));
}

struct SignalCase {
  int Signal;
  int ExitCode;
  const char* Name;
};

class CliSignalTest : public CliTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(CliSignalTest, ASignalStopsTheRunAsStoppDoes) {
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav", "src/d.wav"}) Wav(name);
  FakeEncoderOptions slow;
  slow.SleepSeconds = 60;
  UseFake(slow);
  QList<qint64> encoders;
  const TProgramRun run = Cli({"--lame", Fake, "-s", "src", "-d", "out", "-j2", "*.wav"}, [&](QProcess& cli) {
    // Both encoders are running and have written into their temporaries;
    // the second may have told its process id before the first.
    ASSERT_TRUE(WaitUntil([&] {
      return ReadRecordedFile(Path("records"), 1, "pid").size() == 1 &&
             ReadRecordedFile(Path("records"), 2, "pid").size() == 1 && FilesBelow(Path("out")).size() == 2;
    }));
    for (int call = 1; call <= 2; ++call)
      encoders.append(ReadRecordedFile(Path("records"), call, "pid").value(0).toLongLong());
    ASSERT_EQ(::kill(pid_t(cli.processId()), GetParam().Signal), 0);
  });
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, GetParam().ExitCode);
  const QList<QStringList> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 4) << run.Out.constData();
  QStringList reasons;
  for (const QStringList& line : lines) {
    EXPECT_EQ(line[0], "stopped");
    reasons.append(line.value(4));
    // Begun or not, every line names its input and the output it was to get.
    ASSERT_EQ(line.size(), 5) << line.join(u'|').toStdString();
    const QString name = QFileInfo(line[1]).completeBaseName();
    EXPECT_EQ(line[1], "src/" + name + ".wav") << line.join(u'|').toStdString();
    EXPECT_EQ(line[2], "out/" + name + ".mp3") << line.join(u'|').toStdString();
  }
  reasons.sort();
  EXPECT_EQ(reasons, QStringList({"durch Stopp beendet", "durch Stopp beendet", "wegen Stopp nicht begonnen",
                                  "wegen Stopp nicht begonnen"}));
  EXPECT_TRUE(QString::fromUtf8(run.Err).startsWith(QStringLiteral("tonkelter-cli: durch %1 angehalten\n")
                                                        .arg(GetParam().Name)))
      << run.Err.constData();
  // Every encoder ended with its whole group; no temporary, no output.
  ASSERT_EQ(encoders.size(), 2);
  for (const qint64 encoder : encoders) EXPECT_TRUE(GroupEndsSoon(encoder)) << encoder;
  EXPECT_EQ(ReadRecordedCalls(Path("records")).size(), 2);
  EXPECT_TRUE(FilesBelow(Path("out")).isEmpty()) << FilesBelow(Path("out")).join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest,
                         ::testing::Values(SignalCase{SIGINT, 130, "SIGINT"}, SignalCase{SIGTERM, 143, "SIGTERM"},
                                           SignalCase{SIGHUP, 129, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.Name); });

TEST_F(CliTest, ASecondSigintWhileTheRunStopsEndsTheProgramAtOnce) {
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav"}) Wav(name);
  // Encoders that keep running through the stop's SIGTERM and only note it,
  // so that the program waits for them.
  const QString stubborn = Path("stubborn lame");
  ASSERT_TRUE(WriteFileBytes(stubborn, "#!/bin/sh\n"
                                       "dir=records\n"
                                       "n=1\n"
                                       "while ! mkdir \"$dir/call-$n.claim\" 2>/dev/null; do n=$((n+1)); done\n"
                                       "for last in \"$@\"; do printf '%s\\n' \"$last\" >> \"$dir/call-$n.args\"; done\n"
                                       "printf 'ID3fake' > \"$last\"\n"
                                       "trap ': > \"$dir/call-$n.term\"' TERM\n"
                                       "echo $$ > \"$dir/call-$n.pid\"\n"
                                       "while :; do sleep 0.05; done\n"));
  ASSERT_TRUE(QFile::setPermissions(stubborn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  QList<qint64> encoders;
  const TProgramRun run = Cli({"--lame", stubborn, "-s", "src", "-d", "out", "-j2", "*.wav"}, [&](QProcess& cli) {
    ASSERT_TRUE(WaitUntil([&] {
      return QFileInfo::exists(Path("records/call-1.pid")) && QFileInfo::exists(Path("records/call-2.pid")) &&
             FilesBelow(Path("out")).size() == 2;
    }));
    for (int call = 1; call <= 2; ++call)
      encoders.append(ReadRecordedFile(Path("records"), call, "pid").value(0).toLongLong());
    ASSERT_EQ(::kill(pid_t(cli.processId()), SIGINT), 0);
    // The stop has begun: an encoder was asked to end.
    ASSERT_TRUE(WaitUntil([&] {
      return QFileInfo::exists(Path("records/call-1.term")) || QFileInfo::exists(Path("records/call-2.term"));
    }));
    ASSERT_EQ(::kill(pid_t(cli.processId()), SIGINT), 0);
  });
  // Ended by the second signal itself, not by the end of the stop.
  EXPECT_TRUE(run.Crashed);
  // Every encoder ended with its whole group, and none was started after.
  ASSERT_EQ(encoders.size(), 2);
  for (const qint64 encoder : encoders) EXPECT_TRUE(GroupEndsSoon(encoder)) << encoder;
  EXPECT_EQ(ReadRecordedCalls(Path("records")).size(), 2);
  // Nothing under an output's name; the hidden temporaries go with the next
  // run in that folder.
  const QStringList left = FilesBelow(Path("out"));
  for (const QString& name : left) EXPECT_TRUE(IsTemporaryOutputName(name)) << name.toStdString();
  const TProgramRun again = Cli({"--lame", Fake, "-s", "src", "-d", "out", "*.wav"});
  EXPECT_EQ(again.ExitCode, 0) << again.Err.constData();
  EXPECT_EQ(FilesBelow(Path("out")), QStringList({"a.mp3", "b.mp3", "c.mp3"}));
}

TEST_F(CliTest, CtrlCEndsFifteenEncodersThatIgnoreTermAndLeavesNoTemporary) {
  constexpr int Count = 15;
  for (int i = 0; i < Count; ++i) Wav(QStringLiteral("src/%1.wav").arg(i, 2, 10, QLatin1Char('0')));
  FakeEncoderOptions stubborn;
  stubborn.SleepSeconds = 60;
  stubborn.IgnoreTerm = true;
  UseFake(stubborn);
  QList<qint64> encoders;
  const TProgramRun run =
      Cli({"--lame", Fake, "-s", "src", "-d", "out", QStringLiteral("-j%1").arg(Count), "*.wav"}, [&](QProcess& cli) {
        ASSERT_TRUE(WaitUntil([&] {
          for (int call = 1; call <= Count; ++call)
            if (ReadRecordedFile(Path("records"), call, "pid").isEmpty()) return false;
          return FilesBelow(Path("out")).size() == Count;
        }));
        for (int call = 1; call <= Count; ++call)
          encoders.append(ReadRecordedFile(Path("records"), call, "pid").value(0).toLongLong());
        ASSERT_EQ(::kill(pid_t(cli.processId()), SIGINT), 0);
      });
  EXPECT_FALSE(run.Crashed);
  EXPECT_EQ(run.ExitCode, 130) << run.Err.constData();
  const QList<QStringList> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), Count) << run.Out.constData();
  double shortest = 1e9, longest = 0;
  for (const QStringList& line : lines) {
    EXPECT_EQ(line.value(0), "stopped");
    EXPECT_EQ(line.value(4), "durch Stopp beendet");
    shortest = std::min(shortest, line.value(3).toDouble());
    longest = std::max(longest, line.value(3).toDouble());
  }
  // They shared one grace: not one after the other, which would set the
  // last one's end a grace per encoder after the first one's.
  EXPECT_LT(longest - shortest, (Count - 1) / 2.0) << run.Out.constData();
  ASSERT_EQ(encoders.size(), Count);
  for (const qint64 encoder : encoders) EXPECT_TRUE(GroupEndsSoon(encoder)) << encoder;
  EXPECT_TRUE(FilesBelow(Path("out")).isEmpty()) << FilesBelow(Path("out")).join(' ').toStdString();
}

TEST_F(CliTest, AReaderThatGoesAwayStopsTheRunAsSigpipe) {
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav"}) Wav(name);
  FakeEncoderOptions slowSecond;
  slowSecond.SleepSeconds = 60;
  slowSecond.SleepOnlyOnCall = 2;
  UseFake(slowSecond);
  // The reader takes its line and goes once the second encoder runs.
  const QString command = "{ " + Shell(Program) + " --lame " + Shell(Fake) +
                          " -s src -d out -j1 '*.wav' 2>err; echo $? >status; } | "
                          "{ head -n 1; i=0; while [ ! -e records/call-2.pid ] && [ $i -lt 6000 ]; do "
                          "sleep 0.01; i=$((i+1)); done; }";
  const TProgramRun run = RunProgram("/bin/sh", {"-c", command}, Temp.path(), Env);
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(run.Out.startsWith("converted\tsrc/a.wav\t")) << run.Out.constData();
  EXPECT_EQ(ReadFileBytes(Path("status")).trimmed(), QByteArray::number(128 + SIGPIPE));
  EXPECT_TRUE(ReadFileBytes(Path("err")).startsWith("tonkelter-cli: durch SIGPIPE angehalten\n"))
      << ReadFileBytes(Path("err")).constData();
  EXPECT_TRUE(GroupEndsSoon(ReadRecordedFile(Path("records"), 2, "pid").value(0).toLongLong()));
  EXPECT_EQ(FilesBelow(Path("out")), QStringList({"a.mp3"}));
  EXPECT_EQ(ReadRecordedCalls(Path("records")).size(), 2);
}

TEST_F(CliTest, AnOutputThatCannotBeWrittenFailsTheRunAndSaysWhy) {
  Wav("src/a.wav");
  Wav("src/b.wav");
  Env.insert("LC_ALL", "C");
  const QString run = Shell(Program) + " --lame " + Shell(Fake) + " -s src -d out -j1 ";
  const struct {
    QString Command;
    int ExitCode;
    QByteArray Error;  // the last line of standard error
  } cases[] = {
      {run + "'*.wav' >/dev/full", 1, "tonkelter-cli: Standardausgabe: No space left on device\n"},
      {run + "'*.wav' >&-", 1, "tonkelter-cli: Standardausgabe: Bad file descriptor\n"},
      {run + "--json '*.wav' >/dev/full", 1,
       "tonkelter-cli: Standardausgabe: No space left on device\n"},
      // Nothing to write, nothing lost.
      {run + "-q '*.wav' >&-", 0, ""},
      {Shell(Program) + " --help >/dev/full", 1, "tonkelter-cli: Standardausgabe: No space left on device\n"},
      {Shell(Program) + " --version >&-", 1, "tonkelter-cli: Standardausgabe: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    Forget({"records", "out"});
    const TProgramRun ran = RunProgram("/bin/sh", {"-c", c.Command}, Temp.path(), Env);
    const std::string command = c.Command.toStdString();
    EXPECT_FALSE(ran.Crashed) << command;
    EXPECT_EQ(ran.ExitCode, c.ExitCode) << command << ran.Err.constData();
    EXPECT_TRUE(ran.Out.isEmpty()) << command;
    if (c.Error.isEmpty())
      EXPECT_FALSE(ran.Err.contains("Standardausgabe")) << command << ran.Err.constData();
    else
      EXPECT_TRUE(ran.Err.endsWith("\n" + c.Error) || ran.Err == c.Error) << command << ran.Err.constData();
    // The files are converted all the same.
    if (c.Command.contains("*.wav")) {
      EXPECT_TRUE(ran.Err.startsWith("tonkelter-cli: 2 Datei(en) konvertiert\n") || c.Command.contains("-q"))
          << command << ran.Err.constData();
      EXPECT_EQ(FilesBelow(Path("out")), QStringList({"a.mp3", "b.mp3"})) << command;
    }
  }
}

TEST_F(CliTest, KilledMidEncodeAndRunAgainEveryOutputEndsCompleteOnce) {
  const struct {
    const char* Name;
    double Seconds;
  } inputs[] = {{"drei", 1.5}, {"eins", 2.0}, {"zwei", 3.0}};
  for (const auto& input : inputs) Wav(QStringLiteral("src/%1.wav").arg(input.Name), input.Seconds);
  // What an encoder has written half way.
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", Path("src/zwei.wav"), Path("ganz.mp3")}), 0);
  const QByteArray whole = ReadFileBytes(Path("ganz.mp3"));
  ASSERT_TRUE(WriteFileBytes(Path("halb.mp3"), whole.left(whole.size() / 2)));
  FakeEncoderOptions halfWay;
  halfWay.OutputFrom = Path("halb.mp3");
  halfWay.SleepSeconds = 60;
  UseFake(halfWay);

  qint64 encoder = 0;
  const TProgramRun killed = Cli({"--lame", Fake, "-s", "src", "-d", "out", "-j1", "*.wav"}, [&](QProcess& cli) {
    ASSERT_TRUE(WaitUntil([&] {
      const QStringList files = FilesBelow(Path("out"));
      return files.size() == 1 && QFileInfo(Path("out/" + files[0])).size() == whole.size() / 2;
    }));
    encoder = ReadRecordedFile(Path("records"), 1, "pid").value(0).toLongLong();
    ASSERT_EQ(::kill(pid_t(cli.processId()), SIGKILL), 0);
  });
  EXPECT_TRUE(killed.Crashed);
  ASSERT_GT(encoder, 0);
  EXPECT_TRUE(GroupEndsSoon(encoder));
  // Nothing under an output's name: only the dead run's temporary.
  const QStringList left = FilesBelow(Path("out"));
  ASSERT_EQ(left.size(), 1);
  EXPECT_TRUE(IsTemporaryOutputName(left[0])) << left[0].toStdString();
  EXPECT_EQ(FinalName(left[0]), "drei.mp3");

  // Again, with the real encoder and the check: the leftover goes, every
  // output comes once and complete.
  const TProgramRun again = Cli({"-s", "src", "-d", "out", "--verify", "*.wav"});
  EXPECT_EQ(again.ExitCode, 0) << again.Err.constData();
  EXPECT_EQ(FilesBelow(Path("out")), QStringList({"drei.mp3", "eins.mp3", "zwei.mp3"}));
  for (const auto& input : inputs)
    EXPECT_NEAR(DecodedSeconds(Path(QStringLiteral("out/%1.mp3").arg(input.Name))), input.Seconds, 0.06)
        << input.Name;
  // And once more: all there, all kept.
  const TProgramRun third = Cli({"-s", "src", "-d", "out", "--verify", "*.wav"});
  EXPECT_EQ(third.ExitCode, 0);
  for (const QStringList& line : Lines(third.Out)) EXPECT_EQ(line[0], "skipped");
  EXPECT_EQ(FilesBelow(Path("out")).size(), 3);
}

TEST_F(CliTest, WithTheCheckOnlyAnExistingMp3ThatPassesIsKept) {
  Wav("src/a.wav", 2.0);
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", Path("src/a.wav"), Path("ganz.mp3")}), 0);
  const QByteArray whole = ReadFileBytes(Path("ganz.mp3"));
  ASSERT_TRUE(QDir().mkpath(Path("out")));
  ASSERT_TRUE(WriteFileBytes(Path("out/a.mp3"), whole.left(whole.size() / 2)));
  // Without the check it is there, so it stays.
  TProgramRun run = Cli({"-s", "src", "-d", "out", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(Lines(run.Out).value(0).value(0), "skipped");
  EXPECT_EQ(ReadFileBytes(Path("out/a.mp3")).size(), whole.size() / 2);
  // With it, the half one is encoded anew, and then kept.
  run = Cli({"-s", "src", "-d", "out", "--verify", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(Lines(run.Out).value(0).value(0), "converted");
  EXPECT_NEAR(DecodedSeconds(Path("out/a.mp3")), 2.0, 0.06);
  run = Cli({"-s", "src", "-d", "out", "--verify", "*.wav"});
  EXPECT_EQ(Lines(run.Out).value(0).value(0), "skipped");
  EXPECT_EQ(FilesBelow(Path("out")), QStringList({"a.mp3"}));
}

// A folder of WAV and Ogg files of one name, converted twice in place: the
// first run makes one MP3 of each piece, from the WAV; the second makes
// them again from their sources over the MP3s of the first.
TEST_F(CliTest, OneMp3PerPieceOfMusicAndTheSameRunAgainInPlace) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  ASSERT_TRUE(WriteAudio(Path("src/Lied.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, 22050, 1));
  ASSERT_TRUE(WriteAudio(Path("src/Lied.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1.0, 22050, 1));
  ASSERT_TRUE(WriteAudio(Path("src/Solo.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.75, 22050, 1));
  const auto columns = [](const QList<QStringList>& lines) {
    QList<QStringList> kept;
    for (const QStringList& line : lines) kept.append({line.value(0), line.value(1), line.value(2), line.value(4)});
    return kept;
  };
  TProgramRun run = Cli({"-s", "src", "-j1", "*.*"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(columns(Lines(run.Out)),
            (QList<QStringList>{{"skipped", "src/Lied.ogg", "src/Lied.mp3", "dieselbe MP3-Datei wie „Lied.wav“"},
                                {"converted", "src/Lied.wav", "src/Lied.mp3", ""},
                                {"converted", "src/Solo.ogg", "src/Solo.mp3", ""}}));
  EXPECT_EQ(run.Err, "tonkelter-cli: 2 von 3 Datei(en) konvertiert, 1 übersprungen\n");
  EXPECT_NEAR(DecodedSeconds(Path("src/Lied.mp3")), 0.5, 0.06);

  const quint64 first = IdentityOf(Path("src/Lied.mp3")).Inode;
  run = Cli({"-s", "src", "-j1", "--existing", "overwrite", "*.*"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(columns(Lines(run.Out)),
            (QList<QStringList>{{"skipped", "src/Lied.mp3", "src/Lied.mp3", "dieselbe MP3-Datei wie „Lied.wav“"},
                                {"skipped", "src/Lied.ogg", "src/Lied.mp3", "dieselbe MP3-Datei wie „Lied.wav“"},
                                {"converted", "src/Lied.wav", "src/Lied.mp3", ""},
                                {"skipped", "src/Solo.mp3", "src/Solo.mp3", "dieselbe MP3-Datei wie „Solo.ogg“"},
                                {"converted", "src/Solo.ogg", "src/Solo.mp3", ""}}));
  EXPECT_EQ(run.Err, "tonkelter-cli: 2 von 5 Datei(en) konvertiert, 3 übersprungen\n");
  EXPECT_NE(IdentityOf(Path("src/Lied.mp3")).Inode, first);
  EXPECT_NEAR(DecodedSeconds(Path("src/Lied.mp3")), 0.5, 0.06);
  EXPECT_NEAR(DecodedSeconds(Path("src/Solo.mp3")), 0.75, 0.06);
  EXPECT_EQ(FilesBelow(Path("src")), QStringList({"Lied.mp3", "Lied.ogg", "Lied.wav", "Solo.mp3", "Solo.ogg"}));
}

// A list line that climbs out of the source folder and dotted names below
// it: every MP3 lands inside the destination under its name with ".mp3",
// and nothing outside it, nor any file at the names they once got, changes.
TEST_F(CliTest, EveryMp3GoesInsideTheDestinationWhateverItsNameHolds) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  const QByteArray profile = "alias ll='ls -l'\n";
  ASSERT_TRUE(WriteFileBytes(Path(".bashrc"), profile));
  Wav(".bashrc.wav");
  Wav("inbox/Vol. 1/Intro.wav");
  Wav("inbox/Mix.v2.wav");
  ASSERT_TRUE(WriteFileBytes(Path("inbox/l.lbt"), "../.bashrc.wav\n"));
  ASSERT_TRUE(QDir().mkpath(Path("mp3/Vol. 1")));
  for (const char* old : {"mp3/Vol. 1/Intro", "mp3/Mix.v2"}) ASSERT_TRUE(WriteFileBytes(Path(old), "Notiz"));
  const QStringList common = {"-s", "inbox", "-d", "mp3", "-j1", "--existing", "overwrite"};
  const struct {
    QStringList Args;
    QList<QStringList> Files;  // input, output, in order
  } cases[] = {
      {{"l.lbt"}, {{"inbox/../.bashrc.wav", "mp3/.bashrc.mp3"}}},
      {{"-r", "*.wav"}, {{"inbox/Mix.v2.wav", "mp3/Mix.v2.mp3"}, {"inbox/Vol. 1/Intro.wav", "mp3/Vol. 1/Intro.mp3"}}},
  };
  for (const auto& c : cases) {
    const std::string args = c.Args.join(' ').toStdString();
    const QStringList before = FilesBelow(Temp.path());
    const TProgramRun run = Cli(common + c.Args);
    EXPECT_EQ(run.ExitCode, 0) << args << run.Err.constData();
    const QList<QStringList> lines = Lines(run.Out);
    ASSERT_EQ(lines.size(), c.Files.size()) << args << run.Out.constData();
    QStringList expected = before;
    for (qsizetype i = 0; i < c.Files.size(); ++i) {
      EXPECT_EQ(lines[i].mid(0, 3), QStringList({"converted", c.Files[i][0], c.Files[i][1]})) << args;
      EXPECT_GT(DecodedSeconds(Path(c.Files[i][1])), 0.0) << args;
      expected.append(c.Files[i][1]);
    }
    expected.sort();
    EXPECT_EQ(FilesBelow(Temp.path()), expected) << args;
    EXPECT_EQ(ReadFileBytes(Path(".bashrc")), profile) << args;
    for (const char* old : {"mp3/Vol. 1/Intro", "mp3/Mix.v2"}) EXPECT_EQ(ReadFileBytes(Path(old)), "Notiz") << args;
  }
}

QString Text(const TagLib::String& text) { return QString::fromStdString(text.to8Bit(true)); }

TEST_F(CliTest, TagsAFolderFromItsFileNamesWithTheRealEncoder) {
  const QString names[] = {"01 - Die Ärzte - Schrei nach Liebe", "02 - Bänd Ö - Über \"alles\"", "Bonus"};
  for (const QString& name : names) Wav("Album/" + name + ".wav", 1.0);
  const QByteArray jpeg = "\xFF\xD8\xFF\xE0" + QByteArray(4096, 'j') + "\xFF\xD9";
  ASSERT_TRUE(WriteFileBytes(Path("Album/Cover.JPG"), jpeg));
  // The encoder would cut the tags at the umlauts in a C locale.
  Env.insert("LC_ALL", "C");
  const TProgramRun run = Cli({"-s", "Album", "-d", "mp3", "--album", "Größte Hits", "--year", "1999", "--track", "+",
                               "--genre", "Rock", "--cover", "auto", "--tags-from-name", "%n - %a - %t", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  const struct {
    QString Title, Artist, Track;
  } expected[] = {{"Schrei nach Liebe", "Die Ärzte", "01"}, {"Über \"alles\"", "Bänd Ö", "02"}, {"", "", "3/3"}};
  for (int i = 0; i < 3; ++i) {
    const QString mp3 = Path("mp3/" + names[i] + ".mp3");
    EXPECT_NEAR(DecodedSeconds(mp3), 1.0, 0.06) << i;
    TagLib::MPEG::File file(QFile::encodeName(mp3).constData());
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag();
    ASSERT_NE(tag, nullptr) << i;
    EXPECT_EQ(Text(tag->title()), expected[i].Title) << i;
    EXPECT_EQ(Text(tag->artist()), expected[i].Artist) << i;
    EXPECT_EQ(Text(tag->album()), "Größte Hits") << i;
    EXPECT_EQ(tag->year(), 1999u) << i;
    EXPECT_EQ(Text(tag->genre()), "Rock") << i;
    const TagLib::ID3v2::FrameList track = tag->frameListMap()["TRCK"];
    ASSERT_FALSE(track.isEmpty()) << i;
    EXPECT_EQ(Text(track.front()->toString()), expected[i].Track) << i;
    const TagLib::ID3v2::FrameList pictures = tag->frameListMap()["APIC"];
    ASSERT_EQ(pictures.size(), 1u) << i;
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(QByteArray(picture->picture().data(), int(picture->picture().size())), jpeg) << i;
  }
}

// The sources' tags by default, the options over them, an empty option
// empties; --no-source-tags leaves them out, --id3v2 picks the version.
TEST_F(CliTest, TheSourcesTagsGoIntoTheMp3sAndTheOptionsWin) {
  ASSERT_TRUE(QDir().mkpath(Path("Album")));
  const QString flac = Path("Album/lied.flac");
  ASSERT_TRUE(WriteAudio(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5));
  TMutagenPicture front;
  front.Data = SmallJpeg(8);
  ASSERT_TRUE(TagWithMutagen(flac,
                             {{"TITLE", {"Привет"}}, {"ARTIST", {"Ärzte"}}, {"ALBUM", {"東京"}}, {"GENRE", {"Pop"}},
                              {"COMPOSER", {"Бах"}}},
                             {front}));
  const auto list = [](const char* text) { return text ? QStringList{QString::fromUtf8(text)} : QStringList(); };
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
      {{"--title", "Eigener", "--genre", "", "--id3v2=4"}, "Eigener", "Ärzte", nullptr, "Бах", 4, true},
      // The encoder's own tag as always: --tt "" gives an empty title.
      {{"--no-source-tags", "--artist", "Nur dies"}, "", "Nur dies", nullptr, nullptr, 3, false},
  };
  for (const auto& c : cases) {
    QFile::remove(Path("mp3/lied.mp3"));
    const TProgramRun run = Cli(QStringList{"-s", "Album", "-d", "mp3", "--verify"} + c.Args + QStringList{"*.flac"});
    ASSERT_EQ(run.ExitCode, 0) << run.Err.constData();
    const QJsonObject id3 = ReadId3WithMutagen(Path("mp3/lied.mp3"));
    const std::string what = c.Args.join(' ').toStdString();
    EXPECT_EQ(id3.value("version").toInt(), c.Version) << what;
    for (const auto& [frame, text] : {std::pair{"TIT2", c.Title}, {"TPE1", c.Artist}, {"TCON", c.Genre},
                                      {"TCOM", c.Composer}}) {
      QStringList texts;
      for (const QJsonValue& value : id3.value(frame).toArray()) texts.append(value.toString());
      EXPECT_EQ(texts, list(text)) << frame << " " << what;
    }
    const QJsonArray pictures = id3.value("APIC").toArray();
    EXPECT_EQ(pictures.size(), c.Cover ? 1 : 0) << what;
    if (c.Cover) {
      EXPECT_EQ(pictures[0].toObject().value("type").toInt(), 3);
    }
  }
}

// A list with tags through a template with the real encoder: the tree of
// artist and album, fallbacks, unsafe characters and a clash in letter case.
TEST_F(CliTest, ATemplateNamesTheTreeFromTheListsTags) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  for (const char* name : {"src/a.wav", "src/b.wav", "src/c.wav", "src/d.wav"}) Wav(name);
  ASSERT_TRUE(WriteFileBytes(Path("src/l.lbt"),
                             "a|Schrei: nach Liebe?|Die Ärzte|Hits|1999|1\n"
                             "b|Lied|Bänd|Über/Alles||2\n"
                             "c|LIED|Bänd|über/alles||2\n"
                             "d|||||\n"));
  Env.insert("LC_ALL", "C.UTF-8");
  const TProgramRun run = Cli({"-s", "src", "-d", "out", "-j2", "--existing", "rename", "--name=%a/%l/%n - %t",
                               "l.lbt"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  const QStringList expected = {"Bänd/Über_Alles/02 - LIED (2).mp3", "Bänd/Über_Alles/02 - Lied.mp3",
                                "Die Ärzte/Hits/01 - Schrei_ nach Liebe_.mp3",
                                // A field a line leaves out keeps the line before's.
                                "Unbekannt/Unbekannt/02 - Unbekannt.mp3"};
  EXPECT_EQ(FilesBelow(Path("out")), expected);
  for (const QString& mp3 : expected) EXPECT_GT(DecodedSeconds(Path("out/" + mp3)), 0.0) << mp3.toStdString();
  TagLib::MPEG::File file(QFile::encodeName(Path("out/" + expected[2])).constData());
  ASSERT_NE(file.ID3v2Tag(), nullptr);
  EXPECT_EQ(Text(file.ID3v2Tag()->title()), "Schrei: nach Liebe?");
  QStringList outputs;
  for (const QStringList& line : Lines(run.Out)) outputs.append(line.value(2));
  outputs.sort();
  QStringList shown = expected;
  for (QString& name : shown) name.prepend("out/");
  EXPECT_EQ(outputs, shown);
}

TEST_F(CliTest, AProgressLineOnlyOnATerminal) {
  Wav("src/a.wav");
  Wav("src/b.wav");
  const QString script = QStandardPaths::findExecutable("script");
  if (script.isEmpty()) GTEST_SKIP() << "no script(1) to give the program a terminal";
  const TProgramRun piped = Cli({"--lame", Fake, "-s", "src", "-d", "out", "-j1", "*.wav"});
  EXPECT_EQ(piped.ExitCode, 0);
  EXPECT_FALSE(piped.Err.contains('\r'));
  EXPECT_FALSE(piped.Out.contains('\r'));

  Forget({"records", "out"});
  const QString command = QStringList({Shell(Program), "--lame", Shell(Fake), "-s", "src", "-d", "out", "-j1",
                                       Shell("*.wav")})
                              .join(' ');
  const TProgramRun terminal = RunProgram(script, {"-qec", command, "/dev/null"}, Temp.path(), Env);
  EXPECT_EQ(terminal.ExitCode, 0) << terminal.Out.constData();
  // The line is drawn, cleared before each file's line and at the end.
  EXPECT_TRUE(terminal.Out.contains("\r1 von 2")) << terminal.Out.constData();
  EXPECT_TRUE(terminal.Out.contains("\r\x1b[Kconverted\tsrc/b.wav")) << terminal.Out.constData();
  EXPECT_TRUE(terminal.Out.contains("\r\x1b[Ktonkelter-cli: 2 Datei(en) konvertiert")) << terminal.Out.constData();
}

TEST_F(CliTest, TheWindowsSettingsAreTheDefaults) {
  Wav("src/a.wav");
  ASSERT_TRUE(QDir().mkpath(Path("out")));
  ASSERT_TRUE(WriteFileBytes(Path("out/a.mp3"), "ID3 alt"));
  ASSERT_TRUE(QDir().mkpath(Path("config/Orvendel")));
  const QString ini = Path("config/Orvendel/Tonkelter.ini");
  const QString config = "[Config]\nSourcePath=" + Path("src") + "\nDestPath=" + Path("out") + "\nLamePath=" + Fake +
                         "\nPreset=4\nBitrateType=2\nBitrateValue=3\nStereo=3\nExistingOutput=2\nVerify=0\n";
  ASSERT_TRUE(WriteFileBytes(ini, config.toUtf8()));

  TProgramRun run = Cli({"--settings", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(1, 5), QStringList({"cbr", "192", "-m", "m", Path("src/a.wav")}));
  EXPECT_EQ(Calls()[0].last(), "out/a (2).mp3");
  EXPECT_EQ(ReadFileBytes(Path("out/a.mp3")), "ID3 alt");

  // The command line goes over them.
  Forget();
  run = Cli({"--settings", "--existing", "skip", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(Lines(run.Out).value(0).value(0), "skipped");
  run = Cli({"--settings", "--existing", "overwrite", "--vbr", "0", "-d", "neu", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(0, 4), QStringList({"-V", "0", "-m", "m"}));
  EXPECT_EQ(Calls()[0].last(), "neu/a.mp3");

  // Typed by hand in the window: taken as it stands, and no stereo over it.
  ASSERT_TRUE(WriteFileBytes(ini, QString(config).replace("Preset=4", "Preset=5\nOptions=-b 96 --resample 32").toUtf8()));
  Forget();
  run = Cli({"--settings", "--existing", "overwrite", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0);
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(0, 4), QStringList({"-b", "96", "--resample", "32"}));
  run = Cli({"--settings", "--stereo", "mono", "*.wav"});
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(QString::fromUtf8(run.Err),
            "tonkelter-cli: --stereo gilt nicht für die von Hand geschriebenen Optionen der Einstellungen\n");
}

// The encoders' nice value from the command line, else from the window's
// "Niedrige Priorität" with --settings; the program keeps its own.
TEST_F(CliTest, EncodersRunWithTheNiceValueTheProgramKeepsItsOwn) {
  Wav("src/a.wav");
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  ASSERT_TRUE(QDir().mkpath(Path("config/Orvendel")));
  const struct {
    QStringList Args;
    QByteArray Config;
    int Nice;
  } cases[] = {
      {{}, "", own},
      {{"--nice=15"}, "", 15},
      {{"--nice", "19"}, "", 19},
      {{"--settings"}, "LowPriority=1\n", 10},
      {{"--settings"}, "LowPriority=0\n", own},
      {{"--settings", "--nice=3"}, "LowPriority=1\n", 3},
      {{"--nice=12"}, "LowPriority=1\n", 12},
  };
  for (const auto& c : cases) {
    const std::string where = c.Args.join(' ').toStdString() + " " + c.Config.toStdString();
    ASSERT_TRUE(WriteFileBytes(Path("config/Orvendel/Tonkelter.ini"), "[Config]\n" + c.Config));
    Forget({"records", "out"});
    const TProgramRun run = Cli(c.Args + QStringList{"--lame", Fake, "-s", "src", "-d", "out", "-j1", "a.wav"});
    EXPECT_EQ(run.ExitCode, 0) << where << run.Err.constData();
    const QStringList nice = ReadRecordedFile(Path("records"), 1, "nice");
    ASSERT_EQ(nice.size(), 2) << where;
    EXPECT_EQ(nice[0], QString::number(c.Nice)) << where;
    EXPECT_EQ(nice[1], QString::number(own)) << where << ": the program's own";
  }
}

// With the real lame: --keep-time, or "Datum der Quelle übernehmen" with
// --settings, gives every MP3 its input's time to the nanosecond.
TEST_F(CliTest, Mp3sTakeTheirInputsTimeWithTheRealEncoder) {
  Wav("src/a.wav", 0.5);
  Wav("src/sub/b.wav", 0.5);
  const struct timespec past[2] = {{1000000000, 0}, {1234567890, 123456789}};
  for (const char* input : {"src/a.wav", "src/sub/b.wav"})
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(Path(input)).constData(), past, 0), 0);
  ASSERT_TRUE(QDir().mkpath(Path("config/Orvendel")));
  const struct {
    QStringList Args;
    QByteArray Config;
    bool Kept;
  } cases[] = {
      {{"--keep-time"}, "", true},
      {{"--settings"}, "KeepTime=1\n", true},
      {{}, "KeepTime=1\n", false},
      {{}, "", false},
  };
  for (const auto& c : cases) {
    const std::string where = c.Args.join(' ').toStdString() + " " + c.Config.toStdString();
    ASSERT_TRUE(WriteFileBytes(Path("config/Orvendel/Tonkelter.ini"), "[Config]\nDestPath=\n" + c.Config));
    Forget({"out"});
    const TProgramRun run = Cli(c.Args + QStringList{"--lame", "lame", "-s", "src", "-d", "out", "-r", "*.wav"});
    ASSERT_EQ(run.ExitCode, 0) << where << run.Err.constData();
    for (const char* output : {"out/a.mp3", "out/sub/b.mp3"}) {
      EXPECT_NEAR(DecodedSeconds(Path(output)), 0.5, 0.06) << where << output;
      struct stat st {};
      ASSERT_EQ(stat(QFile::encodeName(Path(output)).constData(), &st), 0) << where << output;
      EXPECT_EQ(st.st_mtim.tv_sec == 1234567890 && st.st_mtim.tv_nsec == 123456789, c.Kept)
          << where << output << ": " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    }
  }
}

TEST_F(CliTest, InstallPutsTheProgramAndItsManPageInPlace) {
  const QString prefix = Path("prefix");
  QProcess install;
  install.start(QStringLiteral(TK_CMAKE_COMMAND), {"--install", QStringLiteral(TK_BUILD_DIR), "--prefix", prefix});
  ASSERT_TRUE(install.waitForFinished(120000));
  ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().constData();
  const QString installed = prefix + "/bin/tonkelter-cli";
  EXPECT_TRUE(QFileInfo(installed).isExecutable());
  EXPECT_EQ(ReadFileBytes(prefix + "/share/man/man1/tonkelter-cli.1"), ReadFileBytes(QStringLiteral(TK_CLI_MAN_PAGE)));
  const TProgramRun version = RunProgram(installed, {"--version"}, Temp.path(), Env);
  EXPECT_EQ(version.Out, "tonkelter-cli (Tonkelter) 2.0\n");
}

// Named inputs taken away while the run goes on: a line each, counted, and
// the exit status says so.
TEST_F(CliTest, InputsGoneDuringTheRunGetTheirLinesAndFailTheRun) {
  const QString lame = QStandardPaths::findExecutable("lame");
  ASSERT_FALSE(lame.isEmpty());
  for (const char* name : {"a", "b", "c", "d", "e", "f"}) Wav(QStringLiteral("src/%1.wav").arg(name));
  const QString encoder = Path("wegnehmender lame");
  ASSERT_TRUE(WriteFileBytes(encoder, ("#!/bin/sh\n"
                                       "if [ ! -e " + Shell(Path("schon")) + " ]; then\n"
                                       "  : > " + Shell(Path("schon")) + "\n"
                                       "  rm -f " + Shell(Path("src/c.wav")) + "\n"
                                       "  mv " + Shell(Path("src/e.wav")) + " " + Shell(Path("src/e2.wav")) + "\n"
                                       "fi\n"
                                       "exec " + Shell(lame) + " \"$@\"\n").toUtf8()));
  ASSERT_TRUE(QFile::setPermissions(encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  const TProgramRun run = Cli({"--lame", encoder, "-s", "src", "-d", "out", "-j1", "a.wav", "b.wav", "c.wav",
                               "d.wav", "e.wav", "f.wav"});
  EXPECT_EQ(run.ExitCode, 1);
  const QList<QStringList> lines = Lines(run.Out);
  ASSERT_EQ(lines.size(), 6) << run.Out.constData();
  QStringList failed;
  for (const QStringList& line : lines)
    if (line.value(0) == "failed") {
      EXPECT_EQ(line.value(4), "Eingabe fehlt");
      failed.append(line.value(1));
    }
  EXPECT_EQ(failed, QStringList({"src/c.wav", "src/e.wav"}));
  EXPECT_EQ(run.Err, "tonkelter-cli: 4 von 6 Datei(en) konvertiert, 2 fehlgeschlagen\n");
}

// What a wildcard matches that is no regular file gets its line too, with
// its reason, and counts (a skip: the status stays 0).
TEST_F(CliTest, AFifoAndADanglingLinkMatchedByAWildcardGetTheirLines) {
  Wav("src/a.wav");
  ASSERT_EQ(::mkfifo(QFile::encodeName(Path("src/rohr.wav")).constData(), 0644), 0);
  ASSERT_TRUE(QFile::link(Path("src/weg.wav"), Path("src/leer.wav")));
  const TProgramRun run = Cli({"--lame", Fake, "-s", "src", "-d", "out", "*.wav"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  QMap<QString, QString> states;
  for (const QStringList& line : Lines(run.Out)) states.insert(line.value(1), line.value(0));
  EXPECT_EQ(states, (QMap<QString, QString>{
                        {"src/a.wav", "converted"}, {"src/leer.wav", "skipped"}, {"src/rohr.wav", "skipped"}}))
      << run.Out.constData();
  EXPECT_EQ(run.Err, "tonkelter-cli: 1 von 3 Datei(en) konvertiert, 2 übersprungen\n");
}

TEST_F(CliTest, SeveralAtOnceTheLinesComeInListOrderWhateverEndsFirst) {
  const QString lame = QStandardPaths::findExecutable("lame");
  ASSERT_FALSE(lame.isEmpty());
  Wav("src/lang.wav", 60);
  Wav("src/a.wav");
  Wav("src/b.wav");
  const struct {
    const char* What;
    QStringList Entries;
  } cases[] = {
      // The long file is encoded while the short ones end.
      {"long first", {"lang.wav", "a.wav", "b.wav"}},
      // The long file starts first.
      {"long last", {"a.wav", "b.wav", "lang.wav"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Forget({"out"});
    const TProgramRun run = Cli(QStringList{"--lame", lame, "-s", "src", "-d", "out", "-j3"} + c.Entries);
    EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
    QStringList inputs;
    for (const QStringList& line : Lines(run.Out)) inputs.append(QFileInfo(line.value(1)).fileName());
    EXPECT_EQ(inputs, c.Entries) << run.Out.constData();
    EXPECT_NEAR(DecodedSeconds(Path("out/lang.mp3")), 60, 0.06);
  }
}

}  // namespace
