/*
 * Checks a conversion run from the file field to the closing report. A test fills the settings of
 * FakeWindow, and TConversionRun reads them, lists the files, starts encoders and reports back to
 * the same object. The fake encoder leaves its arguments, pid and environment in the Records
 * folder, so a test can compare three things: the recorded calls, what the window was told, and
 * the files on disk. Execute returns only when the run is over; tests act in the middle of it
 * through the window's callbacks. Later tests use the real lame and decode its MP3s.
 */
#include "ConversionRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "AudioFiles.h"
#include "CommandLine.h"
#include "FileName.h"
#include "FileSystem.h"
#include "ScopedEnv.h"
#include "TestAudio.h"
#include "TestKit.h"

namespace {

// The title expected on the run's message boxes.
const QString Title = QStringLiteral("Erzeuge MP3 mit Lame");

// Records what the run does to its window; the requests are answered by
// the test's functions.
class FakeWindow : public IConversionWindow {
 public:
  // Settings handed out by the getters below. A test sets them before Execute and may change them
  // from a callback while the run is going on.
  QString Encoder, FileSpec, Source, Destination, Options;
  bool Ask = false;
  TExistingOutput Policy = TExistingOutput::Overwrite;
  bool Verify = false;
  int JobCount = 1;
  QString Cover;
  bool HasEntryTags = false;
  TTags FixedTags;
  QString NamePattern;
  bool KeepFolder = false;
  bool Recurse = false;

  struct Report {
    QString Title, Message;
  };
  // Records grow in call order and are not cleared between two runs of one test. A test that runs
  // twice clears them or looks at last().
  QStringList Messages;
  QList<bool> RunningStates;
  QList<Report> Reports;
  QStringList Captions;
  QStringList CommandLines;
  QList<QPoint> ConsolePositions;
  QByteArray Output;
  // Exit code and whether the encoder was stopped, in the order the encoders finished.
  QList<std::pair<int, bool>> Finished;
  QStringList Events;  // "listed 0", "started 0", "finished 0" ..., in order
  QStringList NoticeTexts;
  TSummary Summary;
  int ChooseCalls = 0;
  int EventCalls = 0;

  // Called from inside Execute, on the run's own call stack; an unset one is skipped. A callback
  // that captures a local run must be replaced before that run is gone.
  std::function<void()> OnChoose;
  std::function<bool(QString& Title, QString& Artist)> OnAskTags;
  std::function<void()> OnEvents;
  std::function<void()> OnReport;

  QString EncoderPath() const override { return Encoder; }
  QString FileSpecification() const override { return FileSpec; }
  QString SourceFolder() const override { return Source; }
  QString DestinationFolder() const override { return Destination; }
  QString OptionText() const override { return Options; }
  bool AskForTitleAndArtist() const override { return Ask; }
  QPoint WindowTopLeft() const override { return {40, 30}; }
  int WindowOuterHeight() const override { return 366; }
  TExistingOutput ExistingOutputPolicy() const override { return Policy; }
  bool VerifyOutputs() const override { return Verify; }
  int Jobs() const override { return JobCount; }
  QString CoverPicture() const override { return Cover; }
  bool EntryTags(TTags& Tags) const override {
    // Tags is left untouched when the window has none to give.
    if (HasEntryTags) Tags = FixedTags;
    return HasEntryTags;
  }
  QString TagsFromNamePattern() const override { return NamePattern; }
  bool SearchNamesKeepFolder() const override { return KeepFolder; }
  bool Recursive() const override { return Recurse; }
  void SetMessage(const QString& Text) override { Messages.append(Text); }
  void SetRunning(bool Running) override { RunningStates.append(Running); }
  void ProcessPendingEvents() override {
    ++EventCalls;
    // The main hook for acting in mid-run: stopping it, changing folders or counting states.
    if (OnEvents) OnEvents();
  }
  void ChooseEncoder() override {
    ++ChooseCalls;
    if (OnChoose) OnChoose();
  }
  void ReportError(const QString& T, const QString& M) override {
    Reports.append({T, M});
    if (OnReport) OnReport();
  }
  bool AskForTags(const QString& Caption, QString& T, QString& A) override {
    Captions.append(Caption);
    // The number is the question's, counted from 0, and not the file's index as in the other
    // events.
    Events.append(QStringLiteral("asked %1").arg(Captions.size() - 1));
    // Without an OnAskTags the answer is false, like a dialog that was cancelled.
    return OnAskTags && OnAskTags(T, A);
  }
  void EncoderStarted(const TRunFile& File, const QString& CommandLine, QPoint ConsolePos) override {
    // Appended together with the console position, so one index serves both lists.
    CommandLines.append(CommandLine);
    ConsolePositions.append(ConsolePos);
    Events.append(QStringLiteral("started %1").arg(File.Index));
  }
  void EncoderOutput(const TRunFile&, const QByteArray& Chunk) override { Output += Chunk; }
  void EncoderFinished(const TRunFile& File, int ExitCode, bool Stopped) override {
    Finished.append({ExitCode, Stopped});
    Events.append(QStringLiteral("finished %1").arg(File.Index));
  }
  void FileListed(const TRunFile& File) override {
    Events.append(QStringLiteral("listed %1").arg(File.Index));
  }
  void Notice(const TRunFile&, const QString& Text) override { NoticeTexts.append(Text); }
  void RunFinished(const TSummary& S) override { Summary = S; }
};

// Bytes of a literal, embedded zeros included.
template <size_t N>
QByteArray Bytes(const char (&text)[N]) {
  // N counts the literal's closing zero, hence N - 1. Building from the bare pointer would stop at
  // the first embedded zero.
  return QByteArray(text, N - 1);
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  // A failing ASSERT leaves only this helper; the calling test goes on with the failure recorded.
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
}

// A hundredth of a second of tone is enough to pass as audio and keeps runs with many files quick.
void WriteWav(const QString& path) { ASSERT_TRUE(WriteSineWav(path, 0.01, 8000, 1)); }

// The encoder writes into a hidden temporary file beside the output; the
// calls are compared with the output named as it ends up.
QString FinalName(const QString& Argument) {
  // The first group is the folder, the second the name without its leading dot:
  // "/m/.Lied.mp3.tonkelter-AbCd1234.part" becomes "/m/Lied.mp3". An argument that does not fit
  // comes back unchanged.
  static const QRegularExpression temporary(QStringLiteral(R"(^(.*/)?\.(.*)\.tonkelter-[A-Za-z0-9]{8}\.part$)"));
  const QRegularExpressionMatch match = temporary.match(Argument);
  return match.hasMatch() ? match.captured(1) + match.captured(2) : Argument;
}

// The hidden temporaries in a folder.
QStringList Temporaries(const QString& Folder) {
  QStringList found;
  // The names begin with a dot, so they are found only with QDir::Hidden.
  for (const QString& name : QDir(Folder).entryList(QDir::Files | QDir::Hidden))
    if (IsTemporaryOutputName(name)) found.append(name);
  return found;
}

// A temporary folder with a source folder, a fake encoder and its records.
class ConversionRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    Source = Path("src");
    Records = Path("records");
    ASSERT_TRUE(QDir().mkpath(Source));
    ASSERT_TRUE(QDir().mkpath(Records));
    // The default encoder. A test that needs a slow, failing or silent one calls this again with
    // its own options, which rewrites the same script.
    UseFakeEncoder({});
    Window.Source = Source;
    Window.Options = "--preset standard";
  }
  // Some tests change the process-wide current folder; later tests must find it as it was.
  void TearDown() override { QDir::setCurrent(StartFolder); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  QString InSource(const QString& name) const { return QDir(Source).filePath(name); }
  void UseFakeEncoder(const FakeEncoderOptions& options) {
    // The space in the name makes the run quote the program in its command line.
    Window.Encoder = Path("fake lame");
    ASSERT_TRUE(WriteFakeEncoder(Window.Encoder, Records, options));
  }
  // The recorded calls, with their output as it is named in the end.
  QList<QStringList> Calls() const {
    QList<QStringList> calls = ReadRecordedCalls(Records);
    // The output is the last argument, so only that one is turned back into its final name.
    for (QStringList& call : calls)
      if (!call.isEmpty()) call.last() = FinalName(call.last());
    return calls;
  }
  // A whole run, start to finish. Both flags must be down again afterwards, however the run ended.
  // Tests that look at single files through File(i) make their own TConversionRun instead, because
  // this one is gone on return.
  void Run(const QString& fileSpec) {
    Window.FileSpec = fileSpec;
    TConversionRun run(Window);
    run.Execute();
    EXPECT_FALSE(run.IsRunning());
    EXPECT_FALSE(run.StopRequested());
  }

  QTemporaryDir Temp;
  QString Source, Records;
  // Read while the fixture is built, before a test body can change the current folder.
  const QString StartFolder = QDir::currentPath();
  FakeWindow Window;
};

// --- window-free pieces ---------------------------------------------------

TEST(ConversionPiecesTest, RecognisesBatchEntriesInAnyLetterCase) {
  // Only the end of the name counts. A bare ".lbt" is a list, while ".lbt" in the middle of a name
  // or in a folder part is not.
  const struct {
    const char* Entry;
    bool Batch;
  } cases[] = {{"list.lbt", true}, {"LIST.LBT", true}, {"x.Lbt", true},      {".lbt", true},
               {"a.lbt.wav", false}, {"lbt", false},   {"dir.lbt/x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsBatchEntry(c.Entry), c.Batch) << c.Entry;
}

// Pictures are found by name and judged by content. The folder is passed with its trailing slash,
// since the result is the folder text with the name added.
TEST(ConversionPiecesTest, CoverPicturesBesideTheInput) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/";
  EXPECT_EQ(CoverPictureIn(folder), QString());
  // Found although the letter case differs from "folder.jpg".
  ASSERT_TRUE(WriteFileBytes(folder + "Folder.JPG", "\xFF\xD8\xFF\xE0 jpeg"));
  EXPECT_EQ(CoverPictureIn(folder), folder + "Folder.JPG");
  ASSERT_TRUE(WriteFileBytes(folder + "cover.jpg", "\xFF\xD8\xFF\xE0 jpeg"));
  EXPECT_EQ(CoverPictureIn(folder), folder + "cover.jpg");  // cover.jpg comes first
  EXPECT_EQ(CoverPictureProblem(folder + "cover.jpg"), QString());
  ASSERT_TRUE(WriteFileBytes(folder + "a.png", "\x89PNG\r\n\x1A\n..."));
  ASSERT_TRUE(WriteFileBytes(folder + "a.gif", "GIF89a..."));
  EXPECT_EQ(CoverPictureProblem(folder + "a.png"), QString());
  EXPECT_EQ(CoverPictureProblem(folder + "a.gif"), QString());
  // The name says JPEG and the first bytes do not: the bytes decide.
  ASSERT_TRUE(WriteFileBytes(folder + "bmp.jpg", "BM not a jpeg"));
  EXPECT_TRUE(CoverPictureProblem(folder + "bmp.jpg").contains("kein JPEG-, PNG- oder GIF-Bild"));
  // Three bytes more than 1 MiB (1048576 + 3), just over the limit; its start is a proper JPEG
  // mark, so size alone can be the complaint.
  ASSERT_TRUE(WriteFileBytes(folder + "big.jpg", "\xFF\xD8\xFF" + QByteArray(1024 * 1024, 'x')));
  EXPECT_TRUE(CoverPictureProblem(folder + "big.jpg").contains("größer als 1 MiB"));
  EXPECT_TRUE(CoverPictureProblem(folder + "missing.jpg").contains("kann nicht gelesen werden"));
  EXPECT_EQ(ComposeCoverText(""), "");
  // The text begins with a blank so that it can be appended to a command line, and nothing is
  // added without a picture.
  EXPECT_EQ(ComposeCoverText("/m/cover.jpg"), " --ti \"/m/cover.jpg\"");
}

TEST(ConversionPiecesTest, ACoverInAFolderWhoseNameIsNotUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("tmp"));
  ASSERT_TRUE(WriteFileBytes(dir.filePath("tmp/cover.jpg"), "\xFF\xD8\xFF\xE0 jpeg"));
  // The byte 0xFF never occurs in UTF-8. The path is therefore put together as bytes and the
  // folder gets its name by rename, outside Qt's file classes.
  const QByteArray folder = QFile::encodeName(dir.path()) + "/d\xff";
  ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("tmp")).constData(), folder.constData()), 0);
  // DecodeFileName must carry the odd byte through a QString and back, or the picture could not be
  // opened again.
  const QString cover = DecodeFileName(folder + "/cover.jpg");
  EXPECT_EQ(CoverPictureIn(DecodeFileName(folder + '/')), cover);
  EXPECT_EQ(CoverPictureProblem(cover), QString());
  // Qt cannot remove names it cannot decode: the test takes them away.
  ::unlink((folder + "/cover.jpg").constData());
  ::rmdir(folder.constData());
}

TEST(ConversionPiecesTest, KnowsRawInput) {
  // "-r" counts as a whole argument, quoted or not, so "--resample" does not trigger it. It counts
  // even in "--tt -r", where it stands as another option's value.
  const struct {
    const char* Options;
    bool Raw;
  } options[] = {{"-r -s 44.1", true}, {"--preset standard -r", true}, {"\"-r\"", true},
                 {"-V 2", false},      {"--resample 44.1", false},      {"--tt -r", true},
                 {"", false}};
  for (const auto& o : options) EXPECT_EQ(AsksForRawInput(o.Options), o.Raw) << o.Options;
}

TEST(ConversionPiecesTest, NumberedNamesAndTheSummaryText) {
  // The number goes in front of the last dot of the last path component. "/m.d/Lied" has its only
  // dot in the folder, so the number lands at the end.
  EXPECT_EQ(NumberedName("/m/Lied.mp3", 2), "/m/Lied (2).mp3");
  EXPECT_EQ(NumberedName("/m/take.1", 3), "/m/take (3).1");
  EXPECT_EQ(NumberedName("/m.d/Lied", 2), "/m.d/Lied (2)");
  using S = IConversionWindow::TSummary;
  // The six numbers are files in all, converted, skipped, failed, stopped and not begun: in {5, 0,
  // 1, 2, 1, 1} the last five add up to 5. Parts that are zero are left out, and "x von y" appears
  // only when the two differ.
  const struct {
    S Summary;
    bool SourceMissing;
    const char* Text;
  } cases[] = {
      {{3, 3, 0, 0, 0, 0}, false, " 3 Datei(en) konvertiert"},
      {{0, 0, 0, 0, 0, 0}, false, " 0 Datei(en) konvertiert"},
      {{6, 3, 0, 1, 0, 2}, false, " 3 von 6 Datei(en) konvertiert, 1 fehlgeschlagen, 2 nicht begonnen"},
      {{5, 0, 1, 2, 1, 1}, false,
       " 0 von 5 Datei(en) konvertiert, 1 übersprungen, 2 fehlgeschlagen, 1 angehalten, 1 nicht begonnen"},
      {{0, 0, 0, 0, 0, 0}, true, " 0 Datei(en) konvertiert, Quell-Verzeichnis fehlt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SummaryText(c.Summary, c.SourceMissing), QString::fromUtf8(c.Text));
}

// Existing files count as the same when they are one file on disk, whatever leads there. Files
// that do not exist can only be compared by their cleaned-up spelling, as with "//gone.wav".
TEST(ConversionPiecesTest, SameFileThroughAnySpellingOrLink) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  WriteBytes(dir.filePath("a.wav"), "x");
  WriteBytes(dir.filePath("b.wav"), "x");
  ASSERT_TRUE(QFile::link(dir.filePath("a.wav"), dir.filePath("soft.mp3")));
  // QFile::link makes symbolic links, so the hard link is made with the system call.
  ASSERT_EQ(link(QFile::encodeName(dir.filePath("a.wav")).constData(),
                 QFile::encodeName(dir.filePath("hard.mp3")).constData()), 0);
  const QString a = dir.filePath("a.wav");
  EXPECT_TRUE(NamesSameFile(a, a));
  EXPECT_TRUE(NamesSameFile(a, temp.path() + "/./a.wav"));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath("soft.mp3")));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath("hard.mp3")));
  EXPECT_TRUE(NamesSameFile(dir.filePath("gone.wav"), temp.path() + "//gone.wav"));
  EXPECT_FALSE(NamesSameFile(a, dir.filePath("b.wav")));
  // Only one of the two exists here, which is enough to tell them apart.
  EXPECT_FALSE(NamesSameFile(a, dir.filePath("a.mp3")));
}

TEST_F(ConversionRunTest, SearchEntriesListBareNamesOfVisibleFiles) {
  for (const char* name : {"Lied1.wav", "Lied2.WAV", ".Lied3.wav", "README", "x.txt"})
    WriteBytes(InSource(name), "");
  // A folder with a matching name must not be taken for a file.
  ASSERT_TRUE(QDir(Source).mkpath("Ordner.wav"));
  ASSERT_TRUE(QDir(Source).mkpath("sub/tiefer"));
  ASSERT_TRUE(QDir(Source).mkpath(".versteckt"));
  WriteBytes(InSource("sub/Tief.wav"), "");
  WriteBytes(InSource("sub/tiefer/Ganz tief.wav"), "");
  WriteBytes(InSource(".versteckt/nicht.wav"), "");
  ASSERT_TRUE(QFile::link(Source, InSource("sub/kreis")));  // a walk must not run in a circle

  const struct {
    const char* Entry;
    QStringList Names;
    bool Recursive;
  } cases[] = {
      {"*.wav", {"Lied1.wav", "Lied2.WAV"}, false},
      {"*.*", {"Lied1.wav", "Lied2.WAV", "README", "x.txt"}, false},
      {"lied1.wav", {"Lied1.wav"}, false},
      {"Ordner.wav", {}, false},
      {"sub/*.wav", {"Tief.wav"}, false},
      {"", {}, false},
      {"nichts*.wav", {}, false},
      {"*.wav", {"Lied1.wav", "Lied2.WAV", "sub/Tief.wav", "sub/tiefer/Ganz tief.wav"}, true},
      {"sub/*.wav", {"Tief.wav", "sub/tiefer/Ganz tief.wav"}, true},
      {"LIED2.wav", {"Lied2.WAV"}, false},
      {"README", {"README"}, false},
      {".Lied3.wav", {}, false},
      {"sub/tiefer/ganz TIEF.wav", {"Ganz tief.wav"}, false},
      {"tief.wav", {"sub/Tief.wav"}, true},
      {"readme.", {"README"}, false},
  };
  // Plain names looked up in folders read once give the same.
  TFolderListings listings;
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandSearchEntry(Source, c.Entry, c.Recursive), c.Names) << c.Entry << " " << c.Recursive;
    // The listings are shared by the cases, so later ones meet folders that an earlier one has
    // already read. The result must not depend on that.
    EXPECT_EQ(ExpandSearchEntry(Source, c.Entry, c.Recursive, false, &listings), c.Names)
        << c.Entry << " " << c.Recursive;
  }
}

// A folder read once still tells what is there when a name is asked for.
TEST_F(ConversionRunTest, PlainNamesOfAReadFolderSeeFilesMadeAndGoneSince) {
  for (const char* name : {"a.wav", "b.wav"}) WriteBytes(InSource(name), "");
  TFolderListings listings;
  // This first lookup reads the folder into listings; the two changes below come after it.
  EXPECT_EQ(ExpandSearchEntry(Source, "A.WAV", false, false, &listings), QStringList{"a.wav"});
  WriteBytes(InSource("c.wav"), "");
  ASSERT_TRUE(QFile::remove(InSource("b.wav")));
  EXPECT_EQ(ExpandSearchEntry(Source, "c.wav", false, false, &listings), QStringList{"c.wav"});
  // The remembered listing still knows b.wav, yet the file is gone and must not be returned.
  EXPECT_EQ(ExpandSearchEntry(Source, "b.wav", false, false, &listings), QStringList());
  // Two spellings of one name, as the folder orders them.
  WriteBytes(InSource("A.wav"), "");
  // On a file system that tells case apart, one entry can match two files; both are returned,
  // whichever spelling was asked for.
  EXPECT_EQ(ExpandSearchEntry(Source, "A.wav", false, false, &listings), QStringList({"A.wav", "a.wav"}));
}

// The fourth argument asks for names that keep the folder typed in the entry, where the default
// gives bare names. An absolute entry gives absolute names.
TEST_F(ConversionRunTest, SearchNamesKeepTheEntrysFolderWhenAsked) {
  ASSERT_TRUE(QDir(Source).mkpath("sub/tiefer"));
  WriteBytes(InSource("oben.wav"), "");
  WriteBytes(InSource("sub/Tief.wav"), "");
  WriteBytes(InSource("sub/tiefer/Ganz tief.wav"), "");
  const QString absolute = InSource("sub/");
  const struct {
    QString Entry;
    QStringList Names;
    bool Recursive;
  } cases[] = {
      {"*.wav", {"oben.wav"}, false},
      {"sub/*.wav", {"sub/Tief.wav"}, false},
      {"sub/tief.wav", {"sub/Tief.wav"}, false},
      {"sub/*.wav", {"sub/Tief.wav", "sub/tiefer/Ganz tief.wav"}, true},
      {"*.wav", {"oben.wav", "sub/Tief.wav", "sub/tiefer/Ganz tief.wav"}, true},
      {absolute + "*.wav", {absolute + "Tief.wav", absolute + "tiefer/Ganz tief.wav"}, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandSearchEntry(Source, c.Entry, c.Recursive, true), c.Names)
        << c.Entry.toStdString() << " " << c.Recursive;

  // In a run: the input below the source, the output at the same place below
  // the destination, made when missing.
  for (const char* name : {"oben.wav", "sub/Tief.wav"}) WriteWav(InSource(name));
  Window.KeepFolder = true;
  Window.Destination = Path("out");
  // The entries are taken from left to right, so the file in "sub" is the first call.
  Run("sub/*.wav;oben.wav");
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  // The last two arguments are input and output. "sub/" reappears below the destination, and that
  // folder did not exist before.
  EXPECT_EQ(calls[0].mid(calls[0].size() - 2), QStringList({InSource("sub/Tief.wav"), Path("out/sub/Tief.mp3")}));
  EXPECT_EQ(calls[1].mid(calls[1].size() - 2), QStringList({InSource("oben.wav"), Path("out/oben.mp3")}));
  EXPECT_TRUE(QFile::exists(Path("out/sub/Tief.mp3")));
}

// A track of "+" in the window's tags counts within one entry: three matches give 1/3 to 3/3, and
// the single name "a2.wav" gives 1/1 although the file was already converted by the first entry.
TEST_F(ConversionRunTest, TrackPlusNumbersTheFilesOfEachWildcardEntry) {
  for (const char* name : {"a1.wav", "a2.wav", "a3.wav", "b1.wav"}) WriteWav(InSource(name));
  Window.HasEntryTags = true;
  Window.FixedTags.Track = "+";
  // A name the pattern fits takes its number from the name instead.
  Window.NamePattern = "b%n";
  Run("a*.wav;b*.wav;a2.wav");
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 5);
  const char* tracks[] = {"1/3", "2/3", "3/3", "1", "1/1"};
  for (int i = 0; i < 5; ++i) {
    const qsizetype at = calls[i].indexOf("--tn");
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(calls[i].value(at + 1), tracks[i]) << i;
  }
}

// A bare name found in the current folder comes back as typed, one found in the source folder as a
// full path, and one found nowhere as an empty string.
TEST_F(ConversionRunTest, BareBatchNamesAreLookedUpInTheCurrentThenTheSourceFolder) {
  const QString work = Path("work");
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir::setCurrent(work));
  WriteBytes(InSource("both.lbt"), "");
  WriteBytes(QDir(work).filePath("both.lbt"), "");
  WriteBytes(InSource("source.lbt"), "");
  // The current folder has a "sub" too, but without deep.lbt. The file below the source folder
  // must not be found in its place.
  ASSERT_TRUE(QDir(work).mkpath("sub"));
  ASSERT_TRUE(QDir(Source).mkpath("sub"));
  WriteBytes(InSource("sub/deep.lbt"), "");

  EXPECT_EQ(LocateBatchFile("both.lbt", Source), "both.lbt");
  EXPECT_EQ(LocateBatchFile("source.lbt", Source), InSource("source.lbt"));
  EXPECT_EQ(LocateBatchFile("sub/deep.lbt", Source), "");  // a folder part: as typed only
  EXPECT_EQ(LocateBatchFile("missing.lbt", Source), "");
  // With no source folder given there is no second place to look.
  EXPECT_EQ(LocateBatchFile("source.lbt", ""), "");
}

// --- runs with the fake encoder ---------------------------------------------

TEST_F(ConversionRunTest, WildcardEntryWithoutTags) {
  WriteWav(InSource("Lied1.wav"));
  WriteWav(InSource("Lied2.wav"));
  WriteWav(InSource(".Lied3.wav"));
  // The callback is set before the run exists, so it goes through a pointer that stays null until
  // the run has been made.
  TConversionRun* inner = nullptr;
  Window.OnEvents = [&] {
    if (inner) inner->Execute();  // a second start while running is ignored
  };
  Window.FileSpec = "*.wav";
  TConversionRun run(Window);
  inner = &run;
  run.Execute();

  const QStringList options{"--preset", "standard"};
  // The hidden ".Lied3.wav" is not among the calls. Each output stands beside its input because no
  // destination is set.
  EXPECT_EQ(Calls(), QList<QStringList>({options + QStringList{InSource("Lied1.wav"), InSource("Lied1.mp3")},
                                         options + QStringList{InSource("Lied2.wav"), InSource("Lied2.mp3")}}));
  // The real command line, its output the descriptor of the hidden
  // temporary the encoder writes, and a line that names that file.
  const QStringList shown = Window.CommandLines.value(0).split(u'\n');
  ASSERT_EQ(shown.size(), 2);
  // Program, two option words, input and output make five parts.
  const QStringList first = SplitCommandLine(shown[0]);
  ASSERT_EQ(first.size(), 5);
  EXPECT_EQ(shown[0], "\"" + Window.Encoder + "\" --preset standard \"" + InSource("Lied1.wav") + "\" \"" + first[4] +
                         "\"");
  // What the window shows is what the encoder really got: the argv record holds the arguments as
  // passed, while ReadRecordedCalls gives the file behind the descriptor.
  EXPECT_EQ(first[4], ReadRecordedFile(Records, 1, "argv").value(3));
  EXPECT_TRUE(first[4].startsWith("/dev/fd/")) << first[4].toStdString();
  const QString written = ReadRecordedCalls(Records).value(0).value(3);
  EXPECT_EQ(shown[1], "(" + first[4] + ": die temporäre Datei " + written + ")");
  EXPECT_TRUE(written.startsWith(InSource(".Lied1.mp3.tonkelter-"))) << written.toStdString();
  // The console belongs below the window: top 30 plus height 366 plus a gap of 5 gives y = 401, at
  // the window's left edge.
  EXPECT_EQ(Window.ConsolePositions.value(1), QPoint(40, 30 + 366 + 5));
  // The panel is emptied first, then names the file being taken up, and ends with the summary.
  EXPECT_EQ(Window.Messages,
            QStringList({"", "Lied1.wav", "Lied2.wav", " 2 Datei(en) konvertiert"}));
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {0, false}}));
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.ChooseCalls, 0);
  // "ID3fake" is what the fake encoder writes, so finding it here shows that the temporary was
  // moved to its final name.
  EXPECT_EQ(ReadFileBytes(InSource("Lied2.mp3")), "ID3fake");
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  // One file after the other, each listed before any is taken up.
  EXPECT_EQ(Window.Events, QStringList({"listed 0", "listed 1", "started 0", "finished 0", "started 1",
                                        "finished 1"}));
}

// In a list file "|" separates the name from the tags; in a name found on disk it is an ordinary
// character.
TEST_F(ConversionRunTest, FoundNamesAreTakenWholeEvenWithABar) {
  WriteWav(InSource("Lied|Teil.wav"));
  WriteBytes(Path("a.lbt"), "x|T|A\n");
  Run(Path("a.lbt") + ";*.wav");
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  // The tags T and A of the list before do not carry over to a file found by a wildcard: the call
  // has no "--tt".
  EXPECT_EQ(calls[1], QStringList({"--preset", "standard", InSource("Lied|Teil.wav"),
                                   InSource("Lied|Teil.mp3")}));
  EXPECT_TRUE(Window.Messages.contains("Lied|Teil.wav"));
}

TEST_F(ConversionRunTest, OutputArrivesAndTheDestinationFolderApplies) {
  FakeEncoderOptions progress;
  progress.PrintProgress = true;
  UseFakeEncoder(progress);
  WriteWav(InSource("Lied1.wav"));
  Window.Destination = Path("out");
  Run("Lied1.wav");
  // mid(2) leaves out the two words of "--preset standard", as in many comparisons below.
  EXPECT_EQ(Calls().value(0).mid(2), QStringList({InSource("Lied1.wav"), Path("out/Lied1.mp3")}));
  EXPECT_TRUE(Window.Output.contains("(50%)|")) << Window.Output.constData();
  EXPECT_TRUE(Window.Output.contains("fake encoder note\n"));
  // The destination folder did not exist: it was made first.
  EXPECT_TRUE(QFile::exists(Path("out/Lied1.mp3")));
}

// None of these inputs exists. A list line is handed to the encoder regardless, and the fake one
// does not mind. A name without an extension gets ".wav".
TEST_F(ConversionRunTest, BatchEntriesPassTagsCarriedFromLineToLineAndEntryToEntry) {
  WriteBytes(Path("eins.lbt"),
             "\xEF\xBB\xBFLied1|Titel A|Band A\r\nLied2\r\nLied3|\r\nLied4||Band B\r\n\r\n");
  // The extension in capitals still marks a list. The second line holds a full path, and its 0xE4
  // is no valid UTF-8, so the file is read as Windows-1252 and gives "Käse".
  WriteBytes(Path("ZWEI.LBT"), "Lied5\n" + QFile::encodeName(Path("abs")) + "/Lied6.wav|K\xE4se\n");
  Run(Path("eins.lbt") + ";" + Path("fehlt.lbt") + ";" + Path("ZWEI.LBT"));

  const QString src = Source + "/";
  const QList<QStringList> calls = Calls();
  // The empty last line of the first list is no file.
  ASSERT_EQ(calls.size(), 6);
  // A tag missing at the end of a line keeps its earlier value: "Lied2" and "Lied3|" both keep
  // "Titel A". An empty field with another one after it clears the value, as in "Lied4||Band B".
  // What holds at the end of one list goes on into the next.
  const struct {
    QString Input, Output, Title, Artist;
  } expected[] = {
      {src + "Lied1.wav", src + "Lied1.mp3", "Titel A", "Band A"},
      {src + "Lied2.wav", src + "Lied2.mp3", "Titel A", "Band A"},
      {src + "Lied3.wav", src + "Lied3.mp3", "Titel A", "Band A"},
      {src + "Lied4.wav", src + "Lied4.mp3", "", "Band B"},
      {src + "Lied5.wav", src + "Lied5.mp3", "", "Band B"},
      {Path("abs/Lied6.wav"), Path("abs/Lied6.mp3"), "Käse", "Band B"},
  };
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(calls[i], (QStringList{"--preset", "standard", "--tt", expected[i].Title, "--ta",
                                     expected[i].Artist, expected[i].Input, expected[i].Output}))
        << "call " << i + 1;
  // The missing list between the two is reported once and neither ends the run nor disturbs the
  // tags carried over.
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message, "Stapel-Datei: " + Path("fehlt.lbt") + " nicht gefunden!");
  EXPECT_EQ(Window.Messages.last(), " 6 Datei(en) konvertiert");
}

// The dialog is filled with the last confirmed answer. The second question is cancelled after its
// fields were changed, so those changes must show up neither in the call for b.wav nor in the
// third question.
TEST_F(ConversionRunTest, TitleDialogAnsweredAndCancelled) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(name));
  Window.Ask = true;
  QList<QStringList> prefilled;
  int question = 0;
  Window.OnAskTags = [&](QString& title, QString& artist) {
    prefilled.append({title, artist});
    ++question;
    title = question == 1 ? "T1" : "verworfen";
    artist = question == 1 ? "A1" : "verworfen";
    if (question == 3) {
      title = "T1";
      artist = "A1";
    }
    return question != 2;
  };
  Run("*.wav");
  EXPECT_EQ(prefilled, QList<QStringList>({{"", ""}, {"T1", "A1"}, {"T1", "A1"}}));
  // The caption is the output's final name, not the temporary's.
  EXPECT_EQ(Window.Captions, QStringList({InSource("a.mp3"), InSource("b.mp3"), InSource("c.mp3")}));
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls[0].mid(2, 4), QStringList({"--tt", "T1", "--ta", "A1"}));
  // A cancelled question still converts the file, only without tags.
  EXPECT_EQ(calls[1].mid(2), QStringList({InSource("b.wav"), InSource("b.mp3")}));
  EXPECT_EQ(calls[2].mid(2, 4), QStringList({"--tt", "T1", "--ta", "A1"}));
}

TEST_F(ConversionRunTest, TitleWithQuotesAndTrailingBackslashArrivesAsOneArgument) {
  WriteBytes(Path("q.lbt"), "Lied|Sag \"Hallo\" \\|\\\"Art\\\n");
  Run(Path("q.lbt"));
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(2, 4), QStringList({"--tt", "Sag \"Hallo\" \\", "--ta", "\\\"Art\\"}));
}

// The fields are name, title, artist, album, year, track and genre. "+" gives each line its number
// and the count of lines, and like the other tags it carries over to lines that do not give it.
TEST_F(ConversionRunTest, SevenFieldListLinesTagEveryFileAndNumberTheTracks) {
  WriteBytes(Path("album.lbt"),
             "eins|Erstes|Band|Platte \"X\"|1988|+|Rock\n"
             "zwei|Zweites\n"
             "drei|Drittes|Band|Platte \"X\"|19x8\n");
  Run(Path("album.lbt"));
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls[0].mid(2, 12), QStringList({"--tt", "Erstes", "--ta", "Band", "--tl", "Platte \"X\"",
                                              "--ty", "1988", "--tn", "1/3", "--tg", "Rock"}));
  // Index 6 is the first argument after two option words, the title pair and the artist pair.
  EXPECT_EQ(calls[1].mid(6, 8), QStringList({"--tl", "Platte \"X\"", "--ty", "1988", "--tn", "2/3",
                                             "--tg", "Rock"}));
  // A year that is none is left out and named; the file is converted all the same.
  EXPECT_FALSE(calls[2].contains("--ty"));
  EXPECT_EQ(calls[2].mid(6, 6), QStringList({"--tl", "Platte \"X\"", "--tn", "3/3", "--tg", "Rock"}));
  // "19x8" stands in one line only and is named in one notice.
  EXPECT_EQ(Window.NoticeTexts.size(), 1);
  EXPECT_TRUE(Window.NoticeTexts.value(0).contains("19x8"));
  EXPECT_EQ(Window.Messages.last(), " 3 Datei(en) konvertiert");
  ASSERT_EQ(Window.Reports.size(), 1);
  // Notices bring up a box at the end of the run even though no file failed.
  EXPECT_TRUE(Window.Reports[0].Message.startsWith("Hinweise:\r\n")) << Window.Reports[0].Message.toStdString();
}

TEST_F(ConversionRunTest, WildcardEntriesTaggedFromTheWindowAndFromTheirNames) {
  WriteWav(InSource("01 - Band - Lied.wav"));
  WriteWav(InSource("anders.wav"));
  // Has a name that "auto" looks for, but no picture in it.
  WriteBytes(InSource("cover.png"), "kein Bild");
  Window.HasEntryTags = true;
  Window.FixedTags.Album = "Platte";
  Window.FixedTags.Artist = "Alle";
  // "01 - Band - Lied" fits and gives track, artist and title. What the name says goes before the
  // window's tags, so "Band" replaces "Alle", while the album comes from the window.
  Window.NamePattern = "%n - %a - %t";
  Window.Cover = "auto";
  Run("*.wav");
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].mid(2, 8), QStringList({"--tt", "Lied", "--ta", "Band", "--tl", "Platte", "--tn", "01"}));
  // No match: the window's tags alone.
  EXPECT_EQ(calls[1].mid(2, 6), QStringList({"--tt", "", "--ta", "Alle", "--tl", "Platte"}));
  // A picture that is none goes in nowhere and is named once.
  for (const QStringList& call : calls) EXPECT_FALSE(call.contains("--ti"));
  ASSERT_EQ(Window.NoticeTexts.size(), 1);
  EXPECT_TRUE(Window.NoticeTexts[0].contains("kein JPEG-, PNG- oder GIF-Bild"));
}

// The code shown is the system's error number in hexadecimal: 2 is ENOENT, and 13, shown as 0D, is
// EACCES. A failed start goes to the next file instead of ending the run, so three boxes come
// first and the closing report is the fourth.
TEST_F(ConversionRunTest, UnstartableEncoderReportsEveryFileWithTheSameCode) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(name));
  Window.Encoder = Path("kein lame");
  Run("*.wav");
  ASSERT_EQ(Window.Reports.size(), 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Window.Reports[i].Title, Title);
    EXPECT_EQ(Window.Reports[i].Message, "Lame:\r\n" + Path("kein lame") +
                                             "\r\nkonnte nicht gestartet werden!\r\nFehler: $00000002");
  }
  // And at the end, honestly, none was converted.
  EXPECT_EQ(Window.Messages.last(), " 0 von 3 Datei(en) konvertiert, 3 fehlgeschlagen");
  EXPECT_TRUE(Window.Reports[3].Message.contains(InSource("b.wav") + ": fehlgeschlagen"));
  // EncoderStarted is called only for an encoder that really started.
  EXPECT_TRUE(Window.CommandLines.isEmpty());
  EXPECT_TRUE(Temporaries(Source).isEmpty());

  // Not executable: another code.
  Window.Reports.clear();
  // Written without the permission to execute.
  WriteBytes(Path("plain"), "");
  Window.Encoder = Path("plain");
  Run("a.wav");
  ASSERT_EQ(Window.Reports.size(), 2);
  EXPECT_TRUE(Window.Reports[0].Message.endsWith("Fehler: $0000000D"));
}

TEST_F(ConversionRunTest, StopDuringTheSecondOfFiveFiles) {
  FakeEncoderOptions slowSecond;
  slowSecond.SleepSeconds = 60;
  // Only the second call sleeps; the first must end by itself so that there is one finished file
  // to compare with.
  slowSecond.SleepOnlyOnCall = 2;
  UseFakeEncoder(slowSecond);
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}) WriteWav(InSource(name));
  TConversionRun run(Window);
  Window.OnEvents = [&] {
    // Stop once the second encoder has written into its temporary file.
    if (!ReadRecordedFile(Records, 2, "pid").isEmpty() && !Temporaries(Source).isEmpty() &&
        QFileInfo(InSource(Temporaries(Source).value(0))).size() > 0) {
      // From here the run still counts as running until the encoder has ended and the temporary is
      // gone.
      run.RequestStop();
      EXPECT_TRUE(run.StopRequested());
      EXPECT_TRUE(run.IsRunning());
    }
  };
  // Both entries are listed at the start; no file of the second is begun.
  Window.FileSpec = "*.wav;*.wav";
  run.Execute();

  EXPECT_EQ(Calls().size(), 2);
  EXPECT_EQ(Window.Messages.last(), " 1 von 10 Datei(en) konvertiert, 1 angehalten, 8 nicht begonnen");
  // The second encoder died from SIGTERM, which is reported as 128 plus the signal's number.
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {128 + SIGTERM, true}}));
  const pid_t second = ReadRecordedFile(Records, 2, "pid").value(0).toInt();
  ASSERT_GT(second, 0);
  // Signal 0 only asks whether the process exists. An ended child that nobody had waited for would
  // still answer, so this also shows that it was reaped.
  EXPECT_EQ(kill(second, 0), -1);
  EXPECT_TRUE(QFile::exists(InSource("1.mp3")));
  EXPECT_FALSE(QFile::exists(InSource("2.mp3")));  // incomplete, so never named
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  EXPECT_FALSE(run.IsRunning());
  EXPECT_FALSE(run.StopRequested());
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message, "Nicht alle Dateien wurden konvertiert:\r\n  " + InSource("2.wav") +
                                           ": angehalten, durch Stopp beendet\r\n"
                                           "  8 Datei(en) wegen Stopp nicht begonnen");
  // Row 1 is the second file. Rows 4 and 9 are the last files of the first and of the second
  // entry.
  EXPECT_EQ(run.File(1).State, TFileState::Stopped);
  EXPECT_EQ(run.File(4).State, TFileState::NotStarted);
  EXPECT_EQ(run.File(4).Reason, "wegen Stopp nicht begonnen");
  EXPECT_EQ(run.File(9).State, TFileState::NotStarted);
}

// One round stops a sleeping encoder, the other lets it end with code 255. In both, the MP3 that
// was there may only be replaced by a complete one.
TEST_F(ConversionRunTest, StopOrAFailureWhileAGoodMp3IsReplacedLeavesItByteForByte) {
  WriteWav(InSource("a.wav"));
  // The text holds a zero byte, hence Bytes(), so that a comparison that ends early would not go
  // unnoticed.
  const QByteArray good = Bytes("ID3\x04\0good earlier mp3");
  for (const bool stop : {true, false}) {
    FakeEncoderOptions slow;
    slow.SleepSeconds = stop ? 60 : 0;
    slow.ExitCode = stop ? 0 : 255;
    UseFakeEncoder(slow);
    WriteBytes(InSource("a.mp3"), good);
    TConversionRun run(Window);
    // Captures the run and the flag of this round, so it is set anew before each Execute.
    Window.OnEvents = [&] {
      if (stop && !Temporaries(Source).isEmpty() &&
          QFileInfo(InSource(Temporaries(Source).value(0))).size() > 0)
        run.RequestStop();
    };
    Window.FileSpec = "a.wav";
    run.Execute();
    EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), good) << (stop ? "stopped" : "failed");
    EXPECT_TRUE(Temporaries(Source).isEmpty());
    EXPECT_EQ(run.File(0).State, stop ? TFileState::Stopped : TFileState::Failed);
  }
}

// Exit code 0 alone is no success: the temporary is empty, so the file fails and no MP3 name
// appears.
TEST_F(ConversionRunTest, AnEncoderThatEndsWellButWritesNothingFailsItsFile) {
  WriteWav(InSource("a.wav"));
  FakeEncoderOptions silent;
  silent.WriteOutput = false;
  UseFakeEncoder(silent);
  TConversionRun run(Window);
  Window.FileSpec = "a.wav";
  run.Execute();
  EXPECT_EQ(run.File(0).State, TFileState::Failed);
  EXPECT_EQ(run.File(0).Reason, "Lame hat nichts geschrieben");
  EXPECT_FALSE(QFile::exists(InSource("a.mp3")));
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// The question is answered with yes, but the stop came while it was open. The file asked about
// counts as not begun, together with the one after it.
TEST_F(ConversionRunTest, StopWhileTheTitleDialogIsOpenStartsNoEncoder) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(name));
  Window.Ask = true;
  TConversionRun run(Window);
  Window.OnAskTags = [&](QString&, QString&) {
    run.RequestStop();
    return true;
  };
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_TRUE(Calls().isEmpty());
  // No second question follows a stop.
  EXPECT_EQ(Window.Captions.size(), 1);
  EXPECT_EQ(Window.Messages.last(), " 0 von 2 Datei(en) konvertiert, 2 nicht begonnen");
}

// The middle entry matches nothing. It adds no row and no error, and the count runs on over the
// others: 2 + 0 + 4.
TEST_F(ConversionRunTest, CountsEveryFileListedOverThreeEntries) {
  for (const char* name : {"a1.wav", "a2.wav", "b1.wav", "b2.wav", "b3.wav", "b4.wav"})
    WriteWav(InSource(name));
  Run("a*.wav;c*.wav;b*.wav");
  EXPECT_EQ(Calls().size(), 6);
  EXPECT_EQ(Window.Messages.last(), " 6 Datei(en) konvertiert");
}

TEST_F(ConversionRunTest, EmptyFileFieldDoesNothingAfterTheEncoderChoice) {
  Window.Encoder.clear();
  QStringList order;
  // Notes how many messages there were when the choice was offered; "choose:0" means it came
  // before the first one.
  Window.OnChoose = [&] { order.append("choose:" + QString::number(Window.Messages.size())); };
  Run("");
  EXPECT_EQ(Window.ChooseCalls, 1);
  EXPECT_EQ(order, QStringList({"choose:0"}));
  EXPECT_EQ(Window.Messages, QStringList({" Nichts zu tun!"}));
  // With nothing to do the window never enters the running state.
  EXPECT_TRUE(Window.RunningStates.isEmpty());
}

// --- mends -------------------------------------------------------------------

TEST_F(ConversionRunTest, SkipsInputsTheEncoderWouldDestroyOrMisreadInOneReport) {
  // Four inputs with one real sound file. The other three must be turned away before an encoder
  // starts.
  WriteWav(InSource("a.wav"));
  WriteBytes(InSource("song.mp3"), "ID3 not really");
  WriteBytes(InSource("notes.txt"), "Hello, world");
  WriteBytes(InSource("empty.wav"), "");
  ASSERT_TRUE(QFile::link(Source, Path("link")));

  // Through a link to the source folder the output names the input. The
  // encoder writes into the file itself, which the system names by its
  // real path.
  Window.Destination = Path("link");
  Run("song.mp3;notes.txt;empty.wav;a.wav");
  EXPECT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls().value(0).mid(2), QStringList({InSource("a.wav"), InSource("a.mp3")}));
  EXPECT_EQ(Window.Messages.last(), " 1 von 4 Datei(en) konvertiert, 3 übersprungen");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message,
            "Nicht alle Dateien wurden konvertiert:\r\n"
            "  " + InSource("song.mp3") + ": übersprungen, Ausgabe und Eingabe wären dieselbe Datei\r\n"
            "  " + InSource("notes.txt") + ": übersprungen, keine Audiodatei\r\n"
            "  " + InSource("empty.wav") + ": übersprungen, keine Audiodatei");
  // The 14 bytes of "ID3 not really" are still there.
  EXPECT_EQ(QFile(InSource("song.mp3")).size(), 14);

  // Raw input asked for: the text goes to the encoder; the same file never.
  Window.Reports.clear();
  // Another spelling of the source folder, this time without a link.
  Window.Destination = Source + "/.";
  Window.Options = "-r -s 44.1";
  Run("notes.txt;song.mp3");
  EXPECT_EQ(Calls().size(), 2);
  // Three option words come first here, so the files begin at index 3. The records of the first
  // run are still there, hence value(1).
  EXPECT_EQ(Calls().value(1).mid(3), QStringList({InSource("notes.txt"), InSource("notes.mp3")}));
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains("song.mp3: übersprungen, Ausgabe und Eingabe"));
}

TEST_F(ConversionRunTest, EncoderGetsAUtf8CharacterType) {
  WriteWav(InSource("a.wav"));
  {
    // Holds for this block only, and with it the environment from which the encoder's is made.
    // LC_ALL outranks the other variables, so it is the one that must change for the encoder.
    const ScopedEnv cLocale("LC_ALL", QStringLiteral("C"));
    Run("a.wav");
  }
  EXPECT_EQ(ReadRecordedFile(Records, 1, "env").value(0), "C.UTF-8");
}

TEST_F(ConversionRunTest, FileArgumentsBeginningWithADashCannotPassForOptions) {
  ASSERT_TRUE(QDir::setCurrent(Source));
  WriteWav(InSource("-V0.wav"));
  // With no source folder the names stay relative to the current folder, and "-V0.wav" would reach
  // the encoder with its dash in front.
  Window.Source.clear();
  Run("*.wav");
  const QStringList call = ReadRecordedCalls(Records).value(0);
  // "./" names the same file and no longer begins with a dash.
  EXPECT_EQ(call.value(2), "./-V0.wav");
  EXPECT_TRUE(IsTemporaryOutputName(QFileInfo(call.value(3)).fileName())) << call.value(3).toStdString();
  EXPECT_TRUE(ReadRecordedFile(Records, 1, "argv").value(3).startsWith("/dev/fd/"));
  EXPECT_TRUE(QFile::exists(InSource("-V0.mp3")));
}

TEST_F(ConversionRunTest, UnreadableBatchFileIsReportedAndTheRunGoesOn) {
  // This file can be opened, but reading at its beginning fails. That is another case than a
  // missing list, with a text of its own.
  ASSERT_TRUE(QFile::link("/proc/self/mem", Path("kaputt.lbt")));
  WriteWav(InSource("a.wav"));
  Run(Path("kaputt.lbt") + ";a.wav");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message,
            "Stapel-Datei: " + Path("kaputt.lbt") + " konnte nicht gelesen werden!");
  EXPECT_EQ(Calls().size(), 1);
  EXPECT_EQ(Window.Messages.last(), " 1 Datei(en) konvertiert");
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
}

TEST_F(ConversionRunTest, BareBatchNameFromTheSourceFolderRuns) {
  // The current folder holds no "liste.lbt", so the lookup goes on to the source folder.
  ASSERT_TRUE(QDir::setCurrent(Path("records")));
  WriteBytes(InSource("liste.lbt"), "x|T|A\n");
  Run("liste.lbt");
  EXPECT_EQ(Calls().value(0).mid(2),
            QStringList({"--tt", "T", "--ta", "A", InSource("x.wav"), InSource("x.mp3")}));
  EXPECT_TRUE(Window.Reports.isEmpty());
}

// Five lines are five rows: two are converted, and three are skipped with their line number in the
// report. A faulty line does not end the reading of the list.
TEST_F(ConversionRunTest, ListLinesWithANulOrTooLongAreReportedAndSkipped) {
  QByteArray list = "eins\n";
  list += Bytes("zw\0ei|T\n");
  // Three zero bytes and nothing else. Taken for an empty name this would give "out/.mp3".
  list += QByteArray(3, '\0') + "\n";
  // 40000 bytes against a limit of 32768.
  list += QByteArray(40000, 'x') + "\n";
  list += "vier\n";
  WriteBytes(Path("l.lbt"), list);
  Window.Destination = Path("out");
  Run(Path("l.lbt"));
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].last(), Path("out/eins.mp3"));
  EXPECT_EQ(calls[1].last(), Path("out/vier.mp3"));
  // Never the destination folder as an output name.
  for (const QStringList& call : calls) EXPECT_NE(call.last(), Path("out/.mp3"));
  EXPECT_EQ(Window.Messages.last(), " 2 von 5 Datei(en) konvertiert, 3 übersprungen");
  ASSERT_EQ(Window.Reports.size(), 1);
  const QString report = Window.Reports[0].Message;
  EXPECT_TRUE(report.contains(Path("l.lbt") + ", Zeile 2: übersprungen, die Zeile enthält ein NUL-Zeichen"))
      << report.toStdString();
  EXPECT_TRUE(report.contains(", Zeile 3: übersprungen, die Zeile enthält ein NUL-Zeichen"));
  EXPECT_TRUE(report.contains(", Zeile 4: übersprungen, die Zeile ist länger als 32768 Bytes"));
}

// --- existing outputs, destinations and the end of a run ----------------------------

TEST_F(ConversionRunTest, EachPolicyOverAnExistingOutput) {
  WriteWav(InSource("a.wav"));
  const struct {
    TExistingOutput Policy;
    const char* Output;  // what the encoder's output is named in the end
    QByteArray Old;      // a.mp3 afterwards
    const char* Summary;
  } cases[] = {
      {TExistingOutput::Overwrite, "a.mp3", "ID3fake", " 1 Datei(en) konvertiert"},
      {TExistingOutput::Skip, nullptr, "ID3 old", " 0 von 1 Datei(en) konvertiert, 1 übersprungen"},
      {TExistingOutput::Renumber, "a (3).mp3", "ID3 old", " 1 Datei(en) konvertiert"},
  };
  for (const auto& c : cases) {
    // Emptied so that Calls() holds this round only.
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    WriteBytes(InSource("a.mp3"), "ID3 old");
    WriteBytes(InSource("a (2).mp3"), "old 2");
    // Left over from an earlier round, it would push the numbering on to 4.
    QFile::remove(InSource("a (3).mp3"));
    Window.Policy = c.Policy;
    Window.Reports.clear();
    Run("a.wav");
    const int policy = int(c.Policy);
    EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), c.Old) << policy;
    EXPECT_EQ(ReadFileBytes(InSource("a (2).mp3")), "old 2") << policy;
    EXPECT_EQ(Window.Messages.last(), QString::fromUtf8(c.Summary)) << policy;
    // A null output means that no encoder may start.
    if (c.Output) {
      ASSERT_EQ(Calls().size(), 1) << policy;
      EXPECT_EQ(Calls()[0].last(), InSource(c.Output)) << policy;
      EXPECT_EQ(ReadFileBytes(InSource(c.Output)), "ID3fake") << policy;
    } else {
      EXPECT_TRUE(Calls().isEmpty()) << policy;
      ASSERT_EQ(Window.Reports.size(), 1);
      EXPECT_TRUE(Window.Reports[0].Message.contains(InSource("a.wav") +
                                                     ": übersprungen, die MP3-Datei ist schon da"));
    }
  }
}

// Every file below Folder (hidden ones, links and FIFOs too) with its bytes,
// by its path relative to Folder; the encoder's records left out.
QHash<QString, QByteArray> Tree(const QString& Folder) {
  QHash<QString, QByteArray> tree;
  // QDir::System adds what is neither file nor folder, such as FIFOs and links that lead nowhere.
  QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(Folder).relativeFilePath(path);
    if (relative.startsWith("records/") || relative == "fake lame") continue;
    // Reading a FIFO would wait for a writer, so anything but a regular file gets a fixed text
    // instead of its content.
    tree.insert(relative, it.fileInfo().isFile() ? ReadFileBytes(path) : QByteArray("(no file)"));
  }
  return tree;
}

// Whatever dots and folder parts a name holds, its output is one name
// ending in ".mp3" inside the output folder (beside the input for a full
// path), and nothing else is written or replaced.
TEST_F(ConversionRunTest, EveryOutputIsAnMp3NameInsideTheOutputFolder) {
  // Stands for a file of the user's, ".bashrc", in the folder above the source. An output made by
  // only cutting ".wav" off "../.bashrc.wav" would replace it.
  const QByteArray profile = "export PS1='$ '\n";
  // Folder parts that lead downwards are kept below the destination: "Vol. 1/Intro" becomes
  // "mp3/Vol. 1/Intro.mp3". A name with ".." in it keeps only its last part: "sub/../../x.wav"
  // becomes "mp3/x.mp3". Only a final ".wav" is replaced, so "Mix.v2.wav" gives "Mix.v2.mp3" and
  // "take.1.wav" gives "take.1.mp3".
  const struct {
    QStringList Wavs;      // written before, relative to the temporary folder
    const char* Entry;     // the file field; empty: the list file src/l.lbt
    const char* Line;      // the list file's one line ("@" for the temporary folder)
    bool Recursive;
    const char* Destination;  // empty: the source folder
    const char* Input;     // relative to the temporary folder
    const char* Output;    // the one new file; empty: the line is skipped
  } cases[] = {
      {{".bashrc.wav"}, "", "../.bashrc.wav", false, "mp3", "src/../.bashrc.wav", "mp3/.bashrc.mp3"},
      {{".bashrc.wav"}, "", "../.bashrc.wav", false, "", "src/../.bashrc.wav", "src/.bashrc.mp3"},
      {{"src/Vol. 1/Intro.wav"}, "*.wav", "", true, "mp3", "src/Vol. 1/Intro.wav", "mp3/Vol. 1/Intro.mp3"},
      {{"src/Vol. 1/Intro.wav"}, "", "Vol. 1/Intro", false, "mp3", "src/Vol. 1/Intro.wav", "mp3/Vol. 1/Intro.mp3"},
      {{"src/Mix.v2.wav"}, "Mix.v2.wav", "", false, "mp3", "src/Mix.v2.wav", "mp3/Mix.v2.mp3"},
      {{"src/take.1.wav"}, "*.wav", "", false, "", "src/take.1.wav", "src/take.1.mp3"},
      {{"x.wav", "src/sub/y.wav"}, "", "sub/../../x.wav", false, "mp3", "src/sub/../../x.wav", "mp3/x.mp3"},
      {{"src/Mix.v2.wav", "src/sub/y.wav"}, "", "sub/../Mix.v2.wav", false, "mp3", "src/sub/../Mix.v2.wav",
       "mp3/Mix.v2.mp3"},
      {{"src/.hidden"}, "", ".hidden", false, "mp3", "src/.hidden", "mp3/.hidden.mp3"},
      {{"src/Ende."}, "", "Ende.", false, "mp3", "src/Ende.", "mp3/Ende.mp3"},
      {{"abs/Lied.v1.wav"}, "", "@/abs/Lied.v1.wav", false, "mp3", "abs/Lied.v1.wav", "abs/Lied.v1.mp3"},
      {{"src/sub/y.wav"}, "", "..", false, "mp3", "src/..", ""},
      {{"src/sub/y.wav"}, "", "sub/.", false, "mp3", "src/sub/.", ""},
  };
  for (const auto& c : cases) {
    const std::string where = std::string(c.Entry) + c.Line + " " + c.Destination;
    for (const char* folder : {"src", "mp3", "abs", "records"}) {
      // Every case starts from empty folders and without the inputs that earlier cases put
      // directly into the temporary folder.
      QDir(Path(folder)).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(Path(folder)));
    }
    for (const char* stale : {".bashrc.wav", "x.wav"}) QFile::remove(Path(stale));
    WriteBytes(Path(".bashrc"), profile);
    for (const QString& wav : c.Wavs) {
      ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(wav)).path()));
      WriteWav(Path(wav));
    }
    QString entry = c.Entry;
    if (entry.isEmpty()) {
      // Given as a bare name, the list is found in the source folder. "@" in its line becomes the
      // full path of the temporary folder.
      entry = "l.lbt";
      WriteBytes(InSource("l.lbt"), QString::fromUtf8(c.Line).replace("@", Temp.path()).toUtf8() + "\n");
    }
    // Taken after the inputs are in place. Comparing with it at the end catches any file made,
    // changed or removed beside the one expected.
    const QHash<QString, QByteArray> before = Tree(Temp.path());
    Window.Destination = *c.Destination ? Path(c.Destination) : QString();
    Window.Recurse = c.Recursive;
    Window.Policy = TExistingOutput::Overwrite;
    Window.FileSpec = entry;
    TConversionRun run(Window);
    run.Execute();

    // Even a line that names no file keeps its row.
    ASSERT_EQ(run.FileCount(), 1) << where;
    EXPECT_EQ(run.File(0).InputName, Path(c.Input)) << where;
    QHash<QString, QByteArray> expected = before;
    if (*c.Output) {
      EXPECT_EQ(run.File(0).State, TFileState::Converted) << where << run.File(0).Reason.toStdString();
      EXPECT_EQ(run.File(0).OutputName, Path(c.Output)) << where;
      ASSERT_EQ(Calls().size(), 1) << where;
      EXPECT_EQ(Calls()[0].mid(Calls()[0].size() - 2), QStringList({Path(c.Input), Path(c.Output)})) << where;
      // The single difference allowed between the two snapshots.
      expected.insert(c.Output, "ID3fake");
    } else {
      EXPECT_EQ(run.File(0).State, TFileState::Skipped) << where;
      // ".." and "sub/." end in a folder, so no file name is left to make an output from.
      EXPECT_EQ(run.File(0).Reason, QStringLiteral("„%1“ nennt keine Datei").arg(c.Line)) << where;
      EXPECT_TRUE(Calls().isEmpty()) << where;
    }
    EXPECT_EQ(Tree(Temp.path()), expected) << where;
    EXPECT_EQ(ReadFileBytes(Path(".bashrc")), profile) << where;
  }
}

// What stands at an output's name, for a test: kept unless it is an MP3.
enum class TAtOutput { Text, Empty, Folder, Fifo, DanglingLink, LameMp3, TaggedLameMp3 };

// Only an MP3 (an ID3 tag or an MPEG frame at its start) is replaced or
// kept as done; anything else at the output's name is left as it is and
// its input skipped, whatever the policy; numbering passes it over.
TEST_F(ConversionRunTest, NothingButAnMp3IsReplacedUnderEachPolicy) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  WriteWav(InSource("X.wav"));
  const QString plain = Path("plain.mp3"), tagged = Path("tagged.mp3");
  // Two MP3s from the real encoder: one begins with a frame, the other with an ID3 tag. Both forms
  // must be recognised.
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", InSource("X.wav"), plain}), 0);
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", "--tt", "Alt", InSource("X.wav"), tagged}), 0);
  ASSERT_TRUE(ReadFileBytes(plain).startsWith("\xFF"));  // a frame, no tag
  ASSERT_TRUE(ReadFileBytes(tagged).startsWith("ID3"));
  const QString at = Path("mp3/X.mp3");
  const QString kept = " und bleibt unverändert";
  // The reason holds for overwriting and for skipping alike; numbering never looks at it, since it
  // takes another name.
  const struct {
    TAtOutput What;
    QString Reason;  // why it stays, for overwrite and skip; empty: an MP3
  } cases[] = {
      {TAtOutput::Text, "die Datei " + at + " ist keine MP3-Datei" + kept},
      {TAtOutput::Empty, "die Datei " + at + " ist keine MP3-Datei" + kept},
      {TAtOutput::Folder, at + " ist ein Verzeichnis" + kept},
      {TAtOutput::Fifo, at + " ist keine gewöhnliche Datei" + kept},
      {TAtOutput::DanglingLink, at + " ist keine gewöhnliche Datei" + kept},
      {TAtOutput::LameMp3, ""},
      {TAtOutput::TaggedLameMp3, ""},
  };
  Window.Destination = Path("mp3");
  for (const auto& c : cases) {
    // Seven kinds of thing under three policies make 21 runs, each with a fresh destination and
    // fresh records.
    for (const TExistingOutput policy : {TExistingOutput::Overwrite, TExistingOutput::Skip, TExistingOutput::Renumber}) {
      const std::string where = std::to_string(int(c.What)) + "/" + std::to_string(int(policy));
      for (const char* folder : {"mp3", "records"}) {
        QDir(Path(folder)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Path(folder)));
      }
      switch (c.What) {
        case TAtOutput::Text: WriteBytes(at, "Einkaufsliste\n"); break;
        case TAtOutput::Empty: WriteBytes(at, ""); break;
        // The folder gets a folder inside it, so that removing or replacing it would show.
        case TAtOutput::Folder: ASSERT_TRUE(QDir().mkpath(at + "/drin")); break;
        case TAtOutput::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0644), 0); break;
        // The target does not exist, so a check that follows the link would find nothing at the
        // output's name.
        case TAtOutput::DanglingLink: ASSERT_TRUE(QFile::link(Path("nirgends"), at)); break;
        case TAtOutput::LameMp3: ASSERT_TRUE(QFile::copy(plain, at)); break;
        case TAtOutput::TaggedLameMp3: ASSERT_TRUE(QFile::copy(tagged, at)); break;
      }
      const QHash<QString, QByteArray> before = Tree(Path("mp3"));
      Window.Policy = policy;
      Window.FileSpec = "X.wav";
      TConversionRun run(Window);
      run.Execute();

      QHash<QString, QByteArray> expected = before;
      const TRunFile& file = run.File(0);
      // Whatever stands at "X.mp3", MP3 or not, the new file becomes "X (2).mp3".
      if (policy == TExistingOutput::Renumber) {
        EXPECT_EQ(file.State, TFileState::Converted) << where << file.Reason.toStdString();
        EXPECT_EQ(file.OutputName, Path("mp3/X (2).mp3")) << where;
        expected.insert("X (2).mp3", "ID3fake");
      } else if (!c.Reason.isEmpty()) {
        EXPECT_EQ(file.State, TFileState::Skipped) << where;
        EXPECT_EQ(file.Reason, c.Reason) << where;
        EXPECT_TRUE(Calls().isEmpty()) << where;
      } else if (policy == TExistingOutput::Skip) {
        // A good MP3 under the skip policy gives the ordinary reason, not the one about something
        // foreign.
        EXPECT_EQ(file.State, TFileState::Skipped) << where;
        EXPECT_EQ(file.Reason, "die MP3-Datei ist schon da") << where;
      } else {
        EXPECT_EQ(file.State, TFileState::Converted) << where << file.Reason.toStdString();
        expected.insert("X.mp3", "ID3fake");
      }
      EXPECT_EQ(Tree(Path("mp3")), expected) << where;
      struct stat st;
      // lstat looks at the link itself. This check is needed because Tree lists no folders and
      // shows a FIFO and a dangling link with the same text.
      ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0) << where;
      if (c.What == TAtOutput::Fifo) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << where;
      } else if (c.What == TAtOutput::DanglingLink) {
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << where;
      } else if (c.What == TAtOutput::Folder) {
        EXPECT_TRUE(QFile::exists(at + "/drin")) << where;
      }
    }
  }
}

// A file that comes to the output's name while the encoder runs is kept
// unless it is an MP3.
TEST_F(ConversionRunTest, AFileMadeAtTheOutputsNameMeanwhileIsKeptUnlessAnMp3) {
  WriteWav(InSource("tone.wav"));
  // The first text is no MP3 and must survive; the second begins with an ID3 tag and may be
  // replaced by the finished output.
  const struct {
    const char* Bytes;
    TFileState State;
    const char* After;  // tone.mp3 in the end
  } cases[] = {
      {"Tagebuch", TFileState::Skipped, "Tagebuch"},
      {"ID3 meanwhile", TFileState::Converted, "ID3fake"},
  };
  for (const auto& c : cases) {
    QFile::remove(InSource("tone.mp3"));
    Window.Encoder = Path("busy lame");
    // An encoder that first writes its own output and then puts a file at the final name, as
    // another program could do. When the run comes to move its temporary there, the check made
    // before the start no longer holds.
    WriteBytes(Window.Encoder, QStringLiteral("#!/bin/sh\n"
                                              "for last in \"$@\"; do :; done\n"
                                              "printf 'ID3fake' > \"$last\"\n"
                                              "printf '%1' > '%2'\n")
                                   .arg(c.Bytes, InSource("tone.mp3"))
                                   .toUtf8());
    // The script is written without the permission to execute, so it is added here.
    ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TConversionRun run(Window);
    Window.FileSpec = "tone.wav";
    run.Execute();
    EXPECT_EQ(run.File(0).State, c.State) << c.Bytes << " " << run.File(0).Reason.toStdString();
    if (c.State == TFileState::Skipped) {
      // The encoder has already run, yet the file counts as skipped and not as failed, with the
      // reason a check before the start would give.
      EXPECT_EQ(run.File(0).Reason, "die Datei " + InSource("tone.mp3") + " ist keine MP3-Datei und bleibt unverändert");
    }
    EXPECT_EQ(ReadFileBytes(InSource("tone.mp3")), c.After) << c.Bytes;
    EXPECT_TRUE(Temporaries(Source).isEmpty()) << c.Bytes;
  }
}

// A file skipped for its MP3 asks for no title, and the next file's answer
// is its own.
TEST_F(ConversionRunTest, ASkippedFileAsksNoTitle) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(name));
  // "old" is no MP3 either; under this policy the file is skipped in any case.
  WriteBytes(InSource("a.mp3"), "old");
  Window.Policy = TExistingOutput::Skip;
  Window.Ask = true;
  Window.OnAskTags = [](QString& title, QString& artist) {
    title = "Titel B";
    artist = "Interpret B";
    return true;
  };
  TConversionRun run(Window);
  Window.FileSpec = "*.wav";
  run.Execute();
  // One question only, and it is about b.mp3. Had a.wav been asked about, the first answer would
  // have been spent on a file that is not converted.
  EXPECT_EQ(Window.Captions, QStringList{InSource("b.mp3")});
  EXPECT_EQ(run.File(0).State, TFileState::Skipped);
  EXPECT_EQ(run.File(1).State, TFileState::Converted);
  EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), "old");
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(0, 4), QStringList({"--preset", "standard", "--tt", "Titel B"}));
}

// Both lines name the same input, with and without its extension, and so the same output. With two
// jobs the second name is chosen while the first encoder is still writing, when "Lied.mp3" does
// not exist yet. The run has to remember the names it has given out.
TEST_F(ConversionRunTest, TwoLinesWithOneOutputNameAreNumberedApart) {
  WriteWav(InSource("Lied.wav"));
  Window.Destination = Path("out");
  Window.Policy = TExistingOutput::Renumber;
  Window.JobCount = 2;
  FakeEncoderOptions slow;
  // Long enough for the two encoders to overlap.
  slow.SleepSeconds = 0.3;
  UseFakeEncoder(slow);
  WriteBytes(Path("l.lbt"), "Lied\nLied.wav\n");
  Run(Path("l.lbt"));
  // In the order the encoders started.
  ASSERT_EQ(Window.CommandLines.size(), 2);
  const auto shownTemporary = [](const QString& shown) {
    // Takes what follows the label, drops the closing bracket and turns the temporary's name back
    // into the final one.
    return FinalName(shown.section(QStringLiteral("die temporäre Datei "), 1).chopped(1));
  };
  EXPECT_EQ(shownTemporary(Window.CommandLines[0]), Path("out/Lied.mp3"));
  EXPECT_EQ(shownTemporary(Window.CommandLines[1]), Path("out/Lied (2).mp3"));
  EXPECT_TRUE(QFile::exists(Path("out/Lied.mp3")));
  EXPECT_TRUE(QFile::exists(Path("out/Lied (2).mp3")));
}

// "auto" gives each file the picture of its own folder.
TEST_F(ConversionRunTest, AutoCoverIsThePictureOfEachInputsFolder) {
  // This folder has no picture, and its file must not get the one from the folder above.
  ASSERT_TRUE(QDir(Source).mkpath("ohne"));
  for (const char* name : {"a.wav", "ohne/b.wav", "c.wav"}) WriteWav(InSource(name));
  WriteBytes(InSource("Cover.JPG"), "\xFF\xD8\xFF\xE0 Bild");
  Window.Cover = "auto";
  Run("a.wav;ohne/b.wav;c.wav");
  ASSERT_EQ(Calls().size(), 3);
  for (const QStringList& call : Calls()) {
    // A recorded call is recognised by its input, so the check does not depend on the order of the
    // calls.
    const bool pictured = !call.contains(InSource("ohne/b.wav"));
    EXPECT_EQ(call.contains("--ti"), pictured) << call.join(' ').toStdString();
    if (pictured) {
      EXPECT_EQ(call.value(call.indexOf("--ti") + 1), InSource("Cover.JPG"));
    }
  }
}

// The source folder changed while a file is taken up: its input and its
// output still come from the one folder it was read from.
TEST_F(ConversionRunTest, InputAndOutputOfAFileComeFromOneSourceFolder) {
  WriteWav(InSource("a.wav"));
  ASSERT_TRUE(QDir().mkpath(Path("anders")));
  WriteWav(Path("anders/a.wav"));
  Window.OnEvents = [&] {
    // The name appears in the panel once the file is taken up. From then on the window gives
    // another folder that also has an a.wav, so a second look at the setting would mix the two
    // folders.
    if (Window.Messages.contains("a.wav")) Window.Source = Path("anders");
  };
  Run("a.wav");
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(Calls()[0].size() - 2), QStringList({InSource("a.wav"), InSource("a.mp3")}));
}

// A numbered name taken while the encoder ran goes on counting from its
// number, from the name without one.
TEST_F(ConversionRunTest, ANumberTakenMeanwhileGivesTheNextNumber) {
  WriteWav(InSource("tone.wav"));
  WriteBytes(InSource("tone.mp3"), "old");
  Window.Encoder = Path("busy lame");
  WriteBytes(Window.Encoder,
             "#!/bin/sh\n"
             "for last in \"$@\"; do :; done\n"
             "printf 'ID3fake' > \"$last\"\n"
             "printf 'other' > \"$(dirname \"$(readlink \"$last\")\")/tone (2).mp3\"\n");
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  Window.Policy = TExistingOutput::Renumber;
  TConversionRun run(Window);
  Window.FileSpec = "tone.wav";
  run.Execute();
  EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
  EXPECT_EQ(run.File(0).OutputName, InSource("tone (3).mp3"));
  EXPECT_EQ(ReadFileBytes(InSource("tone.mp3")), "old");
  EXPECT_EQ(ReadFileBytes(InSource("tone (2).mp3")), "other");
  EXPECT_EQ(ReadFileBytes(InSource("tone (3).mp3")), "ID3fake");
  // This is the name that would result from numbering the already numbered one.
  EXPECT_FALSE(QFile::exists(InSource("tone (2) (2).mp3")));
}

// An output never takes the place of an input of the same run, one still to
// come included, however it is spelled.
TEST_F(ConversionRunTest, AnOutputThatNamesAnotherInputIsSkipped) {
  ASSERT_TRUE(QFile::link(Source, Path("link")));
  // Converting x.wav would overwrite x.mp3, which is itself an input, and x.mp3 would overwrite
  // itself, so neither starts. In the last case a.wav and a.aiff share an output that is nobody's
  // input, so both run.
  const struct {
    QStringList Files;
    const char* FileField;
    const char* Destination;  // relative to the temporary folder, empty: the source
    QStringList Converted;    // inputs whose encoder ran
  } cases[] = {
      {{"x.wav", "x.mp3"}, "*.*", "", {}},
      {{"x.mp3", "x.wav"}, "x.wav;x.mp3", "", {}},
      {{"take.1.wav", "take.1.mp3"}, "*.*", "", {}},
      {{"take.1.wav", "take.1.mp3"}, "*.*", "link", {}},
      {{"a.wav", "a.aiff"}, "*.*", "", {"a.aiff", "a.wav"}},
  };
  for (const auto& c : cases) {
    QDir(Source).removeRecursively();
    QDir().mkpath(Source);
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    QHash<QString, QByteArray> before;
    for (const QString& name : c.Files) {
      // The bytes are WAV whatever the extension says, so the inputs pass as audio and only their
      // names decide the outcome.
      WriteWav(InSource(name));
      before.insert(name, ReadFileBytes(InSource(name)));
    }
    Window.Destination = *c.Destination ? Path(c.Destination) : QString();
    Run(c.FileField);
    QStringList ran;
    // The input is the last argument but one.
    for (const QStringList& call : Calls()) ran.append(QFileInfo(call.value(call.size() - 2)).fileName());
    const std::string where = c.Files.join(',').toStdString() + " " + c.Destination;
    EXPECT_EQ(ran, c.Converted) << where;
    // The inputs must be unchanged byte for byte, including those whose turn comes later in the
    // run.
    for (const QString& name : c.Files) EXPECT_EQ(ReadFileBytes(InSource(name)), before.value(name)) << where;
  }
}

TEST_F(ConversionRunTest, FileNamesThatAreNotUtf8ReachTheEncoderAsTheyAre) {
  const QByteArray folder = QFile::encodeName(Source) + '/';
  // The first two are invalid as UTF-8. The third is the valid encoding of U+FFFD, the character
  // that usually replaces invalid bytes. A plain decoding would turn the three into one name.
  const QByteArray names[] = {"\xff.wav", "\xfe.wav", "\xef\xbf\xbd.wav"};
  for (const QByteArray& name : names) {
    const QString path = DecodeFileName(folder + name);
    ASSERT_TRUE(WriteSineWav(Path("tmp.wav"), 0.01, 8000, 1));
    // The file is written under an ordinary name first and renamed with raw bytes.
    ASSERT_EQ(::rename(QFile::encodeName(Path("tmp.wav")).constData(), (folder + name).constData()), 0)
        << path.toStdString();
  }
  Run("*.wav");
  QList<QByteArray> inputs, outputs;
  for (int call = 1; call <= 3; ++call) {
    // Read as bytes, one argument per line, because a conversion to QString could hide the very
    // difference this test is about.
    QList<QByteArray> args = ReadFileBytes(QDir(Records).filePath(QStringLiteral("call-%1.args").arg(call)))
                                 .split('\n');
    ASSERT_GE(args.size(), 4) << call;
    inputs.append(args[2]);
    outputs.append(FinalName(DecodeFileName(args[3])).toUtf8());
  }
  // Both lists are sorted, so the order in which the files were taken does not matter.
  std::sort(inputs.begin(), inputs.end());
  QList<QByteArray> expected;
  for (const QByteArray& name : names) expected.append(folder + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(inputs, expected);
  for (const QByteArray& name : names) {
    // chopped(4) takes ".wav" off; what is left must be the same odd bytes as in the input's name.
    const QByteArray mp3 = folder + name.chopped(4) + ".mp3";
    EXPECT_EQ(::access(mp3.constData(), F_OK), 0) << mp3.toHex().constData();
  }
  // Qt cannot remove names it cannot decode: the test takes its files away.
  for (const QByteArray& name : names) {
    ::unlink((folder + name).constData());
    ::unlink((folder + name.chopped(4) + ".mp3").constData());
  }
}

// One file of each fate: a and c converted, b failed with an exit code, d not audio.
TEST_F(ConversionRunTest, EndOfRunReportsWhatBecameOfEveryFile) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(name));
  WriteBytes(InSource("d.wav"), "kein Ton");
  FakeEncoderOptions secondFails;
  secondFails.ExitCode = 255;
  secondFails.ExitCodeOnlyOnCall = 2;
  // Makes the encoder print something, so that there is a last line to quote in the reason.
  secondFails.PrintProgress = true;
  UseFakeEncoder(secondFails);
  Run("*.wav");
  EXPECT_EQ(Window.Messages.last(), " 2 von 4 Datei(en) konvertiert, 1 übersprungen, 1 fehlgeschlagen");
  EXPECT_EQ(Window.Summary.Converted, 2);
  EXPECT_EQ(Window.Summary.Failed, 1);
  ASSERT_EQ(Window.Reports.size(), 1);
  // The exit code and the encoder's last line.
  EXPECT_EQ(Window.Reports[0].Message,
            "Nicht alle Dateien wurden konvertiert:\r\n"
            "  " + InSource("b.wav") + ": fehlgeschlagen, Lame endete mit dem Fehlercode 255: fake encoder note\r\n"
            "  " + InSource("d.wav") + ": übersprungen, keine Audiodatei");

  // A source folder that does not exist is named.
  Window.Reports.clear();
  // The folder is missing altogether. No row exists to carry the error, so the report and the
  // summary name the folder itself.
  Window.Source = Path("gibt es nicht");
  Run("*.wav");
  EXPECT_EQ(Window.Messages.last(), " 0 Datei(en) konvertiert, Quell-Verzeichnis fehlt");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message, "Nicht alle Dateien wurden konvertiert:\r\n  Quell-Verzeichnis " +
                                           Path("gibt es nicht") + " gibt es nicht");
}

TEST_F(ConversionRunTest, AMissingDestinationIsMadeAnUncreatableOneFailsItsFiles) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(name));
  // Two levels are missing, and both have to be made.
  Window.Destination = Path("neu/tief");
  Run("*.wav");
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_TRUE(QFile::exists(Path("neu/tief/b.mp3")));

  // Removed while the run goes on: made again for the next file.
  ASSERT_TRUE(QDir(Path("neu")).removeRecursively());
  bool removed = false;
  Window.OnEvents = [&] {
    // Removes the whole tree once, as soon as the first MP3 stands in it. The second file then
    // finds its destination gone.
    if (!removed && QFile::exists(Path("neu/tief/a.mp3"))) removed = QDir(Path("neu")).removeRecursively();
  };
  Run("*.wav");
  Window.OnEvents = nullptr;
  EXPECT_TRUE(removed);
  EXPECT_TRUE(QFile::exists(Path("neu/tief/b.mp3")));
  // The first file counts as converted although its MP3 was removed with the folder.
  EXPECT_EQ(Window.Messages.last(), " 2 Datei(en) konvertiert");

  QDir(Records).removeRecursively();
  QDir().mkpath(Records);
  // An ordinary file where a folder would be needed, so not even root can create "datei/unter".
  WriteBytes(Path("datei"), "kein Ordner");
  Window.Destination = Path("datei/unter");
  Run("*.wav");
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(Window.Messages.last(), " 0 von 2 Datei(en) konvertiert, 2 fehlgeschlagen");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource("a.wav") + ": fehlgeschlagen, Ziel-Verzeichnis " +
                                                 Path("datei/unter") + " konnte nicht angelegt werden"))
      << Window.Reports[0].Message.toStdString();
}

TEST_F(ConversionRunTest, LeftoverTemporariesOfADeadRunGoButOnlyThose) {
  WriteWav(InSource("a.wav"));
  // A leftover no process holds, one a living process holds, and a look-alike of the user's.
  WriteBytes(InSource(".a.mp3.tonkelter-AbCd1234.part"), "stale");
  // Lives until the end of the test and so holds its file during the whole run.
  TTemporaryOutput living;
  ASSERT_EQ(living.Create(InSource("b.mp3")), 0);
  // "zu-kurz" has seven characters and one of them is a hyphen, so the name does not match and the
  // file is not the run's to remove.
  WriteBytes(InSource(".a.mp3.tonkelter-zu-kurz.part"), "mine");
  Run("a.wav");
  EXPECT_FALSE(QFile::exists(InSource(".a.mp3.tonkelter-AbCd1234.part")));
  EXPECT_TRUE(QFile::exists(living.Path()));
  EXPECT_TRUE(QFile::exists(InSource(".a.mp3.tonkelter-zu-kurz.part")));
}

// --- several files at once --------------------------------------------------------------

TEST_F(ConversionRunTest, SeveralAtOnceNeverMoreThanJobsAndAlwaysThatManyWhileFilesWait) {
  for (int i = 0; i < 7; ++i) WriteWav(InSource(QStringLiteral("%1.wav").arg(i)));
  FakeEncoderOptions slow;
  // Seven files of 0.4 seconds on three slots leave time for many events while encoders run.
  slow.SleepSeconds = 0.4;
  UseFakeEncoder(slow);
  Window.JobCount = 3;
  TConversionRun run(Window);
  int most = 0;
  bool tooFew = false;
  qsizetype messages = 0;
  Window.OnEvents = [&] {
    // Events while a slot is being filled (the panel names the next file) are
    // no wait; only while the run waits must every slot be busy.
    const bool filling = Window.Messages.size() != messages;
    // A new message since the last event means the run is just taking up a file. At that moment a
    // slot is rightly empty, so that event is not counted.
    messages = Window.Messages.size();
    if (filling) return;
    int running = 0, waiting = 0;
    for (int i = 0; i < run.FileCount(); ++i) {
      // A comparison adds 1 or 0, which counts the rows in that state.
      running += run.File(i).State == TFileState::Running;
      waiting += run.File(i).State == TFileState::Waiting;
    }
    most = std::max(most, running);
    // Fewer than three encoders is fine only when no file waits any more.
    if (waiting > 0 && running < 3) tooFew = true;
  };
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_EQ(most, 3);
  EXPECT_FALSE(tooFew);
  EXPECT_EQ(Calls().size(), 7);
  QStringList started;
  // Starts are read from the window's events, which the run reports in its own order.
  for (const QString& event : Window.Events)
    if (event.startsWith("started")) started.append(event);
  EXPECT_EQ(started, QStringList({"started 0", "started 1", "started 2", "started 3", "started 4",
                                  "started 5", "started 6"}));
  // The fake's call numbers follow the race of its start-up, not the start order.
  QStringList inputs;
  for (const QStringList& call : Calls()) inputs.append(QFileInfo(call.value(2)).fileName());
  inputs.sort();
  EXPECT_EQ(inputs, QStringList({"0.wav", "1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav"}));
  EXPECT_EQ(Window.Messages.last(), " 7 Datei(en) konvertiert");
}

// An error box during the run is modal: the encoders already running go on
// behind it, their output read as it comes.
TEST_F(ConversionRunTest, EncodersGoOnWhileAnErrorIsShown) {
  WriteWav(InSource("a.wav"));
  FakeEncoderOptions slow;
  slow.PrintProgress = true;
  slow.SleepSeconds = 0.5;
  UseFakeEncoder(slow);
  Window.JobCount = 2;
  bool outputWhileShown = false;
  Window.OnReport = [&] {
    // Only the first box matters; a later one must not wait here again.
    if (Window.Reports.size() != 1) return;
    // The box's own event loop, until the encoder's output has come.
    QElapsedTimer shown;
    shown.start();
    // Ten seconds at most, so that a run whose encoders stand still behind the box fails the test
    // instead of hanging it.
    while (Window.Output.isEmpty() && shown.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    outputWhileShown = !Window.Output.isEmpty();
  };
  // The sound file comes first, so its encoder can be under way when the missing list is reported.
  Run("a.wav;fehlt.lbt");
  ASSERT_FALSE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.Reports[0].Message, "Stapel-Datei: fehlt.lbt nicht gefunden!");
  EXPECT_TRUE(outputWhileShown);
  EXPECT_EQ(Window.Messages.last(), " 1 Datei(en) konvertiert");
}

TEST_F(ConversionRunTest, StopWithSeveralRunningEndsThemAllAndStartsNoOther) {
  for (int i = 0; i < 6; ++i) WriteWav(InSource(QStringLiteral("%1.wav").arg(i)));
  FakeEncoderOptions slow;
  slow.SleepSeconds = 60;
  UseFakeEncoder(slow);
  Window.JobCount = 3;
  TConversionRun run(Window);
  Window.OnEvents = [&] {
    // Stops when three encoders have recorded their calls and three temporaries exist, so that the
    // stop really meets three running ones.
    if (ReadRecordedCalls(Records).size() == 3 && Temporaries(Source).size() == 3) run.RequestStop();
  };
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_EQ(Calls().size(), 3);
  for (int call = 1; call <= 3; ++call) {
    const pid_t pid = ReadRecordedFile(Records, call, "pid").value(0).toInt();
    ASSERT_GT(pid, 0);
    // None of the three may be left behind, running or unreaped.
    EXPECT_EQ(kill(pid, 0), -1) << call;
  }
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  // Three stopped and three not begun make up the six: no waiting file moved into a slot that
  // became free.
  EXPECT_EQ(Window.Messages.last(), " 0 von 6 Datei(en) konvertiert, 3 angehalten, 3 nicht begonnen");
}

// These encoders ignore SIGTERM, so only SIGKILL ends them, after a time of grace. During that
// time the window has to stay alive.
TEST_F(ConversionRunTest, StopOfEncodersThatIgnoreTermKillsThemAllWhileTheWindowGoesOn) {
  constexpr int Count = 15;
  for (int i = 0; i < Count; ++i) WriteWav(InSource(QStringLiteral("%1.wav").arg(i)));
  FakeEncoderOptions stubborn;
  stubborn.SleepSeconds = 60;
  stubborn.IgnoreTerm = true;
  UseFakeEncoder(stubborn);
  Window.JobCount = Count;
  TConversionRun run(Window);
  // The window's events while the stop is under way: counted, and a timer of
  // the window's that must fire in them.
  int eventsWhileStopping = 0, ticksWhileStopping = 0;
  QTimer ticker;
  ticker.setInterval(10);
  // Counts only the ticks that come while the stop is under way.
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileStopping += run.StopRequested(); });
  ticker.start();
  Window.OnEvents = [&] {
    // The ticker fires only when events are processed. Here they are processed from inside the
    // run's own callback, as a window would do.
    QCoreApplication::processEvents();
    if (run.StopRequested()) {
      ++eventsWhileStopping;
      return;
    }
    int pids = 0;
    for (int call = 1; call <= Count; ++call) pids += !ReadRecordedFile(Records, call, "pid").isEmpty();
    // Waits for all fifteen pids and temporaries, since the pids are needed for the check at the
    // end.
    if (pids == Count && Temporaries(Source).size() == Count) run.RequestStop();
  };
  Window.FileSpec = "*.wav";
  run.Execute();
  // Lower bounds only: they show that the run kept handing control back while it waited for the
  // encoders.
  EXPECT_GE(eventsWhileStopping, 5);
  EXPECT_GE(ticksWhileStopping, 3);
  ASSERT_EQ(Calls().size(), Count);
  for (int call = 1; call <= Count; ++call) {
    const pid_t pid = ReadRecordedFile(Records, call, "pid").value(0).toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1) << call;
  }
  for (int i = 0; i < Count; ++i) {
    EXPECT_EQ(run.File(i).State, TFileState::Stopped) << i;
    // The row says that the stop ended it, although it took SIGKILL and the encoder did not end by
    // itself.
    EXPECT_EQ(run.File(i).Reason, "durch Stopp beendet") << i;
  }
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  EXPECT_EQ(Window.Messages.last(), " 0 von 15 Datei(en) konvertiert, 15 angehalten");
}

TEST_F(ConversionRunTest, FailingAndSkippedFilesAmongParallelOnesEndOnTheirOwnRows) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "e.wav"}) WriteWav(InSource(name));
  WriteBytes(InSource("d.wav"), "kein Ton");
  FakeEncoderOptions secondFails;
  secondFails.ExitCode = 3;
  // The failure hangs on the input's name. A call number would not do, since with four at once it
  // depends on which encoder records first.
  secondFails.FailWhenAnArgumentHolds = "b.wav";
  secondFails.SleepSeconds = 0.2;
  UseFakeEncoder(secondFails);
  Window.JobCount = 4;
  TConversionRun run(Window);
  Window.FileSpec = "*.wav";
  run.Execute();
  ASSERT_EQ(run.FileCount(), 5);
  // The rows are a, b, c, d and e in list order, whatever order the encoders finish in.
  EXPECT_EQ(run.File(0).State, TFileState::Converted);
  EXPECT_EQ(run.File(1).State, TFileState::Failed);
  EXPECT_TRUE(run.File(1).Reason.startsWith("Lame endete mit dem Fehlercode 3"));
  EXPECT_EQ(run.File(2).State, TFileState::Converted);
  EXPECT_EQ(run.File(3).State, TFileState::Skipped);
  EXPECT_EQ(run.File(3).Reason, "keine Audiodatei");
  EXPECT_EQ(run.File(4).State, TFileState::Converted);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource("b.wav") + ": fehlgeschlagen"));
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource("d.wav") + ": übersprungen"));
}

TEST_F(ConversionRunTest, TitleDialogsComeInListOrderWhileOthersRun) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(name));
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.5;
  UseFakeEncoder(slow);
  Window.JobCount = 3;
  Window.Ask = true;
  QList<int> runningWhileAsked;
  // The callback is set before the run exists and reaches it through this pointer, which is filled
  // before Execute.
  TConversionRun* current = nullptr;
  Window.OnAskTags = [&](QString& title, QString&) {
    int running = 0;
    for (int i = 0; i < current->FileCount(); ++i) running += current->File(i).State == TFileState::Running;
    runningWhileAsked.append(running);
    title = QStringLiteral("T%1").arg(runningWhileAsked.size());
    return true;
  };
  TConversionRun run(Window);
  current = &run;
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_EQ(Window.Captions, QStringList({InSource("a.mp3"), InSource("b.mp3"), InSource("c.mp3")}));
  // Before the first question nothing runs, before the second one encoder does, before the third
  // two. Each file starts right after its answer and does not wait for the other questions.
  EXPECT_EQ(runningWhileAsked, QList<int>({0, 1, 2}));
  // The first three events are the "listed" ones.
  EXPECT_EQ(Window.Events.mid(3, 6), QStringList({"asked 0", "started 0", "asked 1", "started 1",
                                                  "asked 2", "started 2"}));
  ASSERT_EQ(Calls().size(), 3);
  for (const QStringList& call : Calls())
    if (call.contains(InSource("c.wav"))) {
      // The third answer must go with the third file, whichever call number it got.
      EXPECT_EQ(call.mid(2, 2), QStringList({"--tt", "T3"}));
    }
}

// --- end to end with the real encoder ------------------------------------------

struct Decoded {
  // -1 stays when the MP3 could not be decoded, and no expected length comes near it.
  double Seconds = -1;
  QString Title, Artist;
};

// Decodes with the real lame into a WAV beside the MP3 and works out the length from that file.
// The ".decoded.wav" stays in the folder.
Decoded Inspect(const QString& mp3) {
  Decoded result;
  const QString wav = mp3 + ".decoded.wav";
  QProcess lame;
  lame.start("lame", {"--quiet", "--decode", mp3, wav});
  if (!lame.waitForFinished(60000) || lame.exitCode() != 0) return result;
  QFile file(wav);
  if (!file.open(QIODevice::ReadOnly)) return result;
  const QByteArray bytes = file.readAll();
  const qsizetype data = bytes.indexOf("data");
  // A WAV header takes 44 bytes in its plain form; the fields read below lie within it.
  if (data < 0 || bytes.size() < 44) return result;
  // WAV stores its numbers with the low byte first: channels at offset 22, sample rate in the four
  // bytes from 24.
  const auto le16 = [&](qsizetype at) { return quint8(bytes[at]) | quint8(bytes[at + 1]) << 8; };
  const int channels = le16(22);
  const quint32 rate = le16(24) | quint32(le16(26)) << 16;
  // The samples begin 8 bytes after the word "data", behind the chunk's name and size, and take 2
  // bytes per channel. One second in stereo at 44100 Hz is 176400 bytes, and 176400 / (2 * 2 *
  // 44100) gives 1.
  result.Seconds = double(bytes.size() - (data + 8)) / (2.0 * channels * rate);
  TagLib::MPEG::File tagged(QFile::encodeName(mp3).constData());
  // Without an ID3v2 tag both texts stay empty.
  if (TagLib::ID3v2::Tag* tag = tagged.ID3v2Tag()) {
    result.Title = QString::fromStdString(tag->title().to8Bit(true));
    result.Artist = QString::fromStdString(tag->artist().to8Bit(true));
  }
  return result;
}

TEST_F(ConversionRunTest, RealEncoderWritesDecodableTaggedMp3s) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  ASSERT_TRUE(WriteSineWav(InSource("kurz.wav"), 1.0));
  // Another rate and one channel, so that the length check does not rest on a single format.
  ASSERT_TRUE(WriteSineWav(InSource("lang.wav"), 2.5, 22050, 1));
  // Umlauts, quotes and "&" must come through the list file, the command line and the encoder. The
  // second line has only a name and takes over the rest.
  WriteBytes(Path("lieder.lbt"),
             "kurz|Grüße \"Öl\" & Söhne|Ärzte Ü|Über \"Alles\"|1999|+|Blues\r\n"
             "lang\r\n");
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Options = "--preset standard";
  Window.Destination = Path("mp3");
  Window.Verify = true;
  Window.Cover = "auto";
  // Large, but within what goes in.
  const QByteArray jpeg = "\xFF\xD8\xFF\xE0" + QByteArray(160 * 1024, 'j') + "\xFF\xD9";
  WriteBytes(InSource("cover.jpg"), jpeg);
  ASSERT_TRUE(QDir().mkpath(Window.Destination));
  // The encoder would cut the tags at the umlauts in a C locale.
  {
    const ScopedEnv cLocale("LC_ALL", QStringLiteral("C"));
    Run(Path("lieder.lbt"));
  }

  EXPECT_TRUE(Window.Reports.isEmpty()) << Window.Reports.value(0).Message.toStdString();
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {0, false}}));
  EXPECT_EQ(Window.Messages.last(), " 2 Datei(en) konvertiert");
  const struct {
    const char* Name;
    double Seconds;
    const char* Track;
  } files[] = {{"kurz.mp3", 1.0, "1/2"}, {"lang.mp3", 2.5, "2/2"}};
  for (const auto& f : files) {
    const QString mp3 = QDir(Window.Destination).filePath(f.Name);
    const Decoded decoded = Inspect(mp3);
    // An MP3 consists of whole frames with some padding, so the length can only be near the
    // input's.
    EXPECT_NEAR(decoded.Seconds, f.Seconds, 0.06) << f.Name;
    EXPECT_EQ(decoded.Title, "Grüße \"Öl\" & Söhne") << f.Name;
    EXPECT_EQ(decoded.Artist, "Ärzte Ü") << f.Name;
    TagLib::MPEG::File tagged(QFile::encodeName(mp3).constData());
    TagLib::ID3v2::Tag* tag = tagged.ID3v2Tag();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(QString::fromStdString(tag->album().to8Bit(true)), "Über \"Alles\"") << f.Name;
    EXPECT_EQ(tag->year(), 1999u) << f.Name;
    EXPECT_EQ(QString::fromStdString(tag->genre().to8Bit(true)), "Blues") << f.Name;
    // The track is read from its own frame, because the total after the slash matters here.
    const TagLib::ID3v2::FrameList track = tag->frameListMap()["TRCK"];
    ASSERT_FALSE(track.isEmpty()) << f.Name;
    EXPECT_EQ(QString::fromStdString(track.front()->toString().to8Bit(true)), f.Track) << f.Name;
    const TagLib::ID3v2::FrameList pictures = tag->frameListMap()["APIC"];
    // Exactly one picture, and below its bytes are compared with the whole cover file.
    ASSERT_EQ(pictures.size(), 1u) << f.Name;
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(QString::fromStdString(picture->mimeType().to8Bit(true)), "image/jpeg");
    EXPECT_EQ(QByteArray(picture->picture().data(), int(picture->picture().size())), jpeg) << f.Name;
  }
  EXPECT_TRUE(Temporaries(Window.Destination).isEmpty());
}

// The real encoder on a full disk glues its error to the figures of its
// histogram; the reason holds the error alone. Where no file system can be
// mounted, a stand-in prints what the real one printed.
TEST_F(ConversionRunTest, AFailureOnAFullDiskGivesTheEncodersMessage) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  ASSERT_TRUE(WriteSineWav(InSource("lang.wav"), 10.0));
  Window.Encoder = QStandardPaths::findExecutable("lame");
  SmallTmpfs disk;
  // Both branches end in the same expected report, so the test checks the same text with or
  // without a real full disk.
  if (disk.Ok()) {
    ASSERT_TRUE(disk.Fill(32 * 1024));
    Window.Destination = disk.Path();
  } else {
    Window.Encoder = Path("voll");
    WriteBytes(Window.Encoder, "#!/bin/sh\ncat '" TK_APP_TEST_DATA "/lame-disk-full.out'\nexit 1\n");
    ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  Run("lang.wav");
  EXPECT_EQ(Window.Messages.last(), " 0 von 1 Datei(en) konvertiert, 1 fehlgeschlagen");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message,
            "Nicht alle Dateien wurden konvertiert:\r\n  " + InSource("lang.wav") +
                ": fehlgeschlagen, Lame endete mit dem Fehlercode 1: Error writing mp3 output");
  if (disk.Ok()) {
    // On a full disk the unfinished temporary must go as well.
    EXPECT_TRUE(Temporaries(disk.Path()).isEmpty());
  }
}

// An MP3 replaced by the real encoder's keeps its permission bits, and
// its owner where the run may give it; a new one is made as the encoder
// makes it: 0666 less the umask.
TEST_F(ConversionRunTest, AReplacedMp3KeepsItsPermissionsANewOneFollowsTheUmask) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  WriteWav(InSource("a.wav"));
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Policy = TExistingOutput::Overwrite;
  const QByteArray mp3 = EncodeFileName(InSource("a.mp3"));
  const bool root = ::geteuid() == 0;
  // An existing MP3 hands on its bits whatever the umask: 0640 stays 0640 under 077. The one
  // exception is the set-user-ID bit: 04755 becomes 0755. A new file gets 0666 less the umask, so
  // 022 gives 0644 and 027 gives 0640.
  const struct {
    mode_t Existing;  // 0: no MP3 there yet
    mode_t Umask;
    mode_t Expected;
    bool OtherOwner;  // the old MP3 belongs to nobody (only root may keep that)
  } cases[] = {
      {0600, 022, 0600, false}, {0640, 077, 0640, false}, {0444, 022, 0444, false},
      {0755, 022, 0755, false}, {04755, 022, 0755, false}, {0, 022, 0644, false},
      {0, 027, 0640, false},    {0, 0, 0666, false},      {0600, 022, 0600, root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::number(c.Existing, 8).toStdString() + " umask " + QString::number(c.Umask, 8).toStdString());
    QFile::remove(InSource("a.mp3"));
    // The preparing run always works under 022, so only the run under test sees the case's umask.
    const mode_t saved = ::umask(022);
    if (c.Existing) {
      Run("a.wav");  // a real MP3 to replace
      // Done after the encoder has written the file, since writing it would set the bits anew.
      ASSERT_EQ(::chmod(mp3.constData(), c.Existing), 0);
      if (c.OtherOwner) {
        // 65534 is the usual number of the user nobody. Only root can give a file away, so without
        // root the last row runs as an ordinary one.
        ASSERT_EQ(::chown(mp3.constData(), 65534, 65534), 0);
      }
    }
    ::umask(c.Umask);
    Window.Messages.clear();
    Run("a.wav");
    ::umask(saved);
    EXPECT_EQ(Window.Messages.last(), " 1 Datei(en) konvertiert");
    struct stat st;
    ASSERT_EQ(::stat(mp3.constData(), &st), 0);
    // 07777 includes the set-user-ID, set-group-ID and sticky bits, which 0777 would hide.
    EXPECT_EQ(st.st_mode & 07777, c.Expected) << QString::number(st.st_mode & 07777, 8).toStdString();
    if (c.OtherOwner) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    } else {
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
  }
}

// Every kind of input the encoder reads is converted; what it cannot read
// is skipped with its reason, before any encoder starts.
TEST_F(ConversionRunTest, InputsAsTheRealEncoderReadsThem) {
  // The names run from a to h, so the rows of the run come in the order of this table and can be
  // compared by index.
  const struct {
    const char* Name;
    int Format;  // 0: written otherwise
    const char* Reason;
  } inputs[] = {
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr},
      {"b.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, nullptr},
      {"c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, nullptr},
      {"d.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, nullptr},
      {"e.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, nullptr},
      {"f.wav", 0, "keine Audiodaten"},  // a header, no samples
      {"g.wav", 0, "keine Audiodatei"},  // text
      {"h.mp3", 0, nullptr},             // the encoder's own output
  };
  for (const auto& input : inputs)
    if (input.Format) {
      ASSERT_TRUE(WriteAudio(InSource(input.Name), input.Format, 1.5)) << input.Name;
    }
  // A valid header with no samples behind it. It is audio by its form and still has nothing to
  // convert, which gives "keine Audiodaten" and not "keine Audiodatei".
  ASSERT_TRUE(WriteSineWav(Path("leer.wav"), 0));
  ASSERT_TRUE(QFile::copy(Path("leer.wav"), InSource("f.wav")));
  WriteBytes(InSource("g.wav"), "Das ist kein Ton.\n");
  ASSERT_TRUE(WriteSineWav(Path("h.wav"), 1.5));
  // An MP3 as input. The destination is another folder, so its output does not fall on itself.
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", Path("h.wav"), InSource("h.mp3")}), 0);

  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Destination = Path("mp3");
  Window.Verify = true;
  TConversionRun run(Window);
  Window.FileSpec = "*.*";
  run.Execute();
  ASSERT_EQ(run.FileCount(), 8);
  for (int i = 0; i < run.FileCount(); ++i) {
    const TRunFile& file = run.File(i);
    const auto& input = inputs[i];
    ASSERT_EQ(file.Name, input.Name);
    if (input.Reason) {
      EXPECT_EQ(file.State, TFileState::Skipped) << input.Name;
      EXPECT_EQ(file.Reason, input.Reason) << input.Name;
      continue;
    }
    EXPECT_EQ(file.State, TFileState::Converted) << input.Name << ": " << file.Reason.toStdString();
    // Every format was written with 1.5 seconds of sound, and the result must keep that length.
    EXPECT_NEAR(Inspect(file.OutputName).Seconds, 1.5, 0.06) << input.Name;
  }
  EXPECT_EQ(Window.Messages.last(), " 6 von 8 Datei(en) konvertiert, 2 übersprungen");
}

TEST_F(ConversionRunTest, TheCheckPassesAGoodMp3AndFailsATruncatedOne) {
  ASSERT_TRUE(WriteSineWav(InSource("a.wav"), 3.0));
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", InSource("a.wav"), Path("good.mp3")}), 0);
  const QByteArray good = ReadFileBytes(Path("good.mp3"));
  // The first half of a good MP3 still begins with proper frames, so only a check of the length
  // notices it.
  WriteBytes(Path("half.mp3"), good.left(good.size() / 2));
  Window.Verify = true;
  for (const char* written : {"good.mp3", "half.mp3"}) {
    FakeEncoderOptions copy;
    // The fake encoder hands out this file as its result and ends with code 0, so the outcome
    // hangs on the check alone.
    copy.OutputFrom = Path(written);
    UseFakeEncoder(copy);
    // The first round leaves a finished a.mp3, which would hide that the second one produced none.
    QFile::remove(InSource("a.mp3"));
    Window.Reports.clear();
    TConversionRun run(Window);
    Window.FileSpec = "a.wav";
    run.Execute();
    if (QByteArray(written) == "good.mp3") {
      EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
      EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), good);
    } else {
      EXPECT_EQ(run.File(0).State, TFileState::Failed);
      EXPECT_TRUE(run.File(0).Reason.startsWith("Prüfung fehlgeschlagen: MP3-Datei zu kurz"))
          << run.File(0).Reason.toStdString();
      EXPECT_FALSE(QFile::exists(InSource("a.mp3")));  // never named as if it were complete
      EXPECT_TRUE(Temporaries(Source).isEmpty());
    }
  }
}

// Raw samples have no length before they are encoded: the check then asks
// only that the MP3 decodes.
TEST_F(ConversionRunTest, RawInputPassesTheCheck) {
  ASSERT_TRUE(WriteSineWav(Path("ton.wav"), 2.0));
  // Cuts the 44 bytes of header off, so that only samples are left, as "-r" expects them.
  WriteBytes(InSource("roh.pcm"), ReadFileBytes(Path("ton.wav")).mid(44));
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Options = "-r -s 44.1";
  Window.Verify = true;
  TConversionRun run(Window);
  Window.FileSpec = "roh.pcm";
  run.Execute();
  ASSERT_EQ(run.FileCount(), 1);
  EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
  // The length comes out right only if the samples were read at the rate given in the options.
  EXPECT_NEAR(Inspect(InSource("roh.mp3")).Seconds, 2.0, 0.06);
}

TEST_F(ConversionRunTest, SeveralRealEncodersAtOnceDecodeToTheirLengths) {
  // Unequal lengths make the encoders finish in another order than they started, so a mix-up of
  // outputs would show as a wrong length.
  const double lengths[] = {1.0, 2.0, 0.5, 1.5, 2.5};
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(WriteSineWav(InSource(QStringLiteral("%1.wav").arg(i)), lengths[i]));
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.JobCount = 3;
  Window.Destination = Path("mp3");
  Run("*.wav");
  EXPECT_EQ(Window.Messages.last(), " 5 Datei(en) konvertiert");
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(Inspect(Path(QStringLiteral("mp3/%1.mp3").arg(i))).Seconds, lengths[i], 0.06) << i;
}


// --- a destination another user can write ------------------------------------

// The reason of a file whose temporary was swapped for something else.
bool IsSwappedReason(const QString& Reason, const QString& Folder) {
  // The name of a temporary has a random part, so only its folder, the leading dot and the rest of
  // the sentence are compared.
  return Reason.startsWith(QStringLiteral("die temporäre Datei ") + Folder + QStringLiteral("/.")) &&
         Reason.endsWith(QStringLiteral(" wurde ausgetauscht; nicht gespeichert"));
}

// The temporary's name is swapped for a link to another file of ours
// between its making and the encoder's writing (here by the encoder
// itself, standing in for another user): the encoder still writes into
// the file that was made, the file fails with its reason, the other file
// and an old MP3 stay as they are, and the link is left where it is.
TEST_F(ConversionRunTest, ATemporarySwappedForALinkHarmsNoOtherFile) {
  // The encoder is a script that removes the temporary's name, puts a link to geheim.txt there and
  // only then writes to its last argument. That argument is a descriptor of the file made first,
  // so the text lands there and not in the link's target.
  WriteWav(InSource("a.wav"));
  const QString victim = Path("geheim.txt");
  WriteBytes(victim, "geheim\n");
  Window.Destination = Path("out");
  ASSERT_TRUE(QDir().mkpath(Window.Destination));
  Window.Encoder = Path("swapping lame");
  // The test's folders hold no quote.
  const auto ShellQuoted = [](const QString& text) { return u'\'' + text + u'\''; };
  WriteBytes(Window.Encoder, ("#!/bin/sh\n"
                              "for last in \"$@\"; do :; done\n"
                              "for part in " + ShellQuoted(Window.Destination) + "/.*.part; do\n"
                              "  rm -f \"$part\" && ln -s " + ShellQuoted(victim) + " \"$part\"\n"
                              "done\n"
                              "printf 'ID3fake' > \"$last\"\n").toUtf8());
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  // Once with nothing at the output's name and once with an old MP3, which must survive the
  // failure.
  for (const bool oldMp3 : {false, true}) {
    const std::string label = oldMp3 ? "old mp3" : "new";
    QDir(Window.Destination).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Window.Destination));
    const QString mp3 = Path("out/a.mp3");
    if (oldMp3) WriteBytes(mp3, "ID3\x04 alt");
    TConversionRun run(Window);
    Window.FileSpec = "a.wav";
    run.Execute();
    ASSERT_EQ(run.FileCount(), 1) << label;
    EXPECT_EQ(run.File(0).State, TFileState::Failed) << label;
    EXPECT_TRUE(IsSwappedReason(run.File(0).Reason, Window.Destination)) << label << ": "
                                                                         << run.File(0).Reason.toStdString();
    EXPECT_EQ(ReadFileBytes(victim), "geheim\n") << label;
    // Reading a file that is not there gives an empty array, so this also covers the round without
    // an old MP3.
    EXPECT_EQ(ReadFileBytes(mp3), oldMp3 ? QByteArray("ID3\x04 alt") : QByteArray()) << label;
    EXPECT_EQ(QFileInfo(mp3).isSymLink(), false) << label;
    // The link is not ours to remove.
    const QStringList left = QDir(Window.Destination).entryList(QDir::System | QDir::Files | QDir::Hidden);
    // The link alone, or the link and the old MP3.
    ASSERT_EQ(left.size(), oldMp3 ? 2 : 1) << label;
    // The entry that begins with a dot is the link.
    const QString link = QDir(Window.Destination).filePath(left.value(left.indexOf(QRegularExpression("^\\..*"))));
    EXPECT_TRUE(IsTemporaryOutputName(QFileInfo(link).fileName())) << link.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), victim) << label;
  }
}

// A second user of the system for one test, removed at its end.
class TSecondUser {
 public:
  TSecondUser() {
    if (::geteuid() != 0) return;
    // A random number keeps the name away from users that already exist.
    Name = QStringLiteral("tkswap%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
    if (QProcess::execute("useradd", {"-M", "-N", "-s", "/usr/sbin/nologin", Name}) != 0) {
      Name.clear();
      return;
    }
    QProcess id;
    id.start("id", {"-u", Name});
    if (id.waitForFinished(10000)) Uid = id.readAllStandardOutput().trimmed().toInt();
  }
  ~TSecondUser() {
    if (!Name.isEmpty()) QProcess::execute("userdel", {Name});
  }
  // A copy would remove the same user twice.
  TSecondUser(const TSecondUser&) = delete;
  TSecondUser& operator=(const TSecondUser&) = delete;
  bool Ok() const { return !Name.isEmpty() && Uid > 0; }

  QString Name;
  int Uid = -1;
};

// Another user swaps every new name in the destination for a link to a
// file of ours, while the real encoder converts into it. The file
// survives byte for byte; every file is converted into a real MP3 of ours
// or fails with the reason, never is a foreign thing given an MP3's name.
// In a sticky folder of ours the other user cannot remove our temporary
// at all; in one of theirs (a shared folder they made) they can, and
// links they own there are followed even with protected_symlinks.
TEST_F(ConversionRunTest, AnotherUserSwappingNamesInTheDestinationHarmsNoFileOfOurs) {
  // Making users and giving folders away both need root.
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const QString lame = QStandardPaths::findExecutable("lame");
  ASSERT_FALSE(lame.isEmpty());
  const TSecondUser other;
  if (!other.Ok()) GTEST_SKIP() << "useradd failed";
  // The other user must reach the folders.
  ASSERT_EQ(::chmod(QFile::encodeName(Temp.path()).constData(), 0755), 0);
  const QString swapper = Path("swapper");
  // The helper program is copied here so that the other user can reach and start it.
  ASSERT_TRUE(QFile::copy(QStringLiteral(TK_LINK_SWAPPER), swapper));
  ASSERT_EQ(::chmod(QFile::encodeName(swapper).constData(), 0755), 0);
  const QString victim = Path("geheim.txt");
  WriteBytes(victim, "geheim\n");
  const int inputs = 4;
  for (int i = 0; i < inputs; ++i) ASSERT_TRUE(WriteSineWav(InSource(QStringLiteral("%1.wav").arg(i)), 0.5));
  Window.Encoder = lame;
  Window.Options = "--preset standard";
  Window.JobCount = 2;
  Window.Verify = true;

  // In "offen" anyone may remove names. In "geteilt" the sticky bit protects names only from
  // people who own neither the file nor the folder, and here the other user owns the folder. In
  // "sticky" the folder is ours, so that user cannot touch our names.
  const struct {
    const char* Folder;
    mode_t Mode;
    bool Theirs;       // the folder belongs to the other user
    bool CanSwap;
  } cases[] = {{"offen", 0777, false, true}, {"geteilt", 01777, true, true}, {"sticky", 01777, false, false}};
  for (const auto& c : cases) {
    const QString folder = Path(c.Folder);
    const QByteArray native = QFile::encodeName(folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(native.constData(), c.Mode), 0);
    if (c.Theirs) {
      ASSERT_EQ(::chown(native.constData(), uid_t(other.Uid), gid_t(-1)), 0);
    }

    QProcess swapping;
    swapping.start("runuser", {"-u", other.Name, "--", swapper, folder, victim});
    ASSERT_TRUE(swapping.waitForStarted(10000)) << c.Folder;
    QByteArray said;
    // Waits until the helper says that it is watching; otherwise the run could be over before the
    // first swap.
    while (!said.contains("ready\n") && swapping.state() == QProcess::Running) {
      swapping.waitForReadyRead(100);
      said += swapping.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("ready\n")) << c.Folder << ": " << swapping.readAllStandardError().constData();

    Window.Destination = folder;
    TConversionRun run(Window);
    Window.FileSpec = "*.wav";
    run.Execute();

    // runuser waits for its child: ending it ends the swapper.
    swapping.terminate();
    // Ends the helper before its output is judged, with a kill in reserve should it not react.
    if (!swapping.waitForFinished(10000)) swapping.kill();
    swapping.waitForFinished(10000);
    said += swapping.readAllStandardOutput();

    EXPECT_EQ(ReadFileBytes(victim), "geheim\n") << c.Folder;
    // Where swapping is possible it must also have happened, or the case would have shown nothing;
    // in the sticky folder it must not have happened.
    EXPECT_EQ(said.contains("swapped "), c.CanSwap) << c.Folder << ": " << said.constData();
    ASSERT_EQ(run.FileCount(), inputs) << c.Folder;
    for (int i = 0; i < inputs; ++i) {
      const TRunFile& file = run.File(i);
      const QString mp3 = QDir(folder).filePath(QStringLiteral("%1.mp3").arg(i));
      struct stat st {};
      // lstat, so that a link at the output's name is seen as a link and not as its target.
      const bool there = ::lstat(QFile::encodeName(mp3).constData(), &st) == 0;
      // How many files convert depends on timing. For a converted one the result must be a regular
      // file of root's with the right length; a failed one must leave nothing at the MP3's name.
      if (file.State == TFileState::Converted) {
        ASSERT_TRUE(there) << mp3.toStdString();
        EXPECT_TRUE(S_ISREG(st.st_mode)) << mp3.toStdString();
        EXPECT_EQ(st.st_uid, 0u) << mp3.toStdString();
        EXPECT_NEAR(Inspect(mp3).Seconds, 0.5, 0.06) << mp3.toStdString();
      } else {
        EXPECT_EQ(file.State, TFileState::Failed) << mp3.toStdString();
        EXPECT_TRUE(IsSwappedReason(file.Reason, folder)) << file.Reason.toStdString();
        EXPECT_FALSE(there) << mp3.toStdString();
      }
      // Where nothing could be swapped, everything converts.
      if (!c.CanSwap) {
        // Here the timing plays no part, so a failure would be an error of the run itself.
        EXPECT_EQ(file.State, TFileState::Converted) << file.Reason.toStdString();
      }
    }
  }
}

// --- every listed file accounted for ---------------------------------------------

// Inputs removed or renamed while the run goes on keep their lines and fail.
TEST_F(ConversionRunTest, NamedInputsGoneSinceTheyWereListedFailAndCount) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"}) WriteWav(InSource(name));
  const QString lame = QStandardPaths::findExecutable("lame");
  ASSERT_FALSE(lame.isEmpty());
  // The real encoder; its first call takes two of the later inputs away.
  Window.Encoder = Path("wegnehmender lame");
  // The file "schon" marks that the first call has been made, so the inputs are taken away only
  // once. exec then puts the real encoder in the place of the shell, with the same arguments.
  WriteBytes(Window.Encoder, ("#!/bin/sh\n"
                              "if [ ! -e '" + Path("schon") + "' ]; then\n"
                              "  : > '" + Path("schon") + "'\n"
                              "  rm -f '" + InSource("c.wav") + "'\n"
                              "  mv '" + InSource("e.wav") + "' '" + InSource("e-neu.wav") + "'\n"
                              "fi\n"
                              "exec '" + lame + "' \"$@\"\n").toUtf8());
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  Window.Options = "--preset medium";
  Window.Destination = Path("out");
  TConversionRun run(Window);
  // Six single names and one job: c.wav and e.wav are listed at the start, but their turn comes
  // after the first encoder has removed them.
  Window.FileSpec = "a.wav;b.wav;c.wav;d.wav;e.wav;f.wav";
  run.Execute();

  ASSERT_EQ(run.FileCount(), 6);
  const TFileState converted = TFileState::Converted, failed = TFileState::Failed;
  // A removed file and a renamed one look the same to the run, and the files after them are
  // converted as usual.
  const TFileState states[] = {converted, converted, failed, converted, failed, converted};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(run.File(i).State, states[i]) << i << " " << run.File(i).Reason.toStdString();
    if (states[i] == failed) {
      // Unlike the lines of a list file, an input named here was present when it was listed, so
      // its absence is a failure.
      EXPECT_EQ(run.File(i).Reason, "Eingabe fehlt") << i;
    }
  }
  EXPECT_EQ(Window.Summary.Failed, 2);
  EXPECT_EQ(Window.Messages.last(), " 4 von 6 Datei(en) konvertiert, 2 fehlgeschlagen");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource("c.wav") + ": fehlgeschlagen, Eingabe fehlt"));
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource("e.wav") + ": fehlgeschlagen, Eingabe fehlt"));
  EXPECT_FALSE(QFile::exists(Path("out/c.mp3")));
}

// What a wildcard matches that is no regular file is listed and skipped.
TEST_F(ConversionRunTest, FifosDevicesAndDanglingLinksAreSkippedWithTheirReasons) {
  WriteWav(InSource("echt.wav"));
  const QByteArray fifo = QFile::encodeName(InSource("rohr.wav"));
  ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(InSource("weg.wav"), InSource("leer.wav")));
  // Major 1, minor 3 is the null device on Linux. Making it needs root, so the row is left out
  // where mknod fails.
  const bool device = mknod(QFile::encodeName(InSource("null.wav")).constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const struct {
    const char* Name;
    TFileState State;
    const char* Reason;
  } cases[] = {
      {"echt.wav", TFileState::Converted, ""},
      {"leer.wav", TFileState::Skipped, "die Verknüpfung zeigt ins Leere"},
      {"null.wav", TFileState::Skipped, "keine normale Datei (Gerätedatei)"},
      {"rohr.wav", TFileState::Skipped, "keine normale Datei (FIFO)"},
  };
  QHash<QString, TRunFile> byName;
  TConversionRun run(Window);
  Window.FileSpec = "*.wav";
  run.Execute();
  // Looked up by name, since the row numbers shift when the device is missing.
  for (int i = 0; i < run.FileCount(); ++i) byName.insert(run.File(i).Name, run.File(i));
  int listed = 0;
  for (const auto& c : cases) {
    if (!device && QByteArray(c.Name) == "null.wav") continue;  // no device node without root
    ++listed;
    ASSERT_TRUE(byName.contains(c.Name)) << c.Name;
    EXPECT_EQ(byName[c.Name].State, c.State) << c.Name;
    EXPECT_EQ(byName[c.Name].Reason, c.Reason) << c.Name;
    if (c.State == TFileState::Skipped) {
      EXPECT_EQ(byName[c.Name].InputName, InSource(c.Name)) << c.Name;
    }
  }
  EXPECT_EQ(run.FileCount(), listed);
  // All but echt.wav are skipped, and the single call below is for that one.
  EXPECT_EQ(Window.Summary.Skipped, listed - 1);
  EXPECT_EQ(Calls().size(), 1);
  // A plain name of such an entry is skipped the same way.
  Run("rohr.wav");
  EXPECT_EQ(Window.Messages.last(), " 0 von 1 Datei(en) konvertiert, 1 übersprungen");
}

// Folders nested deeper than a path may be long: their files fail with
// that reason instead of vanishing from the run.
TEST_F(ConversionRunTest, UnderRecursiveAPathTooLongForTheSystemFails) {
  WriteWav(InSource("oben.wav"));
  // One level adds 200 letters and a slash, so about twenty levels pass the limit.
  const QByteArray step(200, 'x');
  int fd = open(QFile::encodeName(Source).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  qsizetype length = QFile::encodeName(Source).size();
  while (length <= PATH_MAX) {
    // Works relative to the open folder, because from a certain depth on no path from the root
    // would be accepted.
    ASSERT_EQ(mkdirat(fd, step.constData(), 0700), 0);
    const int next = openat(fd, step.constData(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    length += step.size() + 1;
  }
  const QByteArray wav = ReadFileBytes(InSource("oben.wav"));
  // The deep file is real audio, copied from the upper one, so its path is the only thing that can
  // go wrong with it.
  const int out = openat(fd, "tief.wav", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(out, 0);
  ASSERT_EQ(write(out, wav.constData(), size_t(wav.size())), wav.size());
  close(out);
  close(fd);

  Window.Destination = Path("out");
  Window.Recurse = true;
  Window.FileSpec = "*.wav";
  TConversionRun run(Window);
  run.Execute();
  // The deep file keeps its row although no full path can open it.
  ASSERT_EQ(run.FileCount(), 2);
  EXPECT_EQ(run.File(0).State, TFileState::Converted);
  EXPECT_EQ(run.File(1).State, TFileState::Failed);
  EXPECT_TRUE(run.File(1).Name.endsWith("/tief.wav"));
  // PATH_MAX is 4096 and includes the closing zero, which leaves 4095 bytes for the name.
  EXPECT_EQ(run.File(1).Reason, "der Name ist zu lang für das System (mehr als 4095 Bytes)");
  EXPECT_EQ(Window.Messages.last(), " 1 von 2 Datei(en) konvertiert, 1 fehlgeschlagen");
  EXPECT_EQ(Calls().size(), 1);
  // QTemporaryDir cannot remove what is that deep.
  QProcess::execute("rm", {"-rf", "--", Source});
}

// A line of nothing or of blanks is no file; one with tags but no name stays.
TEST_F(ConversionRunTest, BlankListLinesAreNoFilesAndTakeNoTrackNumber) {
  WriteWav(InSource("a.wav"));
  WriteWav(InSource("b.wav"));
  // Between "a" and "b" stand an empty line, one of blanks and one of blank and tab. None of them
  // counts, so the numbers are 1/2 and 2/2.
  WriteBytes(Path("l.lbt"), "a|T|A|||+\n\n   \n \t\nb\n");
  TConversionRun run(Window);
  Window.FileSpec = Path("l.lbt");
  run.Execute();
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const qsizetype at = calls[i].indexOf("--tn");
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(calls[i].value(at + 1), i == 0 ? "1/2" : "2/2");
  }
  EXPECT_EQ(run.FileCount(), 2);
  EXPECT_EQ(Window.Events.filter("listed").size(), 2);
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.Messages.last(), " 2 Datei(en) konvertiert");

  // Tags without a name: a file, as ever (its input has an empty name).
  WriteBytes(Path("m.lbt"), "|Titel|Interpret\n");
  Run(Path("m.lbt"));
  // The two records of the first run are still there, and this line adds the third.
  EXPECT_EQ(Calls().size(), 3);
  // The empty name gets its extension like any other and becomes ".wav" in the source folder.
  EXPECT_EQ(Calls().last().value(Calls().last().size() - 2), Source + "/.wav");
}

// A year left out is named once per list and value, however many lines carry it.
TEST_F(ConversionRunTest, ABadYearCarriedOverIsNamedOncePerList) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) WriteWav(InSource(name));
  WriteBytes(Path("eins.lbt"), "a|T|A|Alb|19x8\nb\nc\n");
  WriteBytes(Path("zwei.lbt"), "d|T|A|Alb|19x8\n");
  // In the first list, lines b and c carry the year over from a, and still only one notice comes.
  // The same value in the second list is named again, since it has to be mended there as well.
  const struct {
    QString Spec;
    int Notices;
  } cases[] = {
      {Path("eins.lbt"), 1},
      {Path("eins.lbt") + ";" + Path("zwei.lbt"), 2},
  };
  for (const auto& c : cases) {
    Window.NoticeTexts.clear();
    Window.Reports.clear();
    Run(c.Spec);
    EXPECT_EQ(Window.NoticeTexts.size(), c.Notices) << c.Spec.toStdString();
    ASSERT_EQ(Window.Reports.size(), 1);
    EXPECT_EQ(Window.Reports[0].Message.count("keine Jahreszahl"), c.Notices);
  }
  // A faulty year is left out for the lines that took it over, too.
  for (const QStringList& call : Calls()) EXPECT_FALSE(call.contains("--ty"));
}


// --- the start order ---------------------------------------------------------------------

// The files in the order their encoders started.
QList<int> StartOrder(const QStringList& Events) {
  QList<int> order;
  for (const QString& event : Events)
    if (event.startsWith("started ")) order.append(event.mid(8).toInt());
  return order;
}

TEST_F(ConversionRunTest, SeveralAtOnceTheLongestInputsStartFirstUnknownLengthsLast) {
  // In list order: 0.2 s, 1 s, 0.5 s, 2 s, no samples, 1 s, no audio, 0.3 s.
  const double seconds[] = {0.2, 1, 0.5, 2, 0, 1, -1, 0.3};
  QStringList names;
  for (int i = 0; i < 8; ++i) {
    names.append(QStringLiteral("%1.wav").arg(i));
    if (seconds[i] < 0)
      WriteBytes(InSource(names.last()), "kein Ton");
    else
      ASSERT_TRUE(WriteSineWav(InSource(names.last()), seconds[i], 8000, 1));
  }
  // A list line whose input comes only while the run goes on has no length yet.
  WriteBytes(Path("liste.lbt"), (names.join('\n') + "\nspaeter.wav\n").toUtf8());
  // Sorting by length is for several jobs without questions. With one job there is nothing to
  // gain, and with the title question the dialogs would come out of order, so both keep the list
  // order. Files 1 and 5 are equally long and stay in list order. For raw input the file's form is
  // not looked at, so 4 and 6 start as well.
  const struct {
    const char* What;
    int Jobs;
    bool Ask;
    QString Options;
    QList<int> Started;
  } cases[] = {
      // Longest first, ties in list order; no length (not there when listed)
      // after them in list order; no samples or no audio never starts.
      {"longest first", 3, false, "--preset standard", {3, 1, 5, 2, 7, 0, 8}},
      {"one at a time", 1, false, "--preset standard", {0, 1, 2, 3, 5, 7, 8}},
      {"with the title question", 3, true, "--preset standard", {0, 1, 2, 3, 5, 7, 8}},
      // Raw input has no length to go by.
      {"raw input", 3, false, "-r -s 8", {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Window.Events.clear();
    Window.JobCount = c.Jobs;
    Window.Ask = c.Ask;
    Window.OnAskTags = [](QString&, QString&) { return true; };
    Window.Options = c.Options;
    // Removed for each round, so that it is missing when the list is read; the callback makes it
    // as soon as the run handles events.
    QFile::remove(InSource("spaeter.wav"));
    Window.OnEvents = [&] {
      if (!QFile::exists(InSource("spaeter.wav"))) WriteWav(InSource("spaeter.wav"));
    };
    Run(Path("liste.lbt"));
    EXPECT_EQ(StartOrder(Window.Events), c.Started);
  }
}

// Whatever the start order, what the list order decides stays: the rows,
// the tags lines carry over, "+" numbers, a notice once per list for its
// first file, the report's lines.
TEST_F(ConversionRunTest, OutOfListOrderEverythingListOrderedStaysAsInListOrder) {
  // The long files last: the order that hurts.
  const char* lines[] = {"a|Titel A|Künstler|Album|19x8|+", "b|Titel B", "fehlt", "c||Andere",
                         "kaputt", "d|Titel D|||2001", "e"};
  const double seconds[] = {0.1, 0.2, 0, 0.3, -1, 1.5, 2.0};
  QStringList list;
  for (int i = 0; i < 7; ++i) {
    list.append(QString::fromUtf8(lines[i]));
    const QString name = InSource(list.last().section('|', 0, 0) + ".wav");
    if (seconds[i] < 0) {
      WriteBytes(name, "kein Ton");
    } else if (seconds[i] > 0) {
      ASSERT_TRUE(WriteSineWav(name, seconds[i], 8000, 1));
    }
  }
  WriteBytes(Path("liste.lbt"), (list.join('\n') + '\n').toUtf8());
  WriteWav(InSource("x.wav"));
  // The files of a name entry after the list, one of them failing.
  WriteWav(InSource("y.wav"));
  ASSERT_TRUE(WriteSineWav(InSource("z.wav"), 1.0, 8000, 1));
  FakeEncoderOptions failing;
  failing.ExitCode = 2;
  // Bound to the name, so that b.wav fails in both orders.
  failing.FailWhenAnArgumentHolds = "b.wav";
  Window.Cover = Path("kein-bild.jpg");
  // A cover that is no picture gives a second kind of notice, which is also named only once.
  WriteBytes(Window.Cover, "kein Bild");

  // What two runs are compared by. Started is the only part that may differ between them.
  struct TResult {
    QList<int> Started;
    QStringList Rows, Arguments, Notices;
    QString Report;
  };
  // Runs the same list with the given number of jobs from a clean state: no records, no old MP3s
  // and an empty window.
  const auto run = [&](int jobs) {
    UseFakeEncoder(failing);
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    for (const QString& mp3 : QDir(Source).entryList({"*.mp3"})) QFile::remove(InSource(mp3));
    Window.Events.clear();
    Window.NoticeTexts.clear();
    Window.Reports.clear();
    Window.JobCount = jobs;
    Window.FileSpec = Path("liste.lbt") + ";x.wav;y.wav;z.wav";
    TConversionRun conversion(Window);
    conversion.Execute();
    TResult result;
    result.Started = StartOrder(Window.Events);
    for (int i = 0; i < conversion.FileCount(); ++i) {
      const TRunFile file = conversion.File(i);
      // A row's index is its place in the list, not in the start order.
      EXPECT_EQ(file.Index, i);
      result.Rows.append(QStringLiteral("%1 %2 %3").arg(file.Name).arg(int(file.State)).arg(file.Reason));
    }
    // Each input's tag and picture arguments, by input.
    for (const QStringList& call : Calls()) {
      // The output's name is left out and only the options are kept; the input's name in front
      // tells the lines apart.
      const QStringList tags = call.mid(0, call.size() - 2);
      result.Arguments.append(QFileInfo(call.value(call.size() - 2)).fileName() + ": " + tags.join(' '));
    }
    // With three jobs the calls are recorded in no fixed order, so they are sorted before
    // comparing.
    result.Arguments.sort();
    result.Notices = Window.NoticeTexts;
    if (!Window.Reports.isEmpty()) result.Report = Window.Reports.last().Message;
    return result;
  };
  const TResult inOrder = run(1);
  const TResult longestFirst = run(3);
  // Index 4 is missing in both orders: "kaputt" never starts.
  EXPECT_EQ(inOrder.Started, QList<int>({0, 1, 2, 3, 5, 6, 7, 8, 9}));
  // By length: e 2.0, d 1.5, z 1.0, c 0.3, b 0.2, a 0.1, then x and y with 0.01 each in list
  // order. "fehlt" (2) has no length and comes last.
  EXPECT_EQ(longestFirst.Started, QList<int>({6, 5, 9, 3, 1, 0, 7, 8, 2}));
  EXPECT_EQ(longestFirst.Rows, inOrder.Rows);
  EXPECT_EQ(longestFirst.Arguments, inOrder.Arguments);
  EXPECT_EQ(longestFirst.Notices, inOrder.Notices);
  EXPECT_EQ(longestFirst.Report, inOrder.Report);
  // What list order gives, spelled out.
  EXPECT_TRUE(inOrder.Arguments.contains(
      QString::fromUtf8("d.wav: --preset standard --tt Titel D --ta  --ty 2001 --tn 6/7")))
      << inOrder.Arguments.join('\n').toStdString();
  // "e" has only a name. It takes title and year from "d", and also the artist that "d" had
  // cleared with its empty field. The "+" of the first line makes it 7 of 7; the missing and the
  // broken line keep their numbers.
  EXPECT_TRUE(inOrder.Arguments.contains(
      QString::fromUtf8("e.wav: --preset standard --tt Titel D --ta  --ty 2001 --tn 7/7")))
      << inOrder.Arguments.join('\n').toStdString();
  // One for the year and one for the cover picture, both attached to a.wav, the first file they
  // concern.
  ASSERT_EQ(inOrder.Notices.size(), 2);
  const QString report = inOrder.Report;
  EXPECT_TRUE(report.contains(InSource("a.wav") + QString::fromUtf8(": Jahr „19x8“ ist keine Jahreszahl")))
      << report.toStdString();
  EXPECT_TRUE(report.contains(InSource("a.wav") + ": das Titelbild")) << report.toStdString();
  const qsizetype b = report.indexOf(InSource("b.wav") + ": fehlgeschlagen");
  const qsizetype broken = report.indexOf(InSource("kaputt.wav") + QString::fromUtf8(": übersprungen"));
  // The failed file stands before the skipped one because it comes earlier in the list, not
  // because of the kind of problem.
  EXPECT_TRUE(b >= 0 && b < broken) << report.toStdString();
}

}  // namespace
