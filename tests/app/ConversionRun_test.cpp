#include "ConversionRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>

#include <functional>

#include <gtest/gtest.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include "CommandLine.h"
#include "ScopedEnv.h"
#include "TestKit.h"

namespace {

const QString Title = QStringLiteral("Erzeuge MP3 mit Lame");

// Records what the run does to its window; the requests are answered by
// the test's functions.
class FakeWindow : public IConversionWindow {
 public:
  QString Encoder, FileSpec, Source, Destination, Options;
  bool Ask = false;

  struct Report {
    QString Title, Message;
  };
  QStringList Messages;
  QList<bool> RunningStates;
  QList<Report> Reports;
  QStringList Captions;
  QStringList CommandLines;
  QList<QPoint> ConsolePositions;
  QByteArray Output;
  QList<std::pair<int, bool>> Finished;
  int ChooseCalls = 0;
  int EventCalls = 0;

  std::function<void()> OnChoose;
  std::function<bool(QString& Title, QString& Artist)> OnAskTags;
  std::function<void()> OnEvents;

  QString EncoderPath() const override { return Encoder; }
  QString FileSpecification() const override { return FileSpec; }
  QString SourceFolder() const override { return Source; }
  QString DestinationFolder() const override { return Destination; }
  QString OptionText() const override { return Options; }
  bool AskForTitleAndArtist() const override { return Ask; }
  QPoint WindowTopLeft() const override { return {40, 30}; }
  int WindowOuterHeight() const override { return 366; }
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
  void ReportError(const QString& T, const QString& M) override { Reports.append({T, M}); }
  bool AskForTags(const QString& Caption, QString& T, QString& A) override {
    Captions.append(Caption);
    return OnAskTags && OnAskTags(T, A);
  }
  void EncoderStarted(const QString& CommandLine, QPoint ConsolePos) override {
    CommandLines.append(CommandLine);
    ConsolePositions.append(ConsolePos);
  }
  void EncoderOutput(const QByteArray& Chunk) override { Output += Chunk; }
  void EncoderFinished(int ExitCode, bool Stopped) override { Finished.append({ExitCode, Stopped}); }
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
  QList<QStringList> Calls() const { return ReadRecordedCalls(Records); }
  void Run(const QString& fileSpec) {
    Window.FileSpec = fileSpec;
    TConversionRun run(Window);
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

TEST(ConversionPiecesTest, QuotesTagValuesForTheCommandLineSplit) {
  const struct {
    const char16_t* Value;
    const char16_t* Quoted;
  } cases[] = {
      {u"", u""},
      {u"Morning Song", u"Morning Song"},
      {u"Sag \"Hallo\"", u"Sag \\\"Hallo\\\""},
      {u"a\\b", u"a\\b"},
      {u"a\\", u"a\\\\"},
      {u"a\\\"b", u"a\\\\\\\"b"},
      {u"\\\\\"", u"\\\\\\\\\\\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuoteArgumentText(QStringView(c.Value).toString()), QStringView(c.Quoted).toString());
}

TEST(ConversionPiecesTest, ComposesTheCommandLinePieceByPiece) {
  EXPECT_EQ(ComposeCommandLine("/usr/bin/lame", "--preset standard", "", "/Musik/Lied1.wav",
                               "/Musik/Lied1.mp3"),
            "\"/usr/bin/lame\" --preset standard \"/Musik/Lied1.wav\" \"/Musik/Lied1.mp3\"");
  EXPECT_EQ(ComposeCommandLine("lame", "", ComposeTagText(true, "T", ""), "a.wav", "a.mp3"),
            "\"lame\"  --tt \"T\" --ta \"\" \"a.wav\" \"a.mp3\"");
  EXPECT_EQ(ComposeTagText(false, "T", "A"), "");
  // A name that would pass for an option, and one that would end the quote.
  EXPECT_EQ(ComposeCommandLine("lame", "-h", "", "-x.wav", "dir\\"),
            "\"lame\" -h \"./-x.wav\" \"dir\\\\\"");
}

// Random titles, artists and names full of quotes and backslashes come back
// from the split exactly as they went in.
TEST(ConversionPiecesTest, QuotingAndSplitAreExactInverses) {
  QRandomGenerator random(20261221);
  const QString alphabet = QStringLiteral("a \"\\\t|ü-'");
  const auto randomText = [&] {
    QString text;
    for (int n = random.bounded(12); n > 0; --n) text += alphabet[random.bounded(alphabet.size())];
    return text;
  };
  for (int i = 0; i < 2000; ++i) {
    const QString title = randomText(), artist = randomText();
    const QString input = "/in/" + randomText(), output = randomText() + ".mp3";
    const QStringList args = SplitCommandLine(ComposeCommandLine(
        "/usr/bin/lame", "-V 2", ComposeTagText(true, title, artist), input, output));
    const QStringList expected{"/usr/bin/lame", "-V", "2", "--tt", title, "--ta", artist,
                               input, ProtectedFileArgument(output)};
    ASSERT_EQ(args, expected) << "title " << title.toStdString() << " artist "
                              << artist.toStdString();
  }
}

TEST(ConversionPiecesTest, RecognisesBatchEntriesInAnyLetterCase) {
  const struct {
    const char* Entry;
    bool Batch;
  } cases[] = {{"list.lbt", true}, {"LIST.LBT", true}, {"x.Lbt", true},      {".lbt", true},
               {"a.lbt.wav", false}, {"lbt", false},   {"dir.lbt/x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsBatchEntry(c.Entry), c.Batch) << c.Entry;
}

TEST(ConversionPiecesTest, ListLineFieldsCarryTitleAndArtist) {
  const struct {
    const char* Line;
    const char* Name;
    const char* Title;
    const char* Artist;
  } steps[] = {
      {"track01", "track01", "", ""},
      {"track02|Morning Song|The Band", "track02", "Morning Song", "The Band"},
      {"track03", "track03", "Morning Song", "The Band"},
      {"track04|", "track04", "Morning Song", "The Band"},
      {"track05|Noon|", "track05", "Noon", "The Band"},
      {"track06||B|extra|fields", "track06", "", "B"},
      {"", "", "", "B"},
      {" t 7 | T | A ", " t 7 ", " T ", " A "},
  };
  QString name, title, artist;
  for (const auto& s : steps) {
    SplitListLine(s.Line, name, title, artist);
    EXPECT_EQ(name, s.Name) << s.Line;
    EXPECT_EQ(title, s.Title) << s.Line;
    EXPECT_EQ(artist, s.Artist) << s.Line;
  }
}

TEST(ConversionPiecesTest, KnowsAudioSignaturesAndRawInput) {
  const struct {
    QByteArray Head;
    bool Audio;
  } heads[] = {
      {Bytes("RIFF\x24\0\0\0WAVEfmt "), true}, {Bytes("FORM\0\0\0\0AIFF"), true}, {Bytes("FORM\0\0\0\0AIFC"), true},
      {Bytes("ID3\x04\0"), true},              {Bytes("\xFF\xFB\x90\x64"), true}, {Bytes("\xFF\xF3"), true},
      {Bytes("RIFF\x24\0\0\0AVI LIST"), false}, {Bytes("\xFF\xE0"), false},        {Bytes("Hello, world"), false},
      {Bytes("\x89PNG\r\n\x1a\n"), false},      {Bytes(""), false},
  };
  for (const auto& h : heads) EXPECT_EQ(HasAudioSignature(h.Head), h.Audio) << h.Head.toHex().constData();

  const struct {
    const char* Options;
    bool Raw;
  } options[] = {{"-r -s 44.1", true}, {"--preset standard -r", true}, {"\"-r\"", true},
                 {"-V 2", false},      {"--resample 44.1", false},      {"--tt -r", true},
                 {"", false}};
  for (const auto& o : options) EXPECT_EQ(AsksForRawInput(o.Options), o.Raw) << o.Options;
}

TEST(ConversionPiecesTest, SameFileThroughAnySpellingOrLink) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  WriteBytes(dir.filePath("a.wav"), "x");
  WriteBytes(dir.filePath("b.wav"), "x");
  ASSERT_TRUE(QFile::link(dir.filePath("a.wav"), dir.filePath("soft.mp3")));
  ASSERT_EQ(link(QFile::encodeName(dir.filePath("a.wav")).constData(),
                 QFile::encodeName(dir.filePath("hard.mp3")).constData()), 0);
  const QString a = dir.filePath("a.wav");
  EXPECT_TRUE(NamesSameFile(a, a));
  EXPECT_TRUE(NamesSameFile(a, temp.path() + "/./a.wav"));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath("soft.mp3")));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath("hard.mp3")));
  EXPECT_TRUE(NamesSameFile(dir.filePath("gone.wav"), temp.path() + "//gone.wav"));
  EXPECT_FALSE(NamesSameFile(a, dir.filePath("b.wav")));
  EXPECT_FALSE(NamesSameFile(a, dir.filePath("a.mp3")));
}

TEST_F(ConversionRunTest, SearchEntriesListBareNamesOfVisibleFiles) {
  for (const char* name : {"Lied1.wav", "Lied2.WAV", ".Lied3.wav", "README", "x.txt"})
    WriteBytes(InSource(name), "");
  ASSERT_TRUE(QDir(Source).mkpath("Ordner.wav"));
  ASSERT_TRUE(QDir(Source).mkpath("sub"));
  WriteBytes(InSource("sub/Tief.wav"), "");

  const struct {
    const char* Entry;
    QStringList Names;
  } cases[] = {
      {"*.wav", {"Lied1.wav", "Lied2.WAV"}},
      {"*.*", {"Lied1.wav", "Lied2.WAV", "README", "x.txt"}},
      {"lied1.wav", {"Lied1.wav"}},
      {"Ordner.wav", {}},
      {"sub/*.wav", {"Tief.wav"}},
      {"", {}},
      {"nichts*.wav", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandSearchEntry(Source, c.Entry), c.Names) << c.Entry;
}

TEST_F(ConversionRunTest, BareBatchNamesAreLookedUpInTheCurrentThenTheSourceFolder) {
  const QString work = Path("work");
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir::setCurrent(work));
  WriteBytes(InSource("both.lbt"), "");
  WriteBytes(QDir(work).filePath("both.lbt"), "");
  WriteBytes(InSource("source.lbt"), "");
  ASSERT_TRUE(QDir(work).mkpath("sub"));
  ASSERT_TRUE(QDir(Source).mkpath("sub"));
  WriteBytes(InSource("sub/deep.lbt"), "");

  EXPECT_EQ(LocateBatchFile("both.lbt", Source), "both.lbt");
  EXPECT_EQ(LocateBatchFile("source.lbt", Source), InSource("source.lbt"));
  EXPECT_EQ(LocateBatchFile("sub/deep.lbt", Source), "");  // a folder part: as typed only
  EXPECT_EQ(LocateBatchFile("missing.lbt", Source), "");
  EXPECT_EQ(LocateBatchFile("source.lbt", ""), "");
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
  TConversionRun run(Window);
  inner = &run;
  run.Execute();

  const QStringList options{"--preset", "standard"};
  EXPECT_EQ(Calls(), QList<QStringList>({options + QStringList{InSource("Lied1.wav"), InSource("Lied1.mp3")},
                                         options + QStringList{InSource("Lied2.wav"), InSource("Lied2.mp3")}}));
  EXPECT_EQ(Window.CommandLines.value(0), "\"" + Window.Encoder + "\" --preset standard \"" +
                                              InSource("Lied1.wav") + "\" \"" + InSource("Lied1.mp3") + "\"");
  EXPECT_EQ(Window.ConsolePositions.value(1), QPoint(40, 30 + 366 + 5));
  EXPECT_EQ(Window.Messages,
            QStringList({"", "Lied1.wav", "Lied2.wav", " 2 Datei(en) konvertiert"}));
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {0, false}}));
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.ChooseCalls, 0);
  EXPECT_TRUE(QFile::exists(InSource("Lied2.mp3")));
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
}

TEST_F(ConversionRunTest, BatchEntriesPassTagsCarriedFromLineToLineAndEntryToEntry) {
  WriteBytes(Path("eins.lbt"),
             "\xEF\xBB\xBFLied1|Titel A|Band A\r\nLied2\r\nLied3|\r\nLied4||Band B\r\n\r\n");
  WriteBytes(Path("ZWEI.LBT"), "Lied5\n/abs/Lied6.wav|K\xE4se\n");
  Run(Path("eins.lbt") + ";" + Path("fehlt.lbt") + ";" + Path("ZWEI.LBT"));

  const QString src = Source + "/";
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 7);
  const struct {
    QString Input, Output, Title, Artist;
  } expected[] = {
      {src + "Lied1.wav", src + "Lied1.mp3", "Titel A", "Band A"},
      {src + "Lied2.wav", src + "Lied2.mp3", "Titel A", "Band A"},
      {src + "Lied3.wav", src + "Lied3.mp3", "Titel A", "Band A"},
      {src + "Lied4.wav", src + "Lied4.mp3", "", "Band B"},
      {src + ".wav", src + ".mp3", "", "Band B"},
      {src + "Lied5.wav", src + "Lied5.mp3", "", "Band B"},
      {"/abs/Lied6.wav", "/abs/Lied6.mp3", "Käse", "Band B"},
  };
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ(calls[i], (QStringList{"--preset", "standard", "--tt", expected[i].Title, "--ta",
                                     expected[i].Artist, expected[i].Input, expected[i].Output}))
        << "call " << i + 1;
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message, "Stapel-Datei: " + Path("fehlt.lbt") + " nicht gefunden!");
  EXPECT_TRUE(Window.Messages.contains(""));
  EXPECT_EQ(Window.Messages.last(), " 7 Datei(en) konvertiert");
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

TEST_F(ConversionRunTest, UnstartableEncoderReportsEveryFileWithTheSameCode) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(name));
  Window.Encoder = Path("kein lame");
  Run("*.wav");
  ASSERT_EQ(Window.Reports.size(), 3);
  for (const auto& report : Window.Reports) {
    EXPECT_EQ(report.Title, Title);
    EXPECT_EQ(report.Message, "Lame:\r\n" + Path("kein lame") +
                                  "\r\nkonnte nicht gestartet werden!\r\nFehler: $00000002");
  }
  EXPECT_EQ(Window.Messages.last(), " 3 Datei(en) konvertiert");
  EXPECT_TRUE(Window.CommandLines.isEmpty());

  // Not executable: another code.
  Window.Reports.clear();
  WriteBytes(Path("plain"), "");
  Window.Encoder = Path("plain");
  Run("a.wav");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.endsWith("Fehler: $0000000D"));
}

TEST_F(ConversionRunTest, StopDuringTheSecondOfFiveFiles) {
  FakeEncoderOptions slowSecond;
  slowSecond.SleepSeconds = 60;
  slowSecond.SleepOnlyOnCall = 2;
  UseFakeEncoder(slowSecond);
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}) WriteWav(InSource(name));
  TConversionRun run(Window);
  Window.OnEvents = [&] {
    // Stop once the second encoder has begun its output.
    if (QFile::exists(InSource("2.mp3")) && !ReadRecordedFile(Records, 2, "pid").isEmpty()) {
      run.RequestStop();
      EXPECT_TRUE(run.StopRequested());
      EXPECT_TRUE(run.IsRunning());
    }
  };
  Window.FileSpec = "*.wav;*.wav";
  run.Execute();

  EXPECT_EQ(Calls().size(), 2);
  EXPECT_EQ(Window.Messages.last(), " 5 Datei(en) konvertiert");
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {128 + SIGTERM, true}}));
  const pid_t second = ReadRecordedFile(Records, 2, "pid").value(0).toInt();
  ASSERT_GT(second, 0);
  EXPECT_EQ(kill(second, 0), -1);
  EXPECT_TRUE(QFile::exists(InSource("1.mp3")));
  EXPECT_FALSE(QFile::exists(InSource("2.mp3")));  // incomplete, so removed
  EXPECT_FALSE(run.IsRunning());
  EXPECT_FALSE(run.StopRequested());
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
}

TEST_F(ConversionRunTest, StopKeepsAnOlderOutputTheEncoderNeverTouched) {
  FakeEncoderOptions slowSilent;
  slowSilent.SleepSeconds = 60;
  slowSilent.WriteOutput = false;
  UseFakeEncoder(slowSilent);
  WriteWav(InSource("a.wav"));
  WriteBytes(InSource("a.mp3"), "older");
  TConversionRun run(Window);
  Window.OnEvents = [&] {
    if (!ReadRecordedFile(Records, 1, "pid").isEmpty()) run.RequestStop();
  };
  Window.FileSpec = "a.wav";
  run.Execute();
  ASSERT_EQ(Window.Finished.size(), 1);
  EXPECT_TRUE(Window.Finished[0].second);
  EXPECT_TRUE(QFile::exists(InSource("a.mp3")));
}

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
  EXPECT_EQ(Window.Captions.size(), 1);
  EXPECT_EQ(Window.Messages.last(), " 2 Datei(en) konvertiert");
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

  // Through a link to the source folder the output names the input.
  Window.Destination = Path("link");
  Run("song.mp3;notes.txt;empty.wav;a.wav");
  EXPECT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls().value(0).mid(2), QStringList({InSource("a.wav"), Path("link/a.mp3")}));
  EXPECT_EQ(Window.Messages.last(), " 4 Datei(en) konvertiert");
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message,
            "Diese Dateien wurden übersprungen:\r\n"
            "  " + InSource("song.mp3") + ": Ausgabe und Eingabe wären dieselbe Datei\r\n"
            "  " + InSource("notes.txt") + ": keine Audiodatei (WAV, AIFF oder MP3)\r\n"
            "  " + InSource("empty.wav") + ": keine Audiodatei (WAV, AIFF oder MP3)");
  EXPECT_EQ(QFile(InSource("song.mp3")).size(), 14);

  // Raw input asked for: the text goes to the encoder; the same file never.
  Window.Reports.clear();
  Window.Destination = Source + "/.";
  Window.Options = "-r -s 44.1";
  Run("notes.txt;song.mp3");
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_EQ(Calls().value(1).mid(3), QStringList({InSource("notes.txt"), Source + "/./notes.mp3"}));
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains("song.mp3: Ausgabe und Eingabe"));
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
  EXPECT_EQ(Calls().value(0).mid(2), QStringList({"./-V0.wav", "./-V0.mp3"}));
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
             "kurz|Grüße \"Öl\" & Söhne|Ärzte Ü\r\n"
             "lang\r\n");
  Window.Encoder = QStandardPaths::findExecutable("lame");
  Window.Options = "--preset standard";
  Window.Destination = Path("mp3");
  ASSERT_TRUE(QDir().mkpath(Window.Destination));
  // The encoder would cut the tags at the umlauts in a C locale.
  {
    const ScopedEnv cLocale("LC_ALL", QStringLiteral("C"));
    Run(Path("lieder.lbt"));
  }

  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {0, false}}));
  EXPECT_EQ(Window.Messages.last(), " 2 Datei(en) konvertiert");
  const struct {
    const char* Name;
    double Seconds;
  } files[] = {{"kurz.mp3", 1.0}, {"lang.mp3", 2.5}};
  for (const auto& f : files) {
    const Decoded decoded = Inspect(QDir(Window.Destination).filePath(f.Name));
    EXPECT_NEAR(decoded.Seconds, f.Seconds, 0.06) << f.Name;
    EXPECT_EQ(decoded.Title, "Grüße \"Öl\" & Söhne") << f.Name;
    EXPECT_EQ(decoded.Artist, "Ärzte Ü") << f.Name;
  }
}

}  // namespace
