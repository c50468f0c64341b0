#include "run/ConversionRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "audio/AudioFiles.h"
#include "audio/AudioTags.h"
#include "platform/CommandLine.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "common/ScopedEnv.h"
#include "common/TestAudio.h"
#include "common/TestKit.h"
#include "common/TestTags.h"

namespace {

const QString Title = QStringLiteral("Erzeuge MP3 mit Lame");

// Records what the run does to its window; the requests are answered by
// the test's functions.
class FakeWindow : public IRunSettings, public IRunReport, public IRunQuestions {
 public:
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
  bool CarrySourceTags = true;
  int Id3 = 3;
  std::optional<int> Nice;
  bool KeepTime = false;
  QString Template;
  TReplayGain Gain = TReplayGain::Off;

  struct Report {
    QString Title, Message;
  };
  QStringList Messages;
  QList<bool> RunningStates;
  QList<Report> Reports;
  QStringList Captions;
  QStringList CommandLines;
  QByteArray Output;
  QList<std::pair<int, bool>> Finished;
  QStringList Events;  // "listed 0", "started 0", "finished 0" ..., in order
  QStringList NoticeTexts;
  TRunSummary Summary;
  int ChooseCalls = 0;
  int EventCalls = 0;
  mutable int PolicyReads = 0;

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
  TRunPolicies Policies() const override {
    ++PolicyReads;
    TRunPolicies p;
    p.ExistingOutput = Policy;
    p.Verify = Verify;
    p.Jobs = JobCount;
    p.CoverPicture = Cover;
    if (HasEntryTags) p.EntryTags = FixedTags;
    p.TagsFromNamePattern = NamePattern;
    p.SearchNamesKeepFolder = KeepFolder;
    p.Recursive = Recurse;
    p.SourceTags = CarrySourceTags;
    p.Id3Version = Id3;
    p.EncoderNice = Nice;
    p.KeepSourceTime = KeepTime;
    p.NameTemplate = Template;
    p.ReplayGain = Gain;
    return p;
  }
  void SetMessage(const QString& Text) override { Messages.append(Text); }
  void SetRunning(bool Running) override { RunningStates.append(Running); }
  void ProcessPendingEvents() override {
    ++EventCalls;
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
    Events.append(QStringLiteral("asked %1").arg(Captions.size() - 1));
    return OnAskTags && OnAskTags(T, A);
  }
  void EncoderStarted(const TRunFile& File, const QString& CommandLine) override {
    CommandLines.append(CommandLine);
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
  void RunFinished(const TRunSummary& S) override { Summary = S; }
  // The end's report is one more report, as the error box would show it.
  void ReportRunEnd(const QString& T, const QString&, const QString& M, bool) override { ReportError(T, M); }
};

// Bytes of a literal, embedded zeros included.
template <size_t N>
QByteArray Bytes(const char (&text)[N]) {
  return QByteArray(text, N - 1);
}

void WriteBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
}

void WriteWav(const QString& path) { ASSERT_TRUE(WriteSineWav(path, 0.01, 8000, 1)); }

// The encoder writes into a hidden temporary file beside the output; the
// calls are compared with the output named as it ends up.
QString FinalName(const QString& Argument) {
  static const QRegularExpression temporary(QStringLiteral(R"(^(.*/)?\.(.*)\.tonkelter-[A-Za-z0-9]{8}\.part$)"));
  const QRegularExpressionMatch match = temporary.match(Argument);
  return match.hasMatch() ? match.captured(1) + match.captured(2) : Argument;
}

// The hidden temporaries in a folder.
QStringList Temporaries(const QString& Folder) {
  QStringList found;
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
    UseFakeEncoder({});
    Window.Source = Source;
    Window.Options = "--preset standard";
  }
  void TearDown() override { QDir::setCurrent(StartFolder); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  QString InSource(const QString& name) const { return QDir(Source).filePath(name); }
  void UseFakeEncoder(const FakeEncoderOptions& options) {
    Window.Encoder = Path("fake lame");
    ASSERT_TRUE(WriteFakeEncoder(Window.Encoder, Records, options));
  }
  // The recorded calls, with their output as it is named in the end.
  QList<QStringList> Calls() const {
    QList<QStringList> calls = ReadRecordedCalls(Records);
    for (QStringList& call : calls)
      if (!call.isEmpty()) call.last() = FinalName(call.last());
    return calls;
  }
  void Run(const QString& fileSpec) {
    Window.FileSpec = fileSpec;
    TConversionRun run(Window, Window, Window);
    run.Execute();
    EXPECT_FALSE(run.IsRunning());
    EXPECT_FALSE(run.StopRequested());
  }

  QTemporaryDir Temp;
  QString Source, Records;
  const QString StartFolder = QDir::currentPath();
  FakeWindow Window;
};

// --- window-free pieces ---------------------------------------------------

TEST(ConversionPiecesTest, CoverPicturesBesideTheInput) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/";
  EXPECT_EQ(CoverPictureIn(folder), QString());
  ASSERT_TRUE(WriteFileBytes(folder + "Folder.JPG", "\xFF\xD8\xFF\xE0 jpeg"));
  EXPECT_EQ(CoverPictureIn(folder), folder + "Folder.JPG");
  ASSERT_TRUE(WriteFileBytes(folder + "cover.jpg", "\xFF\xD8\xFF\xE0 jpeg"));
  EXPECT_EQ(CoverPictureIn(folder), folder + "cover.jpg");  // cover.jpg comes first
  EXPECT_EQ(CoverPictureProblem(folder + "cover.jpg"), QString());
  ASSERT_TRUE(WriteFileBytes(folder + "a.png", "\x89PNG\r\n\x1A\n..."));
  ASSERT_TRUE(WriteFileBytes(folder + "a.gif", "GIF89a..."));
  EXPECT_EQ(CoverPictureProblem(folder + "a.png"), QString());
  EXPECT_EQ(CoverPictureProblem(folder + "a.gif"), QString());
  ASSERT_TRUE(WriteFileBytes(folder + "bmp.jpg", "BM not a jpeg"));
  EXPECT_TRUE(CoverPictureProblem(folder + "bmp.jpg").contains("kein JPEG-, PNG- oder GIF-Bild"));
  ASSERT_TRUE(WriteFileBytes(folder + "big.jpg", "\xFF\xD8\xFF" + QByteArray(1024 * 1024, 'x')));
  EXPECT_TRUE(CoverPictureProblem(folder + "big.jpg").contains("größer als 1 MiB"));
  EXPECT_TRUE(CoverPictureProblem(folder + "missing.jpg").contains("kann nicht gelesen werden"));
  EXPECT_EQ(ComposeCoverText(""), "");
  EXPECT_EQ(ComposeCoverText("/m/cover.jpg"), " --ti \"/m/cover.jpg\"");
}

TEST(ConversionPiecesTest, ACoverInAFolderWhoseNameIsNotUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("tmp"));
  ASSERT_TRUE(WriteFileBytes(dir.filePath("tmp/cover.jpg"), "\xFF\xD8\xFF\xE0 jpeg"));
  const QByteArray folder = QFile::encodeName(dir.path()) + "/d\xff";
  ASSERT_EQ(::rename(QFile::encodeName(dir.filePath("tmp")).constData(), folder.constData()), 0);
  const QString cover = DecodeFileName(folder + "/cover.jpg");
  EXPECT_EQ(CoverPictureIn(DecodeFileName(folder + '/')), cover);
  EXPECT_EQ(CoverPictureProblem(cover), QString());
  // Qt cannot remove names it cannot decode: the test takes them away.
  ::unlink((folder + "/cover.jpg").constData());
  ::rmdir(folder.constData());
}

TEST(ConversionPiecesTest, KnowsRawInput) {
  const struct {
    const char* Options;
    bool Raw;
  } options[] = {{"-r -s 44.1", true}, {"--preset standard -r", true}, {"\"-r\"", true},
                 {"-V 2", false},      {"--resample 44.1", false},      {"--tt -r", true},
                 {"", false}};
  for (const auto& o : options) EXPECT_EQ(AsksForRawInput(o.Options), o.Raw) << o.Options;
}

TEST_F(ConversionRunTest, SearchNamesKeepTheEntrysFolderWhenAsked) {
  ASSERT_TRUE(QDir(Source).mkpath("sub"));
  // In a run: the input below the source, the output at the same place below
  // the destination, made when missing.
  for (const char* name : {"oben.wav", "sub/Tief.wav"}) WriteWav(InSource(name));
  Window.KeepFolder = true;
  Window.Destination = Path("out");
  Run("sub/*.wav;oben.wav");
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].mid(calls[0].size() - 2), QStringList({InSource("sub/Tief.wav"), Path("out/sub/Tief.mp3")}));
  EXPECT_EQ(calls[1].mid(calls[1].size() - 2), QStringList({InSource("oben.wav"), Path("out/oben.mp3")}));
  EXPECT_TRUE(QFile::exists(Path("out/sub/Tief.mp3")));
}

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

// The run reads one object, tells another and asks a third: each hears
// only what is its own, and the policies are read once for the whole run.
TEST_F(ConversionRunTest, SettingsReportsAndQuestionsGoToTheirOwnObjects) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(name));
  WriteBytes(InSource("b.mp3"), "earlier");
  Window.Policy = TExistingOutput::Skip;
  FakeWindow report, questions;
  TConversionRun run(Window, report, questions);
  Window.FileSpec = "*.wav;fehlt.lbt;*.xyz";
  run.Execute();

  EXPECT_EQ(Window.PolicyReads, 1);
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_TRUE(Window.Messages.isEmpty());
  EXPECT_TRUE(Window.Events.isEmpty());
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_TRUE(Window.RunningStates.isEmpty());
  EXPECT_EQ(report.RunningStates, QList<bool>({true, false}));
  EXPECT_EQ(report.Messages.last(), " 2 von 3 Datei(en) konvertiert, 1 übersprungen");
  EXPECT_EQ(report.Events, QStringList({"listed 0", "listed 1", "listed 2", "started 0", "finished 0", "started 2",
                                        "finished 2"}));
  EXPECT_EQ(report.Summary.Skipped, 1);
  EXPECT_GT(report.EventCalls, 0);
  // The end's report is told; the missing list is asked about on its own.
  ASSERT_EQ(report.Reports.size(), 1);
  EXPECT_TRUE(report.Reports[0].Message.contains("übersprungen"));
  ASSERT_EQ(questions.Reports.size(), 1);
  EXPECT_EQ(questions.Reports[0].Message, "Stapel-Datei: fehlt.lbt nicht gefunden!");
  EXPECT_TRUE(questions.Messages.isEmpty());
  EXPECT_TRUE(questions.Events.isEmpty());
  EXPECT_EQ(questions.PolicyReads, 0);
}

// --- runs with the fake encoder ---------------------------------------------

TEST_F(ConversionRunTest, WildcardEntryWithoutTags) {
  WriteWav(InSource("Lied1.wav"));
  WriteWav(InSource("Lied2.wav"));
  WriteWav(InSource(".Lied3.wav"));
  TConversionRun* inner = nullptr;
  Window.OnEvents = [&] {
    if (inner) inner->Execute();  // a second start while running is ignored
  };
  Window.FileSpec = "*.wav";
  TConversionRun run(Window, Window, Window);
  inner = &run;
  run.Execute();

  const QStringList options{"--preset", "standard"};
  EXPECT_EQ(Calls(), QList<QStringList>({options + QStringList{InSource("Lied1.wav"), InSource("Lied1.mp3")},
                                         options + QStringList{InSource("Lied2.wav"), InSource("Lied2.mp3")}}));
  // The real command line, its output the descriptor of the hidden
  // temporary the encoder writes, and a line that names that file.
  const QStringList shown = Window.CommandLines.value(0).split(u'\n');
  ASSERT_EQ(shown.size(), 2);
  const QStringList first = SplitCommandLine(shown[0]);
  ASSERT_EQ(first.size(), 5);
  EXPECT_EQ(shown[0], "\"" + Window.Encoder + "\" --preset standard \"" + InSource("Lied1.wav") + "\" \"" + first[4] +
                         "\"");
  EXPECT_EQ(first[4], ReadRecordedFile(Records, 1, "argv").value(3));
  EXPECT_TRUE(first[4].startsWith("/dev/fd/")) << first[4].toStdString();
  const QString written = ReadRecordedCalls(Records).value(0).value(3);
  EXPECT_EQ(shown[1], "(" + first[4] + ": die temporäre Datei " + written + ")");
  EXPECT_TRUE(written.startsWith(InSource(".Lied1.mp3.tonkelter-"))) << written.toStdString();
  EXPECT_EQ(Window.Messages,
            QStringList({"", "Lied1.wav", "Lied2.wav", " 2 Datei(en) konvertiert"}));
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {0, false}}));
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.ChooseCalls, 0);
  EXPECT_EQ(ReadFileBytes(InSource("Lied2.mp3")), "ID3fake");
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  // One file after the other, each listed before any is taken up.
  EXPECT_EQ(Window.Events, QStringList({"listed 0", "listed 1", "started 0", "finished 0", "started 1",
                                        "finished 1"}));
}

TEST_F(ConversionRunTest, FoundNamesAreTakenWholeEvenWithABar) {
  WriteWav(InSource("Lied|Teil.wav"));
  WriteBytes(Path("a.lbt"), "x|T|A\n");
  Run(Path("a.lbt") + ";*.wav");
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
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
  EXPECT_EQ(Calls().value(0).mid(2), QStringList({InSource("Lied1.wav"), Path("out/Lied1.mp3")}));
  EXPECT_TRUE(Window.Output.contains("(50%)|")) << Window.Output.constData();
  EXPECT_TRUE(Window.Output.contains("fake encoder note\n"));
  // The destination folder did not exist: it was made first.
  EXPECT_TRUE(QFile::exists(Path("out/Lied1.mp3")));
}

TEST_F(ConversionRunTest, BatchEntriesPassTagsCarriedFromLineToLineAndEntryToEntry) {
  WriteBytes(Path("eins.lbt"),
             "\xEF\xBB\xBFLied1|Titel A|Band A\r\nLied2\r\nLied3|\r\nLied4||Band B\r\n\r\n");
  WriteBytes(Path("ZWEI.LBT"), "Lied5\n" + QFile::encodeName(Path("abs")) + "/Lied6.wav|K\xE4se\n");
  Run(Path("eins.lbt") + ";" + Path("fehlt.lbt") + ";" + Path("ZWEI.LBT"));

  const QString src = Source + "/";
  const QList<QStringList> calls = Calls();
  // The empty last line of the first list is no file.
  ASSERT_EQ(calls.size(), 6);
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
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message, "Stapel-Datei: " + Path("fehlt.lbt") + " nicht gefunden!");
  EXPECT_EQ(Window.Messages.last(), " 6 Datei(en) konvertiert");
}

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
  EXPECT_EQ(Window.Captions, QStringList({InSource("a.mp3"), InSource("b.mp3"), InSource("c.mp3")}));
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls[0].mid(2, 4), QStringList({"--tt", "T1", "--ta", "A1"}));
  EXPECT_EQ(calls[1].mid(2), QStringList({InSource("b.wav"), InSource("b.mp3")}));
  EXPECT_EQ(calls[2].mid(2, 4), QStringList({"--tt", "T1", "--ta", "A1"}));
}

TEST_F(ConversionRunTest, TitleWithQuotesAndTrailingBackslashArrivesAsOneArgument) {
  WriteBytes(Path("q.lbt"), "Lied|Sag \"Hallo\" \\|\\\"Art\\\n");
  Run(Path("q.lbt"));
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(2, 4), QStringList({"--tt", "Sag \"Hallo\" \\", "--ta", "\\\"Art\\"}));
}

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
  EXPECT_EQ(calls[1].mid(6, 8), QStringList({"--tl", "Platte \"X\"", "--ty", "1988", "--tn", "2/3",
                                             "--tg", "Rock"}));
  // A year that is none is left out and named; the file is converted all the same.
  EXPECT_FALSE(calls[2].contains("--ty"));
  EXPECT_EQ(calls[2].mid(6, 6), QStringList({"--tl", "Platte \"X\"", "--tn", "3/3", "--tg", "Rock"}));
  EXPECT_EQ(Window.NoticeTexts.size(), 1);
  EXPECT_TRUE(Window.NoticeTexts.value(0).contains("19x8"));
  EXPECT_EQ(Window.Messages.last(), " 3 Datei(en) konvertiert");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.startsWith("Hinweise:\r\n")) << Window.Reports[0].Message.toStdString();
}

TEST_F(ConversionRunTest, WildcardEntriesTaggedFromTheWindowAndFromTheirNames) {
  WriteWav(InSource("01 - Band - Lied.wav"));
  WriteWav(InSource("anders.wav"));
  WriteBytes(InSource("cover.png"), "kein Bild");
  Window.HasEntryTags = true;
  Window.FixedTags.Album = "Platte";
  Window.FixedTags.Artist = "Alle";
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
  EXPECT_TRUE(Window.CommandLines.isEmpty());
  EXPECT_TRUE(Temporaries(Source).isEmpty());

  // Not executable: another code.
  Window.Reports.clear();
  WriteBytes(Path("plain"), "");
  Window.Encoder = Path("plain");
  Run("a.wav");
  ASSERT_EQ(Window.Reports.size(), 2);
  EXPECT_TRUE(Window.Reports[0].Message.endsWith("Fehler: $0000000D"));
}

TEST_F(ConversionRunTest, StopDuringTheSecondOfFiveFiles) {
  FakeEncoderOptions slowSecond;
  slowSecond.SleepSeconds = 60;
  slowSecond.SleepOnlyOnCall = 2;
  UseFakeEncoder(slowSecond);
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}) WriteWav(InSource(name));
  TConversionRun run(Window, Window, Window);
  Window.OnEvents = [&] {
    // Stop once the second encoder has written into its temporary file.
    if (!ReadRecordedFile(Records, 2, "pid").isEmpty() && !Temporaries(Source).isEmpty() &&
        QFileInfo(InSource(Temporaries(Source).value(0))).size() > 0) {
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
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {128 + SIGTERM, true}}));
  const pid_t second = ReadRecordedFile(Records, 2, "pid").value(0).toInt();
  ASSERT_GT(second, 0);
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
  EXPECT_EQ(run.File(1).State, TFileState::Stopped);
  EXPECT_EQ(run.File(4).State, TFileState::NotStarted);
  EXPECT_EQ(run.File(4).Reason, "wegen Stopp nicht begonnen");
  EXPECT_EQ(run.File(9).State, TFileState::NotStarted);
}

TEST_F(ConversionRunTest, StopOrAFailureWhileAGoodMp3IsReplacedLeavesItByteForByte) {
  WriteWav(InSource("a.wav"));
  const QByteArray good = Bytes("ID3\x04\0good earlier mp3");
  for (const bool stop : {true, false}) {
    FakeEncoderOptions slow;
    slow.SleepSeconds = stop ? 60 : 0;
    slow.ExitCode = stop ? 0 : 255;
    UseFakeEncoder(slow);
    WriteBytes(InSource("a.mp3"), good);
    TConversionRun run(Window, Window, Window);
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

TEST_F(ConversionRunTest, AnEncoderThatEndsWellButWritesNothingFailsItsFile) {
  WriteWav(InSource("a.wav"));
  FakeEncoderOptions silent;
  silent.WriteOutput = false;
  UseFakeEncoder(silent);
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = "a.wav";
  run.Execute();
  EXPECT_EQ(run.File(0).State, TFileState::Failed);
  EXPECT_EQ(run.File(0).Reason, "Lame hat nichts geschrieben");
  EXPECT_FALSE(QFile::exists(InSource("a.mp3")));
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

TEST_F(ConversionRunTest, StopWhileTheTitleDialogIsOpenStartsNoEncoder) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(name));
  Window.Ask = true;
  TConversionRun run(Window, Window, Window);
  Window.OnAskTags = [&](QString&, QString&) {
    run.RequestStop();
    return true;
  };
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(Window.Captions.size(), 1);
  EXPECT_EQ(Window.Messages.last(), " 0 von 2 Datei(en) konvertiert, 2 nicht begonnen");
}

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
  Window.OnChoose = [&] { order.append("choose:" + QString::number(Window.Messages.size())); };
  Run("");
  EXPECT_EQ(Window.ChooseCalls, 1);
  EXPECT_EQ(order, QStringList({"choose:0"}));
  EXPECT_EQ(Window.Messages, QStringList({" Nichts zu tun!"}));
  EXPECT_TRUE(Window.RunningStates.isEmpty());
}

// --- mends -------------------------------------------------------------------

TEST_F(ConversionRunTest, SkipsInputsTheEncoderWouldDestroyOrMisreadInOneReport) {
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
  EXPECT_EQ(QFile(InSource("song.mp3")).size(), 14);

  // Raw input asked for: the text goes to the encoder; the same file never.
  Window.Reports.clear();
  Window.Destination = Source + "/.";
  Window.Options = "-r -s 44.1";
  Run("notes.txt;song.mp3");
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_EQ(Calls().value(1).mid(3), QStringList({InSource("notes.txt"), InSource("notes.mp3")}));
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains("song.mp3: übersprungen, Ausgabe und Eingabe"));
}

TEST_F(ConversionRunTest, EncoderGetsAUtf8CharacterType) {
  WriteWav(InSource("a.wav"));
  {
    const ScopedEnv cLocale("LC_ALL", QStringLiteral("C"));
    Run("a.wav");
  }
  EXPECT_EQ(ReadRecordedFile(Records, 1, "env").value(0), "C.UTF-8");
}

TEST_F(ConversionRunTest, FileArgumentsBeginningWithADashCannotPassForOptions) {
  ASSERT_TRUE(QDir::setCurrent(Source));
  WriteWav(InSource("-V0.wav"));
  Window.Source.clear();
  Run("*.wav");
  const QStringList call = ReadRecordedCalls(Records).value(0);
  EXPECT_EQ(call.value(2), "./-V0.wav");
  EXPECT_TRUE(IsTemporaryOutputName(QFileInfo(call.value(3)).fileName())) << call.value(3).toStdString();
  EXPECT_TRUE(ReadRecordedFile(Records, 1, "argv").value(3).startsWith("/dev/fd/"));
  EXPECT_TRUE(QFile::exists(InSource("-V0.mp3")));
}

TEST_F(ConversionRunTest, UnreadableBatchFileIsReportedAndTheRunGoesOn) {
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
  ASSERT_TRUE(QDir::setCurrent(Path("records")));
  WriteBytes(InSource("liste.lbt"), "x|T|A\n");
  Run("liste.lbt");
  EXPECT_EQ(Calls().value(0).mid(2),
            QStringList({"--tt", "T", "--ta", "A", InSource("x.wav"), InSource("x.mp3")}));
  EXPECT_TRUE(Window.Reports.isEmpty());
}

TEST_F(ConversionRunTest, ListLinesWithANulOrTooLongAreReportedAndSkipped) {
  QByteArray list = "eins\n";
  list += Bytes("zw\0ei|T\n");
  list += QByteArray(3, '\0') + "\n";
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
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    WriteBytes(InSource("a.mp3"), "ID3 old");
    WriteBytes(InSource("a (2).mp3"), "old 2");
    QFile::remove(InSource("a (3).mp3"));
    Window.Policy = c.Policy;
    Window.Reports.clear();
    Run("a.wav");
    const int policy = int(c.Policy);
    EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), c.Old) << policy;
    EXPECT_EQ(ReadFileBytes(InSource("a (2).mp3")), "old 2") << policy;
    EXPECT_EQ(Window.Messages.last(), QString::fromUtf8(c.Summary)) << policy;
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
  QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(Folder).relativeFilePath(path);
    if (relative.startsWith("records/") || relative == "fake lame") continue;
    tree.insert(relative, it.fileInfo().isFile() ? ReadFileBytes(path) : QByteArray("(no file)"));
  }
  return tree;
}

// Whatever dots and folder parts a name holds, its output is one name
// ending in ".mp3" inside the output folder (beside the input for a full
// path), and nothing else is written or replaced.
TEST_F(ConversionRunTest, EveryOutputIsAnMp3NameInsideTheOutputFolder) {
  const QByteArray profile = "export PS1='$ '\n";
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
      entry = "l.lbt";
      WriteBytes(InSource("l.lbt"), QString::fromUtf8(c.Line).replace("@", Temp.path()).toUtf8() + "\n");
    }
    const QHash<QString, QByteArray> before = Tree(Temp.path());
    Window.Destination = *c.Destination ? Path(c.Destination) : QString();
    Window.Recurse = c.Recursive;
    Window.Policy = TExistingOutput::Overwrite;
    Window.FileSpec = entry;
    TConversionRun run(Window, Window, Window);
    run.Execute();

    ASSERT_EQ(run.FileCount(), 1) << where;
    EXPECT_EQ(run.File(0).InputName, Path(c.Input)) << where;
    QHash<QString, QByteArray> expected = before;
    if (*c.Output) {
      EXPECT_EQ(run.File(0).State, TFileState::Converted) << where << run.File(0).Reason.toStdString();
      EXPECT_EQ(run.File(0).OutputName, Path(c.Output)) << where;
      ASSERT_EQ(Calls().size(), 1) << where;
      EXPECT_EQ(Calls()[0].mid(Calls()[0].size() - 2), QStringList({Path(c.Input), Path(c.Output)})) << where;
      expected.insert(c.Output, "ID3fake");
    } else {
      EXPECT_EQ(run.File(0).State, TFileState::Skipped) << where;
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
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", InSource("X.wav"), plain}), 0);
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", "--tt", "Alt", InSource("X.wav"), tagged}), 0);
  ASSERT_TRUE(ReadFileBytes(plain).startsWith("\xFF"));  // a frame, no tag
  ASSERT_TRUE(ReadFileBytes(tagged).startsWith("ID3"));
  const QString at = Path("mp3/X.mp3");
  const QString kept = " und bleibt unverändert";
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
    for (const TExistingOutput policy : {TExistingOutput::Overwrite, TExistingOutput::Skip, TExistingOutput::Renumber}) {
      const std::string where = std::to_string(int(c.What)) + "/" + std::to_string(int(policy));
      for (const char* folder : {"mp3", "records"}) {
        QDir(Path(folder)).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Path(folder)));
      }
      switch (c.What) {
        case TAtOutput::Text: WriteBytes(at, "Einkaufsliste\n"); break;
        case TAtOutput::Empty: WriteBytes(at, ""); break;
        case TAtOutput::Folder: ASSERT_TRUE(QDir().mkpath(at + "/drin")); break;
        case TAtOutput::Fifo: ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0644), 0); break;
        case TAtOutput::DanglingLink: ASSERT_TRUE(QFile::link(Path("nirgends"), at)); break;
        case TAtOutput::LameMp3: ASSERT_TRUE(QFile::copy(plain, at)); break;
        case TAtOutput::TaggedLameMp3: ASSERT_TRUE(QFile::copy(tagged, at)); break;
      }
      const QHash<QString, QByteArray> before = Tree(Path("mp3"));
      Window.Policy = policy;
      Window.FileSpec = "X.wav";
      TConversionRun run(Window, Window, Window);
      run.Execute();

      QHash<QString, QByteArray> expected = before;
      const TRunFile& file = run.File(0);
      if (policy == TExistingOutput::Renumber) {
        EXPECT_EQ(file.State, TFileState::Converted) << where << file.Reason.toStdString();
        EXPECT_EQ(file.OutputName, Path("mp3/X (2).mp3")) << where;
        expected.insert("X (2).mp3", "ID3fake");
      } else if (!c.Reason.isEmpty()) {
        EXPECT_EQ(file.State, TFileState::Skipped) << where;
        EXPECT_EQ(file.Reason, c.Reason) << where;
        EXPECT_TRUE(Calls().isEmpty()) << where;
      } else if (policy == TExistingOutput::Skip) {
        EXPECT_EQ(file.State, TFileState::Skipped) << where;
        EXPECT_EQ(file.Reason, "die MP3-Datei ist schon da") << where;
      } else {
        EXPECT_EQ(file.State, TFileState::Converted) << where << file.Reason.toStdString();
        expected.insert("X.mp3", "ID3fake");
      }
      EXPECT_EQ(Tree(Path("mp3")), expected) << where;
      struct stat st;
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
    WriteBytes(Window.Encoder, QStringLiteral("#!/bin/sh\n"
                                              "for last in \"$@\"; do :; done\n"
                                              "printf 'ID3fake' > \"$last\"\n"
                                              "printf '%1' > '%2'\n")
                                   .arg(c.Bytes, InSource("tone.mp3"))
                                   .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = "tone.wav";
    run.Execute();
    EXPECT_EQ(run.File(0).State, c.State) << c.Bytes << " " << run.File(0).Reason.toStdString();
    if (c.State == TFileState::Skipped) {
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
  WriteBytes(InSource("a.mp3"), "old");
  Window.Policy = TExistingOutput::Skip;
  Window.Ask = true;
  Window.OnAskTags = [](QString& title, QString& artist) {
    title = "Titel B";
    artist = "Interpret B";
    return true;
  };
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_EQ(Window.Captions, QStringList{InSource("b.mp3")});
  EXPECT_EQ(run.File(0).State, TFileState::Skipped);
  EXPECT_EQ(run.File(1).State, TFileState::Converted);
  EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), "old");
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(0, 4), QStringList({"--preset", "standard", "--tt", "Titel B"}));
}

TEST_F(ConversionRunTest, TwoLinesWithOneOutputNameAreNumberedApart) {
  WriteWav(InSource("Lied.wav"));
  Window.Destination = Path("out");
  Window.Policy = TExistingOutput::Renumber;
  Window.JobCount = 2;
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.3;
  UseFakeEncoder(slow);
  WriteBytes(Path("l.lbt"), "Lied\nLied.wav\n");
  Run(Path("l.lbt"));
  // In the order the encoders started.
  ASSERT_EQ(Window.CommandLines.size(), 2);
  const auto shownTemporary = [](const QString& shown) {
    return FinalName(shown.section(QStringLiteral("die temporäre Datei "), 1).chopped(1));
  };
  EXPECT_EQ(shownTemporary(Window.CommandLines[0]), Path("out/Lied.mp3"));
  EXPECT_EQ(shownTemporary(Window.CommandLines[1]), Path("out/Lied (2).mp3"));
  EXPECT_TRUE(QFile::exists(Path("out/Lied.mp3")));
  EXPECT_TRUE(QFile::exists(Path("out/Lied (2).mp3")));
}

// Names from a template that differ only in letter case are one name, as
// on the sticks and phones they are made for, in this run and on the disk.
TEST_F(ConversionRunTest, TemplateNamesThatDifferOnlyInCaseAreOneName) {
  WriteWav(InSource("a.wav"));
  WriteWav(InSource("b.wav"));
  WriteBytes(Path("l.lbt"), "a.wav|Lied\nb.wav|LIED\n");
  const QString out = Path("out");
  Window.Destination = out;
  Window.Template = "%t";
  const struct {
    TExistingOutput Policy;
    int Jobs;
    bool OldThere;  // out/lied.mp3 before the run
    QStringList Files;
    bool OldKept;
  } cases[] = {
      {TExistingOutput::Renumber, 1, false, {"LIED (2).mp3", "Lied.mp3"}, false},
      {TExistingOutput::Renumber, 2, false, {"LIED (2).mp3", "Lied.mp3"}, false},
      {TExistingOutput::Renumber, 1, true, {"LIED (3).mp3", "Lied (2).mp3", "lied.mp3"}, true},
      {TExistingOutput::Overwrite, 1, false, {"Lied.mp3"}, false},
      {TExistingOutput::Overwrite, 2, false, {"Lied.mp3"}, false},
      {TExistingOutput::Overwrite, 2, true, {"lied.mp3"}, false},
      {TExistingOutput::Skip, 2, true, {"lied.mp3"}, true},
  };
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.2;
  UseFakeEncoder(slow);
  for (const auto& c : cases) {
    const std::string where = std::to_string(int(c.Policy)) + " jobs " + std::to_string(c.Jobs) +
                              (c.OldThere ? " old" : "");
    QDir(out).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out));
    if (c.OldThere) WriteBytes(out + "/lied.mp3", "ID3 old");
    Window.Policy = c.Policy;
    Window.JobCount = c.Jobs;
    Run(Path("l.lbt"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), c.Files) << where;
    if (c.OldThere) {
      EXPECT_EQ(ReadFileBytes(out + "/lied.mp3") == "ID3 old", c.OldKept) << where;
    }
  }
}

// Whatever the fields hold, the output stays below the output folder.
TEST_F(ConversionRunTest, TemplateOutputsStayInsideTheOutputFolder) {
  WriteWav(InSource("a.wav"));
  ASSERT_TRUE(QDir().mkpath(Path("outside")));
  WriteWav(Path("outside/b.wav"));
  Window.Destination = Path("out");
  const struct {
    const char* Line;
    const char* Template;
    const char* Output;  // below out
  } cases[] = {
      {"a.wav|../../x|..|..", "%a/%l/%t", "_.._x.mp3"},
      {"a.wav|..|/etc", "%a/%t", "_etc/a.mp3"},
      {"../outside/b.wav|T", "%p/%t", "outside/T.mp3"},
      {"a.wav|Lied|Band|Platte|2001|+", "%a/%l - %y/%n %t", "Band/Platte - 2001/01 Lied.mp3"},
      {"a.wav|Lied|||x", "%l/%y/%t", "Unbekannt/Lied.mp3"},
  };
  for (const auto& c : cases) {
    QDir(Path("out")).removeRecursively();
    WriteBytes(Path("l.lbt"), QByteArray(c.Line) + "\n");
    Window.Template = c.Template;
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = Path("l.lbt");
    run.Execute();
    EXPECT_EQ(run.File(0).State, TFileState::Converted) << c.Line << run.File(0).Reason.toStdString();
    EXPECT_EQ(run.File(0).OutputName, Path("out/") + c.Output) << c.Line;
    QStringList mp3s;
    for (QDirIterator it(Temp.path(), {"*.mp3"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
      mp3s.append(it.next());
    EXPECT_EQ(mp3s, QStringList{Path("out/") + c.Output}) << c.Line;
  }
}

// The tags of name and wildcard entries, from the window and from the
// name, fill the template too.
TEST_F(ConversionRunTest, TemplateTakesTheEntryTagsAndThoseOfTheName) {
  WriteWav(InSource("01 - Band - Lied.wav"));
  Window.Destination = Path("out");
  Window.HasEntryTags = true;
  Window.FixedTags.Album = "Platte";
  Window.NamePattern = "%n - %a - %t";
  Window.Template = "%a/%l/%n. %t";
  Run("*.wav");
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].last(), Path("out/Band/Platte/01. Lied.mp3"));
  EXPECT_TRUE(QFile::exists(Path("out/Band/Platte/01. Lied.mp3")));
}

// A template takes the source's own tags, with a list line's fields over
// them, and none of them when the source's tags are not to be carried.
TEST_F(ConversionRunTest, TemplateTakesTheSourcesOwnTags) {
  ASSERT_TRUE(WriteAudio(InSource("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  ASSERT_TRUE(TagWithMutagen(InSource("a.flac"),
                             {{"ARTIST", {"Bänd"}}, {"ALBUM", {"Platte"}}, {"TRACKNUMBER", {"3/12"}},
                              {"TITLE", {"Lied"}}, {"DATE", {"2001-05-02"}}, {"ALBUMARTIST", {"Alle"}}},
                             {}));
  WriteBytes(InSource("l.lbt"), "a.flac|Anderer\n");
  Window.Destination = Path("out");
  Window.Template = "%A/%l/%n - %t - %y";
  const struct {
    const char* FileField;
    bool SourceTags;
    const char* Output;
  } cases[] = {
      {"a.flac", true, "out/Alle/Platte/03 - Lied - 2001.mp3"},
      {"l.lbt", true, "out/Alle/Platte/03 - Anderer - 2001.mp3"},
      {"a.flac", false, "out/Unbekannt/Unbekannt/Unbekannt.mp3"},
  };
  for (const auto& c : cases) {
    Window.CarrySourceTags = c.SourceTags;
    QDir(Path("out")).removeRecursively();
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    Run(c.FileField);
    ASSERT_EQ(Calls().size(), 1) << c.FileField;
    EXPECT_EQ(Calls()[0].last(), Path(c.Output)) << c.FileField;
  }
}

// "auto" gives each file the picture of its own folder.
TEST_F(ConversionRunTest, AutoCoverIsThePictureOfEachInputsFolder) {
  ASSERT_TRUE(QDir(Source).mkpath("ohne"));
  for (const char* name : {"a.wav", "ohne/b.wav", "c.wav"}) WriteWav(InSource(name));
  WriteBytes(InSource("Cover.JPG"), "\xFF\xD8\xFF\xE0 Bild");
  Window.Cover = "auto";
  Run("a.wav;ohne/b.wav;c.wav");
  ASSERT_EQ(Calls().size(), 3);
  for (const QStringList& call : Calls()) {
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
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = "tone.wav";
  run.Execute();
  EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
  EXPECT_EQ(run.File(0).OutputName, InSource("tone (3).mp3"));
  EXPECT_EQ(ReadFileBytes(InSource("tone.mp3")), "old");
  EXPECT_EQ(ReadFileBytes(InSource("tone (2).mp3")), "other");
  EXPECT_EQ(ReadFileBytes(InSource("tone (3).mp3")), "ID3fake");
  EXPECT_FALSE(QFile::exists(InSource("tone (2) (2).mp3")));
}

// An output never takes the place of an input of the same run, one still to
// come included, however it is spelled.
TEST_F(ConversionRunTest, AnOutputThatNamesAnotherInputIsSkipped) {
  ASSERT_TRUE(QFile::link(Source, Path("link")));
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
      // One MP3 of one piece: the first listed of equals.
      {{"a.wav", "a.aiff"}, "*.*", "", {"a.aiff"}},
  };
  for (const auto& c : cases) {
    QDir(Source).removeRecursively();
    QDir().mkpath(Source);
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    QHash<QString, QByteArray> before;
    for (const QString& name : c.Files) {
      WriteWav(InSource(name));
      before.insert(name, ReadFileBytes(InSource(name)));
    }
    Window.Destination = *c.Destination ? Path(c.Destination) : QString();
    Run(c.FileField);
    QStringList ran;
    for (const QStringList& call : Calls()) ran.append(QFileInfo(call.value(call.size() - 2)).fileName());
    const std::string where = c.Files.join(',').toStdString() + " " + c.Destination;
    EXPECT_EQ(ran, c.Converted) << where;
    for (const QString& name : c.Files) EXPECT_EQ(ReadFileBytes(InSource(name)), before.value(name)) << where;
  }
}

// Inputs of one piece of music, made with their own lengths so that an MP3
// tells which of them it came from; "X.mp3" is the MP3 of an earlier run.
class OneMp3PerPieceTest : public ConversionRunTest {
 protected:
  void SetUp() override {
    ConversionRunTest::SetUp();
    Lame = QStandardPaths::findExecutable("lame");
    ASSERT_FALSE(Lame.isEmpty());
    Window.Encoder = Lame;
    Window.Options = "-b 64";
  }
  void Make(const QString& Name, double Seconds) {
    const QString path = InSource(Name);
    const QString suffix = QFileInfo(Name).suffix();
    Lengths.insert(Name, Seconds);
    if (suffix == "mp3") {
      const QString wav = Path("vorher.wav");
      ASSERT_TRUE(WriteAudio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Seconds, 22050, 1));
      ASSERT_EQ(QProcess::execute(Lame, {"--quiet", "-b", "64", wav, path}), 0);
      return;
    }
    const int format = suffix == "flac"  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                       : suffix == "ogg" ? SF_FORMAT_OGG | SF_FORMAT_VORBIS
                                         : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    ASSERT_TRUE(WriteAudio(path, format, Seconds, 22050, 1)) << Name.toStdString();
  }
  // The input an MP3 was made from, by its length.
  QString MadeFrom(const QString& Mp3) const {
    const TMp3Check check = CheckMp3(Mp3, std::nullopt, QString(), QString(), false);
    for (auto it = Lengths.cbegin(); it != Lengths.cend(); ++it)
      if (std::abs(check.Seconds - it.value()) < 0.08) return it.key();
    return QStringLiteral("(%1 s)").arg(check.Seconds);
  }
  // The run's files by their names.
  static QHash<QString, TRunFile> Files(const TConversionRun& Run) {
    QHash<QString, TRunFile> files;
    for (int i = 0; i < Run.FileCount(); ++i) files.insert(Run.File(i).Name, Run.File(i));
    return files;
  }

  QString Lame;
  QHash<QString, double> Lengths;
};

// Of the inputs that would give one MP3 one is converted, a lossless one
// over a lossy one, among equals the first listed; the other is skipped.
// An MP3 at the output's place is the earlier output of the other input:
// the policy decides over it as over any MP3 that is there.
TEST_F(OneMp3PerPieceTest, OneInputOfAPieceIsConvertedUnderEachPolicy) {
  using P = TExistingOutput;
  const QString same = QStringLiteral("dieselbe MP3-Datei wie „%1“");
  const struct {
    QStringList Inputs;
    bool InPlace;
    P Policy;
    const char* Winner;
    const char* Loser;
    const char* Made;    // the MP3 made from the winner; empty: none
    const char* Reason;  // why the winner was not converted
  } cases[] = {
      {{"X.wav", "X.mp3"}, false, P::Overwrite, "X.wav", "X.mp3", "X.mp3", ""},
      {{"X.wav", "X.mp3"}, false, P::Skip, "X.wav", "X.mp3", "X.mp3", ""},
      {{"X.wav", "X.mp3"}, false, P::Renumber, "X.wav", "X.mp3", "X.mp3", ""},
      {{"X.flac", "X.ogg"}, false, P::Overwrite, "X.flac", "X.ogg", "X.mp3", ""},
      {{"X.flac", "X.ogg"}, false, P::Skip, "X.flac", "X.ogg", "X.mp3", ""},
      {{"X.flac", "X.ogg"}, false, P::Renumber, "X.flac", "X.ogg", "X.mp3", ""},
      {{"X.wav", "X.flac"}, false, P::Overwrite, "X.flac", "X.wav", "X.mp3", ""},
      {{"X.wav", "X.flac"}, false, P::Skip, "X.flac", "X.wav", "X.mp3", ""},
      {{"X.wav", "X.flac"}, false, P::Renumber, "X.flac", "X.wav", "X.mp3", ""},
      {{"X.wav", "X.mp3"}, true, P::Overwrite, "X.wav", "X.mp3", "X.mp3", ""},
      {{"X.wav", "X.mp3"}, true, P::Skip, "X.wav", "X.mp3", "", "die MP3-Datei ist schon da"},
      {{"X.wav", "X.mp3"}, true, P::Renumber, "X.wav", "X.mp3", "X (2).mp3", ""},
      {{"X.flac", "X.ogg"}, true, P::Overwrite, "X.flac", "X.ogg", "X.mp3", ""},
      {{"X.flac", "X.ogg"}, true, P::Skip, "X.flac", "X.ogg", "X.mp3", ""},
      {{"X.flac", "X.ogg"}, true, P::Renumber, "X.flac", "X.ogg", "X.mp3", ""},
      {{"X.wav", "X.flac"}, true, P::Overwrite, "X.flac", "X.wav", "X.mp3", ""},
      {{"X.wav", "X.flac"}, true, P::Skip, "X.flac", "X.wav", "X.mp3", ""},
      {{"X.wav", "X.flac"}, true, P::Renumber, "X.flac", "X.wav", "X.mp3", ""},
  };
  const QHash<QString, double> seconds = {{"X.wav", 0.5}, {"X.flac", 0.75}, {"X.ogg", 1.0}, {"X.mp3", 1.25}};
  for (const auto& c : cases) {
    const std::string where =
        c.Inputs.join(',').toStdString() + (c.InPlace ? " in place, " : " into neu, ") + std::to_string(int(c.Policy));
    QDir(Source).removeRecursively();
    QDir(Path("neu")).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Source));
    Lengths.clear();
    for (const QString& input : c.Inputs) Make(input, seconds.value(input));
    const QString out = c.InPlace ? Source : Path("neu");
    Window.Destination = c.InPlace ? QString() : out;
    Window.Policy = c.Policy;
    Window.Reports.clear();
    const QHash<QString, QByteArray> before = Tree(Temp.path());
    Window.FileSpec = "*.*";
    TConversionRun run(Window, Window, Window);
    run.Execute();

    const QHash<QString, TRunFile> files = Files(run);
    ASSERT_EQ(files.size(), 2) << where;
    const TRunFile loser = files.value(c.Loser), winner = files.value(c.Winner);
    EXPECT_EQ(loser.State, TFileState::Skipped) << where;
    EXPECT_EQ(loser.Reason, same.arg(c.Winner)) << where;
    EXPECT_EQ(loser.OutputName, QDir(out).filePath("X.mp3")) << where;
    EXPECT_EQ(Window.Reports.size(), 1) << where;
    EXPECT_TRUE(Window.Reports.value(0).Message.contains(InSource(c.Loser) + ": übersprungen, " + same.arg(c.Winner)))
        << where << Window.Reports.value(0).Message.toStdString();
    QHash<QString, QByteArray> expected = before;
    QHash<QString, QByteArray> after = Tree(Temp.path());
    if (*c.Made) {
      EXPECT_EQ(winner.State, TFileState::Converted) << where << winner.Reason.toStdString();
      EXPECT_EQ(winner.OutputName, QDir(out).filePath(c.Made)) << where;
      EXPECT_EQ(MadeFrom(QDir(out).filePath(c.Made)), c.Winner) << where;
      EXPECT_EQ(Window.Messages.last(), " 1 von 2 Datei(en) konvertiert, 1 übersprungen") << where;
      const QString made = QDir(Temp.path()).relativeFilePath(QDir(out).filePath(c.Made));
      expected.insert(made, after.value(made));
    } else {
      EXPECT_EQ(winner.State, TFileState::Skipped) << where;
      EXPECT_EQ(winner.Reason, c.Reason) << where;
      EXPECT_EQ(Window.Messages.last(), " 0 von 2 Datei(en) konvertiert, 2 übersprungen") << where;
    }
    // Nothing else is written or changed: the inputs, the earlier MP3 kept.
    EXPECT_EQ(after, expected) << where;
  }
}

// An input skipped for another's MP3 does not wait for that encoder: the
// next file starts beside it.
TEST_F(OneMp3PerPieceTest, AnInputSkippedForAnothersMp3HoldsUpNoEncoder) {
  Make("a.flac", 0.5);
  Make("a.wav", 0.5);
  Make("b.wav", 0.5);
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.5;
  UseFakeEncoder(slow);
  Window.JobCount = 2;
  Window.Destination = Path("neu");
  Run("*.flac;*.wav");  // a.flac, a.wav (skipped for a.flac), b.wav
  ASSERT_EQ(Calls().size(), 2);
  EXPECT_LT(Window.Events.indexOf("started 2"), Window.Events.indexOf("finished 0")) << Window.Events.join(", ").toStdString();
  EXPECT_EQ(Window.Messages.last(), " 2 von 3 Datei(en) konvertiert, 1 übersprungen");
}

// The same run twice in the source folder: the second makes the MP3s
// again from their sources, and the MP3s of the first are no inputs. A
// lone MP3 and a file that is no audio stay as they were.
TEST_F(OneMp3PerPieceTest, TheSameRunAgainInPlaceMakesEachMp3AgainFromItsSource) {
  Make("A.wav", 0.5);
  Make("B.wav", 0.75);
  Make("C.flac", 1.0);
  Make("D.ogg", 1.25);
  Make("Y.mp3", 1.5);
  WriteBytes(InSource("notiz.txt"), "keine Musik");
  const QByteArray lone = ReadFileBytes(InSource("Y.mp3"));
  Window.Policy = TExistingOutput::Overwrite;
  Run("*.*");
  EXPECT_EQ(Window.Messages.last(), " 4 von 6 Datei(en) konvertiert, 2 übersprungen");
  QHash<QString, quint64> inodes;
  for (const char* mp3 : {"A.mp3", "B.mp3", "C.mp3", "D.mp3"}) inodes.insert(mp3, IdentityOf(InSource(mp3)).Inode);

  Window.FileSpec = "*.*";
  TConversionRun run(Window, Window, Window);
  run.Execute();
  EXPECT_EQ(Window.Messages.last(), " 4 von 10 Datei(en) konvertiert, 6 übersprungen");
  const QHash<QString, TRunFile> files = Files(run);
  const struct {
    const char* Name;
    TFileState State;
    QString Reason;
  } expected[] = {
      {"A.mp3", TFileState::Skipped, "dieselbe MP3-Datei wie „A.wav“"},
      {"A.wav", TFileState::Converted, ""},
      {"B.mp3", TFileState::Skipped, "dieselbe MP3-Datei wie „B.wav“"},
      {"B.wav", TFileState::Converted, ""},
      {"C.flac", TFileState::Converted, ""},
      {"C.mp3", TFileState::Skipped, "dieselbe MP3-Datei wie „C.flac“"},
      {"D.mp3", TFileState::Skipped, "dieselbe MP3-Datei wie „D.ogg“"},
      {"D.ogg", TFileState::Converted, ""},
      {"Y.mp3", TFileState::Skipped, "Ausgabe und Eingabe wären dieselbe Datei"},
      {"notiz.txt", TFileState::Skipped, "keine Audiodatei"},
  };
  ASSERT_EQ(files.size(), std::size(expected));
  for (const auto& e : expected) {
    EXPECT_EQ(files.value(e.Name).State, e.State) << e.Name;
    EXPECT_EQ(files.value(e.Name).Reason, e.Reason) << e.Name;
  }
  for (const char* input : {"A.wav", "B.wav", "C.flac", "D.ogg"}) {
    const QString mp3 = InSource(QFileInfo(input).completeBaseName() + ".mp3");
    EXPECT_NE(IdentityOf(mp3).Inode, inodes.value(QFileInfo(mp3).fileName())) << input;  // written anew
    EXPECT_EQ(MadeFrom(mp3), input);
  }
  EXPECT_EQ(ReadFileBytes(InSource("Y.mp3")), lone);
}

TEST_F(ConversionRunTest, FileNamesThatAreNotUtf8ReachTheEncoderAsTheyAre) {
  const QByteArray folder = QFile::encodeName(Source) + '/';
  const QByteArray names[] = {"\xff.wav", "\xfe.wav", "\xef\xbf\xbd.wav"};
  for (const QByteArray& name : names) {
    const QString path = DecodeFileName(folder + name);
    ASSERT_TRUE(WriteSineWav(Path("tmp.wav"), 0.01, 8000, 1));
    ASSERT_EQ(::rename(QFile::encodeName(Path("tmp.wav")).constData(), (folder + name).constData()), 0)
        << path.toStdString();
  }
  Run("*.wav");
  QList<QByteArray> inputs, outputs;
  for (int call = 1; call <= 3; ++call) {
    QList<QByteArray> args = ReadFileBytes(QDir(Records).filePath(QStringLiteral("call-%1.args").arg(call)))
                                 .split('\n');
    ASSERT_GE(args.size(), 4) << call;
    inputs.append(args[2]);
    outputs.append(FinalName(DecodeFileName(args[3])).toUtf8());
  }
  std::sort(inputs.begin(), inputs.end());
  QList<QByteArray> expected;
  for (const QByteArray& name : names) expected.append(folder + name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(inputs, expected);
  for (const QByteArray& name : names) {
    const QByteArray mp3 = folder + name.chopped(4) + ".mp3";
    EXPECT_EQ(::access(mp3.constData(), F_OK), 0) << mp3.toHex().constData();
  }
  // Qt cannot remove names it cannot decode: the test takes its files away.
  for (const QByteArray& name : names) {
    ::unlink((folder + name).constData());
    ::unlink((folder + name.chopped(4) + ".mp3").constData());
  }
}

TEST_F(ConversionRunTest, EndOfRunReportsWhatBecameOfEveryFile) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(name));
  WriteBytes(InSource("d.wav"), "kein Ton");
  FakeEncoderOptions secondFails;
  secondFails.ExitCode = 255;
  secondFails.ExitCodeOnlyOnCall = 2;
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
  Window.Source = Path("gibt es nicht");
  Run("*.wav");
  EXPECT_EQ(Window.Messages.last(), " 0 Datei(en) konvertiert, Quell-Verzeichnis fehlt");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message, "Nicht alle Dateien wurden konvertiert:\r\n  Quell-Verzeichnis " +
                                           Path("gibt es nicht") + " gibt es nicht");
}

TEST_F(ConversionRunTest, AMissingDestinationIsMadeAnUncreatableOneFailsItsFiles) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(name));
  Window.Destination = Path("neu/tief");
  Run("*.wav");
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_TRUE(QFile::exists(Path("neu/tief/b.mp3")));

  // Removed while the run goes on: made again for the next file.
  ASSERT_TRUE(QDir(Path("neu")).removeRecursively());
  bool removed = false;
  Window.OnEvents = [&] {
    if (!removed && QFile::exists(Path("neu/tief/a.mp3"))) removed = QDir(Path("neu")).removeRecursively();
  };
  Run("*.wav");
  Window.OnEvents = nullptr;
  EXPECT_TRUE(removed);
  EXPECT_TRUE(QFile::exists(Path("neu/tief/b.mp3")));
  EXPECT_EQ(Window.Messages.last(), " 2 Datei(en) konvertiert");

  QDir(Records).removeRecursively();
  QDir().mkpath(Records);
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
  TTemporaryOutput living;
  ASSERT_EQ(living.Create(InSource("b.mp3")), 0);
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
  slow.SleepSeconds = 0.4;
  UseFakeEncoder(slow);
  Window.JobCount = 3;
  TConversionRun run(Window, Window, Window);
  int most = 0;
  bool tooFew = false;
  qsizetype messages = 0;
  Window.OnEvents = [&] {
    // Events while a slot is being filled (the panel names the next file) are
    // no wait; only while the run waits must every slot be busy.
    const bool filling = Window.Messages.size() != messages;
    messages = Window.Messages.size();
    if (filling) return;
    int running = 0, waiting = 0;
    for (int i = 0; i < run.FileCount(); ++i) {
      running += run.File(i).State == TFileState::Running;
      waiting += run.File(i).State == TFileState::Waiting;
    }
    most = std::max(most, running);
    if (waiting > 0 && running < 3) tooFew = true;
  };
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_EQ(most, 3);
  EXPECT_FALSE(tooFew);
  EXPECT_EQ(Calls().size(), 7);
  QStringList started;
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
    if (Window.Reports.size() != 1) return;
    // The box's own event loop, until the encoder's output has come.
    QElapsedTimer shown;
    shown.start();
    while (Window.Output.isEmpty() && shown.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    outputWhileShown = !Window.Output.isEmpty();
  };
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
  TConversionRun run(Window, Window, Window);
  Window.OnEvents = [&] {
    // Each encoder has told its process id, so that its end can be seen.
    int pids = 0;
    for (int call = 1; call <= 3; ++call) pids += ReadRecordedFile(Records, call, "pid").size() == 1;
    if (pids == 3 && Temporaries(Source).size() == 3) run.RequestStop();
  };
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_EQ(Calls().size(), 3);
  for (int call = 1; call <= 3; ++call) {
    const pid_t pid = ReadRecordedFile(Records, call, "pid").value(0).toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1) << call;
  }
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  EXPECT_EQ(Window.Messages.last(), " 0 von 6 Datei(en) konvertiert, 3 angehalten, 3 nicht begonnen");
}

TEST_F(ConversionRunTest, StopOfEncodersThatIgnoreTermKillsThemAllWhileTheWindowGoesOn) {
  constexpr int Count = 15;
  for (int i = 0; i < Count; ++i) WriteWav(InSource(QStringLiteral("%1.wav").arg(i)));
  FakeEncoderOptions stubborn;
  stubborn.SleepSeconds = 60;
  stubborn.IgnoreTerm = true;
  UseFakeEncoder(stubborn);
  Window.JobCount = Count;
  TConversionRun run(Window, Window, Window);
  // The window's events while the stop is under way: counted, and a timer of
  // the window's that must fire in them.
  int eventsWhileStopping = 0, ticksWhileStopping = 0;
  QTimer ticker;
  ticker.setInterval(10);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileStopping += run.StopRequested(); });
  ticker.start();
  Window.OnEvents = [&] {
    QCoreApplication::processEvents();
    if (run.StopRequested()) {
      ++eventsWhileStopping;
      return;
    }
    int pids = 0;
    for (int call = 1; call <= Count; ++call) pids += !ReadRecordedFile(Records, call, "pid").isEmpty();
    if (pids == Count && Temporaries(Source).size() == Count) run.RequestStop();
  };
  Window.FileSpec = "*.wav";
  run.Execute();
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
  secondFails.FailWhenAnArgumentHolds = "b.wav";
  secondFails.SleepSeconds = 0.2;
  UseFakeEncoder(secondFails);
  Window.JobCount = 4;
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = "*.wav";
  run.Execute();
  ASSERT_EQ(run.FileCount(), 5);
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
  TConversionRun* current = nullptr;
  Window.OnAskTags = [&](QString& title, QString&) {
    int running = 0;
    for (int i = 0; i < current->FileCount(); ++i) running += current->File(i).State == TFileState::Running;
    runningWhileAsked.append(running);
    title = QStringLiteral("T%1").arg(runningWhileAsked.size());
    return true;
  };
  TConversionRun run(Window, Window, Window);
  current = &run;
  Window.FileSpec = "*.wav";
  run.Execute();
  EXPECT_EQ(Window.Captions, QStringList({InSource("a.mp3"), InSource("b.mp3"), InSource("c.mp3")}));
  EXPECT_EQ(runningWhileAsked, QList<int>({0, 1, 2}));
  EXPECT_EQ(Window.Events.mid(3, 6), QStringList({"asked 0", "started 0", "asked 1", "started 1",
                                                  "asked 2", "started 2"}));
  ASSERT_EQ(Calls().size(), 3);
  for (const QStringList& call : Calls())
    if (call.contains(InSource("c.wav"))) {
      EXPECT_EQ(call.mid(2, 2), QStringList({"--tt", "T3"}));
    }
}

// --- end to end with the real encoder ------------------------------------------

struct Decoded {
  double Seconds = -1;
  QString Title, Artist;
};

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
  if (data < 0 || bytes.size() < 44) return result;
  const auto le16 = [&](qsizetype at) { return quint8(bytes[at]) | quint8(bytes[at + 1]) << 8; };
  const int channels = le16(22);
  const quint32 rate = le16(24) | quint32(le16(26)) << 16;
  result.Seconds = double(bytes.size() - (data + 8)) / (2.0 * channels * rate);
  TagLib::MPEG::File tagged(QFile::encodeName(mp3).constData());
  if (TagLib::ID3v2::Tag* tag = tagged.ID3v2Tag()) {
    result.Title = QString::fromStdString(tag->title().to8Bit(true));
    result.Artist = QString::fromStdString(tag->artist().to8Bit(true));
  }
  return result;
}

TEST_F(ConversionRunTest, RealEncoderWritesDecodableTaggedMp3s) {
  ASSERT_FALSE(QStandardPaths::findExecutable("lame").isEmpty());
  ASSERT_TRUE(WriteSineWav(InSource("kurz.wav"), 1.0));
  ASSERT_TRUE(WriteSineWav(InSource("lang.wav"), 2.5, 22050, 1));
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
    EXPECT_NEAR(decoded.Seconds, f.Seconds, 0.06) << f.Name;
    EXPECT_EQ(decoded.Title, "Grüße \"Öl\" & Söhne") << f.Name;
    EXPECT_EQ(decoded.Artist, "Ärzte Ü") << f.Name;
    TagLib::MPEG::File tagged(QFile::encodeName(mp3).constData());
    TagLib::ID3v2::Tag* tag = tagged.ID3v2Tag();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(QString::fromStdString(tag->album().to8Bit(true)), "Über \"Alles\"") << f.Name;
    EXPECT_EQ(tag->year(), 1999u) << f.Name;
    EXPECT_EQ(QString::fromStdString(tag->genre().to8Bit(true)), "Blues") << f.Name;
    const TagLib::ID3v2::FrameList track = tag->frameListMap()["TRCK"];
    ASSERT_FALSE(track.isEmpty()) << f.Name;
    EXPECT_EQ(QString::fromStdString(track.front()->toString().to8Bit(true)), f.Track) << f.Name;
    const TagLib::ID3v2::FrameList pictures = tag->frameListMap()["APIC"];
    ASSERT_EQ(pictures.size(), 1u) << f.Name;
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(QString::fromStdString(picture->mimeType().to8Bit(true)), "image/jpeg");
    EXPECT_EQ(picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover) << "players show this one";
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
  if (disk.Ok()) {
    ASSERT_TRUE(disk.Fill(32 * 1024));
    Window.Destination = disk.Path();
  } else {
    Window.Encoder = Path("voll");
    WriteBytes(Window.Encoder, "#!/bin/sh\ncat '" TK_TEST_DATA "/lame-disk-full.out'\nexit 1\n");
    ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  Run("lang.wav");
  EXPECT_EQ(Window.Messages.last(), " 0 von 1 Datei(en) konvertiert, 1 fehlgeschlagen");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message,
            "Nicht alle Dateien wurden konvertiert:\r\n  " + InSource("lang.wav") +
                ": fehlgeschlagen, Lame endete mit dem Fehlercode 1: Error writing mp3 output");
  if (disk.Ok()) {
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
    const mode_t saved = ::umask(022);
    if (c.Existing) {
      Run("a.wav");  // a real MP3 to replace
      ASSERT_EQ(::chmod(mp3.constData(), c.Existing), 0);
      if (c.OtherOwner) {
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
    EXPECT_EQ(st.st_mode & 07777, c.Expected) << QString::number(st.st_mode & 07777, 8).toStdString();
    if (c.OtherOwner) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    } else {
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
  }
}

QStringList Id3Texts(const QJsonObject& Tag, const QString& Frame) {
  QStringList texts;
  for (const QJsonValue& value : Tag.value(Frame).toArray()) texts.append(value.toString());
  return texts;
}

QByteArray FrontCoverOf(const QJsonObject& Tag) {
  for (const QJsonValue& picture : Tag.value("APIC").toArray())
    if (picture.toObject().value("type").toInt() == 3)
      return QByteArray::fromHex(picture.toObject().value("data").toString().toLatin1());
  return QByteArray();
}

// Tagged FLAC, Ogg, Opus and MP3 sources keep their tags and covers; a list
// line's fields win, an emptied one empties, the rest stays the source's.
TEST_F(ConversionRunTest, RealEncoderCarriesTheSourcesTagsAndTheLinesFieldsWin) {
  const QString mp3Source = InSource("d.mp3");
  ASSERT_TRUE(WriteAudio(Path("d.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", Path("d.wav"), mp3Source}), 0);
  const struct {
    const char* Name;
    int Format;
    int Rate;
  } sources[] = {{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
                 {"b.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
                 {"c.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000}};
  for (const auto& source : sources) {
    ASSERT_TRUE(WriteAudio(InSource(source.Name), source.Format, 0.5, source.Rate));
    const QString name = QString::fromLatin1(source.Name);
    TMutagenPicture front;
    front.Data = SmallJpeg(name.at(0).unicode());
    ASSERT_TRUE(TagWithMutagen(InSource(source.Name),
                               {{"TITLE", {"Titel " + name}}, {"ARTIST", {"Кино"}}, {"ALBUM", {"東京物語"}},
                                {"TRACKNUMBER", {"4"}}, {"TRACKTOTAL", {"9"}}, {"GENRE", {"Jazz"}},
                                {"MUSICBRAINZ_TRACKID", {"id-" + name}}},
                               {front}));
  }
  ASSERT_TRUE(TagWithMutagen(mp3Source, {{"TIT2", {"Titel d.mp3"}}, {"TPE1", {"Кино"}}, {"TALB", {"東京物語"}},
                                         {"TXXX:MEINFELD", {"Wert"}}},
                             {}));
  const QByteArray folderCover = SmallJpeg(77);
  WriteBytes(InSource("cover.jpg"), folderCover);
  WriteBytes(Path("liste.lbt"), "a.flac\r\nd.mp3\r\nb.ogg|Eigener Titel||\r\nc.opus\r\n");
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Destination = Path("mp3");
  Window.Verify = true;
  Window.Cover = "auto";
  Run(Path("liste.lbt"));

  EXPECT_TRUE(Window.Reports.isEmpty()) << Window.Reports.value(0).Message.toStdString();
  EXPECT_EQ(Window.Summary.Converted, 4);
  const struct {
    const char* Mp3;
    const char* Title;
    const char* Artist;  // nullptr: none
    QByteArray Cover;
  } expected[] = {
      {"a.mp3", "Titel a.flac", "Кино", SmallJpeg('a')},
      {"d.mp3", "Titel d.mp3", "Кино", folderCover},  // no picture of its own: the folder's
      {"b.mp3", "Eigener Titel", nullptr, SmallJpeg('b')},
      {"c.mp3", "Eigener Titel", nullptr, SmallJpeg('c')},  // the previous line's fields go on
  };
  for (const auto& e : expected) {
    const QJsonObject id3 = ReadId3WithMutagen(QDir(Window.Destination).filePath(e.Mp3));
    ASSERT_FALSE(id3.contains("error")) << e.Mp3;
    EXPECT_EQ(id3.value("version").toInt(), 3) << e.Mp3;
    EXPECT_EQ(Id3Texts(id3, "TIT2"), QStringList{e.Title}) << e.Mp3;
    EXPECT_EQ(Id3Texts(id3, "TPE1"), e.Artist ? QStringList{e.Artist} : QStringList()) << e.Mp3;
    EXPECT_EQ(Id3Texts(id3, "TALB"), QStringList{"東京物語"}) << e.Mp3;
    EXPECT_EQ(FrontCoverOf(id3), e.Cover) << e.Mp3;
    EXPECT_EQ(id3.value("APIC").toArray().size(), 1) << e.Mp3;
  }
  const QJsonObject flac = ReadId3WithMutagen(QDir(Window.Destination).filePath("a.mp3"));
  EXPECT_EQ(Id3Texts(flac, "TRCK"), QStringList{"4/9"});
  EXPECT_EQ(Id3Texts(flac, "TCON"), QStringList{"Jazz"});
  EXPECT_EQ(Id3Texts(flac, "UFID:http://musicbrainz.org"), QStringList{"id-a.flac"});
  EXPECT_EQ(Id3Texts(ReadId3WithMutagen(QDir(Window.Destination).filePath("d.mp3")), "TXXX:MEINFELD"),
            QStringList{"Wert"});
}

// The options of a wildcard entry, its name pattern and the title question
// win over the source; the question comes with the file's own title and
// artist; without "Tags der Quelle übernehmen" nothing of the source goes in.
TEST_F(ConversionRunTest, UserFieldsOverTheSourceAndTheQuestionPrefilled) {
  ASSERT_TRUE(WriteAudio(InSource("01 - Name.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.3));
  ASSERT_TRUE(TagWithMutagen(InSource("01 - Name.flac"),
                             {{"TITLE", {"Quelltitel"}}, {"ARTIST", {"Quellinterpret"}}, {"ALBUM", {"Quellalbum"}},
                              {"GENRE", {"Quellgenre"}}},
                             {}));
  Window.Encoder = QStandardPaths::findExecutable("lame");
  const struct {
    const char* What;
    std::function<void()> Setup;
    const char* Title;
    const char* Album;
    const char* Genre;  // nullptr: none
    int Version;
  } cases[] = {
      {"source only", [] {}, "Quelltitel", "Quellalbum", "Quellgenre", 3},
      {"options",
       [&] {
         Window.HasEntryTags = true;
         Window.FixedTags = TTags{};
         Window.FixedTags.Album = "Optionsalbum";
         Window.FixedTags.Genre.clear();
         Window.FixedTags.Given = GivenAlbum | GivenGenre;
       },
       "Quelltitel", "Optionsalbum", nullptr, 3},
      {"name pattern",
       [&] {
         Window.NamePattern = "%n - %t";
         Window.Id3 = 4;
       },
       "Name", "Quellalbum", "Quellgenre", 4},
      {"question",
       [&] {
         Window.Ask = true;
         Window.OnAskTags = [](QString& T, QString& A) {
           EXPECT_EQ(T, "Quelltitel");
           EXPECT_EQ(A, "Quellinterpret");
           T = "Antwort";
           return true;
         };
       },
       "Antwort", "Quellalbum", "Quellgenre", 3},
      {"no source tags", [&] { Window.CarrySourceTags = false; }, nullptr, nullptr, nullptr, 3},
  };
  for (const auto& c : cases) {
    Window = FakeWindow();
    Window.Encoder = QStandardPaths::findExecutable("lame");
    Window.Source = Source;
    Window.Verify = true;
    c.Setup();
    Run("*.flac");
    ASSERT_EQ(Window.Summary.Converted, 1) << c.What << Window.Reports.value(0).Message.toStdString();
    const QJsonObject id3 = ReadId3WithMutagen(InSource("01 - Name.mp3"));
    const auto list = [](const char* text) { return text ? QStringList{text} : QStringList(); };
    EXPECT_EQ(Id3Texts(id3, "TIT2"), list(c.Title)) << c.What;
    EXPECT_EQ(Id3Texts(id3, "TALB"), list(c.Album)) << c.What;
    EXPECT_EQ(Id3Texts(id3, "TCON"), list(c.Genre)) << c.What;
    if (c.Title) {
      EXPECT_EQ(id3.value("version").toInt(), c.Version) << c.What;
    }
  }
}

// A picture file the user names wins over the source's own front cover;
// the folder's picture does not. Other pictures of the source stay.
TEST_F(ConversionRunTest, ANamedCoverWinsOverTheSourcesAndTheFoldersDoesNot) {
  ASSERT_TRUE(WriteAudio(InSource("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  TMutagenPicture own, back;
  own.Data = SmallJpeg(1);
  back.Type = 4;
  back.Data = SmallJpeg(2);
  ASSERT_TRUE(TagWithMutagen(InSource("a.flac"), {{"TITLE", {"T"}}}, {own, back}));
  WriteBytes(InSource("cover.jpg"), SmallJpeg(3));
  WriteBytes(Path("named.jpg"), SmallJpeg(4));
  const struct {
    QString Cover;
    QByteArray Front;
  } cases[] = {{"auto", SmallJpeg(1)}, {Path("named.jpg"), SmallJpeg(4)}, {"", SmallJpeg(1)}};
  for (const auto& c : cases) {
    Window = FakeWindow();
    Window.Encoder = QStandardPaths::findExecutable("lame");
    Window.Source = Source;
    Window.Verify = true;
    Window.Cover = c.Cover;
    Run("a.flac");
    ASSERT_EQ(Window.Summary.Converted, 1) << c.Cover.toStdString();
    const QJsonObject id3 = ReadId3WithMutagen(InSource("a.mp3"));
    EXPECT_EQ(FrontCoverOf(id3), c.Front) << c.Cover.toStdString();
    EXPECT_EQ(id3.value("APIC").toArray().size(), 2) << c.Cover.toStdString();
  }
}

// A tag that cannot be written fails the file, and the MP3 that was there
// stays as it was.
TEST_F(ConversionRunTest, ATagThatCannotBeWrittenFailsTheFileAndKeepsTheOldMp3) {
  ASSERT_TRUE(WriteAudio(InSource("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  ASSERT_TRUE(TagWithMutagen(InSource("a.flac"), {{"TITLE", {"T"}}}, {}));
  WriteBytes(InSource("a.mp3"), "ID3 altes MP3");
  Run("a.flac");  // the fake encoder writes a few bytes that are no MP3
  EXPECT_EQ(Window.Summary.Failed, 1);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains("Tags nicht geschrieben: die Ausgabe von Lame ist keine MP3-Datei"))
      << Window.Reports[0].Message.toStdString();
  EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), "ID3 altes MP3");
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// What the tag cannot take is named once under "Hinweise:", and the file
// is converted without it.
TEST_F(ConversionRunTest, APictureTooLargeIsNamedOnceAndLeftOut) {
  ASSERT_TRUE(WriteAudio(InSource("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  TMutagenPicture big;
  big.Data = SmallJpeg(1, 1024 * 1024 + 100);
  TMutagenPicture small;
  small.Type = 4;
  small.Data = SmallJpeg(2);
  ASSERT_TRUE(TagWithMutagen(InSource("a.flac"), {{"TITLE", {"T"}}}, {big, small}));
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Verify = true;
  Run("a.flac");
  EXPECT_EQ(Window.Summary.Converted, 1);
  EXPECT_EQ(Window.NoticeTexts, QStringList{"ein Bild der Quelle ist größer als 1 MiB; ohne dieses Bild umgewandelt"});
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message.count("größer als 1 MiB"), 1);
  EXPECT_TRUE(Window.Reports[0].Message.startsWith("Hinweise:")) << Window.Reports[0].Message.toStdString();
  const QJsonArray pictures = ReadId3WithMutagen(InSource("a.mp3")).value("APIC").toArray();
  ASSERT_EQ(pictures.size(), 1);
  EXPECT_EQ(pictures[0].toObject().value("type").toInt(), 4);
}

// Every kind of input the encoder reads is converted; what it cannot read
// is skipped with its reason, before any encoder starts.
TEST_F(ConversionRunTest, InputsAsTheRealEncoderReadsThem) {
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
  ASSERT_TRUE(WriteSineWav(Path("leer.wav"), 0));
  ASSERT_TRUE(QFile::copy(Path("leer.wav"), InSource("f.wav")));
  WriteBytes(InSource("g.wav"), "Das ist kein Ton.\n");
  ASSERT_TRUE(WriteSineWav(Path("h.wav"), 1.5));
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", Path("h.wav"), InSource("h.mp3")}), 0);

  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Destination = Path("mp3");
  Window.Verify = true;
  TConversionRun run(Window, Window, Window);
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
    EXPECT_NEAR(Inspect(file.OutputName).Seconds, 1.5, 0.06) << input.Name;
  }
  EXPECT_EQ(Window.Messages.last(), " 6 von 8 Datei(en) konvertiert, 2 übersprungen");
}

TEST_F(ConversionRunTest, TheCheckPassesAGoodMp3AndFailsATruncatedOne) {
  ASSERT_TRUE(WriteSineWav(InSource("a.wav"), 3.0));
  ASSERT_EQ(QProcess::execute("lame", {"--quiet", InSource("a.wav"), Path("good.mp3")}), 0);
  const QByteArray good = ReadFileBytes(Path("good.mp3"));
  WriteBytes(Path("half.mp3"), good.left(good.size() / 2));
  Window.Verify = true;
  for (const char* written : {"good.mp3", "half.mp3"}) {
    FakeEncoderOptions copy;
    copy.OutputFrom = Path(written);
    UseFakeEncoder(copy);
    QFile::remove(InSource("a.mp3"));
    Window.Reports.clear();
    TConversionRun run(Window, Window, Window);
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
  WriteBytes(InSource("roh.pcm"), ReadFileBytes(Path("ton.wav")).mid(44));
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Options = "-r -s 44.1";
  Window.Verify = true;
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = "roh.pcm";
  run.Execute();
  ASSERT_EQ(run.FileCount(), 1);
  EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
  EXPECT_NEAR(Inspect(InSource("roh.mp3")).Seconds, 2.0, 0.06);
}

TEST_F(ConversionRunTest, SeveralRealEncodersAtOnceDecodeToTheirLengths) {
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
  return Reason.startsWith(QStringLiteral("die temporäre Datei ") + Folder + QStringLiteral("/.")) &&
         Reason.endsWith(QStringLiteral(" wurde ausgetauscht; nicht gespeichert"));
}

// The temporary's name is swapped for a link to another file of ours
// between its making and the encoder's writing (here by the encoder
// itself, standing in for another user): the encoder still writes into
// the file that was made, the file fails with its reason, the other file
// and an old MP3 stay as they are, and the link is left where it is.
TEST_F(ConversionRunTest, ATemporarySwappedForALinkHarmsNoOtherFile) {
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
  for (const bool oldMp3 : {false, true}) {
    const std::string label = oldMp3 ? "old mp3" : "new";
    QDir(Window.Destination).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Window.Destination));
    const QString mp3 = Path("out/a.mp3");
    if (oldMp3) WriteBytes(mp3, "ID3\x04 alt");
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = "a.wav";
    run.Execute();
    ASSERT_EQ(run.FileCount(), 1) << label;
    EXPECT_EQ(run.File(0).State, TFileState::Failed) << label;
    EXPECT_TRUE(IsSwappedReason(run.File(0).Reason, Window.Destination)) << label << ": "
                                                                         << run.File(0).Reason.toStdString();
    EXPECT_EQ(ReadFileBytes(victim), "geheim\n") << label;
    EXPECT_EQ(ReadFileBytes(mp3), oldMp3 ? QByteArray("ID3\x04 alt") : QByteArray()) << label;
    EXPECT_EQ(QFileInfo(mp3).isSymLink(), false) << label;
    // The link is not ours to remove.
    const QStringList left = QDir(Window.Destination).entryList(QDir::System | QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), oldMp3 ? 2 : 1) << label;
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
  if (::geteuid() != 0) GTEST_SKIP() << "a second user needs root";
  const QString lame = QStandardPaths::findExecutable("lame");
  ASSERT_FALSE(lame.isEmpty());
  const TSecondUser other;
  if (!other.Ok()) GTEST_SKIP() << "useradd failed";
  // The other user must reach the folders.
  ASSERT_EQ(::chmod(QFile::encodeName(Temp.path()).constData(), 0755), 0);
  const QString swapper = Path("swapper");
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
    while (!said.contains("ready\n") && swapping.state() == QProcess::Running) {
      swapping.waitForReadyRead(100);
      said += swapping.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("ready\n")) << c.Folder << ": " << swapping.readAllStandardError().constData();

    Window.Destination = folder;
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = "*.wav";
    run.Execute();

    // runuser waits for its child: ending it ends the swapper.
    swapping.terminate();
    if (!swapping.waitForFinished(10000)) swapping.kill();
    swapping.waitForFinished(10000);
    said += swapping.readAllStandardOutput();

    EXPECT_EQ(ReadFileBytes(victim), "geheim\n") << c.Folder;
    EXPECT_EQ(said.contains("swapped "), c.CanSwap) << c.Folder << ": " << said.constData();
    ASSERT_EQ(run.FileCount(), inputs) << c.Folder;
    for (int i = 0; i < inputs; ++i) {
      const TRunFile& file = run.File(i);
      const QString mp3 = QDir(folder).filePath(QStringLiteral("%1.mp3").arg(i));
      struct stat st {};
      const bool there = ::lstat(QFile::encodeName(mp3).constData(), &st) == 0;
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
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = "a.wav;b.wav;c.wav;d.wav;e.wav;f.wav";
  run.Execute();

  ASSERT_EQ(run.FileCount(), 6);
  const TFileState converted = TFileState::Converted, failed = TFileState::Failed;
  const TFileState states[] = {converted, converted, failed, converted, failed, converted};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(run.File(i).State, states[i]) << i << " " << run.File(i).Reason.toStdString();
    if (states[i] == failed) {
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
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = "*.wav";
  run.Execute();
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
  const QByteArray step(200, 'x');
  int fd = open(QFile::encodeName(Source).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  qsizetype length = QFile::encodeName(Source).size();
  while (length <= PATH_MAX) {
    ASSERT_EQ(mkdirat(fd, step.constData(), 0700), 0);
    const int next = openat(fd, step.constData(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    length += step.size() + 1;
  }
  const QByteArray wav = ReadFileBytes(InSource("oben.wav"));
  const int out = openat(fd, "tief.wav", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(out, 0);
  ASSERT_EQ(write(out, wav.constData(), size_t(wav.size())), wav.size());
  close(out);
  close(fd);

  Window.Destination = Path("out");
  Window.Recurse = true;
  Window.FileSpec = "*.wav";
  TConversionRun run(Window, Window, Window);
  run.Execute();
  ASSERT_EQ(run.FileCount(), 2);
  EXPECT_EQ(run.File(0).State, TFileState::Converted);
  EXPECT_EQ(run.File(1).State, TFileState::Failed);
  EXPECT_TRUE(run.File(1).Name.endsWith("/tief.wav"));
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
  WriteBytes(Path("l.lbt"), "a|T|A|||+\n\n   \n \t\nb\n");
  TConversionRun run(Window, Window, Window);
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
  EXPECT_EQ(Calls().size(), 3);
  EXPECT_EQ(Calls().last().value(Calls().last().size() - 2), Source + "/.wav");
}

// A year left out is named once per list and value, however many lines carry it.
TEST_F(ConversionRunTest, ABadYearCarriedOverIsNamedOncePerList) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) WriteWav(InSource(name));
  WriteBytes(Path("eins.lbt"), "a|T|A|Alb|19x8\nb\nc\n");
  WriteBytes(Path("zwei.lbt"), "d|T|A|Alb|19x8\n");
  const struct {
    QString FileField;
    int Notices;
  } cases[] = {
      {Path("eins.lbt"), 1},
      {Path("eins.lbt") + ";" + Path("zwei.lbt"), 2},
  };
  for (const auto& c : cases) {
    Window.NoticeTexts.clear();
    Window.Reports.clear();
    Run(c.FileField);
    EXPECT_EQ(Window.NoticeTexts.size(), c.Notices) << c.FileField.toStdString();
    ASSERT_EQ(Window.Reports.size(), 1);
    EXPECT_EQ(Window.Reports[0].Message.count("keine Jahreszahl"), c.Notices);
  }
  for (const QStringList& call : Calls()) EXPECT_FALSE(call.contains("--ty"));
}

// --- the encoders' priority and the inputs' times ---------------------------

// Every encoder runs with the nice value the window asks for, or with the
// program's own; the program keeps its own.
TEST_F(ConversionRunTest, EncodersRunWithTheNiceValueAskedForTheProgramKeepsItsOwn) {
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  WriteWav(InSource("a.wav"));
  WriteWav(InSource("b.wav"));
  const std::pair<std::optional<int>, int> cases[] = {{std::nullopt, own}, {10, 10}, {19, 19}};
  for (const auto& [nice, expected] : cases) {
    ASSERT_TRUE(QDir(Records).removeRecursively() && QDir().mkpath(Records));
    Window.Nice = nice;
    Window.JobCount = 2;
    Run("a.wav;b.wav");
    ASSERT_EQ(Calls().size(), 2);
    for (int call = 1; call <= 2; ++call)
      EXPECT_EQ(ReadRecordedFile(Records, call, "nice"), (QStringList{QString::number(expected), QString::number(own)}))
          << "nice " << nice.value_or(-100) << ", call " << call;
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
  }
}

struct timespec ModificationTime(const QString& Path) {
  struct stat st {};
  EXPECT_EQ(stat(QFile::encodeName(Path).constData(), &st), 0) << Path.toStdString();
  return st.st_mtim;
}

// With the real lame: the MP3 gets its input's time to the nanosecond, or
// keeps the time it was written at.
TEST_F(ConversionRunTest, Mp3TakesItsInputsModificationTimeWhenAsked) {
  const QString lame = QStandardPaths::findExecutable("lame");
  ASSERT_FALSE(lame.isEmpty());
  Window.Encoder = lame;
  Window.Options.clear();
  ASSERT_TRUE(WriteSineWav(InSource("alt.wav"), 0.5));
  // A time long past, with nanoseconds that a copy by seconds would lose.
  const struct timespec past[2] = {{1000000000, 123456789}, {1262304000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(InSource("alt.wav")).constData(), past, 0), 0);
  for (const bool keep : {true, false}) {
    Window.KeepTime = keep;
    Run("alt.wav");
    ASSERT_EQ(Window.Summary.Converted, 1) << keep;
    const struct timespec mp3 = ModificationTime(InSource("alt.mp3"));
    if (keep) {
      EXPECT_EQ(mp3.tv_sec, 1262304000);
      EXPECT_EQ(mp3.tv_nsec, 987654321);
    } else {
      EXPECT_GT(mp3.tv_sec, 1262304000 + 365 * 86400);
    }
    EXPECT_TRUE(Window.NoticeTexts.isEmpty()) << Window.NoticeTexts.join(u'|').toStdString();
    EXPECT_EQ(ModificationTime(InSource("alt.wav")).tv_nsec, 987654321);
  }
}

// An input gone by the time its MP3 is finished has no time to give: the
// MP3 is kept all the same, with a remark.
TEST_F(ConversionRunTest, InputGoneBeforeItsTimeIsTakenTheMp3IsKeptWithARemark) {
  Window.Encoder = Path("removing lame");
  ASSERT_TRUE(WriteFileBytes(Window.Encoder,
                             "#!/bin/sh\n"
                             "for last in \"$@\"; do input=\"$output\"; output=\"$last\"; done\n"
                             "printf 'ID3fake' > \"$output\"\n"
                             "rm -f -- \"$input\"\n"));
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  WriteWav(InSource("weg.wav"));
  Window.KeepTime = true;
  Run("weg.wav");
  EXPECT_FALSE(QFile::exists(InSource("weg.wav")));
  EXPECT_EQ(ReadFileBytes(InSource("weg.mp3")), "ID3fake");
  EXPECT_EQ(Window.Summary.Converted, 1);
  ASSERT_EQ(Window.NoticeTexts.size(), 1);
  EXPECT_TRUE(Window.NoticeTexts[0].startsWith("das Datum der Quelle konnte nicht übernommen werden: "))
      << Window.NoticeTexts[0].toStdString();
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource("weg.wav") + ": das Datum der Quelle"))
      << Window.Reports[0].Message.toStdString();
}


// --- ReplayGain ---------------------------------------------------------------

constexpr double Pi = 3.14159265358979323846;

// Test tones of different levels and spectra, stereo at 44.1 kHz as lame
// takes them; Seed makes the noise of each its own.
struct TTestSignal {
  const char* Name;
  double Seconds;
  std::function<double(qint64 Frame, int Channel)> Sample;
};

std::vector<TTestSignal> TestSignals() {
  auto noise = std::make_shared<std::mt19937>(24);
  return {
      {"laut.wav", 30, [](qint64 f, int) { return 0.7 * std::sin(2 * Pi * 1000 * double(f) / 44100); }},
      {"leise.wav", 20,
       [noise](qint64, int) { return 0.05 * std::uniform_real_distribution<double>(-1, 1)(*noise); }},
      {"tief.wav", 25,
       [](qint64 f, int c) { return (c == 0 ? 0.4 : 0.2) * std::sin(2 * Pi * 80 * double(f) / 44100); }},
      {"hell.wav", 20, [](qint64 f, int) { return 0.3 * std::sin(2 * Pi * 9000 * double(f) / 44100); }},
  };
}

QString ReplayText(const QJsonObject& Tag, const char* Field) {
  return Id3Texts(Tag, QStringLiteral("TXXX:") + QLatin1String(Field)).value(0);
}

class ReplayGainRunTest : public ConversionRunTest {
 protected:
  void SetUp() override {
    ConversionRunTest::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable("ffmpeg").isEmpty()) << "ffmpeg must be installed";
    Window.Encoder = QStandardPaths::findExecutable("lame");
    Window.Options = "--preset medium";
  }
  void Write(const TTestSignal& Signal, const QString& Path) {
    ASSERT_TRUE(WriteSignal(Path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, Signal.Seconds, Signal.Sample))
        << Path.toStdString();
  }
  // The gain and peak pair of Field ("TRACK", "ALBUM") against ffmpeg's
  // meter over Inputs joined.
  // Seconds of Signal as the FLAC File below the source, tagged with Album
  // (nullptr: no album tag).
  bool WriteFlac(const char* File, const TTestSignal& Signal, double Seconds, const char* Album) {
    return QDir().mkpath(QFileInfo(InSource(File)).path()) &&
           WriteSignal(InSource(File), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, Seconds, Signal.Sample) &&
           (!Album || TagWithMutagen(InSource(File), {{"ALBUM", {Album}}}, {}));
  }
  static void ExpectPair(const QJsonObject& Tag, const char* Field, const QStringList& Inputs,
                         const std::string& Where) {
    const QString gain = ReplayText(Tag, QByteArray("REPLAYGAIN_") + Field + "_GAIN");
    const QString peak = ReplayText(Tag, QByteArray("REPLAYGAIN_") + Field + "_PEAK");
    ASSERT_TRUE(QRegularExpression(R"(^[+-]\d+\.\d\d dB$)").match(gain).hasMatch()) << Where << ": " << gain.toStdString();
    ASSERT_TRUE(QRegularExpression(R"(^\d\.\d{6}$)").match(peak).hasMatch()) << Where << ": " << peak.toStdString();
    const TFfmpegLoudness reference = FfmpegLoudness(Inputs);
    ASSERT_TRUE(reference.Ok) << reference.Output.toStdString();
    EXPECT_NEAR(gain.chopped(3).toDouble(), -18 - reference.Integrated, 0.1) << Where << " " << Field;
    // ffmpeg tells the peak to a tenth of a decibel.
    EXPECT_NEAR(20 * std::log10(peak.toDouble()), reference.SamplePeak, 0.06) << Where << " " << Field;
  }
};

// Each setting with the real lame, read back with mutagen: nothing, the
// track pair, or both pairs; the list file is the album.
TEST_F(ReplayGainRunTest, TrackAndAlbumGainsAgreeWithFfmpegsMeter) {
  const std::vector<TTestSignal> tones = TestSignals();
  QStringList inputs;
  QByteArray list;
  for (const TTestSignal& signal : tones) {
    Write(signal, InSource(signal.Name));
    inputs.append(InSource(signal.Name));
    list += QByteArray(signal.Name) + "\n";
  }
  WriteBytes(Path("album.lbt"), list);
  Window.Destination = Path("mp3");
  Window.JobCount = 3;
  Window.Verify = true;
  for (const TReplayGain gain : {TReplayGain::Off, TReplayGain::Track, TReplayGain::Album}) {
    const std::string where = "setting " + std::to_string(int(gain));
    Window.Gain = gain;
    Run(Path("album.lbt"));
    ASSERT_EQ(Window.Summary.Converted, int(tones.size())) << where;
    EXPECT_TRUE(Window.NoticeTexts.isEmpty()) << Window.NoticeTexts.join(u'|').toStdString();
    QStringList albumTexts;
    for (const TTestSignal& signal : tones) {
      const QString mp3 = QDir(Window.Destination).filePath(QString::fromLatin1(signal.Name).replace(".wav", ".mp3"));
      const QJsonObject tag = ReadId3WithMutagen(mp3);
      EXPECT_EQ(tag.contains("TXXX:REPLAYGAIN_TRACK_GAIN"), gain != TReplayGain::Off) << where << signal.Name;
      EXPECT_EQ(tag.contains("TXXX:REPLAYGAIN_ALBUM_GAIN"), gain == TReplayGain::Album) << where << signal.Name;
      if (gain != TReplayGain::Off) ExpectPair(tag, "TRACK", {InSource(signal.Name)}, where + " " + signal.Name);
      if (gain == TReplayGain::Album) {
        ExpectPair(tag, "ALBUM", inputs, where + " " + signal.Name);
        albumTexts.append(ReplayText(tag, "REPLAYGAIN_ALBUM_GAIN") + ReplayText(tag, "REPLAYGAIN_ALBUM_PEAK"));
      }
    }
    EXPECT_EQ(albumTexts.size(), gain == TReplayGain::Album ? qsizetype(tones.size()) : 0);
    albumTexts.removeDuplicates();
    EXPECT_LE(albumTexts.size(), 1) << albumTexts.join(u'|').toStdString();
    EXPECT_TRUE(Temporaries(Window.Destination).isEmpty());
  }
}

// Found names: an album is one folder's files that share an album tag
// (the source's); a file without one has none, and neither has a failed one.
TEST_F(ReplayGainRunTest, FolderAlbumsAreTheFilesOfOneFolderWithOneAlbumTag) {
  const std::vector<TTestSignal> tones = TestSignals();
  const struct {
    const char* File;
    int Signal;
    const char* Album;  // nullptr: no album tag
  } files[] = {
      {"A/1.flac", 0, "Eins"}, {"A/2.flac", 1, "Eins"}, {"A/3.flac", 2, "Zwei"},
      {"B/1.flac", 3, "Eins"}, {"B/2.flac", 2, nullptr},
  };
  for (const auto& f : files)
    ASSERT_TRUE(WriteFlac(f.File, tones[size_t(f.Signal)], tones[size_t(f.Signal)].Seconds, f.Album));
  // Not audio, though named so: skipped, and no part of its folder's album.
  WriteBytes(InSource("A/4.flac"), "kein FLAC");
  Window.Gain = TReplayGain::Album;
  Window.Recurse = true;
  Window.JobCount = 4;
  Window.Destination = Path("mp3");
  Run("*.flac");
  ASSERT_EQ(Window.Summary.Converted, 5);
  EXPECT_EQ(Window.Summary.Skipped, 1);
  const struct {
    const char* Mp3;
    QStringList Album;  // empty: no album pair
  } expected[] = {
      {"A/1.mp3", {"A/1.flac", "A/2.flac"}}, {"A/2.mp3", {"A/1.flac", "A/2.flac"}},
      {"A/3.mp3", {"A/3.flac"}},             {"B/1.mp3", {"B/1.flac"}},
      {"B/2.mp3", {}},
  };
  for (const auto& e : expected) {
    const QJsonObject tag = ReadId3WithMutagen(QDir(Window.Destination).filePath(e.Mp3));
    EXPECT_TRUE(tag.contains("TXXX:REPLAYGAIN_TRACK_GAIN")) << e.Mp3;
    EXPECT_EQ(tag.contains("TXXX:REPLAYGAIN_ALBUM_GAIN"), !e.Album.isEmpty()) << e.Mp3;
    QStringList inputs;
    for (const QString& input : e.Album) inputs.append(InSource(input));
    if (!e.Album.isEmpty()) ExpectPair(tag, "ALBUM", inputs, e.Mp3);
  }
}

// The longest files first mix the folders of a search: a folder's album is
// still all of its files, however they start.
TEST_F(ReplayGainRunTest, AFolderAlbumHoldsAllItsFilesWhenTheLongestStartFirst) {
  const std::vector<TTestSignal> tones = TestSignals();
  // Longest first: A/1 and B/1 start, B/2 follows B/1, and A/1 ends before
  // A/2, the shortest, starts.
  const struct {
    const char* File;
    int Signal;
    double Seconds;
    const char* Album;
  } files[] = {{"A/1.flac", 0, 30, "Eins"}, {"A/2.flac", 3, 12, "Eins"},
               {"B/1.flac", 2, 20, "Zwei"}, {"B/2.flac", 1, 18, "Zwei"}};
  for (const auto& f : files) ASSERT_TRUE(WriteFlac(f.File, tones[size_t(f.Signal)], f.Seconds, f.Album));
  Window.Gain = TReplayGain::Album;
  Window.Recurse = true;
  Window.JobCount = 2;
  Window.Destination = Path("mp3");
  Run("*.flac");
  ASSERT_EQ(Window.Summary.Converted, 4);
  for (const char* mp3 : {"A/1.mp3", "A/2.mp3"})
    ExpectPair(ReadId3WithMutagen(QDir(Window.Destination).filePath(mp3)), "ALBUM",
               {InSource("A/1.flac"), InSource("A/2.flac")}, mp3);
  for (const char* mp3 : {"B/1.mp3", "B/2.mp3"})
    ExpectPair(ReadId3WithMutagen(QDir(Window.Destination).filePath(mp3)), "ALBUM",
               {InSource("B/1.flac"), InSource("B/2.flac")}, mp3);
}

// Stopp before a list's last file: the files done keep their track pair,
// and no album pair is written for the album that was not complete.
TEST_F(ReplayGainRunTest, StoppLeavesAnIncompleteAlbumWithoutItsPair) {
  const std::vector<TTestSignal> tones = TestSignals();
  QByteArray list;
  for (const TTestSignal& signal : tones) {
    Write(signal, InSource(signal.Name));
    list += QByteArray(signal.Name) + "\n";
  }
  WriteBytes(Path("album.lbt"), list);
  Window.Gain = TReplayGain::Album;
  Window.FileSpec = Path("album.lbt");
  TConversionRun run(Window, Window, Window);
  Window.OnEvents = [&] {
    if (Window.Finished.size() == 2) run.RequestStop();
  };
  run.Execute();
  ASSERT_EQ(Window.Summary.Converted, 2);
  for (const char* mp3 : {"laut.mp3", "leise.mp3"}) {
    const QJsonObject tag = ReadId3WithMutagen(InSource(mp3));
    EXPECT_TRUE(tag.contains("TXXX:REPLAYGAIN_TRACK_GAIN")) << mp3;
    EXPECT_FALSE(tag.contains("TXXX:REPLAYGAIN_ALBUM_GAIN")) << mp3;
    EXPECT_FALSE(tag.contains("TXXX:REPLAYGAIN_ALBUM_PEAK")) << mp3;
  }
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// An MP3 of the album replaced by another file before the album is done is
// left as it is, with a remark; the rest get their pair.
TEST_F(ReplayGainRunTest, AnMp3ReplacedMeanwhileIsLeftAlone) {
  const std::vector<TTestSignal> tones = TestSignals();
  Write(tones[0], InSource("a.wav"));
  Write(tones[1], InSource("b.wav"));
  WriteBytes(Path("album.lbt"), "a.wav\nb.wav\n");
  Window.Gain = TReplayGain::Album;
  const QByteArray other = "ID3 eine andere Datei";
  bool replaced = false;
  Window.OnEvents = [&] {
    if (Window.Finished.size() != 1 || replaced) return;
    replaced = true;
    WriteBytes(InSource("neu"), other);
    ASSERT_EQ(::rename(QFile::encodeName(InSource("neu")).constData(), QFile::encodeName(InSource("a.mp3")).constData()), 0);
  };
  Run(Path("album.lbt"));
  ASSERT_TRUE(replaced);
  ASSERT_EQ(Window.Summary.Converted, 2);
  EXPECT_EQ(ReadFileBytes(InSource("a.mp3")), other);
  const QJsonObject tag = ReadId3WithMutagen(InSource("b.mp3"));
  EXPECT_TRUE(tag.contains("TXXX:REPLAYGAIN_ALBUM_GAIN"));
  ASSERT_EQ(Window.NoticeTexts.size(), 1) << Window.NoticeTexts.join(u'|').toStdString();
  EXPECT_EQ(Window.NoticeTexts[0], "ReplayGain des Albums nicht geschrieben: die MP3-Datei " + InSource("a.mp3") +
                                       " wurde inzwischen ersetzt");
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// A track the meter cannot measure (silence) is converted with a remark
// and no pair.
TEST_F(ReplayGainRunTest, SilenceGetsNoTrackPairButARemark) {
  ASSERT_TRUE(WriteSignal(InSource("still.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1,
                          [](qint64, int) { return 0.0; }));
  Window.Gain = TReplayGain::Track;
  Run("still.wav");
  ASSERT_EQ(Window.Summary.Converted, 1);
  EXPECT_FALSE(ReadId3WithMutagen(InSource("still.mp3")).contains("TXXX:REPLAYGAIN_TRACK_GAIN"));
  EXPECT_EQ(Window.NoticeTexts, QStringList{"ReplayGain nicht ermittelt: zu leise oder zu kurz für eine Lautheit"});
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
  failing.FailWhenAnArgumentHolds = "b.wav";
  Window.Cover = Path("kein-bild.jpg");
  WriteBytes(Window.Cover, "kein Bild");

  struct TResult {
    QList<int> Started;
    QStringList Rows, Arguments, Notices;
    QString Report;
  };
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
    TConversionRun conversion(Window, Window, Window);
    conversion.Execute();
    TResult result;
    result.Started = StartOrder(Window.Events);
    for (int i = 0; i < conversion.FileCount(); ++i) {
      const TRunFile file = conversion.File(i);
      EXPECT_EQ(file.Index, i);
      result.Rows.append(QStringLiteral("%1 %2 %3").arg(file.Name).arg(int(file.State)).arg(file.Reason));
    }
    // Each input's tag and picture arguments, by input.
    for (const QStringList& call : Calls()) {
      const QStringList tags = call.mid(0, call.size() - 2);
      result.Arguments.append(QFileInfo(call.value(call.size() - 2)).fileName() + ": " + tags.join(' '));
    }
    result.Arguments.sort();
    result.Notices = Window.NoticeTexts;
    if (!Window.Reports.isEmpty()) result.Report = Window.Reports.last().Message;
    return result;
  };
  const TResult inOrder = run(1);
  const TResult longestFirst = run(3);
  EXPECT_EQ(inOrder.Started, QList<int>({0, 1, 2, 3, 5, 6, 7, 8, 9}));
  EXPECT_EQ(longestFirst.Started, QList<int>({6, 5, 9, 3, 1, 0, 7, 8, 2}));
  EXPECT_EQ(longestFirst.Rows, inOrder.Rows);
  EXPECT_EQ(longestFirst.Arguments, inOrder.Arguments);
  EXPECT_EQ(longestFirst.Notices, inOrder.Notices);
  EXPECT_EQ(longestFirst.Report, inOrder.Report);
  // What list order gives, spelled out.
  EXPECT_TRUE(inOrder.Arguments.contains(
      QString::fromUtf8("d.wav: --preset standard --tt Titel D --ta  --ty 2001 --tn 6/7")))
      << inOrder.Arguments.join('\n').toStdString();
  EXPECT_TRUE(inOrder.Arguments.contains(
      QString::fromUtf8("e.wav: --preset standard --tt Titel D --ta  --ty 2001 --tn 7/7")))
      << inOrder.Arguments.join('\n').toStdString();
  ASSERT_EQ(inOrder.Notices.size(), 2);
  const QString report = inOrder.Report;
  EXPECT_TRUE(report.contains(InSource("a.wav") + QString::fromUtf8(": Jahr „19x8“ ist keine Jahreszahl")))
      << report.toStdString();
  EXPECT_TRUE(report.contains(InSource("a.wav") + ": das Titelbild")) << report.toStdString();
  const qsizetype b = report.indexOf(InSource("b.wav") + ": fehlgeschlagen");
  const qsizetype broken = report.indexOf(InSource("kaputt.wav") + QString::fromUtf8(": übersprungen"));
  EXPECT_TRUE(b >= 0 && b < broken) << report.toStdString();
}

}  // namespace
