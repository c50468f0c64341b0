// The mirror of tonkelter-cli, run as a separate process with the real lame
// (through a wrapper that counts its starts), the trash read back by
// trash-cli's trash-list.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "CliTestKit.h"
#include "run/Mirror.h"
#include "common/TestKit.h"

namespace {

const QString Program = QStringLiteral(TK_CLI_PROGRAM);

class MirrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    for (const char* folder : {"src", "home", "data", "config"}) ASSERT_TRUE(QDir().mkpath(Path(folder)));
    Env = QProcessEnvironment::systemEnvironment();
    Env.insert("HOME", Path("home"));
    Env.insert("XDG_DATA_HOME", Path("data"));
    Env.insert("XDG_CONFIG_HOME", Path("config"));
    // The real encoder, each start counted.
    const QString lame = QStandardPaths::findExecutable("lame");
    ASSERT_FALSE(lame.isEmpty());
    ASSERT_TRUE(WriteFileBytes(Path("lame"), "#!/bin/sh\necho >> '" + Path("starts").toUtf8() + "'\nexec '" +
                                                 lame.toUtf8() + "' \"$@\"\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(Path("lame")).constData(), 0755), 0);
  }
  void TearDown() override { QProcess::execute("rm", {"-rf", "--", Temp.path()}); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  void Wav(const QString& name, double seconds = 0.05) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(name)).path()));
    ASSERT_TRUE(WriteSineWav(Path(name), seconds, 8000, 1));
  }
  // Encoder starts since the last look.
  int Starts() {
    const int starts = int(ReadFileBytes(Path("starts")).count('\n'));
    QFile::remove(Path("starts"));
    return starts;
  }
  TProgramRun Mirror(const QStringList& more = {}) {
    return RunProgram(Program, QStringList{"--lame", Path("lame"), "-s", "src", "-d", "dest", "--mirror"} + more,
                      Temp.path(), Env);
  }
  // The state word of every line, by its output relative to "dest".
  QMap<QString, QString> States(const QByteArray& out) const {
    QMap<QString, QString> states;
    for (const QByteArray& line : out.split('\n')) {
      if (line.isEmpty()) continue;
      const QStringList fields = QString::fromUtf8(line).split(u'\t');
      states.insert(QDir(Path("dest")).relativeFilePath(QDir(Temp.path()).absoluteFilePath(fields.value(2))),
                    fields.value(0));
    }
    return states;
  }
  // Every file below the folder with a digest of its bytes and its time.
  QMap<QString, QByteArray> Snapshot(const QString& folder) const {
    QMap<QString, QByteArray> files;
    for (const QString& name : FilesBelow(Path(folder))) {
      const QString path = Path(folder + "/" + name);
      files.insert(name, QCryptographicHash::hash(ReadFileBytes(path), QCryptographicHash::Sha1).toHex() + ' ' +
                             QByteArray::number(QFileInfo(path).lastModified().toMSecsSinceEpoch()));
    }
    return files;
  }
  QString TrashList() const {
    QProcess list;
    list.setProcessEnvironment(Env);
    list.start("trash-list", {});
    EXPECT_TRUE(list.waitForFinished(60000));
    return QString::fromUtf8(list.readAllStandardOutput());
  }

  QTemporaryDir Temp;
  QProcessEnvironment Env;
};

using Words = QMap<QString, QString>;

// Pass after pass over one tree: what changed since is what a pass does.
TEST_F(MirrorTest, EachPassConvertsWhatChangedAndTrashesWhatIsGone) {
  Wav("src/a.wav");
  Wav("src/Album/b.wav");
  Wav("src/Album/CD 2/c.wav");
  // An MP3 no mirror made, where none of the sources goes, stays as it is.
  ASSERT_TRUE(QDir().mkpath(Path("dest")));
  ASSERT_TRUE(QFile::copy(Path("src/a.wav"), Path("dest/eigen.mp3")));

  TProgramRun run = Mirror({"--force"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "converted"}, {"Album/b.mp3", "converted"},
                                     {"Album/CD 2/c.mp3", "converted"}}));
  EXPECT_EQ(Starts(), 3);
  EXPECT_NE(ReadMirrorStamp(Path("dest/Album/b.mp3")), QString());
  EXPECT_EQ(MirrorStampSource(ReadMirrorStamp(Path("dest/Album/b.mp3"))), Path("src/Album/b.wav"));
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(" 3 Datei(en) konvertiert")) << run.Err.constData();

  // Its own MP3s are there now: no --force needed any more.
  const auto before = Snapshot("dest");
  run = Mirror();
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "current"}, {"Album/b.mp3", "current"},
                                     {"Album/CD 2/c.mp3", "current"}}));
  EXPECT_EQ(Starts(), 0);
  EXPECT_EQ(Snapshot("dest"), before);
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(" 0 von 3 Datei(en) konvertiert, 3 aktuell")) << run.Err.constData();

  // A touched source (same bytes, another time) converts once.
  const struct utimbuf later = {1700000000, 1700000000};
  ASSERT_EQ(::utime(QFile::encodeName(Path("src/Album/b.wav")).constData(), &later), 0);
  run = Mirror();
  EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "current"}, {"Album/b.mp3", "converted"},
                                     {"Album/CD 2/c.mp3", "current"}}));
  EXPECT_EQ(Starts(), 1);
  run = Mirror();
  EXPECT_EQ(Starts(), 0);

  // A source gone: its MP3 goes to the trash, listed there by its path.
  ASSERT_TRUE(QFile::remove(Path("src/Album/CD 2/c.wav")));
  run = Mirror();
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "current"}, {"Album/b.mp3", "current"},
                                     {"Album/CD 2/c.mp3", "removed"}}));
  EXPECT_EQ(Starts(), 0);
  EXPECT_FALSE(QFileInfo::exists(Path("dest/Album/CD 2/c.mp3")));
  EXPECT_TRUE(TrashList().contains(Path("dest/Album/CD 2/c.mp3"))) << TrashList().toStdString();
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(", 2 aktuell, 1 entfernt")) << run.Err.constData();
  EXPECT_TRUE(QFileInfo::exists(Path("dest/eigen.mp3")));

  // Other options: everything again.
  run = Mirror({"--vbr", "7"});
  EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "converted"}, {"Album/b.mp3", "converted"}}));
  EXPECT_EQ(Starts(), 2);
  EXPECT_TRUE(QFileInfo::exists(Path("dest/eigen.mp3")));
}

// An MP3 at a source's own output name that no mirror made is never replaced.
TEST_F(MirrorTest, AnMp3NoMirrorMadeIsNeverReplaced) {
  Wav("src/a.wav");
  Wav("src/b.wav");
  ASSERT_TRUE(QDir().mkpath(Path("dest")));
  const QByteArray foreign = ReadFileBytes(Path("src/a.wav"));
  ASSERT_TRUE(WriteFileBytes(Path("dest/a.mp3"), foreign));
  for (const char* existing : {"overwrite", "rename"}) {
    const TProgramRun run = Mirror({"--force", "--existing", existing});
    const QString b = existing == QString("rename") ? "current" : "converted";
    EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "skipped"}, {"b.mp3", b}})) << existing;
    EXPECT_EQ(ReadFileBytes(Path("dest/a.mp3")), foreign) << existing;
    EXPECT_EQ(FilesBelow(Path("dest")), (QStringList{"a.mp3", "b.mp3"})) << existing;
  }
}

// A trial pass tells what a pass would do and leaves everything as it is.
TEST_F(MirrorTest, ADryRunChangesNothing) {
  Wav("src/alt.wav");
  Wav("src/geaendert.wav");
  Wav("src/weg.wav");
  ASSERT_EQ(Mirror().ExitCode, 0);
  Starts();
  ASSERT_TRUE(QFile::remove(Path("src/weg.wav")));
  Wav("src/geaendert.wav", 0.1);
  Wav("src/neu/neu.wav");
  const auto source = Snapshot("src"), destination = Snapshot("dest");

  const TProgramRun run = Mirror({"--dry-run"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{"alt.mp3", "current"}, {"geaendert.mp3", "convert"},
                                     {"neu/neu.mp3", "convert"}, {"weg.mp3", "remove"}}));
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(" Probelauf: 2 von 3 Datei(en) zu konvertieren, 1 aktuell, 1 zu entfernen"))
      << run.Err.constData();
  EXPECT_EQ(Starts(), 0);
  EXPECT_EQ(Snapshot("src"), source);
  EXPECT_EQ(Snapshot("dest"), destination);
  EXPECT_FALSE(QFileInfo::exists(Path("dest/neu")));
  EXPECT_EQ(FilesBelow(Path("data")), QStringList());
}

// A destination that holds files but none of a mirror's is refused: a
// mistyped -d must not fill, let alone thin out, a foreign folder.
TEST_F(MirrorTest, AForeignDestinationIsRefusedWithoutForce) {
  Wav("src/a.wav");
  ASSERT_TRUE(QDir().mkpath(Path("dest/Fotos")));
  ASSERT_TRUE(WriteFileBytes(Path("dest/Fotos/urlaub.jpg"), "\xFF\xD8\xFF"));
  const auto before = Snapshot("dest");
  TProgramRun run = Mirror();
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, QByteArray());
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(
      "tonkelter-cli: das Ziel-Verzeichnis „dest“ enthält Dateien, aber keine MP3-Datei eines Spiegels; "
      "--force spiegelt trotzdem hinein\n"))
      << run.Err.constData();
  EXPECT_EQ(Starts(), 0);
  EXPECT_EQ(Snapshot("dest"), before);

  run = Mirror({"--force"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "converted"}}));
  EXPECT_TRUE(QFileInfo::exists(Path("dest/Fotos/urlaub.jpg")));
}

// A source that is missing or empty (an unmounted disk) removes nothing.
TEST_F(MirrorTest, AMissingOrEmptySourceRemovesNothing) {
  const struct {
    const char* Name;
    bool RemoveFolder;
    int ExitCode;
    const char* Error;
  } cases[] = {
      {"missing", true, 2, "tonkelter-cli: Quell-Verzeichnis „src“ gibt es nicht\n"},
      {"empty", false, 1, "tonkelter-cli: src: nichts entfernt: im Quell-Verzeichnis src ist keine Datei\n"},
  };
  for (const auto& c : cases) {
    QProcess::execute("rm", {"-rf", "--", Path("src"), Path("dest"), Path("data")});
    Wav("src/a.wav");
    Wav("src/Album/b.wav");
    ASSERT_EQ(Mirror().ExitCode, 0) << c.Name;
    const auto before = Snapshot("dest");
    QProcess::execute("rm", {"-rf", "--", Path("src")});
    if (!c.RemoveFolder) {
      ASSERT_TRUE(QDir().mkpath(Path("src")));
    }
    const TProgramRun run = Mirror();
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Name << run.Err.constData();
    EXPECT_TRUE(QString::fromUtf8(run.Err).contains(QString::fromUtf8(c.Error))) << c.Name << run.Err.constData();
    EXPECT_EQ(Snapshot("dest"), before) << c.Name;
    EXPECT_EQ(FilesBelow(Path("data")), QStringList()) << c.Name;
  }
}

// Two sources mirrored into one destination: a pass of one never removes
// what the other made, even when that one's sources are gone.
TEST_F(MirrorTest, AnotherSourcesMp3sStayWhenItsSourcesAreGone) {
  Wav("src/a.wav");
  Wav("other/b.wav");
  ASSERT_EQ(RunProgram(Program, {"--lame", Path("lame"), "-s", "other", "-d", "dest", "--mirror"}, Temp.path(), Env)
                .ExitCode,
            0);
  ASSERT_TRUE(QFile::remove(Path("other/b.wav")));
  const TProgramRun run = Mirror();
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{"a.mp3", "converted"}}));
  EXPECT_EQ(FilesBelow(Path("dest")), (QStringList{"a.mp3", "b.mp3"}));
}

TEST_F(MirrorTest, WrongCallsAreRefusedAndSayWhy) {
  Wav("src/a.wav");
  const struct {
    QStringList Args;
    const char* Error;
  } cases[] = {
      {{"-s", "src", "-d", "dest", "--dry-run", "*.wav"}, "--dry-run gilt nur mit --mirror"},
      {{"-s", "src", "-d", "dest", "--force", "*.wav"}, "--force gilt nur mit --mirror"},
      {{"-s", "src", "--mirror"}, "--mirror verlangt ein Ziel-Verzeichnis (-d)"},
      {{"-s", "src", "-d", "src/mp3", "--mirror"}, "--mirror: das Ziel-Verzeichnis „src/mp3“ liegt im Quell-Verzeichnis"},
  };
  for (const auto& c : cases) {
    const TProgramRun run = RunProgram(Program, QStringList{"--lame", Path("lame")} + c.Args, Temp.path(), Env);
    EXPECT_EQ(run.ExitCode, 2) << c.Error;
    EXPECT_TRUE(QString::fromUtf8(run.Err).startsWith("tonkelter-cli: " + QString::fromUtf8(c.Error) + "\n"))
        << run.Err.constData();
  }
  EXPECT_EQ(Starts(), 0);
  EXPECT_FALSE(QFileInfo::exists(Path("dest")));
}

}  // namespace
