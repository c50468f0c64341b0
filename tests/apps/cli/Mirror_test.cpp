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
#include "common/TestKit.h"
#include "run/Mirror.h"

using namespace Qt::StringLiterals;

namespace {

// Drives the built program's mirror mode from outside and judges it by exit status, tab-separated
// lines, standard error and the files it leaves. A test writes sources with Wav, runs passes with
// Mirror, turns their output into a map with States and compares folders through Snapshot. Passes
// of one test build on each other: the destination that one leaves is what the next one starts
// from. Starts empties its counter as it reads it, so it has to be called after a pass whose
// encoder starts must not be added to those of the next.
const QString Program = QStringLiteral(TK_CLI_PROGRAM);

// The members live as long as one test: gtest makes a new fixture object per test, so no tree,
// counter or trash is carried from one test to another.
class MirrorTest : public ::testing::Test {
 protected:
  // A fatal failure in here keeps gtest from running the test body, so the tests may rely on the
  // folders, the environment and the encoder wrapper being there.
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    for (const char* folder : {"src", "home", "data", "config"})
      ASSERT_TRUE(QDir().mkpath(Path(QString::fromUtf8(folder))));
    Env = QProcessEnvironment::systemEnvironment();
    // The three variables point into the temporary tree. With them the trash goes to "data"
    // instead of the user's own, which lets tests check that nothing was trashed by finding "data"
    // empty.
    Env.insert(u"HOME"_s, Path(u"home"_s));
    Env.insert(u"XDG_DATA_HOME"_s, Path(u"data"_s));
    Env.insert(u"XDG_CONFIG_HOME"_s, Path(u"config"_s));
    // The real encoder, each start counted.
    const QString lame = QStandardPaths::findExecutable(u"lame"_s);
    ASSERT_FALSE(lame.isEmpty());
    // The wrapper appends one line feed to "starts" and then replaces itself with the real encoder
    // through exec, so process id, signals and exit status are the encoder's own. Appending lets
    // encoders that run side by side add their lines without wiping each other's: three
    // conversions leave three line feeds.
    ASSERT_TRUE(WriteFileBytes(Path(u"lame"_s), "#!/bin/sh\necho >> '" +
                                                    Path(u"starts"_s).toUtf8() + "'\nexec '" +
                                                    lame.toUtf8() + "' \"$@\"\n"));
    // The program starts this file directly, which the system allows only with the execute bit
    // set.
    ASSERT_EQ(::chmod(QFile::encodeName(Path(u"lame"_s)).constData(), 0755), 0);
  }
  // Runs before the members are destroyed, so the folder is already gone when Temp's destructor
  // looks for it. The "--" ends rm's options.
  void TearDown() override { QProcess::execute(u"rm"_s, {u"-rf"_s, u"--"_s, Temp.path()}); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  // Makes the folders above the file first, and may be called again for a name to give it other
  // contents. An ASSERT that fails here leaves this helper, not the test that called it.
  void Wav(const QString& name, double seconds = 0.05) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(name)).path()));
    ASSERT_TRUE(WriteSineWav(Path(name), seconds, 8000, 1));
  }
  // Encoder starts since the last look.
  int Starts() {
    // One line feed stands for one start. After a pass that started no encoder there is no file,
    // and the tests count on 0 for that.
    const int starts = int(ReadFileBytes(Path(u"starts"_s)).count('\n'));
    // Removing the file sets the count back to zero; without this the next look would include the
    // starts already reported.
    QFile::remove(Path(u"starts"_s));
    return starts;
  }
  // Source and destination are given relative to the temporary folder, in which the program runs.
  // More options are put behind the fixed ones, so a test can add to them but always mirrors "src"
  // into "dest".
  TProgramRun Mirror(const QStringList& more = {}) {
    return RunProgram(Program,
                      QStringList{u"--lame"_s, Path(u"lame"_s), u"-s"_s, u"src"_s, u"-d"_s,
                                  u"dest"_s, u"--mirror"_s} +
                          more,
                      Temp.path(), Env);
  }
  // The state word of every line, by its output relative to "dest".
  QMap<QString, QString> States(const QByteArray& out) const {
    // A map drops the order of the lines and keeps one entry per output; a second line for the
    // same output would replace the first.
    QMap<QString, QString> states;
    for (const QByteArray& line : out.split('\n')) {
      // The output ends in a line feed, so the split yields an empty last piece.
      if (line.isEmpty()) continue;
      const QStringList fields = QString::fromUtf8(line).split(u'\t');
      // Resolved against the run's folder first, so a relative and an absolute output give the
      // same key: "dest/Album/b.mp3" becomes "Album/b.mp3". Asking with value() gives an empty
      // text instead of a crash when a line has too few fields.
      states.insert(QDir(Path(u"dest"_s))
                        .relativeFilePath(QDir(Temp.path()).absoluteFilePath(fields.value(2))),
                    fields.value(0));
    }
    return states;
  }
  // Every file below the folder with a digest of its bytes and its time.
  QMap<QString, QByteArray> Snapshot(const QString& folder) const {
    // The value is the digest in hex, a blank and the modification time in milliseconds. The time
    // is in it so that a file written again with the same bytes still counts as changed. Folders
    // without files do not show up here.
    QMap<QString, QByteArray> files;
    for (const QString& name : FilesBelow(Path(folder))) {
      const QString path = Path(folder + u"/"_s + name);
      files.insert(
          name, QCryptographicHash::hash(ReadFileBytes(path), QCryptographicHash::Sha1).toHex() +
                    ' ' + QByteArray::number(QFileInfo(path).lastModified().toMSecsSinceEpoch()));
    }
    return files;
  }
  QString TrashList() const {
    QProcess list;
    // With the test's own environment trash-list looks into the same data folder that the program
    // trashed into.
    list.setProcessEnvironment(Env);
    list.start(u"trash-list"_s, {});
    // EXPECT and not ASSERT, because gtest's fatal checks need a function that returns nothing.
    EXPECT_TRUE(list.waitForFinished(60000));
    return QString::fromUtf8(list.readAllStandardOutput());
  }

  QTemporaryDir Temp;
  QProcessEnvironment Env;
};

using Words = QMap<QString, QString>;

// Pass after pass over one tree: what changed since is what a pass does.
TEST_F(MirrorTest, EachPassConvertsWhatChangedAndTrashesWhatIsGone) {
  // Three depths, one with a blank in a folder name, so the tree below "dest" has to follow the
  // tree below "src".
  Wav(u"src/a.wav"_s);
  Wav(u"src/Album/b.wav"_s);
  Wav(u"src/Album/CD 2/c.wav"_s);
  // An MP3 no mirror made, where none of the sources goes, stays as it is.
  ASSERT_TRUE(QDir().mkpath(Path(u"dest"_s)));
  ASSERT_TRUE(QFile::copy(Path(u"src/a.wav"_s), Path(u"dest/eigen.mp3"_s)));

  // The destination already holds a file but no MP3 of a mirror, a state that is refused with
  // status 2, so the first pass needs --force.
  TProgramRun run = Mirror({u"--force"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{u"a.mp3"_s, u"converted"_s},
                                    {u"Album/b.mp3"_s, u"converted"_s},
                                    {u"Album/CD 2/c.mp3"_s, u"converted"_s}}));
  EXPECT_EQ(Starts(), 3);
  EXPECT_NE(ReadMirrorStamp(Path(u"dest/Album/b.mp3"_s)), QString());
  // The stamp inside the MP3 names its source by full path although the pass was given the
  // relative "src". That path is what ties an MP3 to the source it came from.
  EXPECT_EQ(MirrorStampSource(ReadMirrorStamp(Path(u"dest/Album/b.mp3"_s))),
            Path(u"src/Album/b.wav"_s));
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(u" 3 Datei(en) konvertiert"_s))
      << run.Err.constData();

  // Its own MP3s are there now: no --force needed any more.
  const auto before = Snapshot(u"dest"_s);
  run = Mirror();
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{u"a.mp3"_s, u"current"_s},
                                    {u"Album/b.mp3"_s, u"current"_s},
                                    {u"Album/CD 2/c.mp3"_s, u"current"_s}}));
  EXPECT_EQ(Starts(), 0);
  EXPECT_EQ(Snapshot(u"dest"_s), before);
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(u" 0 von 3 Datei(en) konvertiert, 3 aktuell"_s))
      << run.Err.constData();

  // A touched source (same bytes, another time) converts once.
  const struct utimbuf later = {1700000000, 1700000000};
  // Sets access and modification time and leaves the bytes alone, so the time by itself has to
  // make the source count as changed.
  ASSERT_EQ(::utime(QFile::encodeName(Path(u"src/Album/b.wav"_s)).constData(), &later), 0);
  run = Mirror();
  EXPECT_EQ(States(run.Out), (Words{{u"a.mp3"_s, u"current"_s},
                                    {u"Album/b.mp3"_s, u"converted"_s},
                                    {u"Album/CD 2/c.mp3"_s, u"current"_s}}));
  EXPECT_EQ(Starts(), 1);
  // Proves that the conversion noted the new time; had it kept the old one, b.wav would be
  // converted again at every pass.
  run = Mirror();
  EXPECT_EQ(Starts(), 0);

  // A source gone: its MP3 goes to the trash, listed there by its path.
  ASSERT_TRUE(QFile::remove(Path(u"src/Album/CD 2/c.wav"_s)));
  run = Mirror();
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{u"a.mp3"_s, u"current"_s},
                                    {u"Album/b.mp3"_s, u"current"_s},
                                    {u"Album/CD 2/c.mp3"_s, u"removed"_s}}));
  EXPECT_EQ(Starts(), 0);
  EXPECT_FALSE(QFileInfo::exists(Path(u"dest/Album/CD 2/c.mp3"_s)));
  EXPECT_TRUE(TrashList().contains(Path(u"dest/Album/CD 2/c.mp3"_s))) << TrashList().toStdString();
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(u", 2 aktuell, 1 entfernt"_s))
      << run.Err.constData();
  EXPECT_TRUE(QFileInfo::exists(Path(u"dest/eigen.mp3"_s)));

  // Other options: everything again.
  run = Mirror({u"--vbr"_s, u"7"_s});
  // Two lines and not three: c.wav was deleted and its MP3 trashed in an earlier pass. The changed
  // encoder options alone make the two MP3s out of date, since their sources are as they were.
  EXPECT_EQ(States(run.Out),
            (Words{{u"a.mp3"_s, u"converted"_s}, {u"Album/b.mp3"_s, u"converted"_s}}));
  EXPECT_EQ(Starts(), 2);
  EXPECT_TRUE(QFileInfo::exists(Path(u"dest/eigen.mp3"_s)));
}

// An MP3 at a source's own output name that no mirror made is never replaced.
TEST_F(MirrorTest, AnMp3NoMirrorMadeIsNeverReplaced) {
  Wav(u"src/a.wav"_s);
  Wav(u"src/b.wav"_s);
  ASSERT_TRUE(QDir().mkpath(Path(u"dest"_s)));
  // The bytes of a WAV under an MP3's name: no stamp in them, and easy to compare afterwards.
  const QByteArray foreign = ReadFileBytes(Path(u"src/a.wav"_s));
  ASSERT_TRUE(WriteFileBytes(Path(u"dest/a.mp3"_s), foreign));
  for (const char* existing : {"overwrite", "rename"}) {
    const TProgramRun run = Mirror({u"--force"_s, u"--existing"_s, QString::fromUtf8(existing)});
    // Both rounds use one tree. The first, "overwrite", converts b.wav; the second, "rename",
    // finds b.mp3 up to date, so the expected word depends on the round.
    const QString b = QString::fromUtf8(existing) == u"rename"_s ? u"current"_s : u"converted"_s;
    EXPECT_EQ(States(run.Out), (Words{{u"a.mp3"_s, u"skipped"_s}, {u"b.mp3"_s, b}})) << existing;
    EXPECT_EQ(ReadFileBytes(Path(u"dest/a.mp3"_s)), foreign) << existing;
    // The full list of files also rules out a numbered copy such as "a (2).mp3", which renaming
    // could have made beside the foreign file.
    EXPECT_EQ(FilesBelow(Path(u"dest"_s)), (QStringList{u"a.mp3"_s, u"b.mp3"_s})) << existing;
  }
}

// A trial pass tells what a pass would do and leaves everything as it is.
TEST_F(MirrorTest, ADryRunChangesNothing) {
  Wav(u"src/alt.wav"_s);
  Wav(u"src/geaendert.wav"_s);
  Wav(u"src/weg.wav"_s);
  ASSERT_EQ(Mirror().ExitCode, 0);
  // The result is dropped on purpose: the call clears the three starts of the first pass, so the
  // count after the trial pass begins at zero.
  Starts();
  ASSERT_TRUE(QFile::remove(Path(u"src/weg.wav"_s)));
  // A longer tone gives the source other bytes and another size than at the first pass.
  Wav(u"src/geaendert.wav"_s, 0.1);
  Wav(u"src/neu/neu.wav"_s);
  const auto source = Snapshot(u"src"_s), destination = Snapshot(u"dest"_s);

  const TProgramRun run = Mirror({u"--dry-run"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{u"alt.mp3"_s, u"current"_s},
                                    {u"geaendert.mp3"_s, u"convert"_s},
                                    {u"neu/neu.mp3"_s, u"convert"_s},
                                    {u"weg.mp3"_s, u"remove"_s}}));
  // The three sources are alt, geaendert and neu: one current and two to convert. The MP3 of the
  // deleted weg.wav is counted apart from them.
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(
      u" Probelauf: 2 von 3 Datei(en) zu konvertieren, 1 aktuell, 1 zu entfernen"_s))
      << run.Err.constData();
  EXPECT_EQ(Starts(), 0);
  EXPECT_EQ(Snapshot(u"src"_s), source);
  EXPECT_EQ(Snapshot(u"dest"_s), destination);
  // Asked separately because Snapshot lists files, and an empty folder made by the trial would
  // escape it.
  EXPECT_FALSE(QFileInfo::exists(Path(u"dest/neu"_s)));
  // Nothing below the data folder means that nothing was put into the trash.
  EXPECT_EQ(FilesBelow(Path(u"data"_s)), QStringList());
}

// A destination that holds files but none of a mirror's is refused: a
// mistyped -d must not fill, let alone thin out, a foreign folder.
TEST_F(MirrorTest, AForeignDestinationIsRefusedWithoutForce) {
  Wav(u"src/a.wav"_s);
  ASSERT_TRUE(QDir().mkpath(Path(u"dest/Fotos"_s)));
  // The file lies one folder down, so the look for existing files has to go below the top of the
  // destination.
  ASSERT_TRUE(WriteFileBytes(Path(u"dest/Fotos/urlaub.jpg"_s), "\xFF\xD8\xFF"));
  const auto before = Snapshot(u"dest"_s);
  TProgramRun run = Mirror();
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, QByteArray());
  EXPECT_TRUE(QString::fromUtf8(run.Err).contains(
      u"tonkelter-cli: das Ziel-Verzeichnis „dest“ enthält Dateien, aber keine MP3-Datei eines Spiegels; "
      u"--force spiegelt trotzdem hinein\n"_s))
      << run.Err.constData();
  EXPECT_EQ(Starts(), 0);
  EXPECT_EQ(Snapshot(u"dest"_s), before);

  run = Mirror({u"--force"_s});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  EXPECT_EQ(States(run.Out), (Words{{u"a.mp3"_s, u"converted"_s}}));
  EXPECT_TRUE(QFileInfo::exists(Path(u"dest/Fotos/urlaub.jpg"_s)));
}

// A source that is missing or empty (an unmounted disk) removes nothing.
TEST_F(MirrorTest, AMissingOrEmptySourceRemovesNothing) {
  // A missing source is refused before the pass with status 2. An empty one is noticed as the pass
  // finds no file in it and gives status 1, since the removal that was due did not take place.
  const struct {
    const char* Name;
    bool RemoveFolder;
    int ExitCode;
    const char* Error;
  } cases[] = {
      {"missing", true, 2, "tonkelter-cli: Quell-Verzeichnis „src“ gibt es nicht\n"},
      {"empty", false, 1,
       "tonkelter-cli: src: nichts entfernt: im Quell-Verzeichnis src ist keine Datei\n"},
  };
  for (const auto& c : cases) {
    // Both rounds share the temporary folder, so source, destination and trash of the round before
    // have to go first.
    QProcess::execute(u"rm"_s,
                      {u"-rf"_s, u"--"_s, Path(u"src"_s), Path(u"dest"_s), Path(u"data"_s)});
    Wav(u"src/a.wav"_s);
    Wav(u"src/Album/b.wav"_s);
    ASSERT_EQ(Mirror().ExitCode, 0) << c.Name;
    const auto before = Snapshot(u"dest"_s);
    QProcess::execute(u"rm"_s, {u"-rf"_s, u"--"_s, Path(u"src"_s)});
    if (!c.RemoveFolder) {
      ASSERT_TRUE(QDir().mkpath(Path(u"src"_s)));
    }
    const TProgramRun run = Mirror();
    EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Name << run.Err.constData();
    EXPECT_TRUE(QString::fromUtf8(run.Err).contains(QString::fromUtf8(c.Error)))
        << c.Name << run.Err.constData();
    EXPECT_EQ(Snapshot(u"dest"_s), before) << c.Name;
    EXPECT_EQ(FilesBelow(Path(u"data"_s)), QStringList()) << c.Name;
  }
}

// Two sources mirrored into one destination: a pass of one never removes
// what the other made, even when that one's sources are gone.
TEST_F(MirrorTest, AnotherSourcesMp3sStayWhenItsSourcesAreGone) {
  Wav(u"src/a.wav"_s);
  Wav(u"other/b.wav"_s);
  // Called directly because the Mirror helper is bound to "src"; this pass fills the same
  // destination from "other".
  ASSERT_EQ(RunProgram(Program,
                       {u"--lame"_s, Path(u"lame"_s), u"-s"_s, u"other"_s, u"-d"_s, u"dest"_s,
                        u"--mirror"_s},
                       Temp.path(), Env)
                .ExitCode,
            0);
  ASSERT_TRUE(QFile::remove(Path(u"other/b.wav"_s)));
  const TProgramRun run = Mirror();
  EXPECT_EQ(run.ExitCode, 0) << run.Err.constData();
  // No --force is needed here, as b.mp3 is an MP3 of a mirror, and there is no line for it, as its
  // stamp names a source outside "src".
  EXPECT_EQ(States(run.Out), (Words{{u"a.mp3"_s, u"converted"_s}}));
  EXPECT_EQ(FilesBelow(Path(u"dest"_s)), (QStringList{u"a.mp3"_s, u"b.mp3"_s}));
}

TEST_F(MirrorTest, WrongCallsAreRefusedAndSayWhy) {
  Wav(u"src/a.wav"_s);
  // Each row breaks one rule about combining options. The last has its destination inside the
  // source, where a later pass would come upon its own MP3s.
  const struct {
    QStringList Args;
    const char* Error;
  } cases[] = {
      {{u"-s"_s, u"src"_s, u"-d"_s, u"dest"_s, u"--dry-run"_s, u"*.wav"_s},
       "--dry-run gilt nur mit --mirror"},
      {{u"-s"_s, u"src"_s, u"-d"_s, u"dest"_s, u"--force"_s, u"*.wav"_s},
       "--force gilt nur mit --mirror"},
      {{u"-s"_s, u"src"_s, u"--mirror"_s}, "--mirror verlangt ein Ziel-Verzeichnis (-d)"},
      {{u"-s"_s, u"src"_s, u"-d"_s, u"src/mp3"_s, u"--mirror"_s},
       "--mirror: das Ziel-Verzeichnis „src/mp3“ liegt im Quell-Verzeichnis"},
  };
  for (const auto& c : cases) {
    const TProgramRun run =
        RunProgram(Program, QStringList{u"--lame"_s, Path(u"lame"_s)} + c.Args, Temp.path(), Env);
    EXPECT_EQ(run.ExitCode, 2) << c.Error;
    // Only the start is compared, so text that follows the message does not matter to this test.
    EXPECT_TRUE(QString::fromUtf8(run.Err).startsWith(u"tonkelter-cli: "_s +
                                                      QString::fromUtf8(c.Error) + u"\n"_s))
        << run.Err.constData();
  }
  EXPECT_EQ(Starts(), 0);
  EXPECT_FALSE(QFileInfo::exists(Path(u"dest"_s)));
}

}  // namespace
