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
#include "common/ScopedEnv.h"
#include "common/TestAudio.h"
#include "common/TestKit.h"
#include "common/TestTags.h"
#include "platform/CommandLine.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"

using namespace Qt::StringLiterals;

namespace {

// The title expected on the error boxes; several tests compare it with the recorded reports.
const QString Title = QStringLiteral("Erzeuge MP3 mit Lame");

// Records what the run does to its window; the requests are answered by
// the test's functions.
class FakeWindow : public IRunSettings, public IRunReport, public IRunQuestions {
 public:
  // What the run reads from the window. The paths and the option text are handed out afresh at
  // each call, so a hook that changes one of them while the run goes on can show whether the run
  // asks again.
  QString Encoder, FileSpec, Source, Destination, Options;
  bool Ask = false;
  TExistingOutput Policy = TExistingOutput::Overwrite;
  bool Verify = false;
  int JobCount = 1;
  // Empty for no picture, "auto" for the picture in each input's own folder, anything else the
  // path of one picture file for the whole run.
  QString Cover;
  // While this is false, Policies() leaves EntryTags unset and FixedTags has no effect; a test
  // that wants window tags has to set both.
  bool HasEntryTags = false;
  TTags FixedTags;
  // A pattern that found file names are matched against: "%n - %a - %t" takes "01 - Band - Lied"
  // apart into track, artist and title. A name that does not fit keeps the window's tags alone.
  QString NamePattern;
  bool KeepFolder = false;
  bool Recurse = false;
  bool CarrySourceTags = true;
  // The number after "ID3v2.": 3 or 4 are the values used here, and the tests with the real
  // encoder read the same number back from the MP3.
  int Id3 = 3;
  // Unset means that the encoders run at the program's own nice value, which differs from asking
  // for 0.
  std::optional<int> Nice;
  bool KeepTime = false;
  // Empty names each output after its input; otherwise the tags fill the pattern, and a slash in
  // it makes folders below the destination.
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
  // Output of all encoders in one buffer, in the order the chunks came; with several jobs the
  // texts of different files are mixed here.
  QByteArray Output;
  // Exit code and stopped flag of each ended encoder, in the order of their ends, which with
  // several jobs need not be the list order.
  QList<std::pair<int, bool>> Finished;
  QStringList Events;  // "listed 0", "started 0", "finished 0" ..., in order
  QStringList NoticeTexts;
  // Replaced by each run, unlike the lists above, which go on growing over several runs with one
  // window until the test clears them.
  TRunSummary Summary;
  int ChooseCalls = 0;
  int EventCalls = 0;
  // Mutable because Policies() is const in the interface, yet each read has to be counted.
  mutable int PolicyReads = 0;

  // Called from inside the run's own callbacks, so a test can stop the run, change files or look
  // at the rows between two of its steps. An empty hook is passed over. The hooks often capture a
  // run by reference, so a test that starts another run with the same window sets them anew or
  // clears them first.
  std::function<void()> OnChoose;
  std::function<bool(QString& Title, QString& Artist)> OnAskTags;
  std::function<void()> OnEvents;
  std::function<void()> OnReport;
  std::function<void(const TRunFile&)> OnFinished;

  QString EncoderPath() const override { return Encoder; }
  QString FileSpecification() const override { return FileSpec; }
  QString SourceFolder() const override { return Source; }
  QString DestinationFolder() const override { return Destination; }
  QString OptionText() const override { return Options; }
  bool AskForTitleAndArtist() const override { return Ask; }
  // Builds a new object from the fields at each call. A run that asked twice could see two
  // different policies if a hook changed a field in between; the counter is what proves that it
  // asks once.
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
  // Runs no Qt events itself. A test whose timers must fire during the run calls processEvents in
  // OnEvents; the others only use the call as a regular point at which to look at the state of the
  // run.
  void ProcessPendingEvents() override {
    ++EventCalls;
    if (OnEvents) OnEvents();
  }
  void ChooseEncoder() override {
    ++ChooseCalls;
    if (OnChoose) OnChoose();
  }
  // The report is stored before the hook is called, so the hook can tell from Reports.size() which
  // box it is standing in.
  void ReportError(const QString& T, const QString& M) override {
    Reports.append({T, M});
    if (OnReport) OnReport();
  }
  // The number in the event is that of the question, not the file's index: the caption is appended
  // first, so the first question gives "asked 0" even if it belongs to a later file. Without a
  // hook the answer is false, the same as a cancelled dialog.
  bool AskForTags(const QString& Caption, QString& T, QString& A) override {
    Captions.append(Caption);
    Events.append(QStringLiteral("asked %1").arg(Captions.size() - 1));
    return OnAskTags && OnAskTags(T, A);
  }
  // Called for encoders that did start; a program that cannot be started leaves no entry here. The
  // order of CommandLines is therefore the true start order, also with several jobs.
  void EncoderStarted(const TRunFile& File, const QString& CommandLine) override {
    CommandLines.append(CommandLine);
    Events.append(QStringLiteral("started %1").arg(File.Index));
  }
  void EncoderOutput(const TRunFile&, const QByteArray& Chunk) override { Output += Chunk; }
  // The lists are filled before the hook runs, so OnFinished already sees the entry of the file it
  // is called for.
  void EncoderFinished(const TRunFile& File, int ExitCode, bool Stopped) override {
    Finished.append({ExitCode, Stopped});
    Events.append(QStringLiteral("finished %1").arg(File.Index));
    if (OnFinished) OnFinished(File);
  }
  void FileListed(const TRunFile& File) override {
    Events.append(QStringLiteral("listed %1").arg(File.Index));
  }
  void Notice(const TRunFile&, const QString& Text) override { NoticeTexts.append(Text); }
  void RunFinished(const TRunSummary& S) override { Summary = S; }
  // The end's report is one more report, as the error box would show it.
  void ReportRunEnd(const QString& T, const QString&, const QString& M, bool) override {
    // It lands in Reports behind the boxes shown during the run and counts in Reports.size():
    // three encoders that cannot be started give three boxes and this one, four in all.
    ReportError(T, M);
  }
};

// Bytes of a literal, embedded zeros included.
template <size_t N>
QByteArray Bytes(const char (&text)[N]) {
  // N counts the closing zero that the compiler adds, so it is taken off: Bytes("a\0b") has N = 4
  // and gives three bytes. Building the array from the bare pointer would stop at the first zero.
  return QByteArray(text, N - 1);
}

// A failed ASSERT leaves this helper only; the calling test goes on with the failure recorded. The
// same holds for the other void helpers of this file.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
}

// 0.01 seconds at 8000 Hz in one channel are 80 samples: real audio, so the run accepts the file,
// and quick to write.
void WriteWav(const QString& path) { ASSERT_TRUE(WriteSineWav(path, 0.01, 8000, 1)); }

// The encoder writes into a hidden temporary file beside the output; the
// calls are compared with the output named as it ends up.
QString FinalName(const QString& Argument) {
  // "/m/.Lied.mp3.tonkelter-AbCd1234.part" is taken apart into "/m/" and "Lied.mp3", which gives
  // "/m/Lied.mp3". The folder part may be absent. An argument without the leading dot or without
  // exactly eight letters or digits before ".part" comes back unchanged, so ordinary names pass
  // through.
  static const QRegularExpression temporary(
      QStringLiteral(R"(^(.*/)?\.(.*)\.tonkelter-[A-Za-z0-9]{8}\.part$)"));
  const QRegularExpressionMatch match = temporary.match(Argument);
  return match.hasMatch() ? match.captured(1) + match.captured(2) : Argument;
}

// The hidden temporaries in a folder.
QStringList Temporaries(const QString& Folder) {
  // QDir leaves out names that begin with a dot unless Hidden is asked for, and the temporaries
  // all begin with one. The result holds bare names, so callers put the folder in front again.
  QStringList found;
  for (const QString& name : QDir(Folder).entryList(QDir::Files | QDir::Hidden))
    if (IsTemporaryOutputName(name)) found.append(name);
  return found;
}

// A temporary folder with a source folder, a fake encoder and its records.
class ConversionRunTest : public ::testing::Test {
 protected:
  // The two folders must exist before the fake encoder is written, since it is given the records
  // folder. Destination is left empty, so that outputs go beside their inputs unless a test says
  // otherwise, and the two option words are the reason why many checks skip the first two
  // arguments.
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    Source = Path(u"src"_s);
    Records = Path(u"records"_s);
    ASSERT_TRUE(QDir().mkpath(Source));
    ASSERT_TRUE(QDir().mkpath(Records));
    UseFakeEncoder({});
    Window.Source = Source;
    Window.Options = u"--preset standard"_s;
  }
  // Some tests change the working directory of the process. Without this, the next test would
  // start in a folder that is removed together with the fixture.
  void TearDown() override { QDir::setCurrent(StartFolder); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  QString InSource(const QString& name) const { return QDir(Source).filePath(name); }
  // The name holds a blank, so a command line that did not quote the program's path would split in
  // the wrong place. The records are not emptied here: calls of a second run are counted on top of
  // the first, and a test that wants its own count clears the folder itself.
  void UseFakeEncoder(const FakeEncoderOptions& options) {
    Window.Encoder = Path(u"fake lame"_s);
    ASSERT_TRUE(WriteFakeEncoder(Window.Encoder, Records, options));
  }
  // The recorded calls, with their output as it is named in the end.
  QList<QStringList> Calls() const {
    // Each entry holds the arguments without the program's name, the output last. Only that last
    // one is turned back from the temporary's name to the final name; an empty entry is passed
    // over, because last() on an empty list is not allowed.
    QList<QStringList> calls = ReadRecordedCalls(Records);
    for (QStringList& call : calls)
      if (!call.isEmpty()) call.last() = FinalName(call.last());
    return calls;
  }
  // Makes a new run for each call, with the window in all three roles. The two checks hold after
  // every run, however it ended: it is idle again and a stop request is forgotten. Tests that need
  // the rows or want to request a stop build their own TConversionRun.
  void Run(const QString& fileSpec) {
    Window.FileSpec = fileSpec;
    TConversionRun run(Window, Window, Window);
    run.Execute();
    EXPECT_FALSE(run.IsRunning());
    EXPECT_FALSE(run.StopRequested());
  }

  // Declared before the members that hold paths inside it; its destructor removes the folder with
  // whatever the run left there.
  QTemporaryDir Temp;
  QString Source, Records;
  // Read while the fixture is built, before a test can change the folder that TearDown has to
  // restore.
  const QString StartFolder = QDir::currentPath();
  FakeWindow Window;
};

// --- window-free pieces ---------------------------------------------------

TEST(ConversionPiecesTest, CoverPicturesBesideTheInput) {
  QTemporaryDir dir;
  const QString folder = dir.path() + u"/"_s;
  // A folder without a picture gives an empty string and no error, so the result can go straight
  // into ComposeCoverText.
  EXPECT_EQ(CoverPictureIn(folder), QString());
  // The picture is found in this mixed spelling, and the path comes back as the name stands on the
  // disk.
  ASSERT_TRUE(WriteFileBytes(folder + u"Folder.JPG"_s, "\xFF\xD8\xFF\xE0 jpeg"));
  EXPECT_EQ(CoverPictureIn(folder), folder + u"Folder.JPG"_s);
  ASSERT_TRUE(WriteFileBytes(folder + u"cover.jpg"_s, "\xFF\xD8\xFF\xE0 jpeg"));
  EXPECT_EQ(CoverPictureIn(folder), folder + u"cover.jpg"_s);  // cover.jpg comes first
  EXPECT_TRUE(CheckCoverPicture(folder + u"cover.jpg"_s).Ok());
  // The check goes by the first bytes and not by the suffix: these two pass for their signatures,
  // while the next file, named .jpg, fails because it begins with "BM".
  ASSERT_TRUE(WriteFileBytes(folder + u"a.png"_s, "\x89PNG\r\n\x1A\n..."));
  ASSERT_TRUE(WriteFileBytes(folder + u"a.gif"_s, "GIF89a..."));
  EXPECT_TRUE(CheckCoverPicture(folder + u"a.png"_s).Ok());
  EXPECT_TRUE(CheckCoverPicture(folder + u"a.gif"_s).Ok());
  ASSERT_TRUE(WriteFileBytes(folder + u"bmp.jpg"_s, "BM not a jpeg"));
  const TResult<void> bmp = CheckCoverPicture(folder + u"bmp.jpg"_s);
  EXPECT_FALSE(bmp.Ok());
  EXPECT_TRUE(bmp.Error().contains(u"kein JPEG-, PNG- oder GIF-Bild"_s));
  // Three bytes of JPEG start and 1024 * 1024 bytes of filling are 1048579 bytes, three more than
  // the limit of 1048576. The start is a real JPEG's, so only the size can be the reason for the
  // refusal.
  ASSERT_TRUE(WriteFileBytes(folder + u"big.jpg"_s, "\xFF\xD8\xFF" + QByteArray(1024 * 1024, 'x')));
  const TResult<void> big = CheckCoverPicture(folder + u"big.jpg"_s);
  EXPECT_FALSE(big.Ok());
  EXPECT_TRUE(big.Error().contains(u"größer als 1 MiB"_s));
  const TResult<void> missing = CheckCoverPicture(folder + u"missing.jpg"_s);
  EXPECT_FALSE(missing.Ok());
  EXPECT_TRUE(missing.Error().contains(u"kann nicht gelesen werden"_s));
  // No picture adds nothing at all. Otherwise the text begins with a blank and quotes the path, so
  // that it can be put directly behind the options.
  EXPECT_EQ(ComposeCoverText(u""_s), u""_s);
  EXPECT_EQ(ComposeCoverText(u"/m/cover.jpg"_s), u" --ti \"/m/cover.jpg\""_s);
}

TEST(ConversionPiecesTest, ACoverInAFolderWhoseNameIsNotUtf8) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(u"tmp"_s));
  ASSERT_TRUE(WriteFileBytes(dir.filePath(u"tmp/cover.jpg"_s), "\xFF\xD8\xFF\xE0 jpeg"));
  // The byte 0xff cannot occur in UTF-8. The folder is made under a plain name and then renamed
  // with the system's own call, which takes the bytes as they are.
  const QByteArray folder = QFile::encodeName(dir.path()) + "/d\xff";
  ASSERT_EQ(::rename(QFile::encodeName(dir.filePath(u"tmp"_s)).constData(), folder.constData()), 0);
  const QString cover = DecodeFileName(folder + "/cover.jpg");
  // DecodeFileName has to give a string that leads back to the same bytes; otherwise the picture
  // would be looked for in a folder that does not exist.
  EXPECT_EQ(CoverPictureIn(DecodeFileName(folder + '/')), cover);
  EXPECT_TRUE(CheckCoverPicture(cover).Ok());
  // Qt cannot remove names it cannot decode: the test takes them away.
  ::unlink((folder + "/cover.jpg").constData());
  ::rmdir(folder.constData());
}

TEST(ConversionPiecesTest, KnowsRawInput) {
  // The option text is judged word by word: a quoted "-r" counts, "--resample" does not, although
  // it begins with the same letters. "--tt -r" counts too, even though the word stands where a
  // title would be expected.
  const struct {
    const char* Options;
    bool Raw;
  } options[] = {{"-r -s 44.1", true}, {"--preset standard -r", true}, {"\"-r\"", true},
                 {"-V 2", false},      {"--resample 44.1", false},     {"--tt -r", true},
                 {"", false}};
  for (const auto& o : options)
    EXPECT_EQ(AsksForRawInput(QString::fromUtf8(o.Options)), o.Raw) << o.Options;
}

TEST_F(ConversionRunTest, SearchNamesKeepTheEntrysFolderWhenAsked) {
  ASSERT_TRUE(QDir(Source).mkpath(u"sub"_s));
  // In a run: the input below the source, the output at the same place below
  // the destination, made when missing.
  for (const char* name : {"oben.wav", "sub/Tief.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  Window.KeepFolder = true;
  Window.Destination = Path(u"out"_s);
  Run(u"sub/*.wav;oben.wav"_s);
  // The calls come in the order of the entries, so the file from sub is first although oben.wav
  // was written first. Each check takes the last two arguments, input and output.
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].mid(calls[0].size() - 2),
            QStringList({InSource(u"sub/Tief.wav"_s), Path(u"out/sub/Tief.mp3"_s)}));
  EXPECT_EQ(calls[1].mid(calls[1].size() - 2),
            QStringList({InSource(u"oben.wav"_s), Path(u"out/oben.mp3"_s)}));
  EXPECT_TRUE(QFile::exists(Path(u"out/sub/Tief.mp3"_s)));
}

// Three files match "a*.wav", so "+" gives 1/3, 2/3 and 3/3. The entry "a2.wav" starts a count of
// its own and gives 1/1, though the same file was already the second of the first entry: a file
// listed twice is converted twice. b1.wav fits the pattern "b%n" and gets the bare 1.
TEST_F(ConversionRunTest, TrackPlusNumbersTheFilesOfEachWildcardEntry) {
  for (const char* name : {"a1.wav", "a2.wav", "a3.wav", "b1.wav"})
    WriteWav(InSource(QString::fromUtf8(name)));
  Window.HasEntryTags = true;
  Window.FixedTags.Track = u"+"_s;
  // A name the pattern fits takes its number from the name instead.
  Window.NamePattern = u"b%n"_s;
  Run(u"a*.wav;b*.wav;a2.wav"_s);
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 5);
  const char* tracks[] = {"1/3", "2/3", "3/3", "1", "1/1"};
  for (int i = 0; i < 5; ++i) {
    // Looks up the option and then the word behind it, so the check does not depend on which other
    // tags stand before it.
    const qsizetype at = calls[i].indexOf(u"--tn"_s);
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(calls[i].value(at + 1), QString::fromUtf8(tracks[i])) << i;
  }
}

// The run reads one object, tells another and asks a third: each hears
// only what is its own, and the policies are read once for the whole run.
TEST_F(ConversionRunTest, SettingsReportsAndQuestionsGoToTheirOwnObjects) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  WriteBytes(InSource(u"b.mp3"_s), "earlier");
  Window.Policy = TExistingOutput::Skip;
  // Three separate objects instead of one in all roles: a call sent to the wrong one would show up
  // in lists that must stay empty.
  FakeWindow report, questions;
  TConversionRun run(Window, report, questions);
  // One real search, one list that does not exist and one search without a match. The last two add
  // no row, so the total stays at three.
  Window.FileSpec = u"*.wav;fehlt.lbt;*.xyz"_s;
  run.Execute();

  EXPECT_EQ(Window.PolicyReads, 1);
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_TRUE(Window.Messages.isEmpty());
  EXPECT_TRUE(Window.Events.isEmpty());
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_TRUE(Window.RunningStates.isEmpty());
  EXPECT_EQ(report.RunningStates, QList<bool>({true, false}));
  // b.mp3 is there and the policy is Skip, so b.wav is listed but never started. The events below
  // show the same: file 1 has a "listed" and no "started".
  EXPECT_EQ(report.Messages.last(), u" 2 von 3 Datei(en) konvertiert, 1 übersprungen"_s);
  EXPECT_EQ(report.Events, QStringList({u"listed 0"_s, u"listed 1"_s, u"listed 2"_s, u"started 0"_s,
                                        u"finished 0"_s, u"started 2"_s, u"finished 2"_s}));
  EXPECT_EQ(report.Summary.Skipped, 1);
  EXPECT_GT(report.EventCalls, 0);
  // The end's report is told; the missing list is asked about on its own.
  ASSERT_EQ(report.Reports.size(), 1);
  EXPECT_TRUE(report.Reports[0].Message.contains(u"übersprungen"_s));
  ASSERT_EQ(questions.Reports.size(), 1);
  EXPECT_EQ(questions.Reports[0].Message, u"Stapel-Datei: fehlt.lbt nicht gefunden!"_s);
  EXPECT_TRUE(questions.Messages.isEmpty());
  EXPECT_TRUE(questions.Events.isEmpty());
  EXPECT_EQ(questions.PolicyReads, 0);
}

// --- runs with the fake encoder ---------------------------------------------

TEST_F(ConversionRunTest, WildcardEntryWithoutTags) {
  WriteWav(InSource(u"Lied1.wav"_s));
  WriteWav(InSource(u"Lied2.wav"_s));
  WriteWav(InSource(u".Lied3.wav"_s));
  TConversionRun* inner = nullptr;
  Window.OnEvents = [&] {
    if (inner) inner->Execute();  // a second start while running is ignored
  };
  Window.FileSpec = u"*.wav"_s;
  TConversionRun run(Window, Window, Window);
  inner = &run;
  run.Execute();

  const QStringList options{u"--preset"_s, u"standard"_s};
  EXPECT_EQ(Calls(),
            QList<QStringList>(
                {options + QStringList{InSource(u"Lied1.wav"_s), InSource(u"Lied1.mp3"_s)},
                 options + QStringList{InSource(u"Lied2.wav"_s), InSource(u"Lied2.mp3"_s)}}));
  // The real command line, its output the descriptor of the hidden
  // temporary the encoder writes, and a line that names that file.
  const QStringList shown = Window.CommandLines.value(0).split(u'\n');
  ASSERT_EQ(shown.size(), 2);
  const QStringList first = SplitCommandLine(shown[0]);
  ASSERT_EQ(first.size(), 5);
  EXPECT_EQ(shown[0], u"\""_s + Window.Encoder + u"\" --preset standard \""_s +
                          InSource(u"Lied1.wav"_s) + u"\" \""_s + first[4] + u"\""_s);
  EXPECT_EQ(first[4], ReadRecordedFile(Records, 1, u"argv"_s).value(3));
  EXPECT_TRUE(first[4].startsWith(u"/dev/fd/"_s)) << first[4].toStdString();
  const QString written = ReadRecordedCalls(Records).value(0).value(3);
  EXPECT_EQ(shown[1], u"("_s + first[4] + u": die temporäre Datei "_s + written + u")"_s);
  EXPECT_TRUE(written.startsWith(InSource(u".Lied1.mp3.tonkelter-"_s))) << written.toStdString();
  EXPECT_EQ(Window.Messages,
            QStringList({u""_s, u"Lied1.wav"_s, u"Lied2.wav"_s, u" 2 Datei(en) konvertiert"_s}));
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {0, false}}));
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.ChooseCalls, 0);
  EXPECT_EQ(ReadFileBytes(InSource(u"Lied2.mp3"_s)), "ID3fake");
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  // Each listed before any is taken up, one encoder after the other; an
  // MP3 is saved while the next encoder runs.
  EXPECT_EQ(Window.Events, QStringList({u"listed 0"_s, u"listed 1"_s, u"started 0"_s,
                                        u"started 1"_s, u"finished 0"_s, u"finished 1"_s}));
}

TEST_F(ConversionRunTest, FoundNamesAreTakenWholeEvenWithABar) {
  WriteWav(InSource(u"Lied|Teil.wav"_s));
  // In a list line the bars separate name, title and artist, here x, T and A. The found name of
  // the second entry holds a bar too, but is no list line.
  WriteBytes(Path(u"a.lbt"_s), "x|T|A\n");
  Run(Path(u"a.lbt"_s) + u";*.wav"_s);
  // Two calls, although x.wav was never written: an input that a list names and that was not there
  // at the start still goes to the encoder. The second call has no --tt, so the bar in the found
  // name was not taken for a separator.
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[1], QStringList({u"--preset"_s, u"standard"_s, InSource(u"Lied|Teil.wav"_s),
                                   InSource(u"Lied|Teil.mp3"_s)}));
  EXPECT_TRUE(Window.Messages.contains(u"Lied|Teil.wav"_s));
}

TEST_F(ConversionRunTest, OutputArrivesAndTheDestinationFolderApplies) {
  FakeEncoderOptions progress;
  progress.PrintProgress = true;
  UseFakeEncoder(progress);
  WriteWav(InSource(u"Lied1.wav"_s));
  Window.Destination = Path(u"out"_s);
  Run(u"Lied1.wav"_s);
  // mid(2) leaves out the two option words and keeps input and output.
  EXPECT_EQ(Calls().value(0).mid(2),
            QStringList({InSource(u"Lied1.wav"_s), Path(u"out/Lied1.mp3"_s)}));
  EXPECT_TRUE(Window.Output.contains("(50%)|")) << Window.Output.constData();
  EXPECT_TRUE(Window.Output.contains("fake encoder note\n"));
  // The destination folder did not exist: it was made first.
  EXPECT_TRUE(QFile::exists(Path(u"out/Lied1.mp3"_s)));
}

TEST_F(ConversionRunTest, BatchEntriesPassTagsCarriedFromLineToLineAndEntryToEntry) {
  // A line that ends before a field keeps the value from above: Lied2 has both of Lied1's, and so
  // has "Lied3|". In "Lied4||Band B" the title is empty with another field behind it, which does
  // empty it. The first list begins with a UTF-8 byte order mark and has CRLF line ends, neither
  // of which may get into a name.
  WriteBytes(Path(u"eins.lbt"_s),
             "\xEF\xBB\xBFLied1|Titel A|Band A\r\nLied2\r\nLied3|\r\nLied4||Band B\r\n\r\n");
  // The suffix in capitals makes a list as well. The tags carry over from the list before, so
  // Lied5 has no title and "Band B". The byte E4 is not valid UTF-8 here and is read as "ä". The
  // absolute name keeps its own folder instead of the source folder.
  WriteBytes(Path(u"ZWEI.LBT"_s),
             "Lied5\n" + QFile::encodeName(Path(u"abs"_s)) + "/Lied6.wav|K\xE4se\n");
  Run(Path(u"eins.lbt"_s) + u";"_s + Path(u"fehlt.lbt"_s) + u";"_s + Path(u"ZWEI.LBT"_s));

  const QString src = Source + u"/"_s;
  const QList<QStringList> calls = Calls();
  // The empty last line of the first list is no file.
  ASSERT_EQ(calls.size(), 6);
  const struct {
    QString Input, Output, Title, Artist;
  } expected[] = {
      {src + u"Lied1.wav"_s, src + u"Lied1.mp3"_s, u"Titel A"_s, u"Band A"_s},
      {src + u"Lied2.wav"_s, src + u"Lied2.mp3"_s, u"Titel A"_s, u"Band A"_s},
      {src + u"Lied3.wav"_s, src + u"Lied3.mp3"_s, u"Titel A"_s, u"Band A"_s},
      {src + u"Lied4.wav"_s, src + u"Lied4.mp3"_s, u""_s, u"Band B"_s},
      {src + u"Lied5.wav"_s, src + u"Lied5.mp3"_s, u""_s, u"Band B"_s},
      {Path(u"abs/Lied6.wav"_s), Path(u"abs/Lied6.mp3"_s), u"Käse"_s, u"Band B"_s},
  };
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(calls[i],
              (QStringList{u"--preset"_s, u"standard"_s, u"--tt"_s, expected[i].Title, u"--ta"_s,
                           expected[i].Artist, expected[i].Input, expected[i].Output}))
        << "call " << i + 1;
  // The list that is not there stands between two good ones. It is reported once, adds no file to
  // the six and does not interrupt the tags that are carried from the first list to the third
  // entry.
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message,
            u"Stapel-Datei: "_s + Path(u"fehlt.lbt"_s) + u" nicht gefunden!"_s);
  EXPECT_EQ(Window.Messages.last(), u" 6 Datei(en) konvertiert"_s);
}

// The first question is answered with T1 and A1. The second is filled in and then cancelled, so
// its texts may be neither used nor offered again: the third one opens with T1 and A1, the last
// answers that were confirmed.
TEST_F(ConversionRunTest, TitleDialogAnsweredAndCancelled) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  Window.Ask = true;
  QList<QStringList> prefilled;
  int question = 0;
  Window.OnAskTags = [&](QString& title, QString& artist) {
    prefilled.append({title, artist});
    ++question;
    title = question == 1 ? u"T1"_s : u"verworfen"_s;
    artist = question == 1 ? u"A1"_s : u"verworfen"_s;
    if (question == 3) {
      title = u"T1"_s;
      artist = u"A1"_s;
    }
    return question != 2;
  };
  Run(u"*.wav"_s);
  EXPECT_EQ(prefilled,
            QList<QStringList>({{u""_s, u""_s}, {u"T1"_s, u"A1"_s}, {u"T1"_s, u"A1"_s}}));
  EXPECT_EQ(Window.Captions,
            QStringList({InSource(u"a.mp3"_s), InSource(u"b.mp3"_s), InSource(u"c.mp3"_s)}));
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls[0].mid(2, 4), QStringList({u"--tt"_s, u"T1"_s, u"--ta"_s, u"A1"_s}));
  // Cancelling the question does not skip the file. It is converted without a title and an artist,
  // so input and output follow directly behind the options.
  EXPECT_EQ(calls[1].mid(2), QStringList({InSource(u"b.wav"_s), InSource(u"b.mp3"_s)}));
  EXPECT_EQ(calls[2].mid(2, 4), QStringList({u"--tt"_s, u"T1"_s, u"--ta"_s, u"A1"_s}));
}

TEST_F(ConversionRunTest, TitleWithQuotesAndTrailingBackslashArrivesAsOneArgument) {
  WriteBytes(Path(u"q.lbt"_s), "Lied|Sag \"Hallo\" \\|\\\"Art\\\n");
  Run(Path(u"q.lbt"_s));
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(2, 4),
            QStringList({u"--tt"_s, u"Sag \"Hallo\" \\"_s, u"--ta"_s, u"\\\"Art\\"_s}));
}

// The fields are name, title, artist, album, year, track and genre. The second line gives only a
// title and takes the rest from the first, with "+" counting on to 2/3. The third has a year that
// is none: --ty is missing from its call, but the line still counts, so its track is 3/3.
TEST_F(ConversionRunTest, SevenFieldListLinesTagEveryFileAndNumberTheTracks) {
  WriteBytes(Path(u"album.lbt"_s),
             "eins|Erstes|Band|Platte \"X\"|1988|+|Rock\n"
             "zwei|Zweites\n"
             "drei|Drittes|Band|Platte \"X\"|19x8\n");
  Run(Path(u"album.lbt"_s));
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 3);
  EXPECT_EQ(calls[0].mid(2, 12),
            QStringList({u"--tt"_s, u"Erstes"_s, u"--ta"_s, u"Band"_s, u"--tl"_s, u"Platte \"X\""_s,
                         u"--ty"_s, u"1988"_s, u"--tn"_s, u"1/3"_s, u"--tg"_s, u"Rock"_s}));
  // Starts behind the two options and the four words of title and artist: 2 + 4 = 6.
  EXPECT_EQ(calls[1].mid(6, 8), QStringList({u"--tl"_s, u"Platte \"X\""_s, u"--ty"_s, u"1988"_s,
                                             u"--tn"_s, u"2/3"_s, u"--tg"_s, u"Rock"_s}));
  // A year that is none is left out and named; the file is converted all the same.
  EXPECT_FALSE(calls[2].contains(u"--ty"_s));
  EXPECT_EQ(calls[2].mid(6, 6),
            QStringList({u"--tl"_s, u"Platte \"X\""_s, u"--tn"_s, u"3/3"_s, u"--tg"_s, u"Rock"_s}));
  EXPECT_EQ(Window.NoticeTexts.size(), 1);
  EXPECT_TRUE(Window.NoticeTexts.value(0).contains(u"19x8"_s));
  EXPECT_EQ(Window.Messages.last(), u" 3 Datei(en) konvertiert"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.startsWith(u"Hinweise:\r\n"_s))
      << Window.Reports[0].Message.toStdString();
}

// "01 - Band - Lied" fits the pattern, so the artist is Band from the name and not "Alle" from the
// window, while the album still comes from the window. The track is passed on as written, with its
// zero. "anders" does not fit and gets an empty title with the window's artist and album.
TEST_F(ConversionRunTest, WildcardEntriesTaggedFromTheWindowAndFromTheirNames) {
  WriteWav(InSource(u"01 - Band - Lied.wav"_s));
  WriteWav(InSource(u"anders.wav"_s));
  // The name makes it the folder's picture, the content does not pass the check. Both files ask
  // for the picture, yet the remark comes once.
  WriteBytes(InSource(u"cover.png"_s), "kein Bild");
  Window.HasEntryTags = true;
  Window.FixedTags.Album = u"Platte"_s;
  Window.FixedTags.Artist = u"Alle"_s;
  Window.NamePattern = u"%n - %a - %t"_s;
  Window.Cover = u"auto"_s;
  Run(u"*.wav"_s);
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].mid(2, 8), QStringList({u"--tt"_s, u"Lied"_s, u"--ta"_s, u"Band"_s, u"--tl"_s,
                                             u"Platte"_s, u"--tn"_s, u"01"_s}));
  // No match: the window's tags alone.
  EXPECT_EQ(calls[1].mid(2, 6),
            QStringList({u"--tt"_s, u""_s, u"--ta"_s, u"Alle"_s, u"--tl"_s, u"Platte"_s}));
  // A picture that is none goes in nowhere and is named once.
  for (const QStringList& call : calls) EXPECT_FALSE(call.contains(u"--ti"_s));
  ASSERT_EQ(Window.NoticeTexts.size(), 1);
  EXPECT_TRUE(Window.NoticeTexts[0].contains(u"kein JPEG-, PNG- oder GIF-Bild"_s));
}

// The file does not exist, and the code in the box is the system's error number as eight
// hexadecimal digits: 2, no such file. One box for each of the three files and the report at the
// end make four.
TEST_F(ConversionRunTest, UnstartableEncoderReportsEveryFileWithTheSameCode) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  Window.Encoder = Path(u"kein lame"_s);
  Run(u"*.wav"_s);
  ASSERT_EQ(Window.Reports.size(), 4);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Window.Reports[i].Title, Title);
    EXPECT_EQ(Window.Reports[i].Message,
              u"Lame:\r\n"_s + Path(u"kein lame"_s) +
                  u"\r\nkonnte nicht gestartet werden!\r\nFehler: $00000002"_s);
  }
  // And at the end, honestly, none was converted.
  EXPECT_EQ(Window.Messages.last(), u" 0 von 3 Datei(en) konvertiert, 3 fehlgeschlagen"_s);
  EXPECT_TRUE(Window.Reports[3].Message.contains(InSource(u"b.wav"_s) + u": fehlgeschlagen"_s));
  // EncoderStarted is not called for a program that could not be started, and the temporaries
  // already made for the outputs are gone.
  EXPECT_TRUE(Window.CommandLines.isEmpty());
  EXPECT_TRUE(Temporaries(Source).isEmpty());

  // Not executable: another code.
  Window.Reports.clear();
  // An existing file without the right to execute it gives permission denied, error 13, which is
  // 0D in hexadecimal. The run has one file this time, hence two reports.
  WriteBytes(Path(u"plain"_s), "");
  Window.Encoder = Path(u"plain"_s);
  Run(u"a.wav"_s);
  ASSERT_EQ(Window.Reports.size(), 2);
  EXPECT_TRUE(Window.Reports[0].Message.endsWith(u"Fehler: $0000000D"_s));
}

TEST_F(ConversionRunTest, StopDuringTheSecondOfFiveFiles) {
  FakeEncoderOptions slowSecond;
  slowSecond.SleepSeconds = 60;
  slowSecond.SleepOnlyOnCall = 2;
  UseFakeEncoder(slowSecond);
  for (const char* name : {"1.wav", "2.wav", "3.wav", "4.wav", "5.wav"})
    WriteWav(InSource(QString::fromUtf8(name)));
  TConversionRun run(Window, Window, Window);
  // Waits until the second encoder has recorded its process id and its temporary has some content,
  // so that the stop meets an encoder at work with half an output.
  Window.OnEvents = [&] {
    // Stop once the second encoder has written into its temporary file.
    if (!ReadRecordedFile(Records, 2, u"pid"_s).isEmpty() && !Temporaries(Source).isEmpty() &&
        QFileInfo(InSource(Temporaries(Source).value(0))).size() > 0) {
      run.RequestStop();
      EXPECT_TRUE(run.StopRequested());
      EXPECT_TRUE(run.IsRunning());
    }
  };
  // Both entries are listed at the start; no file of the second is begun.
  Window.FileSpec = u"*.wav;*.wav"_s;
  run.Execute();

  EXPECT_EQ(Calls().size(), 2);
  EXPECT_EQ(Window.Messages.last(),
            u" 1 von 10 Datei(en) konvertiert, 1 angehalten, 8 nicht begonnen"_s);
  // The stopped encoder ended through SIGTERM, and its exit code is shown as a shell would, 128 +
  // 15 = 143, with the stopped flag set.
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {128 + SIGTERM, true}}));
  const pid_t second = ReadRecordedFile(Records, 2, u"pid"_s).value(0).toInt();
  ASSERT_GT(second, 0);
  // Signal 0 sends nothing and only asks whether the process exists. An ended child that nobody
  // has waited for would still exist, so -1 shows that it was also collected.
  EXPECT_EQ(kill(second, 0), -1);
  EXPECT_TRUE(QFile::exists(InSource(u"1.mp3"_s)));
  EXPECT_FALSE(QFile::exists(InSource(u"2.mp3"_s)));  // incomplete, so never named
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  EXPECT_FALSE(run.IsRunning());
  EXPECT_FALSE(run.StopRequested());
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message, u"Nicht alle Dateien wurden konvertiert:\r\n  "_s +
                                           InSource(u"2.wav"_s) +
                                           u": angehalten, durch Stopp beendet\r\n"
                                           u"  8 Datei(en) wegen Stopp nicht begonnen"_s);
  // Row 1 is the file that was stopped; rows 4 and 9 are the last ones of the two entries and show
  // that neither entry went on.
  EXPECT_EQ(run.File(1).State, TFileState::Stopped);
  EXPECT_EQ(run.File(4).State, TFileState::NotStarted);
  EXPECT_EQ(run.File(4).Reason, u"wegen Stopp nicht begonnen"_s);
  EXPECT_EQ(run.File(9).State, TFileState::NotStarted);
}

// One file at a time, an MP3 is saved while the next encoder runs. Stopp as
// the next file is taken up, or a question for it, comes before that
// encoder: the MP3 that is done is saved all the same, and first.
TEST_F(ConversionRunTest, AnMp3ThatIsDoneIsSavedBeforeStoppOrAQuestionForTheNext) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  for (const bool ask : {false, true}) {
    SCOPED_TRACE(ask ? "title question" : "Stopp");
    QFile::remove(InSource(u"a.mp3"_s));
    Window.Messages.clear();
    Window.Ask = ask;
    TConversionRun run(Window, Window, Window);
    bool savedFirst = false;
    Window.OnEvents = [&] {
      if (!ask && Window.Messages.last() == u"b.wav"_s) run.RequestStop();
    };
    Window.OnAskTags = [&](QString&, QString&) {
      if (Window.Captions.size() == 2) {
        savedFirst = QFile::exists(InSource(u"a.mp3"_s)) && Temporaries(Source).isEmpty();
        run.RequestStop();
      }
      return true;
    };
    Window.FileSpec = u"*.wav"_s;
    run.Execute();
    EXPECT_EQ(run.File(0).State, TFileState::Converted);
    EXPECT_TRUE(QFile::exists(InSource(u"a.mp3"_s)));
    EXPECT_EQ(run.File(1).State, TFileState::NotStarted);
    EXPECT_FALSE(QFile::exists(InSource(u"b.mp3"_s)));
    EXPECT_TRUE(Temporaries(Source).isEmpty());
    EXPECT_EQ(savedFirst, ask);
    Window.Captions.clear();
  }
}

// Runs the same replacement twice: once the encoder sleeps and is stopped after its first bytes,
// once it ends at once with code 255. In both cases the output went into the temporary only, so
// the old a.mp3 has to be the same to the byte.
TEST_F(ConversionRunTest, StopOrAFailureWhileAGoodMp3IsReplacedLeavesItByteForByte) {
  WriteWav(InSource(u"a.wav"_s));
  // Holds a zero byte, so it goes through Bytes; a plain literal would end behind the \x04 and the
  // comparison would cover less.
  const QByteArray good = Bytes("ID3\x04\0good earlier mp3");
  for (const bool stop : {true, false}) {
    FakeEncoderOptions slow;
    slow.SleepSeconds = stop ? 60 : 0;
    slow.ExitCode = stop ? 0 : 255;
    UseFakeEncoder(slow);
    WriteBytes(InSource(u"a.mp3"_s), good);
    TConversionRun run(Window, Window, Window);
    Window.OnEvents = [&] {
      if (stop && !Temporaries(Source).isEmpty() &&
          QFileInfo(InSource(Temporaries(Source).value(0))).size() > 0)
        run.RequestStop();
    };
    Window.FileSpec = u"a.wav"_s;
    run.Execute();
    EXPECT_EQ(ReadFileBytes(InSource(u"a.mp3"_s)), good) << (stop ? "stopped" : "failed");
    EXPECT_TRUE(Temporaries(Source).isEmpty());
    EXPECT_EQ(run.File(0).State, stop ? TFileState::Stopped : TFileState::Failed);
  }
}

// Exit code 0 alone does not make a converted file. The temporary is still empty, so the row fails
// with a reason of its own, and no a.mp3 of zero bytes appears.
TEST_F(ConversionRunTest, AnEncoderThatEndsWellButWritesNothingFailsItsFile) {
  WriteWav(InSource(u"a.wav"_s));
  FakeEncoderOptions silent;
  silent.WriteOutput = false;
  UseFakeEncoder(silent);
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = u"a.wav"_s;
  run.Execute();
  EXPECT_EQ(run.File(0).State, TFileState::Failed);
  EXPECT_EQ(run.File(0).Reason, u"Lame hat nichts geschrieben"_s);
  EXPECT_FALSE(QFile::exists(InSource(u"a.mp3"_s)));
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// The answer is given as confirmed, but the stop came first. The file that was being asked about
// therefore counts as not begun, like the one behind it, which gives 2, and no second question
// appears.
TEST_F(ConversionRunTest, StopWhileTheTitleDialogIsOpenStartsNoEncoder) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  Window.Ask = true;
  TConversionRun run(Window, Window, Window);
  Window.OnAskTags = [&](QString&, QString&) {
    run.RequestStop();
    return true;
  };
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(Window.Captions.size(), 1);
  EXPECT_EQ(Window.Messages.last(), u" 0 von 2 Datei(en) konvertiert, 2 nicht begonnen"_s);
}

// Two, none and four files: a search without a match adds nothing and is no error, and the message
// still uses the short form for a run in which everything was converted.
TEST_F(ConversionRunTest, CountsEveryFileListedOverThreeEntries) {
  for (const char* name : {"a1.wav", "a2.wav", "b1.wav", "b2.wav", "b3.wav", "b4.wav"})
    WriteWav(InSource(QString::fromUtf8(name)));
  Run(u"a*.wav;c*.wav;b*.wav"_s);
  EXPECT_EQ(Calls().size(), 6);
  EXPECT_EQ(Window.Messages.last(), u" 6 Datei(en) konvertiert"_s);
}

// With no encoder set the window is asked for one first; "choose:0" shows that no message had been
// set by then. Only afterwards is the empty file field noticed, and since the run never begins,
// SetRunning is not called at all.
TEST_F(ConversionRunTest, EmptyFileFieldDoesNothingAfterTheEncoderChoice) {
  Window.Encoder.clear();
  QStringList order;
  Window.OnChoose = [&] { order.append(u"choose:"_s + QString::number(Window.Messages.size())); };
  Run(u""_s);
  EXPECT_EQ(Window.ChooseCalls, 1);
  EXPECT_EQ(order, QStringList({u"choose:0"_s}));
  EXPECT_EQ(Window.Messages, QStringList({u" Nichts zu tun!"_s}));
  EXPECT_TRUE(Window.RunningStates.isEmpty());
}

// --- mends -------------------------------------------------------------------

TEST_F(ConversionRunTest, SkipsInputsTheEncoderWouldDestroyOrMisreadInOneReport) {
  // Four inputs for four outcomes: song.mp3 would be its own output, notes.txt and empty.wav hold
  // no audio, a.wav is converted. The three that are refused share one report in list order and
  // never reach the encoder.
  WriteWav(InSource(u"a.wav"_s));
  WriteBytes(InSource(u"song.mp3"_s), "ID3 not really");
  WriteBytes(InSource(u"notes.txt"_s), "Hello, world");
  WriteBytes(InSource(u"empty.wav"_s), "");
  ASSERT_TRUE(QFile::link(Source, Path(u"link"_s)));

  // Through a link to the source folder the output names the input. The
  // encoder writes into the file itself, which the system names by its
  // real path.
  Window.Destination = Path(u"link"_s);
  Run(u"song.mp3;notes.txt;empty.wav;a.wav"_s);
  EXPECT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls().value(0).mid(2), QStringList({InSource(u"a.wav"_s), InSource(u"a.mp3"_s)}));
  EXPECT_EQ(Window.Messages.last(), u" 1 von 4 Datei(en) konvertiert, 3 übersprungen"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message,
            u"Nicht alle Dateien wurden konvertiert:\r\n"
            u"  "_s +
                InSource(u"song.mp3"_s) +
                u": übersprungen, Ausgabe und Eingabe wären dieselbe Datei\r\n"
                u"  "_s +
                InSource(u"notes.txt"_s) +
                u": übersprungen, keine Audiodatei\r\n"
                u"  "_s +
                InSource(u"empty.wav"_s) + u": übersprungen, keine Audiodatei"_s);
  // The length of "ID3 not really": 14 bytes, so the input that would have been its own output was
  // not cut or rewritten.
  EXPECT_EQ(QFile(InSource(u"song.mp3"_s)).size(), 14);

  // Raw input asked for: the text goes to the encoder; the same file never.
  Window.Reports.clear();
  // Names the source folder in another spelling. Comparing the paths as text would see two
  // different files; the output still has to be recognised as the input.
  Window.Destination = Source + u"/."_s;
  Window.Options = u"-r -s 44.1"_s;
  Run(u"notes.txt;song.mp3"_s);
  // The records were not cleared, so this is the one call of the first run plus one for notes.txt.
  // The three words "-r -s 44.1" stand before the input, hence mid(3).
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_EQ(Calls().value(1).mid(3),
            QStringList({InSource(u"notes.txt"_s), InSource(u"notes.mp3"_s)}));
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(u"song.mp3: übersprungen, Ausgabe und Eingabe"_s));
}

// The program itself runs under LC_ALL=C here, in which titles with umlauts could not be passed on
// properly. The encoder must see C.UTF-8 all the same. The old value returns at the end of the
// inner block.
TEST_F(ConversionRunTest, EncoderGetsAUtf8CharacterType) {
  WriteWav(InSource(u"a.wav"_s));
  {
    const ScopedEnv cLocale("LC_ALL", QStringLiteral("C"));
    Run(u"a.wav"_s);
  }
  EXPECT_EQ(ReadRecordedFile(Records, 1, u"env"_s).value(0), u"C.UTF-8"_s);
}

// With an empty source folder the names are relative to the current one, so the file found is
// called "-V0.wav", which lame would read as a quality setting. The "./" in front makes it a path.
TEST_F(ConversionRunTest, FileArgumentsBeginningWithADashCannotPassForOptions) {
  ASSERT_TRUE(QDir::setCurrent(Source));
  WriteWav(InSource(u"-V0.wav"_s));
  Window.Source.clear();
  Run(u"*.wav"_s);
  const QStringList call = ReadRecordedCalls(Records).value(0);
  // ReadRecordedCalls is used directly instead of Calls(), because here the name of the temporary
  // itself is of interest.
  EXPECT_EQ(call.value(2), u"./-V0.wav"_s);
  EXPECT_TRUE(IsTemporaryOutputName(QFileInfo(call.value(3)).fileName()))
      << call.value(3).toStdString();
  EXPECT_TRUE(ReadRecordedFile(Records, 1, u"argv"_s).value(3).startsWith(u"/dev/fd/"_s));
  EXPECT_TRUE(QFile::exists(InSource(u"-V0.mp3"_s)));
}

// The link opens like any file, but reading address 0 of the process's own memory fails, for root
// as well. That gives a list that exists and still cannot be read, which is told apart from one
// that is not found.
TEST_F(ConversionRunTest, UnreadableBatchFileIsReportedAndTheRunGoesOn) {
  ASSERT_TRUE(QFile::link(u"/proc/self/mem"_s, Path(u"kaputt.lbt"_s)));
  WriteWav(InSource(u"a.wav"_s));
  Run(Path(u"kaputt.lbt"_s) + u";a.wav"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Title, Title);
  EXPECT_EQ(Window.Reports[0].Message,
            u"Stapel-Datei: "_s + Path(u"kaputt.lbt"_s) + u" konnte nicht gelesen werden!"_s);
  EXPECT_EQ(Calls().size(), 1);
  EXPECT_EQ(Window.Messages.last(), u" 1 Datei(en) konvertiert"_s);
  EXPECT_EQ(Window.RunningStates, QList<bool>({true, false}));
}

// The working directory is the records folder, in which there is no such list. A bare list name is
// therefore looked up in the source folder, like the names of the inputs.
TEST_F(ConversionRunTest, BareBatchNameFromTheSourceFolderRuns) {
  ASSERT_TRUE(QDir::setCurrent(Path(u"records"_s)));
  WriteBytes(InSource(u"liste.lbt"_s), "x|T|A\n");
  Run(u"liste.lbt"_s);
  EXPECT_EQ(Calls().value(0).mid(2), QStringList({u"--tt"_s, u"T"_s, u"--ta"_s, u"A"_s,
                                                  InSource(u"x.wav"_s), InSource(u"x.mp3"_s)}));
  EXPECT_TRUE(Window.Reports.isEmpty());
}

TEST_F(ConversionRunTest, ListLinesWithANulOrTooLongAreReportedAndSkipped) {
  QByteArray list = "eins\n";
  list += Bytes("zw\0ei|T\n");
  list += QByteArray(3, '\0') + "\n";
  list += QByteArray(40000, 'x') + "\n";
  list += "vier\n";
  WriteBytes(Path(u"l.lbt"_s), list);
  Window.Destination = Path(u"out"_s);
  Run(Path(u"l.lbt"_s));
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0].last(), Path(u"out/eins.mp3"_s));
  EXPECT_EQ(calls[1].last(), Path(u"out/vier.mp3"_s));
  // Never the destination folder as an output name.
  for (const QStringList& call : calls) EXPECT_NE(call.last(), Path(u"out/.mp3"_s));
  EXPECT_EQ(Window.Messages.last(), u" 2 von 5 Datei(en) konvertiert, 3 übersprungen"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  const QString report = Window.Reports[0].Message;
  EXPECT_TRUE(report.contains(Path(u"l.lbt"_s) +
                              u", Zeile 2: übersprungen, die Zeile enthält ein NUL-Zeichen"_s))
      << report.toStdString();
  EXPECT_TRUE(report.contains(u", Zeile 3: übersprungen, die Zeile enthält ein NUL-Zeichen"_s));
  EXPECT_TRUE(report.contains(u", Zeile 4: übersprungen, die Zeile ist länger als 32768 Bytes"_s));
}

// --- existing outputs, destinations and the end of a run ----------------------------

TEST_F(ConversionRunTest, EachPolicyOverAnExistingOutput) {
  WriteWav(InSource(u"a.wav"_s));
  // Under Renumber, a.mp3 and "a (2).mp3" are taken and the third name is the first free one. "a
  // (2).mp3" holds no MP3 at all, and its number counts as taken nevertheless. Under Skip no
  // encoder runs, which the null Output stands for.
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
    // The records start empty for each policy, so that Calls() counts this run alone. Likewise
    // both old files are written again and the third is removed, since the case before may have
    // changed them.
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    WriteBytes(InSource(u"a.mp3"_s), "ID3 old");
    WriteBytes(InSource(u"a (2).mp3"_s), "old 2");
    QFile::remove(InSource(u"a (3).mp3"_s));
    Window.Policy = c.Policy;
    Window.Reports.clear();
    Run(u"a.wav"_s);
    const int policy = int(c.Policy);
    EXPECT_EQ(ReadFileBytes(InSource(u"a.mp3"_s)), c.Old) << policy;
    EXPECT_EQ(ReadFileBytes(InSource(u"a (2).mp3"_s)), "old 2") << policy;
    EXPECT_EQ(Window.Messages.last(), QString::fromUtf8(c.Summary)) << policy;
    if (c.Output) {
      ASSERT_EQ(Calls().size(), 1) << policy;
      EXPECT_EQ(Calls()[0].last(), InSource(QString::fromUtf8(c.Output))) << policy;
      EXPECT_EQ(ReadFileBytes(InSource(QString::fromUtf8(c.Output))), "ID3fake") << policy;
    } else {
      EXPECT_TRUE(Calls().isEmpty()) << policy;
      ASSERT_EQ(Window.Reports.size(), 1);
      EXPECT_TRUE(Window.Reports[0].Message.contains(
          InSource(u"a.wav"_s) + u": übersprungen, die MP3-Datei ist schon da"_s));
    }
  }
}

// Every file below Folder (hidden ones, links and FIFOs too) with its bytes,
// by its path relative to Folder; the encoder's records left out.
QHash<QString, QByteArray> Tree(const QString& Folder) {
  QHash<QString, QByteArray> tree;
  // System is needed for FIFOs and for links that lead nowhere, which QDir otherwise leaves out.
  QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QString relative = QDir(Folder).relativeFilePath(path);
    if (relative.startsWith(u"records/"_s) || relative == u"fake lame"_s) continue;
    // Opening a FIFO for reading would wait for a writer for ever, so anything but a regular file
    // gets a fixed text as its content. isFile() follows links; one that leads nowhere gets the
    // text too.
    tree.insert(relative, it.fileInfo().isFile() ? ReadFileBytes(path) : QByteArray("(no file)"));
  }
  return tree;
}

// Whatever dots and folder parts a name holds, its output is one name
// ending in ".mp3" inside the output folder (beside the input for a full
// path), and nothing else is written or replaced.
TEST_F(ConversionRunTest, EveryOutputIsAnMp3NameInsideTheOutputFolder) {
  // The name that ".bashrc.wav" has without its suffix. An output that lost ".wav" and gained
  // nothing, or that went to the folder above the source, would overwrite this file.
  const QByteArray profile = "export PS1='$ '\n";
  // InputName keeps the way as written, "src/../.bashrc.wav", while the output never climbs: what
  // leads up with ".." is dropped and mp3/.bashrc.mp3 remains. Ordinary folders stay, as in "Vol.
  // 1/Intro". Only the suffix goes, so "Mix.v2.wav" becomes "Mix.v2.mp3". A full path puts its
  // output beside the input in spite of the destination, and ".." or "sub/." name no file and are
  // skipped.
  const struct {
    QStringList Wavs;   // written before, relative to the temporary folder
    const char* Entry;  // the file field; empty: the list file src/l.lbt
    const char* Line;   // the list file's one line ("@" for the temporary folder)
    bool Recursive;
    const char* Destination;  // empty: the source folder
    const char* Input;        // relative to the temporary folder
    const char* Output;       // the one new file; empty: the line is skipped
  } cases[] = {
      {{u".bashrc.wav"_s},
       "",
       "../.bashrc.wav",
       false,
       "mp3",
       "src/../.bashrc.wav",
       "mp3/.bashrc.mp3"},
      {{u".bashrc.wav"_s},
       "",
       "../.bashrc.wav",
       false,
       "",
       "src/../.bashrc.wav",
       "src/.bashrc.mp3"},
      {{u"src/Vol. 1/Intro.wav"_s},
       "*.wav",
       "",
       true,
       "mp3",
       "src/Vol. 1/Intro.wav",
       "mp3/Vol. 1/Intro.mp3"},
      {{u"src/Vol. 1/Intro.wav"_s},
       "",
       "Vol. 1/Intro",
       false,
       "mp3",
       "src/Vol. 1/Intro.wav",
       "mp3/Vol. 1/Intro.mp3"},
      {{u"src/Mix.v2.wav"_s}, "Mix.v2.wav", "", false, "mp3", "src/Mix.v2.wav", "mp3/Mix.v2.mp3"},
      {{u"src/take.1.wav"_s}, "*.wav", "", false, "", "src/take.1.wav", "src/take.1.mp3"},
      {{u"x.wav"_s, u"src/sub/y.wav"_s},
       "",
       "sub/../../x.wav",
       false,
       "mp3",
       "src/sub/../../x.wav",
       "mp3/x.mp3"},
      {{u"src/Mix.v2.wav"_s, u"src/sub/y.wav"_s},
       "",
       "sub/../Mix.v2.wav",
       false,
       "mp3",
       "src/sub/../Mix.v2.wav",
       "mp3/Mix.v2.mp3"},
      {{u"src/.hidden"_s}, "", ".hidden", false, "mp3", "src/.hidden", "mp3/.hidden.mp3"},
      {{u"src/Ende."_s}, "", "Ende.", false, "mp3", "src/Ende.", "mp3/Ende.mp3"},
      {{u"abs/Lied.v1.wav"_s},
       "",
       "@/abs/Lied.v1.wav",
       false,
       "mp3",
       "abs/Lied.v1.wav",
       "abs/Lied.v1.mp3"},
      {{u"src/sub/y.wav"_s}, "", "..", false, "mp3", "src/..", ""},
      {{u"src/sub/y.wav"_s}, "", "sub/.", false, "mp3", "src/sub/.", ""},
  };
  for (const auto& c : cases) {
    const std::string where = std::string(c.Entry) + c.Line + " " + c.Destination;
    // Emptied for each case, since the next one compares the whole tree and must not meet the
    // outputs of the last.
    for (const char* folder : {"src", "mp3", "abs", "records"}) {
      QDir(Path(QString::fromUtf8(folder))).removeRecursively();
      ASSERT_TRUE(QDir().mkpath(Path(QString::fromUtf8(folder))));
    }
    for (const char* stale : {".bashrc.wav", "x.wav"})
      QFile::remove(Path(QString::fromUtf8(stale)));
    WriteBytes(Path(u".bashrc"_s), profile);
    for (const QString& wav : c.Wavs) {
      ASSERT_TRUE(QDir().mkpath(QFileInfo(Path(wav)).path()));
      WriteWav(Path(wav));
    }
    QString entry = QString::fromUtf8(c.Entry);
    if (entry.isEmpty()) {
      entry = u"l.lbt"_s;
      // The marker becomes the temporary folder's path, which is only known while the test runs;
      // this is how a line with a full path gets into the table.
      WriteBytes(InSource(u"l.lbt"_s),
                 QString::fromUtf8(c.Line).replace(u"@"_s, Temp.path()).toUtf8() + "\n");
    }
    // Taken after the inputs and the list have been written and before the run. Adding the one
    // expected output gives the whole tree as it must be afterwards, so a file written to any
    // wrong place shows up as well.
    const QHash<QString, QByteArray> before = Tree(Temp.path());
    Window.Destination = *c.Destination ? Path(QString::fromUtf8(c.Destination)) : QString();
    Window.Recurse = c.Recursive;
    Window.Policy = TExistingOutput::Overwrite;
    Window.FileSpec = entry;
    TConversionRun run(Window, Window, Window);
    run.Execute();

    ASSERT_EQ(run.FileCount(), 1) << where;
    EXPECT_EQ(run.File(0).InputName, Path(QString::fromUtf8(c.Input))) << where;
    QHash<QString, QByteArray> expected = before;
    if (*c.Output) {
      EXPECT_EQ(run.File(0).State, TFileState::Converted)
          << where << run.File(0).Reason.toStdString();
      EXPECT_EQ(run.File(0).OutputName, Path(QString::fromUtf8(c.Output))) << where;
      ASSERT_EQ(Calls().size(), 1) << where;
      EXPECT_EQ(Calls()[0].mid(Calls()[0].size() - 2),
                QStringList({Path(QString::fromUtf8(c.Input)), Path(QString::fromUtf8(c.Output))}))
          << where;
      expected.insert(QString::fromUtf8(c.Output), "ID3fake");
    } else {
      // A line that names no file is skipped before any encoder starts, and the tree stays equal
      // to the one from before.
      EXPECT_EQ(run.File(0).State, TFileState::Skipped) << where;
      EXPECT_EQ(run.File(0).Reason,
                QStringLiteral("„%1“ nennt keine Datei").arg(QString::fromUtf8(c.Line)))
          << where;
      EXPECT_TRUE(Calls().isEmpty()) << where;
    }
    EXPECT_EQ(Tree(Temp.path()), expected) << where;
    EXPECT_EQ(ReadFileBytes(Path(u".bashrc"_s)), profile) << where;
  }
}

// What stands at an output's name, for a test: kept unless it is an MP3.
enum class TAtOutput { Text, Empty, Folder, Fifo, DanglingLink, LameMp3, TaggedLameMp3 };

// Only an MP3 (an ID3 tag or an MPEG frame at its start) is replaced or
// kept as done; anything else at the output's name is left as it is and
// its input skipped, whatever the policy; numbering passes it over.
TEST_F(ConversionRunTest, NothingButAnMp3IsReplacedUnderEachPolicy) {
  // The real lame is needed only to make two genuine MP3s. The runs below use the fake encoder,
  // whose output "ID3fake" can be told from them.
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  WriteWav(InSource(u"X.wav"_s));
  const QString plain = Path(u"plain.mp3"_s), tagged = Path(u"tagged.mp3"_s);
  // One MP3 without and one with a tag. They begin differently, with an MPEG frame or with "ID3",
  // and both have to be recognised as MP3s.
  ASSERT_EQ(QProcess::execute(u"lame"_s, {u"--quiet"_s, InSource(u"X.wav"_s), plain}), 0);
  ASSERT_EQ(QProcess::execute(u"lame"_s,
                              {u"--quiet"_s, u"--tt"_s, u"Alt"_s, InSource(u"X.wav"_s), tagged}),
            0);
  ASSERT_TRUE(ReadFileBytes(plain).startsWith("\xFF"));  // a frame, no tag
  ASSERT_TRUE(ReadFileBytes(tagged).startsWith("ID3"));
  const QString at = Path(u"mp3/X.mp3"_s);
  const QString kept = u" und bleibt unverändert"_s;
  // Seven things at the output's name times three policies. An empty reason marks the two MP3s,
  // which Overwrite replaces and Skip leaves as already done. The other five are left alone with
  // the same reason under both.
  const struct {
    TAtOutput What;
    QString Reason;  // why it stays, for overwrite and skip; empty: an MP3
  } cases[] = {
      {TAtOutput::Text, u"die Datei "_s + at + u" ist keine MP3-Datei"_s + kept},
      {TAtOutput::Empty, u"die Datei "_s + at + u" ist keine MP3-Datei"_s + kept},
      {TAtOutput::Folder, at + u" ist ein Verzeichnis"_s + kept},
      {TAtOutput::Fifo, at + u" ist keine gewöhnliche Datei"_s + kept},
      {TAtOutput::DanglingLink, at + u" ist keine gewöhnliche Datei"_s + kept},
      {TAtOutput::LameMp3, u""_s},
      {TAtOutput::TaggedLameMp3, u""_s},
  };
  Window.Destination = Path(u"mp3"_s);
  for (const auto& c : cases) {
    for (const TExistingOutput policy :
         {TExistingOutput::Overwrite, TExistingOutput::Skip, TExistingOutput::Renumber}) {
      const std::string where = std::to_string(int(c.What)) + "/" + std::to_string(int(policy));
      for (const char* folder : {"mp3", "records"}) {
        QDir(Path(QString::fromUtf8(folder))).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(Path(QString::fromUtf8(folder))));
      }
      switch (c.What) {
        case TAtOutput::Text: WriteBytes(at, "Einkaufsliste\n"); break;
        case TAtOutput::Empty: WriteBytes(at, ""); break;
        // The folder gets another one inside, so the check at the end can tell that it was neither
        // emptied nor made again.
        case TAtOutput::Folder: ASSERT_TRUE(QDir().mkpath(at + u"/drin"_s)); break;
        case TAtOutput::Fifo:
          ASSERT_EQ(::mkfifo(QFile::encodeName(at).constData(), 0644), 0);
          break;
        case TAtOutput::DanglingLink: ASSERT_TRUE(QFile::link(Path(u"nirgends"_s), at)); break;
        case TAtOutput::LameMp3: ASSERT_TRUE(QFile::copy(plain, at)); break;
        case TAtOutput::TaggedLameMp3: ASSERT_TRUE(QFile::copy(tagged, at)); break;
      }
      const QHash<QString, QByteArray> before = Tree(Path(u"mp3"_s));
      Window.Policy = policy;
      Window.FileSpec = u"X.wav"_s;
      TConversionRun run(Window, Window, Window);
      run.Execute();

      QHash<QString, QByteArray> expected = before;
      const TRunFile& file = run.File(0);
      // Numbering needs nothing to be replaced, so every one of the seven cases converts to "X
      // (2).mp3", whether a text, a folder or a link leading nowhere stands at the first name.
      if (policy == TExistingOutput::Renumber) {
        EXPECT_EQ(file.State, TFileState::Converted) << where << file.Reason.toStdString();
        EXPECT_EQ(file.OutputName, Path(u"mp3/X (2).mp3"_s)) << where;
        expected.insert(u"X (2).mp3"_s, "ID3fake");
      } else if (!c.Reason.isEmpty()) {
        EXPECT_EQ(file.State, TFileState::Skipped) << where;
        EXPECT_EQ(file.Reason, c.Reason) << where;
        EXPECT_TRUE(Calls().isEmpty()) << where;
      } else if (policy == TExistingOutput::Skip) {
        EXPECT_EQ(file.State, TFileState::Skipped) << where;
        EXPECT_EQ(file.Reason, u"die MP3-Datei ist schon da"_s) << where;
      } else {
        EXPECT_EQ(file.State, TFileState::Converted) << where << file.Reason.toStdString();
        expected.insert(u"X.mp3"_s, "ID3fake");
      }
      EXPECT_EQ(Tree(Path(u"mp3"_s)), expected) << where;
      struct stat st;
      // lstat looks at the name itself and does not follow a link. It is needed beside the tree,
      // which shows a FIFO and a link leading nowhere with the same text.
      ASSERT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0) << where;
      if (c.What == TAtOutput::Fifo) {
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << where;
      } else if (c.What == TAtOutput::DanglingLink) {
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << where;
      } else if (c.What == TAtOutput::Folder) {
        EXPECT_TRUE(QFile::exists(at + u"/drin"_s)) << where;
      }
    }
  }
}

// A file that comes to the output's name while the encoder runs is kept
// unless it is an MP3.
TEST_F(ConversionRunTest, AFileMadeAtTheOutputsNameMeanwhileIsKeptUnlessAnMp3) {
  // The name tone.mp3 is free when the encoder starts, so the run has no reason to skip the file
  // then. It has to look again when the finished temporary is to get its name: "Tagebuch" is kept
  // and the input skipped, "ID3 meanwhile" counts as an MP3 and is replaced under Overwrite.
  WriteWav(InSource(u"tone.wav"_s));
  const struct {
    const char* Bytes;
    TFileState State;
    const char* After;  // tone.mp3 in the end
  } cases[] = {
      {"Tagebuch", TFileState::Skipped, "Tagebuch"},
      {"ID3 meanwhile", TFileState::Converted, "ID3fake"},
  };
  for (const auto& c : cases) {
    QFile::remove(InSource(u"tone.mp3"_s));
    Window.Encoder = Path(u"busy lame"_s);
    // The loop leaves the last argument in $last, which is the output. The script writes its MP3
    // there first and afterwards puts the other file at the final name, so that file is always in
    // place before the encoder ends.
    WriteBytes(Window.Encoder, QStringLiteral("#!/bin/sh\n"
                                              "for last in \"$@\"; do :; done\n"
                                              "printf 'ID3fake' > \"$last\"\n"
                                              "printf '%1' > '%2'\n")
                                   .arg(QString::fromUtf8(c.Bytes), InSource(u"tone.mp3"_s))
                                   .toUtf8());
    ASSERT_TRUE(QFile::setPermissions(Window.Encoder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = u"tone.wav"_s;
    run.Execute();
    EXPECT_EQ(run.File(0).State, c.State) << c.Bytes << " " << run.File(0).Reason.toStdString();
    if (c.State == TFileState::Skipped) {
      EXPECT_EQ(run.File(0).Reason, u"die Datei "_s + InSource(u"tone.mp3"_s) +
                                        u" ist keine MP3-Datei und bleibt unverändert"_s);
    }
    EXPECT_EQ(ReadFileBytes(InSource(u"tone.mp3"_s)), c.After) << c.Bytes;
    EXPECT_TRUE(Temporaries(Source).isEmpty()) << c.Bytes;
  }
}

// A file skipped for its MP3 asks for no title, and the next file's answer
// is its own.
TEST_F(ConversionRunTest, ASkippedFileAsksNoTitle) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  WriteBytes(InSource(u"a.mp3"_s), "old");
  Window.Policy = TExistingOutput::Skip;
  Window.Ask = true;
  Window.OnAskTags = [](QString& title, QString& artist) {
    title = u"Titel B"_s;
    artist = u"Interpret B"_s;
    return true;
  };
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  // A question about a.wav would have put a.mp3 first in this list. The answer given for b.wav
  // also has to arrive at b.wav, which the call below shows.
  EXPECT_EQ(Window.Captions, QStringList{InSource(u"b.mp3"_s)});
  EXPECT_EQ(run.File(0).State, TFileState::Skipped);
  EXPECT_EQ(run.File(1).State, TFileState::Converted);
  EXPECT_EQ(ReadFileBytes(InSource(u"a.mp3"_s)), "old");
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(0, 4),
            QStringList({u"--preset"_s, u"standard"_s, u"--tt"_s, u"Titel B"_s}));
}

// "Lied" and "Lied.wav" mean the same input and want the same output. With two jobs and an encoder
// that takes 0.3 seconds, the second starts before the first output has its final name. Looking at
// the disk would find Lied.mp3 still free, so the run must also remember the names it has given
// out.
TEST_F(ConversionRunTest, TwoLinesWithOneOutputNameAreNumberedApart) {
  WriteWav(InSource(u"Lied.wav"_s));
  Window.Destination = Path(u"out"_s);
  Window.Policy = TExistingOutput::Renumber;
  Window.JobCount = 2;
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.3;
  UseFakeEncoder(slow);
  WriteBytes(Path(u"l.lbt"_s), "Lied\nLied.wav\n");
  Run(Path(u"l.lbt"_s));
  // In the order the encoders started.
  ASSERT_EQ(Window.CommandLines.size(), 2);
  // The shown text ends in "die temporäre Datei <path>)". This takes what follows the phrase, cuts
  // the closing bracket and turns the temporary's name into the final one.
  const auto shownTemporary = [](const QString& shown) {
    return FinalName(shown.section(QStringLiteral("die temporäre Datei "), 1).chopped(1));
  };
  EXPECT_EQ(shownTemporary(Window.CommandLines[0]), Path(u"out/Lied.mp3"_s));
  EXPECT_EQ(shownTemporary(Window.CommandLines[1]), Path(u"out/Lied (2).mp3"_s));
  EXPECT_TRUE(QFile::exists(Path(u"out/Lied.mp3"_s)));
  EXPECT_TRUE(QFile::exists(Path(u"out/Lied (2).mp3"_s)));
}

// Names from a template that differ only in letter case are one name, as
// on the sticks and phones they are made for, in this run and on the disk.
TEST_F(ConversionRunTest, TemplateNamesThatDifferOnlyInCaseAreOneName) {
  WriteWav(InSource(u"a.wav"_s));
  WriteWav(InSource(u"b.wav"_s));
  WriteBytes(Path(u"l.lbt"_s), "a.wav|Lied\nb.wav|LIED\n");
  const QString out = Path(u"out"_s);
  Window.Destination = out;
  Window.Template = u"%t"_s;
  // With Renumber, "LIED" comes second and has to give way to "Lied", hence "LIED (2).mp3"; if
  // lied.mp3 was there before, the two get 2 and 3. With Overwrite one file remains, and an
  // existing one keeps its own spelling: lied.mp3 has new content under the old name.
  const struct {
    TExistingOutput Policy;
    int Jobs;
    bool OldThere;  // out/lied.mp3 before the run
    QStringList Files;
    bool OldKept;
  } cases[] = {
      {TExistingOutput::Renumber, 1, false, {u"LIED (2).mp3"_s, u"Lied.mp3"_s}, false},
      {TExistingOutput::Renumber, 2, false, {u"LIED (2).mp3"_s, u"Lied.mp3"_s}, false},
      {TExistingOutput::Renumber,
       1,
       true,
       {u"LIED (3).mp3"_s, u"Lied (2).mp3"_s, u"lied.mp3"_s},
       true},
      {TExistingOutput::Overwrite, 1, false, {u"Lied.mp3"_s}, false},
      {TExistingOutput::Overwrite, 2, false, {u"Lied.mp3"_s}, false},
      {TExistingOutput::Overwrite, 2, true, {u"lied.mp3"_s}, false},
      {TExistingOutput::Skip, 2, true, {u"lied.mp3"_s}, true},
  };
  // 0.2 seconds let two jobs overlap, so the rows with two jobs compare a name with one that is
  // given out but not yet on the disk.
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.2;
  UseFakeEncoder(slow);
  for (const auto& c : cases) {
    const std::string where = std::to_string(int(c.Policy)) + " jobs " + std::to_string(c.Jobs) +
                              (c.OldThere ? " old" : "");
    QDir(out).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(out));
    if (c.OldThere) WriteBytes(out + u"/lied.mp3"_s, "ID3 old");
    Window.Policy = c.Policy;
    Window.JobCount = c.Jobs;
    Run(Path(u"l.lbt"_s));
    EXPECT_EQ(QDir(out).entryList(QDir::Files, QDir::Name), c.Files) << where;
    if (c.OldThere) {
      // The comparison gives true if the old bytes are still there; only Renumber and Skip may
      // leave them.
      EXPECT_EQ(ReadFileBytes(out + u"/lied.mp3"_s) == "ID3 old", c.OldKept) << where;
    }
  }
}

// Whatever the fields hold, the output stays below the output folder.
TEST_F(ConversionRunTest, TemplateOutputsStayInsideTheOutputFolder) {
  WriteWav(InSource(u"a.wav"_s));
  ASSERT_TRUE(QDir().mkpath(Path(u"outside"_s)));
  WriteWav(Path(u"outside/b.wav"_s));
  Window.Destination = Path(u"out"_s);
  // In the title "../../x" each slash becomes "_" and the dots at the front go, which leaves
  // "_.._x"; folders called ".." vanish. A title of ".." falls back to the input's name, a.mp3,
  // and the artist "/etc" becomes the folder "_etc". %p is the name of the input's folder. "+"
  // fills %n with 01. Without an album the folder is "Unbekannt", and the folder for the unusable
  // year "x" is left out.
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
    QDir(Path(u"out"_s)).removeRecursively();
    WriteBytes(Path(u"l.lbt"_s), QByteArray(c.Line) + "\n");
    Window.Template = QString::fromUtf8(c.Template);
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = Path(u"l.lbt"_s);
    run.Execute();
    EXPECT_EQ(run.File(0).State, TFileState::Converted)
        << c.Line << run.File(0).Reason.toStdString();
    EXPECT_EQ(run.File(0).OutputName, Path(u"out/"_s) + QString::fromUtf8(c.Output)) << c.Line;
    QStringList mp3s;
    // Searches the whole temporary folder, not just the destination, so an MP3 that landed outside
    // it would be found and make the list longer than one.
    for (QDirIterator it(Temp.path(), {u"*.mp3"_s}, QDir::Files | QDir::Hidden,
                         QDirIterator::Subdirectories);
         it.hasNext();)
      mp3s.append(it.next());
    EXPECT_EQ(mp3s, QStringList{Path(u"out/"_s) + QString::fromUtf8(c.Output)}) << c.Line;
  }
}

// The tags of name and wildcard entries, from the window and from the
// name, fill the template too.
TEST_F(ConversionRunTest, TemplateTakesTheEntryTagsAndThoseOfTheName) {
  // The name gives 01, Band and Lied, the window gives the album Platte, and the template puts
  // them together as Band/Platte/01. Lied.mp3. Both folders are made on the way.
  WriteWav(InSource(u"01 - Band - Lied.wav"_s));
  Window.Destination = Path(u"out"_s);
  Window.HasEntryTags = true;
  Window.FixedTags.Album = u"Platte"_s;
  Window.NamePattern = u"%n - %a - %t"_s;
  Window.Template = u"%a/%l/%n. %t"_s;
  Run(u"*.wav"_s);
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].last(), Path(u"out/Band/Platte/01. Lied.mp3"_s));
  EXPECT_TRUE(QFile::exists(Path(u"out/Band/Platte/01. Lied.mp3"_s)));
}

// A template takes the source's own tags, with a list line's fields over
// them, and none of them when the source's tags are not to be carried.
TEST_F(ConversionRunTest, TemplateTakesTheSourcesOwnTags) {
  ASSERT_TRUE(WriteAudio(InSource(u"a.flac"_s), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  ASSERT_TRUE(TagWithMutagen(InSource(u"a.flac"_s),
                             {{u"ARTIST"_s, {u"Bänd"_s}},
                              {u"ALBUM"_s, {u"Platte"_s}},
                              {u"TRACKNUMBER"_s, {u"3/12"_s}},
                              {u"TITLE"_s, {u"Lied"_s}},
                              {u"DATE"_s, {u"2001-05-02"_s}},
                              {u"ALBUMARTIST"_s, {u"Alle"_s}}},
                             {}));
  WriteBytes(InSource(u"l.lbt"_s), "a.flac|Anderer\n");
  Window.Destination = Path(u"out"_s);
  Window.Template = u"%A/%l/%n - %t - %y"_s;
  // The source's "3/12" becomes 03 and "2001-05-02" becomes 2001. %A takes the album artist "Alle"
  // and not the artist. The list line replaces the title only. With the source's tags switched off
  // nothing is known, and each of the three parts of the template becomes "Unbekannt".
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
    QDir(Path(u"out"_s)).removeRecursively();
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    Run(QString::fromUtf8(c.FileField));
    ASSERT_EQ(Calls().size(), 1) << c.FileField;
    // The output's name is settled before the encoder starts, so the recorded call is enough to
    // check it.
    EXPECT_EQ(Calls()[0].last(), Path(QString::fromUtf8(c.Output))) << c.FileField;
  }
}

// "auto" gives each file the picture of its own folder.
TEST_F(ConversionRunTest, AutoCoverIsThePictureOfEachInputsFolder) {
  ASSERT_TRUE(QDir(Source).mkpath(u"ohne"_s));
  for (const char* name : {"a.wav", "ohne/b.wav", "c.wav"})
    WriteWav(InSource(QString::fromUtf8(name)));
  WriteBytes(InSource(u"Cover.JPG"_s), "\xFF\xD8\xFF\xE0 Bild");
  Window.Cover = u"auto"_s;
  Run(u"a.wav;ohne/b.wav;c.wav"_s);
  ASSERT_EQ(Calls().size(), 3);
  for (const QStringList& call : Calls()) {
    // The picture lies in the source folder. It serves a.wav and c.wav there, but not the file in
    // the folder below: a picture is not looked for in the folders above. The folder without one
    // stands between the two, so a picture kept from the last file would show.
    const bool pictured = !call.contains(InSource(u"ohne/b.wav"_s));
    EXPECT_EQ(call.contains(u"--ti"_s), pictured) << call.join(u' ').toStdString();
    if (pictured) {
      EXPECT_EQ(call.value(call.indexOf(u"--ti"_s) + 1), InSource(u"Cover.JPG"_s));
    }
  }
}

// The source folder changed while a file is taken up: its input and its
// output still come from the one folder it was read from.
TEST_F(ConversionRunTest, InputAndOutputOfAFileComeFromOneSourceFolder) {
  WriteWav(InSource(u"a.wav"_s));
  ASSERT_TRUE(QDir().mkpath(Path(u"anders"_s)));
  WriteWav(Path(u"anders/a.wav"_s));
  // The message with the file's name marks the moment when it is taken up. anders/a.wav exists, so
  // a run that read the source folder a second time would not fail but would quietly convert
  // another file, or put the MP3 in another place.
  Window.OnEvents = [&] {
    if (Window.Messages.contains(u"a.wav"_s)) Window.Source = Path(u"anders"_s);
  };
  Run(u"a.wav"_s);
  ASSERT_EQ(Calls().size(), 1);
  EXPECT_EQ(Calls()[0].mid(Calls()[0].size() - 2),
            QStringList({InSource(u"a.wav"_s), InSource(u"a.mp3"_s)}));
}

// A numbered name taken while the encoder ran goes on counting from its
// number, from the name without one.
TEST_F(ConversionRunTest, ANumberTakenMeanwhileGivesTheNextNumber) {
  WriteWav(InSource(u"tone.wav"_s));
  WriteBytes(InSource(u"tone.mp3"_s), "old");
  Window.Encoder = Path(u"busy lame"_s);
  // $last is a descriptor below /dev/fd; readlink gives the temporary behind it, and its folder is
  // the one the output goes to. There the script takes the name "tone (2).mp3", which the run had
  // chosen because tone.mp3 was there.
  WriteBytes(Window.Encoder,
             "#!/bin/sh\n"
             "for last in \"$@\"; do :; done\n"
             "printf 'ID3fake' > \"$last\"\n"
             "printf 'other' > \"$(dirname \"$(readlink \"$last\")\")/tone (2).mp3\"\n");
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  Window.Policy = TExistingOutput::Renumber;
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = u"tone.wav"_s;
  run.Execute();
  EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
  // 2 was chosen and has been taken meanwhile, so 3 follows. Numbering the chosen name instead of
  // the plain one would have given "tone (2) (2).mp3", which the last check rules out.
  EXPECT_EQ(run.File(0).OutputName, InSource(u"tone (3).mp3"_s));
  EXPECT_EQ(ReadFileBytes(InSource(u"tone.mp3"_s)), "old");
  EXPECT_EQ(ReadFileBytes(InSource(u"tone (2).mp3"_s)), "other");
  EXPECT_EQ(ReadFileBytes(InSource(u"tone (3).mp3"_s)), "ID3fake");
  EXPECT_FALSE(QFile::exists(InSource(u"tone (2) (2).mp3"_s)));
}

// An output never takes the place of an input of the same run, one still to
// come included, however it is spelled.
TEST_F(ConversionRunTest, AnOutputThatNamesAnotherInputIsSkipped) {
  ASSERT_TRUE(QFile::link(Source, Path(u"link"_s)));
  // x.wav would write x.mp3, which is an input of the same run, and x.mp3 would write over itself,
  // so no encoder runs in the first four rows, whichever is listed first and even if the
  // destination is the source folder by way of a link. In the last row neither input is an MP3,
  // and a.aiff is simply listed before a.wav.
  const struct {
    QStringList Files;
    const char* FileField;
    const char* Destination;  // relative to the temporary folder, empty: the source
    QStringList Converted;    // inputs whose encoder ran
  } cases[] = {
      {{u"x.wav"_s, u"x.mp3"_s}, "*.*", "", {}},
      {{u"x.mp3"_s, u"x.wav"_s}, "x.wav;x.mp3", "", {}},
      {{u"take.1.wav"_s, u"take.1.mp3"_s}, "*.*", "", {}},
      {{u"take.1.wav"_s, u"take.1.mp3"_s}, "*.*", "link", {}},
      // One MP3 of one piece: the first listed of equals.
      {{u"a.wav"_s, u"a.aiff"_s}, "*.*", "", {u"a.aiff"_s}},
  };
  for (const auto& c : cases) {
    QDir(Source).removeRecursively();
    QDir().mkpath(Source);
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    QHash<QString, QByteArray> before;
    for (const QString& name : c.Files) {
      // Every input is written as a WAV whatever its suffix says, so all of them pass as audio and
      // only the names decide.
      WriteWav(InSource(name));
      before.insert(name, ReadFileBytes(InSource(name)));
    }
    Window.Destination = *c.Destination ? Path(QString::fromUtf8(c.Destination)) : QString();
    Run(QString::fromUtf8(c.FileField));
    QStringList ran;
    // The input is the last argument but one, whatever options stand before it.
    for (const QStringList& call : Calls())
      ran.append(QFileInfo(call.value(call.size() - 2)).fileName());
    const std::string where = c.Files.join(u',').toStdString() + " " + c.Destination;
    EXPECT_EQ(ran, c.Converted) << where;
    for (const QString& name : c.Files)
      EXPECT_EQ(ReadFileBytes(InSource(name)), before.value(name)) << where;
  }
}

// Inputs of one piece of music, made with their own lengths so that an MP3
// tells which of them it came from; "X.mp3" is the MP3 of an earlier run.
class OneMp3PerPieceTest : public ConversionRunTest {
 protected:
  // The fixture's own SetUp installs the fake encoder and has to run first; the real lame then
  // takes its place in the window.
  void SetUp() override {
    ConversionRunTest::SetUp();
    Lame = QStandardPaths::findExecutable(u"lame"_s);
    ASSERT_FALSE(Lame.isEmpty());
    Window.Encoder = Lame;
    Window.Options = u"-b 64"_s;
  }
  // The length is the mark by which MadeFrom recognises an input later, so inputs that a test
  // wants to tell apart need lengths well apart. An MP3 is encoded from a WAV that lies outside
  // the source folder, where a search for inputs does not find it.
  void Make(const QString& Name, double Seconds) {
    const QString path = InSource(Name);
    const QString suffix = QFileInfo(Name).suffix();
    Lengths.insert(Name, Seconds);
    if (suffix == u"mp3"_s) {
      const QString wav = Path(u"vorher.wav"_s);
      ASSERT_TRUE(WriteAudio(wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16, Seconds, 22050, 1));
      ASSERT_EQ(QProcess::execute(Lame, {u"--quiet"_s, u"-b"_s, u"64"_s, wav, path}), 0);
      return;
    }
    const int format = suffix == u"flac"_s  ? SF_FORMAT_FLAC | SF_FORMAT_PCM_16
                       : suffix == u"ogg"_s ? SF_FORMAT_OGG | SF_FORMAT_VORBIS
                                            : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    ASSERT_TRUE(WriteAudio(path, format, Seconds, 22050, 1)) << Name.toStdString();
  }
  // The input an MP3 was made from, by its length.
  QString MadeFrom(const QString& Mp3) const {
    // The lengths in the tests that use this differ by at least 0.25 seconds, so within 0.08 only
    // one can fit, although the encoder pads the audio a little. If none fits, the measured length
    // comes back as text, which equals no file name and shows up in the failure.
    const TMp3Check check = CheckMp3(Mp3, std::nullopt, QString(), QString(), false);
    for (auto it = Lengths.cbegin(); it != Lengths.cend(); ++it)
      if (std::abs(check.Seconds - it.value()) < 0.08) return it.key();
    return QStringLiteral("(%1 s)").arg(check.Seconds);
  }
  // The run's files by their names.
  static QHash<QString, TRunFile> Files(const TConversionRun& Run) {
    // By name rather than by row, since the order in which a search lists the files is not what
    // these tests are about. The names in one run must differ, or one row would hide the other.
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
  // X.flac beats X.ogg because it is lossless; against X.wav it wins as the first listed. In the
  // source folder X.mp3 can be both a losing input and the file at the output's place: under Skip
  // nothing is converted then, under Renumber "X (2).mp3" appears. In a separate destination all
  // three policies give the same.
  const struct {
    QStringList Inputs;
    bool InPlace;
    P Policy;
    const char* Winner;
    const char* Loser;
    const char* Made;    // the MP3 made from the winner; empty: none
    const char* Reason;  // why the winner was not converted
  } cases[] = {
      {{u"X.wav"_s, u"X.mp3"_s}, false, P::Overwrite, "X.wav", "X.mp3", "X.mp3", ""},
      {{u"X.wav"_s, u"X.mp3"_s}, false, P::Skip, "X.wav", "X.mp3", "X.mp3", ""},
      {{u"X.wav"_s, u"X.mp3"_s}, false, P::Renumber, "X.wav", "X.mp3", "X.mp3", ""},
      {{u"X.flac"_s, u"X.ogg"_s}, false, P::Overwrite, "X.flac", "X.ogg", "X.mp3", ""},
      {{u"X.flac"_s, u"X.ogg"_s}, false, P::Skip, "X.flac", "X.ogg", "X.mp3", ""},
      {{u"X.flac"_s, u"X.ogg"_s}, false, P::Renumber, "X.flac", "X.ogg", "X.mp3", ""},
      {{u"X.wav"_s, u"X.flac"_s}, false, P::Overwrite, "X.flac", "X.wav", "X.mp3", ""},
      {{u"X.wav"_s, u"X.flac"_s}, false, P::Skip, "X.flac", "X.wav", "X.mp3", ""},
      {{u"X.wav"_s, u"X.flac"_s}, false, P::Renumber, "X.flac", "X.wav", "X.mp3", ""},
      {{u"X.wav"_s, u"X.mp3"_s}, true, P::Overwrite, "X.wav", "X.mp3", "X.mp3", ""},
      {{u"X.wav"_s, u"X.mp3"_s}, true, P::Skip, "X.wav", "X.mp3", "", "die MP3-Datei ist schon da"},
      {{u"X.wav"_s, u"X.mp3"_s}, true, P::Renumber, "X.wav", "X.mp3", "X (2).mp3", ""},
      {{u"X.flac"_s, u"X.ogg"_s}, true, P::Overwrite, "X.flac", "X.ogg", "X.mp3", ""},
      {{u"X.flac"_s, u"X.ogg"_s}, true, P::Skip, "X.flac", "X.ogg", "X.mp3", ""},
      {{u"X.flac"_s, u"X.ogg"_s}, true, P::Renumber, "X.flac", "X.ogg", "X.mp3", ""},
      {{u"X.wav"_s, u"X.flac"_s}, true, P::Overwrite, "X.flac", "X.wav", "X.mp3", ""},
      {{u"X.wav"_s, u"X.flac"_s}, true, P::Skip, "X.flac", "X.wav", "X.mp3", ""},
      {{u"X.wav"_s, u"X.flac"_s}, true, P::Renumber, "X.flac", "X.wav", "X.mp3", ""},
  };
  const QHash<QString, double> seconds = {
      {u"X.wav"_s, 0.5}, {u"X.flac"_s, 0.75}, {u"X.ogg"_s, 1.0}, {u"X.mp3"_s, 1.25}};
  for (const auto& c : cases) {
    const std::string where = c.Inputs.join(u',').toStdString() +
                              (c.InPlace ? " in place, " : " into neu, ") +
                              std::to_string(int(c.Policy));
    QDir(Source).removeRecursively();
    QDir(Path(u"neu"_s)).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Source));
    Lengths.clear();
    // Inputs are made anew for each row, because the row before may have replaced X.mp3 or added
    // outputs in the source folder.
    for (const QString& input : c.Inputs) Make(input, seconds.value(input));
    const QString out = c.InPlace ? Source : Path(u"neu"_s);
    Window.Destination = c.InPlace ? QString() : out;
    Window.Policy = c.Policy;
    Window.Reports.clear();
    const QHash<QString, QByteArray> before = Tree(Temp.path());
    Window.FileSpec = u"*.*"_s;
    TConversionRun run(Window, Window, Window);
    run.Execute();

    const QHash<QString, TRunFile> files = Files(run);
    ASSERT_EQ(files.size(), 2) << where;
    const TRunFile loser = files.value(QString::fromUtf8(c.Loser)),
                   winner = files.value(QString::fromUtf8(c.Winner));
    EXPECT_EQ(loser.State, TFileState::Skipped) << where;
    EXPECT_EQ(loser.Reason, same.arg(QString::fromUtf8(c.Winner))) << where;
    // The skipped input names X.mp3 as its output even where the other one was numbered: the two
    // were matched by the name they both would have had.
    EXPECT_EQ(loser.OutputName, QDir(out).filePath(u"X.mp3"_s)) << where;
    EXPECT_EQ(Window.Reports.size(), 1) << where;
    EXPECT_TRUE(Window.Reports.value(0).Message.contains(InSource(QString::fromUtf8(c.Loser)) +
                                                         u": übersprungen, "_s +
                                                         same.arg(QString::fromUtf8(c.Winner))))
        << where << Window.Reports.value(0).Message.toStdString();
    QHash<QString, QByteArray> expected = before;
    QHash<QString, QByteArray> after = Tree(Temp.path());
    if (*c.Made) {
      EXPECT_EQ(winner.State, TFileState::Converted) << where << winner.Reason.toStdString();
      EXPECT_EQ(winner.OutputName, QDir(out).filePath(QString::fromUtf8(c.Made))) << where;
      EXPECT_EQ(MadeFrom(QDir(out).filePath(QString::fromUtf8(c.Made))),
                QString::fromUtf8(c.Winner))
          << where;
      EXPECT_EQ(Window.Messages.last(), u" 1 von 2 Datei(en) konvertiert, 1 übersprungen"_s)
          << where;
      const QString made =
          QDir(Temp.path()).relativeFilePath(QDir(out).filePath(QString::fromUtf8(c.Made)));
      // The bytes of the new MP3 are not known beforehand and are taken over from the result,
      // since its length was checked already. For every other path the bytes from before the run
      // are what counts.
      expected.insert(made, after.value(made));
    } else {
      EXPECT_EQ(winner.State, TFileState::Skipped) << where;
      EXPECT_EQ(winner.Reason, QString::fromUtf8(c.Reason)) << where;
      EXPECT_EQ(Window.Messages.last(), u" 0 von 2 Datei(en) konvertiert, 2 übersprungen"_s)
          << where;
    }
    // Nothing else is written or changed: the inputs, the earlier MP3 kept.
    EXPECT_EQ(after, expected) << where;
  }
}

// An input skipped for another's MP3 does not wait for that encoder: the
// next file starts beside it.
TEST_F(OneMp3PerPieceTest, AnInputSkippedForAnothersMp3HoldsUpNoEncoder) {
  Make(u"a.flac"_s, 0.5);
  Make(u"a.wav"_s, 0.5);
  Make(u"b.wav"_s, 0.5);
  // The fake encoder replaces lame here; the inputs only have to be real audio for the run to
  // accept and compare them.
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.5;
  UseFakeEncoder(slow);
  Window.JobCount = 2;
  Window.Destination = Path(u"neu"_s);
  Run(u"*.flac;*.wav"_s);  // a.flac, a.wav (skipped for a.flac), b.wav
  ASSERT_EQ(Calls().size(), 2);
  // File 1 is skipped for file 0 and needs no slot. With two slots, file 2 has to start while the
  // first encoder is still in its half second; waiting for the outcome of a.flac would put its
  // start behind "finished 0".
  EXPECT_LT(Window.Events.indexOf(u"started 2"_s), Window.Events.indexOf(u"finished 0"_s))
      << Window.Events.join(u", "_s).toStdString();
  EXPECT_EQ(Window.Messages.last(), u" 2 von 3 Datei(en) konvertiert, 1 übersprungen"_s);
}

// The same run twice in the source folder: the second makes the MP3s
// again from their sources, and the MP3s of the first are no inputs. A
// lone MP3 and a file that is no audio stay as they were.
TEST_F(OneMp3PerPieceTest, TheSameRunAgainInPlaceMakesEachMp3AgainFromItsSource) {
  Make(u"A.wav"_s, 0.5);
  Make(u"B.wav"_s, 0.75);
  Make(u"C.flac"_s, 1.0);
  Make(u"D.ogg"_s, 1.25);
  Make(u"Y.mp3"_s, 1.5);
  WriteBytes(InSource(u"notiz.txt"_s), "keine Musik");
  const QByteArray lone = ReadFileBytes(InSource(u"Y.mp3"_s));
  Window.Policy = TExistingOutput::Overwrite;
  Run(u"*.*"_s);
  // Six files are listed. The four sources are converted, Y.mp3 would be its own output and
  // notiz.txt is no audio.
  EXPECT_EQ(Window.Messages.last(), u" 4 von 6 Datei(en) konvertiert, 2 übersprungen"_s);
  QHash<QString, quint64> inodes;
  // A new file written while the old one still exists has another inode. The content could not
  // serve here, since the same source encoded twice may give the same bytes.
  for (const char* mp3 : {"A.mp3", "B.mp3", "C.mp3", "D.mp3"})
    inodes.insert(QString::fromUtf8(mp3), IdentityOf(InSource(QString::fromUtf8(mp3))).Inode);

  Window.FileSpec = u"*.*"_s;
  TConversionRun run(Window, Window, Window);
  run.Execute();
  // The four MP3s of the first run are found as well, 6 + 4 = 10. Each of them loses to the source
  // it was made from, and together with Y.mp3 and the text that makes six skipped.
  EXPECT_EQ(Window.Messages.last(), u" 4 von 10 Datei(en) konvertiert, 6 übersprungen"_s);
  const QHash<QString, TRunFile> files = Files(run);
  const struct {
    const char* Name;
    TFileState State;
    QString Reason;
  } expected[] = {
      {"A.mp3", TFileState::Skipped, u"dieselbe MP3-Datei wie „A.wav“"_s},
      {"A.wav", TFileState::Converted, u""_s},
      {"B.mp3", TFileState::Skipped, u"dieselbe MP3-Datei wie „B.wav“"_s},
      {"B.wav", TFileState::Converted, u""_s},
      {"C.flac", TFileState::Converted, u""_s},
      {"C.mp3", TFileState::Skipped, u"dieselbe MP3-Datei wie „C.flac“"_s},
      {"D.mp3", TFileState::Skipped, u"dieselbe MP3-Datei wie „D.ogg“"_s},
      {"D.ogg", TFileState::Converted, u""_s},
      {"Y.mp3", TFileState::Skipped, u"Ausgabe und Eingabe wären dieselbe Datei"_s},
      {"notiz.txt", TFileState::Skipped, u"keine Audiodatei"_s},
  };
  ASSERT_EQ(files.size(), std::size(expected));
  for (const auto& e : expected) {
    EXPECT_EQ(files.value(QString::fromUtf8(e.Name)).State, e.State) << e.Name;
    EXPECT_EQ(files.value(QString::fromUtf8(e.Name)).Reason, e.Reason) << e.Name;
  }
  for (const char* input : {"A.wav", "B.wav", "C.flac", "D.ogg"}) {
    const QString mp3 =
        InSource(QFileInfo(QString::fromUtf8(input)).completeBaseName() + u".mp3"_s);
    EXPECT_NE(IdentityOf(mp3).Inode, inodes.value(QFileInfo(mp3).fileName()))
        << input;  // written anew
    EXPECT_EQ(MadeFrom(mp3), QString::fromUtf8(input));
  }
  EXPECT_EQ(ReadFileBytes(InSource(u"Y.mp3"_s)), lone);
}

TEST_F(ConversionRunTest, FileNamesThatAreNotUtf8ReachTheEncoderAsTheyAre) {
  const QByteArray folder = QFile::encodeName(Source) + '/';
  // The first two bytes are not valid UTF-8 and would both turn into the replacement character if
  // they were decoded carelessly. The third name is that very character, correctly encoded. All
  // three would then be one name, and two of the files could not be reached.
  const QByteArray names[] = {"\xff.wav", "\xfe.wav", "\xef\xbf\xbd.wav"};
  for (const QByteArray& name : names) {
    const QString path = DecodeFileName(folder + name);
    ASSERT_TRUE(WriteSineWav(Path(u"tmp.wav"_s), 0.01, 8000, 1));
    ASSERT_EQ(
        ::rename(QFile::encodeName(Path(u"tmp.wav"_s)).constData(), (folder + name).constData()), 0)
        << path.toStdString();
  }
  Run(u"*.wav"_s);
  QList<QByteArray> inputs, outputs;
  for (int call = 1; call <= 3; ++call) {
    // Read as raw bytes, since going through QString would be the conversion that is under test.
    // Behind the two option words come input and output, so four lines are the least.
    QList<QByteArray> args =
        ReadFileBytes(QDir(Records).filePath(QStringLiteral("call-%1.args").arg(call))).split('\n');
    ASSERT_GE(args.size(), 4) << call;
    inputs.append(args[2]);
    outputs.append(FinalName(DecodeFileName(args[3])).toUtf8());
  }
  // The order in which the folder gives these names is not part of the test; both lists are sorted
  // and then compared.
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
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  WriteBytes(InSource(u"d.wav"_s), "kein Ton");
  // The second call ends with code 255. With one job the calls follow the list, so that is b.wav.
  // The last line the encoder printed goes into the reason behind the code.
  FakeEncoderOptions secondFails;
  secondFails.ExitCode = 255;
  secondFails.ExitCodeOnlyOnCall = 2;
  secondFails.PrintProgress = true;
  UseFakeEncoder(secondFails);
  Run(u"*.wav"_s);
  EXPECT_EQ(Window.Messages.last(),
            u" 2 von 4 Datei(en) konvertiert, 1 übersprungen, 1 fehlgeschlagen"_s);
  EXPECT_EQ(Window.Summary.Converted, 2);
  EXPECT_EQ(Window.Summary.Failed, 1);
  ASSERT_EQ(Window.Reports.size(), 1);
  // The exit code and the encoder's last line.
  EXPECT_EQ(Window.Reports[0].Message,
            u"Nicht alle Dateien wurden konvertiert:\r\n"
            u"  "_s +
                InSource(u"b.wav"_s) +
                u": fehlgeschlagen, Lame endete mit dem Fehlercode 255: fake encoder note\r\n"
                u"  "_s +
                InSource(u"d.wav"_s) + u": übersprungen, keine Audiodatei"_s);

  // A source folder that does not exist is named.
  Window.Reports.clear();
  // A missing source folder gives no rows at all, so neither "von" nor a skipped file can tell of
  // it; the message and the report name the folder itself.
  Window.Source = Path(u"gibt es nicht"_s);
  Run(u"*.wav"_s);
  EXPECT_EQ(Window.Messages.last(), u" 0 Datei(en) konvertiert, Quell-Verzeichnis fehlt"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message,
            u"Nicht alle Dateien wurden konvertiert:\r\n  Quell-Verzeichnis "_s +
                Path(u"gibt es nicht"_s) + u" gibt es nicht"_s);
}

TEST_F(ConversionRunTest, AMissingDestinationIsMadeAnUncreatableOneFailsItsFiles) {
  for (const char* name : {"a.wav", "b.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  Window.Destination = Path(u"neu/tief"_s);
  Run(u"*.wav"_s);
  EXPECT_EQ(Calls().size(), 2);
  EXPECT_TRUE(QFile::exists(Path(u"neu/tief/b.mp3"_s)));

  // Removed while the run goes on: made again for the next file. The file
  // whose encoder was running then loses its temporary with the folder.
  ASSERT_TRUE(QDir(Path(u"neu"_s)).removeRecursively());
  WriteWav(InSource(u"c.wav"_s));
  bool removed = false;
  Window.OnEvents = [&] {
    if (!removed && QFile::exists(Path(u"neu/tief/a.mp3"_s)))
      removed = QDir(Path(u"neu"_s)).removeRecursively();
  };
  Run(u"*.wav"_s);
  Window.OnEvents = nullptr;
  EXPECT_TRUE(removed);
  EXPECT_FALSE(QFile::exists(Path(u"neu/tief/b.mp3"_s)));
  EXPECT_TRUE(QFile::exists(Path(u"neu/tief/c.mp3"_s)));
  EXPECT_EQ(Window.Messages.last(), u" 2 von 3 Datei(en) konvertiert, 1 fehlgeschlagen"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource(u"b.wav"_s) + u": fehlgeschlagen"_s))
      << Window.Reports[0].Message.toStdString();
  Window.Reports.clear();
  ASSERT_TRUE(QFile::remove(InSource(u"c.wav"_s)));

  QDir(Records).removeRecursively();
  QDir().mkpath(Records);
  WriteBytes(Path(u"datei"_s), "kein Ordner");
  Window.Destination = Path(u"datei/unter"_s);
  Run(u"*.wav"_s);
  EXPECT_TRUE(Calls().isEmpty());
  EXPECT_EQ(Window.Messages.last(), u" 0 von 2 Datei(en) konvertiert, 2 fehlgeschlagen"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(
      InSource(u"a.wav"_s) + u": fehlgeschlagen, Ziel-Verzeichnis "_s + Path(u"datei/unter"_s) +
      u" konnte nicht angelegt werden"_s))
      << Window.Reports[0].Message.toStdString();
}

TEST_F(ConversionRunTest, LeftoverTemporariesOfADeadRunGoButOnlyThose) {
  WriteWav(InSource(u"a.wav"_s));
  // A leftover no process holds, one a living process holds, and a look-alike of the user's.
  WriteBytes(InSource(u".a.mp3.tonkelter-AbCd1234.part"_s), "stale");
  // Made by the test's own process and held open until the end of the test, so this temporary
  // belongs to a living process while the run looks for leftovers.
  TTemporaryOutput living;
  ASSERT_EQ(living.Create(InSource(u"b.mp3"_s)), 0);
  // "zu-kurz" has seven characters and one of them is a hyphen, where a real temporary has eight
  // letters or digits, so this name must not be taken for one.
  WriteBytes(InSource(u".a.mp3.tonkelter-zu-kurz.part"_s), "mine");
  Run(u"a.wav"_s);
  EXPECT_FALSE(QFile::exists(InSource(u".a.mp3.tonkelter-AbCd1234.part"_s)));
  EXPECT_TRUE(QFile::exists(living.Path()));
  EXPECT_TRUE(QFile::exists(InSource(u".a.mp3.tonkelter-zu-kurz.part"_s)));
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
  // Looks at all rows at each event and keeps the highest number of running encoders. Seven files
  // on three slots have to reach three and never pass it, and as long as a file waits, fewer than
  // three may not occur.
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
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  EXPECT_EQ(most, 3);
  EXPECT_FALSE(tooFew);
  EXPECT_EQ(Calls().size(), 7);
  // All inputs have the same length, so the order in which they start is the list order.
  QStringList started;
  for (const QString& event : Window.Events)
    if (event.startsWith(u"started"_s)) started.append(event);
  EXPECT_EQ(started, QStringList({u"started 0"_s, u"started 1"_s, u"started 2"_s, u"started 3"_s,
                                  u"started 4"_s, u"started 5"_s, u"started 6"_s}));
  // The fake's call numbers follow the race of its start-up, not the start order.
  QStringList inputs;
  for (const QStringList& call : Calls()) inputs.append(QFileInfo(call.value(2)).fileName());
  inputs.sort();
  EXPECT_EQ(inputs, QStringList({u"0.wav"_s, u"1.wav"_s, u"2.wav"_s, u"3.wav"_s, u"4.wav"_s,
                                 u"5.wav"_s, u"6.wav"_s}));
  EXPECT_EQ(Window.Messages.last(), u" 7 Datei(en) konvertiert"_s);
}

// An error box during the run is modal: the encoders already running go on
// behind it, their output read as it comes.
TEST_F(ConversionRunTest, EncodersGoOnWhileAnErrorIsShown) {
  WriteWav(InSource(u"a.wav"_s));
  FakeEncoderOptions slow;
  slow.PrintProgress = true;
  slow.SleepSeconds = 0.5;
  UseFakeEncoder(slow);
  Window.JobCount = 2;
  bool outputWhileShown = false;
  Window.OnReport = [&] {
    // Only the first box is of interest; a later one returns at once.
    if (Window.Reports.size() != 1) return;
    // The box's own event loop, until the encoder's output has come.
    QElapsedTimer shown;
    shown.start();
    // Turns the event loop as an open dialog does. The encoder prints its progress meanwhile, and
    // the run has to take it in for Output to fill. The limit of ten seconds ends the loop if
    // nothing comes, and the check below then fails instead of the test hanging.
    while (Window.Output.isEmpty() && shown.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    outputWhileShown = !Window.Output.isEmpty();
  };
  // a.wav is started first and the missing list is reported behind it; two slots let both happen
  // at once.
  Run(u"a.wav;fehlt.lbt"_s);
  ASSERT_FALSE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.Reports[0].Message, u"Stapel-Datei: fehlt.lbt nicht gefunden!"_s);
  EXPECT_TRUE(outputWhileShown);
  EXPECT_EQ(Window.Messages.last(), u" 1 Datei(en) konvertiert"_s);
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
    for (int call = 1; call <= 3; ++call)
      pids += ReadRecordedFile(Records, call, u"pid"_s).size() == 1;
    // Waits for three process ids and three temporaries, so the stop meets all three slots in use.
    // That fixes the outcome: three stopped and three never begun.
    if (pids == 3 && Temporaries(Source).size() == 3) run.RequestStop();
  };
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  EXPECT_EQ(Calls().size(), 3);
  for (int call = 1; call <= 3; ++call) {
    const pid_t pid = ReadRecordedFile(Records, call, u"pid"_s).value(0).toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1) << call;
  }
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  EXPECT_EQ(Window.Messages.last(),
            u" 0 von 6 Datei(en) konvertiert, 3 angehalten, 3 nicht begonnen"_s);
}

TEST_F(ConversionRunTest, StopOfEncodersThatIgnoreTermKillsThemAllWhileTheWindowGoesOn) {
  // As many slots as files, so all fifteen encoders run at the moment of the stop. Stopping them
  // one after the other, each with its own wait, would take fifteen times as long.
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
  // Adds 1 for each tick that falls between the request and the end of the run, and 0 otherwise.
  // The timer fires only if Qt events are processed, so this measures whether the window stays
  // alive.
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticksWhileStopping += run.StopRequested(); });
  ticker.start();
  Window.OnEvents = [&] {
    // Comes before the check for the stop, so that the ticker can fire in each round, also while
    // the encoders are being ended.
    QCoreApplication::processEvents();
    if (run.StopRequested()) {
      ++eventsWhileStopping;
      return;
    }
    int pids = 0;
    for (int call = 1; call <= Count; ++call)
      pids += !ReadRecordedFile(Records, call, u"pid"_s).isEmpty();
    if (pids == Count && Temporaries(Source).size() == Count) run.RequestStop();
  };
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  // These encoders ignore SIGTERM, so the run has to wait a while and then kill them. If that wait
  // blocked, hardly any events or ticks would fall into it; the limits are low so that a slow
  // machine passes too.
  EXPECT_GE(eventsWhileStopping, 5);
  EXPECT_GE(ticksWhileStopping, 3);
  ASSERT_EQ(Calls().size(), Count);
  for (int call = 1; call <= Count; ++call) {
    const pid_t pid = ReadRecordedFile(Records, call, u"pid"_s).value(0).toInt();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(kill(pid, 0), -1) << call;
  }
  for (int i = 0; i < Count; ++i) {
    EXPECT_EQ(run.File(i).State, TFileState::Stopped) << i;
    EXPECT_EQ(run.File(i).Reason, u"durch Stopp beendet"_s) << i;
  }
  EXPECT_TRUE(Temporaries(Source).isEmpty());
  EXPECT_EQ(Window.Messages.last(), u" 0 von 15 Datei(en) konvertiert, 15 angehalten"_s);
}

TEST_F(ConversionRunTest, FailingAndSkippedFilesAmongParallelOnesEndOnTheirOwnRows) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "e.wav"})
    WriteWav(InSource(QString::fromUtf8(name)));
  WriteBytes(InSource(u"d.wav"_s), "kein Ton");
  FakeEncoderOptions secondFails;
  secondFails.ExitCode = 3;
  // The failure is tied to the input's name and not to the number of the call: with four encoders
  // starting at once, which of them is the second call depends on chance.
  secondFails.FailWhenAnArgumentHolds = u"b.wav"_s;
  secondFails.SleepSeconds = 0.2;
  UseFakeEncoder(secondFails);
  Window.JobCount = 4;
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  // The rows keep the list order whatever the order of the ends: d.wav is row 3 and e.wav row 4,
  // although d.wav is never started.
  ASSERT_EQ(run.FileCount(), 5);
  EXPECT_EQ(run.File(0).State, TFileState::Converted);
  EXPECT_EQ(run.File(1).State, TFileState::Failed);
  EXPECT_TRUE(run.File(1).Reason.startsWith(u"Lame endete mit dem Fehlercode 3"_s));
  EXPECT_EQ(run.File(2).State, TFileState::Converted);
  EXPECT_EQ(run.File(3).State, TFileState::Skipped);
  EXPECT_EQ(run.File(3).Reason, u"keine Audiodatei"_s);
  EXPECT_EQ(run.File(4).State, TFileState::Converted);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource(u"b.wav"_s) + u": fehlgeschlagen"_s));
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource(u"d.wav"_s) + u": übersprungen"_s));
}

TEST_F(ConversionRunTest, TitleDialogsComeInListOrderWhileOthersRun) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(InSource(QString::fromUtf8(name)));
  FakeEncoderOptions slow;
  slow.SleepSeconds = 0.5;
  UseFakeEncoder(slow);
  Window.JobCount = 3;
  Window.Ask = true;
  QList<int> runningWhileAsked;
  // The hook is set before the run is built, so it reaches the run through this pointer, which is
  // filled in before Execute.
  TConversionRun* current = nullptr;
  // Counts the encoders that are running while the question is open. The first file finds none,
  // the second finds one and the third two: the questions come one at a time, and earlier files do
  // not wait for later answers.
  Window.OnAskTags = [&](QString& title, QString&) {
    int running = 0;
    for (int i = 0; i < current->FileCount(); ++i)
      running += current->File(i).State == TFileState::Running;
    runningWhileAsked.append(running);
    title = QStringLiteral("T%1").arg(runningWhileAsked.size());
    return true;
  };
  TConversionRun run(Window, Window, Window);
  current = &run;
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  EXPECT_EQ(Window.Captions,
            QStringList({InSource(u"a.mp3"_s), InSource(u"b.mp3"_s), InSource(u"c.mp3"_s)}));
  EXPECT_EQ(runningWhileAsked, QList<int>({0, 1, 2}));
  // The first three events are the "listed" ones. Behind them each question is followed by the
  // start of its own file, before the next question appears.
  EXPECT_EQ(Window.Events.mid(3, 6), QStringList({u"asked 0"_s, u"started 0"_s, u"asked 1"_s,
                                                  u"started 1"_s, u"asked 2"_s, u"started 2"_s}));
  ASSERT_EQ(Calls().size(), 3);
  for (const QStringList& call : Calls())
    if (call.contains(InSource(u"c.wav"_s))) {
      EXPECT_EQ(call.mid(2, 2), QStringList({u"--tt"_s, u"T3"_s}));
    }
}

// --- end to end with the real encoder ------------------------------------------

struct Decoded {
  // Stays -1 if the MP3 cannot be decoded, which fits none of the expected lengths, so a caller
  // needs no separate check.
  double Seconds = -1;
  QString Title, Artist;
};

// Decodes the MP3 with lame and works out its length from the WAV. With 110250 bytes of samples,
// one channel and 22050 Hz it is 110250 / (2 * 1 * 22050) = 2.5 seconds. The WAV is written beside
// the MP3 and stays there, so checks that list the folder have to allow for it.
Decoded Inspect(const QString& mp3) {
  Decoded result;
  const QString wav = mp3 + u".decoded.wav"_s;
  QProcess lame;
  lame.start(u"lame"_s, {u"--quiet"_s, u"--decode"_s, mp3, wav});
  if (!lame.waitForFinished(60000) || lame.exitCode() != 0) return result;
  QFile file(wav);
  if (!file.open(QIODevice::ReadOnly)) return result;
  const QByteArray bytes = file.readAll();
  // Looks for the chunk instead of relying on byte 44, as other chunks may stand before it. Its
  // samples begin behind the four letters and the four bytes of the size, hence the 8 below.
  const qsizetype data = bytes.indexOf("data");
  if (data < 0 || bytes.size() < 44) return result;
  // The bytes go through quint8 first; where char is signed, a byte from 0x80 up would otherwise
  // turn negative and spoil the sum. Channels stand at byte 22 and the rate at byte 24, low byte
  // first.
  const auto le16 = [&](qsizetype at) { return quint8(bytes[at]) | quint8(bytes[at + 1]) << 8; };
  const int channels = le16(22);
  const quint32 rate = le16(24) | quint32(le16(26)) << 16;
  result.Seconds = double(bytes.size() - (data + 8)) / (2.0 * channels * rate);
  TagLib::MPEG::File tagged(QFile::encodeName(mp3).constData());
  // Null if the file has no ID3v2 tag; title and artist then stay empty while the length still
  // holds.
  if (TagLib::ID3v2::Tag* tag = tagged.ID3v2Tag()) {
    result.Title = QString::fromStdString(tag->title().to8Bit(true));
    result.Artist = QString::fromStdString(tag->artist().to8Bit(true));
  }
  return result;
}

TEST_F(ConversionRunTest, RealEncoderWritesDecodableTaggedMp3s) {
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  ASSERT_TRUE(WriteSineWav(InSource(u"kurz.wav"_s), 1.0));
  ASSERT_TRUE(WriteSineWav(InSource(u"lang.wav"_s), 2.5, 22050, 1));
  // The second line has a name only, so it takes over title, artist, album, year, "+" and genre.
  // Its tag differs in the track alone, 2/2 instead of 1/2. The quotes and the ampersand must come
  // through the command line unharmed.
  WriteBytes(Path(u"lieder.lbt"_s),
             "kurz|Grüße \"Öl\" & Söhne|Ärzte Ü|Über \"Alles\"|1999|+|Blues\r\n"
             "lang\r\n");
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  Window.Options = u"--preset standard"_s;
  Window.Destination = Path(u"mp3"_s);
  Window.Verify = true;
  Window.Cover = u"auto"_s;
  // Large, but within what goes in.
  const QByteArray jpeg = "\xFF\xD8\xFF\xE0" + QByteArray(160 * 1024, 'j') + "\xFF\xD9";
  WriteBytes(InSource(u"cover.jpg"_s), jpeg);
  ASSERT_TRUE(QDir().mkpath(Window.Destination));
  // The encoder would cut the tags at the umlauts in a C locale.
  {
    const ScopedEnv cLocale("LC_ALL", QStringLiteral("C"));
    Run(Path(u"lieder.lbt"_s));
  }

  EXPECT_TRUE(Window.Reports.isEmpty()) << Window.Reports.value(0).Message.toStdString();
  EXPECT_EQ(Window.Finished, (QList<std::pair<int, bool>>{{0, false}, {0, false}}));
  EXPECT_EQ(Window.Messages.last(), u" 2 Datei(en) konvertiert"_s);
  const struct {
    const char* Name;
    double Seconds;
    const char* Track;
  } files[] = {{"kurz.mp3", 1.0, "1/2"}, {"lang.mp3", 2.5, "2/2"}};
  for (const auto& f : files) {
    const QString mp3 = QDir(Window.Destination).filePath(QString::fromUtf8(f.Name));
    const Decoded decoded = Inspect(mp3);
    // An MP3 consists of whole frames of about 0.026 seconds, and the encoder adds some silence,
    // so the length is slightly more than the input's.
    EXPECT_NEAR(decoded.Seconds, f.Seconds, 0.06) << f.Name;
    EXPECT_EQ(decoded.Title, u"Grüße \"Öl\" & Söhne"_s) << f.Name;
    EXPECT_EQ(decoded.Artist, u"Ärzte Ü"_s) << f.Name;
    TagLib::MPEG::File tagged(QFile::encodeName(mp3).constData());
    TagLib::ID3v2::Tag* tag = tagged.ID3v2Tag();
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(QString::fromStdString(tag->album().to8Bit(true)), u"Über \"Alles\""_s) << f.Name;
    EXPECT_EQ(tag->year(), 1999u) << f.Name;
    EXPECT_EQ(QString::fromStdString(tag->genre().to8Bit(true)), u"Blues"_s) << f.Name;
    const TagLib::ID3v2::FrameList track = tag->frameListMap()["TRCK"];
    ASSERT_FALSE(track.isEmpty()) << f.Name;
    EXPECT_EQ(QString::fromStdString(track.front()->toString().to8Bit(true)),
              QString::fromUtf8(f.Track))
        << f.Name;
    const TagLib::ID3v2::FrameList pictures = tag->frameListMap()["APIC"];
    ASSERT_EQ(pictures.size(), 1u) << f.Name;
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(pictures.front());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(QString::fromStdString(picture->mimeType().to8Bit(true)), u"image/jpeg"_s);
    EXPECT_EQ(picture->type(), TagLib::ID3v2::AttachedPictureFrame::FrontCover)
        << "players show this one";
    // Built from pointer and size, so that a zero byte inside the picture would not end the
    // comparison early.
    EXPECT_EQ(QByteArray(picture->picture().data(), int(picture->picture().size())), jpeg)
        << f.Name;
  }
  EXPECT_TRUE(Temporaries(Window.Destination).isEmpty());
}

// The real encoder on a full disk glues its error to the figures of its
// histogram; the reason holds the error alone. Where no file system can be
// mounted, a stand-in prints what the real one printed.
TEST_F(ConversionRunTest, AFailureOnAFullDiskGivesTheEncodersMessage) {
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  ASSERT_TRUE(WriteSineWav(InSource(u"lang.wav"_s), 10.0));
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  SmallTmpfs disk;
  if (disk.Ok()) {
    // The space that is left is too small for ten seconds of audio, so lame fails while it writes
    // and not when it starts.
    ASSERT_TRUE(disk.Fill(32 * 1024));
    Window.Destination = disk.Path();
  } else {
    Window.Encoder = Path(u"voll"_s);
    // Prints the recorded output and ends with code 1. Everything behind this branch is the same
    // for both ways; only the look at the disk for temporaries needs the mounted one.
    WriteBytes(Window.Encoder, "#!/bin/sh\ncat '" TK_TEST_DATA "/lame-disk-full.out'\nexit 1\n");
    ASSERT_TRUE(QFile::setPermissions(Window.Encoder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  Run(u"lang.wav"_s);
  EXPECT_EQ(Window.Messages.last(), u" 0 von 1 Datei(en) konvertiert, 1 fehlgeschlagen"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_EQ(Window.Reports[0].Message,
            u"Nicht alle Dateien wurden konvertiert:\r\n  "_s + InSource(u"lang.wav"_s) +
                u": fehlgeschlagen, Lame endete mit dem Fehlercode 1: Error writing mp3 output"_s);
  if (disk.Ok()) {
    EXPECT_TRUE(Temporaries(disk.Path()).isEmpty());
  }
}

// An MP3 replaced by the real encoder's keeps its permission bits, and
// its owner where the run may give it; a new one is made as the encoder
// makes it: 0666 less the umask.
TEST_F(ConversionRunTest, AReplacedMp3KeepsItsPermissionsANewOneFollowsTheUmask) {
  ASSERT_FALSE(QStandardPaths::findExecutable(u"lame"_s).isEmpty());
  WriteWav(InSource(u"a.wav"_s));
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  Window.Policy = TExistingOutput::Overwrite;
  const QByteArray mp3 = EncodeFileName(InSource(u"a.mp3"_s));
  // Only root may give a file to another owner. For anybody else the last row is the same as the
  // first and checks the mode alone.
  const bool root = ::geteuid() == 0;
  // An old MP3 passes its mode on whatever the umask is: 0640 stays 0640 under 077, and 0444 is no
  // obstacle to replacing it. The set-user-ID bit does not survive, 04755 becomes 0755. A new file
  // follows the umask: 0666 less 022 is 0644, less 027 it is 0640.
  const struct {
    mode_t Existing;  // 0: no MP3 there yet
    mode_t Umask;
    mode_t Expected;
    bool OtherOwner;  // the old MP3 belongs to nobody (only root may keep that)
  } cases[] = {
      {0600, 022, 0600, false}, {0640, 077, 0640, false},  {0444, 022, 0444, false},
      {0755, 022, 0755, false}, {04755, 022, 0755, false}, {0, 022, 0644, false},
      {0, 027, 0640, false},    {0, 0, 0666, false},       {0600, 022, 0600, root},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::number(c.Existing, 8).toStdString() + " umask " +
                 QString::number(c.Umask, 8).toStdString());
    QFile::remove(InSource(u"a.mp3"_s));
    // The umask belongs to the whole process. It is set to a known value for making the old MP3,
    // then to that of the row, and is restored right after the run, before a check can end the
    // test.
    const mode_t saved = ::umask(022);
    if (c.Existing) {
      Run(u"a.wav"_s);  // a real MP3 to replace
      ASSERT_EQ(::chmod(mp3.constData(), c.Existing), 0);
      if (c.OtherOwner) {
        ASSERT_EQ(::chown(mp3.constData(), 65534, 65534), 0);
      }
    }
    ::umask(c.Umask);
    Window.Messages.clear();
    Run(u"a.wav"_s);
    ::umask(saved);
    EXPECT_EQ(Window.Messages.last(), u" 1 Datei(en) konvertiert"_s);
    struct stat st;
    ASSERT_EQ(::stat(mp3.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Expected)
        << QString::number(st.st_mode & 07777, 8).toStdString();
    if (c.OtherOwner) {
      EXPECT_EQ(st.st_uid, 65534u);
      EXPECT_EQ(st.st_gid, 65534u);
    } else {
      // Without another owner to keep, the new file belongs to whoever runs the test.
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
  }
}

// All texts of one frame. A frame that the tag does not have gives an empty array and so an empty
// list, which the callers compare with to say that a frame must be absent.
QStringList Id3Texts(const QJsonObject& Tag, const QString& Frame) {
  QStringList texts;
  for (const QJsonValue& value : Tag.value(Frame).toArray()) texts.append(value.toString());
  return texts;
}

// Picture type 3 is the front cover in ID3. The first one wins; the bytes arrive as hexadecimal
// text, and without a front cover the result is empty.
QByteArray FrontCoverOf(const QJsonObject& Tag) {
  for (const QJsonValue& picture : Tag.value(u"APIC"_s).toArray())
    if (picture.toObject().value(u"type"_s).toInt() == 3)
      return QByteArray::fromHex(picture.toObject().value(u"data"_s).toString().toLatin1());
  return QByteArray();
}

// Tagged FLAC, Ogg, Opus and MP3 sources keep their tags and covers; a list
// line's fields win, an emptied one empties, the rest stays the source's.
TEST_F(ConversionRunTest, RealEncoderCarriesTheSourcesTagsAndTheLinesFieldsWin) {
  const QString mp3Source = InSource(u"d.mp3"_s);
  ASSERT_TRUE(WriteAudio(Path(u"d.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5));
  ASSERT_EQ(QProcess::execute(u"lame"_s, {u"--quiet"_s, Path(u"d.wav"_s), mp3Source}), 0);
  const struct {
    const char* Name;
    int Format;
    int Rate;
  } sources[] = {{"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100},
                 {"b.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100},
                 {"c.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 48000}};
  for (const auto& source : sources) {
    ASSERT_TRUE(
        WriteAudio(InSource(QString::fromUtf8(source.Name)), source.Format, 0.5, source.Rate));
    const QString name = QString::fromLatin1(source.Name);
    TMutagenPicture front;
    // The letter at the start of the name makes a different picture for each source, so a cover
    // that ended up in another file's MP3 would be noticed.
    front.Data = SmallJpeg(name.at(0).unicode());
    ASSERT_TRUE(TagWithMutagen(InSource(QString::fromUtf8(source.Name)),
                               {{u"TITLE"_s, {u"Titel "_s + name}},
                                {u"ARTIST"_s, {u"Кино"_s}},
                                {u"ALBUM"_s, {u"東京物語"_s}},
                                {u"TRACKNUMBER"_s, {u"4"_s}},
                                {u"TRACKTOTAL"_s, {u"9"_s}},
                                {u"GENRE"_s, {u"Jazz"_s}},
                                {u"MUSICBRAINZ_TRACKID"_s, {u"id-"_s + name}}},
                               {front}));
  }
  // An MP3 names its tags by ID3 frames and not by the field names used above. It gets no picture,
  // so it is the one that has to take the folder's.
  ASSERT_TRUE(TagWithMutagen(mp3Source,
                             {{u"TIT2"_s, {u"Titel d.mp3"_s}},
                              {u"TPE1"_s, {u"Кино"_s}},
                              {u"TALB"_s, {u"東京物語"_s}},
                              {u"TXXX:MEINFELD"_s, {u"Wert"_s}}},
                             {}));
  const QByteArray folderCover = SmallJpeg(77);
  WriteBytes(InSource(u"cover.jpg"_s), folderCover);
  // The first two lines give no fields, so the sources' tags stand. The third sets a title and
  // empties the artist, and the fourth has no fields and carries both on: c.mp3 has the title
  // "Eigener Titel" and no artist although its source has both. The album is mentioned nowhere and
  // stays the source's.
  WriteBytes(Path(u"liste.lbt"_s), "a.flac\r\nd.mp3\r\nb.ogg|Eigener Titel||\r\nc.opus\r\n");
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  Window.Destination = Path(u"mp3"_s);
  Window.Verify = true;
  Window.Cover = u"auto"_s;
  Run(Path(u"liste.lbt"_s));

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
    const QJsonObject id3 =
        ReadId3WithMutagen(QDir(Window.Destination).filePath(QString::fromUtf8(e.Mp3)));
    ASSERT_FALSE(id3.contains(u"error"_s)) << e.Mp3;
    EXPECT_EQ(id3.value(u"version"_s).toInt(), 3) << e.Mp3;
    EXPECT_EQ(Id3Texts(id3, u"TIT2"_s), QStringList{QString::fromUtf8(e.Title)}) << e.Mp3;
    EXPECT_EQ(Id3Texts(id3, u"TPE1"_s),
              e.Artist ? QStringList{QString::fromUtf8(e.Artist)} : QStringList())
        << e.Mp3;
    EXPECT_EQ(Id3Texts(id3, u"TALB"_s), QStringList{u"東京物語"_s}) << e.Mp3;
    EXPECT_EQ(FrontCoverOf(id3), e.Cover) << e.Mp3;
    // One picture, also where the source and the folder both have one; the folder's is used
    // instead of a missing one and not added to an existing one.
    EXPECT_EQ(id3.value(u"APIC"_s).toArray().size(), 1) << e.Mp3;
  }
  const QJsonObject flac = ReadId3WithMutagen(QDir(Window.Destination).filePath(u"a.mp3"_s));
  // TRACKNUMBER 4 and TRACKTOTAL 9 are two fields in the source and one text in ID3. The
  // MusicBrainz id likewise moves into the frame that ID3 has for it.
  EXPECT_EQ(Id3Texts(flac, u"TRCK"_s), QStringList{u"4/9"_s});
  EXPECT_EQ(Id3Texts(flac, u"TCON"_s), QStringList{u"Jazz"_s});
  EXPECT_EQ(Id3Texts(flac, u"UFID:http://musicbrainz.org"_s), QStringList{u"id-a.flac"_s});
  EXPECT_EQ(Id3Texts(ReadId3WithMutagen(QDir(Window.Destination).filePath(u"d.mp3"_s)),
                     u"TXXX:MEINFELD"_s),
            QStringList{u"Wert"_s});
}

// The options of a wildcard entry, its name pattern and the title question
// win over the source; the question comes with the file's own title and
// artist; without "Tags der Quelle übernehmen" nothing of the source goes in.
TEST_F(ConversionRunTest, UserFieldsOverTheSourceAndTheQuestionPrefilled) {
  ASSERT_TRUE(WriteAudio(InSource(u"01 - Name.flac"_s), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.3));
  ASSERT_TRUE(TagWithMutagen(InSource(u"01 - Name.flac"_s),
                             {{u"TITLE"_s, {u"Quelltitel"_s}},
                              {u"ARTIST"_s, {u"Quellinterpret"_s}},
                              {u"ALBUM"_s, {u"Quellalbum"_s}},
                              {u"GENRE"_s, {u"Quellgenre"_s}}},
                             {}));
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  // Each row changes one setting over the same source. nullptr stands for a frame that must not be
  // there, which is different from an empty text.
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
         Window.FixedTags.Album = u"Optionsalbum"_s;
         Window.FixedTags.Genre.clear();
         // Given marks the fields that the user has decided on. The album is marked and filled, so
         // it replaces the source's; the genre is marked and empty, so the source's is dropped.
         // The title is not marked and stays "Quelltitel".
         Window.FixedTags.Given = GivenAlbum | GivenGenre;
       },
       "Quelltitel", "Optionsalbum", nullptr, 3},
      {"name pattern",
       [&] {
         // "01 - Name" fits and gives the title "Name". The same row also asks for ID3v2.4, so
         // both formats of the tag are covered.
         Window.NamePattern = u"%n - %t"_s;
         Window.Id3 = 4;
       },
       "Name", "Quellalbum", "Quellgenre", 4},
      {"question",
       [&] {
         Window.Ask = true;
         Window.OnAskTags = [](QString& T, QString& A) {
           // The question has to open with what the source says, before anything is typed. Only
           // the title is changed then; the artist is confirmed as it was offered.
           EXPECT_EQ(T, u"Quelltitel"_s);
           EXPECT_EQ(A, u"Quellinterpret"_s);
           T = u"Antwort"_s;
           return true;
         };
       },
       "Antwort", "Quellalbum", "Quellgenre", 3},
      {"no source tags", [&] { Window.CarrySourceTags = false; }, nullptr, nullptr, nullptr, 3},
  };
  for (const auto& c : cases) {
    // A fresh window, so that no setting of the last row stays. It also loses what the fixture had
    // set, so encoder and source folder have to be given again before the row's own changes.
    Window = FakeWindow();
    Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
    Window.Source = Source;
    Window.Verify = true;
    c.Setup();
    Run(u"*.flac"_s);
    ASSERT_EQ(Window.Summary.Converted, 1)
        << c.What << Window.Reports.value(0).Message.toStdString();
    const QJsonObject id3 = ReadId3WithMutagen(InSource(u"01 - Name.mp3"_s));
    const auto list = [](const char* text) {
      return text ? QStringList{QString::fromUtf8(text)} : QStringList();
    };
    EXPECT_EQ(Id3Texts(id3, u"TIT2"_s), list(c.Title)) << c.What;
    EXPECT_EQ(Id3Texts(id3, u"TALB"_s), list(c.Album)) << c.What;
    EXPECT_EQ(Id3Texts(id3, u"TCON"_s), list(c.Genre)) << c.What;
    // Compared only where tags are expected. In the last row none of the source's go in, and its
    // version is left unchecked.
    if (c.Title) {
      EXPECT_EQ(id3.value(u"version"_s).toInt(), c.Version) << c.What;
    }
  }
}

// A picture file the user names wins over the source's own front cover;
// the folder's picture does not. Other pictures of the source stay.
TEST_F(ConversionRunTest, ANamedCoverWinsOverTheSourcesAndTheFoldersDoesNot) {
  ASSERT_TRUE(WriteAudio(InSource(u"a.flac"_s), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  TMutagenPicture own, back;
  own.Data = SmallJpeg(1);
  // Type 4 is the back cover. Naming a picture may replace the front cover only, so two pictures
  // are expected each time.
  back.Type = 4;
  back.Data = SmallJpeg(2);
  ASSERT_TRUE(TagWithMutagen(InSource(u"a.flac"_s), {{u"TITLE"_s, {u"T"_s}}}, {own, back}));
  WriteBytes(InSource(u"cover.jpg"_s), SmallJpeg(3));
  WriteBytes(Path(u"named.jpg"_s), SmallJpeg(4));
  // "auto" finds cover.jpg in the folder, yet the source's own picture 1 is used. The named file,
  // picture 4, replaces it. With no cover asked for at all, the source's is still carried over.
  const struct {
    QString Cover;
    QByteArray Front;
  } cases[] = {
      {u"auto"_s, SmallJpeg(1)}, {Path(u"named.jpg"_s), SmallJpeg(4)}, {u""_s, SmallJpeg(1)}};
  for (const auto& c : cases) {
    Window = FakeWindow();
    Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
    Window.Source = Source;
    Window.Verify = true;
    Window.Cover = c.Cover;
    Run(u"a.flac"_s);
    ASSERT_EQ(Window.Summary.Converted, 1) << c.Cover.toStdString();
    const QJsonObject id3 = ReadId3WithMutagen(InSource(u"a.mp3"_s));
    EXPECT_EQ(FrontCoverOf(id3), c.Front) << c.Cover.toStdString();
    EXPECT_EQ(id3.value(u"APIC"_s).toArray().size(), 2) << c.Cover.toStdString();
  }
}

// A tag that cannot be written fails the file, and the MP3 that was there
// stays as it was.
TEST_F(ConversionRunTest, ATagThatCannotBeWrittenFailsTheFileAndKeepsTheOldMp3) {
  // The title in the source gives the run a tag to write after the encoder. Without one, the
  // fake's few bytes would pass, as they do in the tests above.
  ASSERT_TRUE(WriteAudio(InSource(u"a.flac"_s), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  ASSERT_TRUE(TagWithMutagen(InSource(u"a.flac"_s), {{u"TITLE"_s, {u"T"_s}}}, {}));
  WriteBytes(InSource(u"a.mp3"_s), "ID3 altes MP3");
  Run(u"a.flac"_s);  // the fake encoder writes a few bytes that are no MP3
  EXPECT_EQ(Window.Summary.Failed, 1);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(
      u"Tags nicht geschrieben: die Ausgabe von Lame ist keine MP3-Datei"_s))
      << Window.Reports[0].Message.toStdString();
  EXPECT_EQ(ReadFileBytes(InSource(u"a.mp3"_s)), "ID3 altes MP3");
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// What the tag cannot take is named once under "Hinweise:", and the file
// is converted without it.
TEST_F(ConversionRunTest, APictureTooLargeIsNamedOnceAndLeftOut) {
  ASSERT_TRUE(WriteAudio(InSource(u"a.flac"_s), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.2));
  TMutagenPicture big;
  // 100 bytes over the limit of 1 MiB. The second picture is small, so it shows that only the one
  // that is too large is left out: one picture of type 4 remains and no front cover.
  big.Data = SmallJpeg(1, 1024 * 1024 + 100);
  TMutagenPicture small;
  small.Type = 4;
  small.Data = SmallJpeg(2);
  ASSERT_TRUE(TagWithMutagen(InSource(u"a.flac"_s), {{u"TITLE"_s, {u"T"_s}}}, {big, small}));
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  Window.Verify = true;
  Run(u"a.flac"_s);
  EXPECT_EQ(Window.Summary.Converted, 1);
  EXPECT_EQ(
      Window.NoticeTexts,
      QStringList{u"ein Bild der Quelle ist größer als 1 MiB; ohne dieses Bild umgewandelt"_s});
  ASSERT_EQ(Window.Reports.size(), 1);
  // The remark stands once in the report although the run as a whole succeeded; with nothing
  // skipped or failed, the report begins directly with the remarks.
  EXPECT_EQ(Window.Reports[0].Message.count(u"größer als 1 MiB"_s), 1);
  EXPECT_TRUE(Window.Reports[0].Message.startsWith(u"Hinweise:"_s))
      << Window.Reports[0].Message.toStdString();
  const QJsonArray pictures = ReadId3WithMutagen(InSource(u"a.mp3"_s)).value(u"APIC"_s).toArray();
  ASSERT_EQ(pictures.size(), 1);
  EXPECT_EQ(pictures[0].toObject().value(u"type"_s).toInt(), 4);
}

// Every kind of input the encoder reads is converted; what it cannot read
// is skipped with its reason, before any encoder starts.
TEST_F(ConversionRunTest, InputsAsTheRealEncoderReadsThem) {
  // Listed by name, a to h, in the same order in which the search lists the files; the loop below
  // relies on that and compares each row with the entry of the same number.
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
      ASSERT_TRUE(WriteAudio(InSource(QString::fromUtf8(input.Name)), input.Format, 1.5))
          << input.Name;
    }
  // Zero seconds give a WAV header without samples. It is a proper audio file with nothing in it,
  // so its reason differs from that of the text in g.wav.
  ASSERT_TRUE(WriteSineWav(Path(u"leer.wav"_s), 0));
  ASSERT_TRUE(QFile::copy(Path(u"leer.wav"_s), InSource(u"f.wav"_s)));
  WriteBytes(InSource(u"g.wav"_s), "Das ist kein Ton.\n");
  ASSERT_TRUE(WriteSineWav(Path(u"h.wav"_s), 1.5));
  ASSERT_EQ(QProcess::execute(u"lame"_s, {u"--quiet"_s, Path(u"h.wav"_s), InSource(u"h.mp3"_s)}),
            0);

  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  // A folder of its own: beside the inputs, h.mp3 would be its own output and would be skipped
  // instead of converted.
  Window.Destination = Path(u"mp3"_s);
  Window.Verify = true;
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = u"*.*"_s;
  run.Execute();
  ASSERT_EQ(run.FileCount(), 8);
  for (int i = 0; i < run.FileCount(); ++i) {
    const TRunFile& file = run.File(i);
    const auto& input = inputs[i];
    ASSERT_EQ(file.Name, QString::fromUtf8(input.Name));
    if (input.Reason) {
      EXPECT_EQ(file.State, TFileState::Skipped) << input.Name;
      EXPECT_EQ(file.Reason, QString::fromUtf8(input.Reason)) << input.Name;
      continue;
    }
    EXPECT_EQ(file.State, TFileState::Converted) << input.Name << ": " << file.Reason.toStdString();
    EXPECT_NEAR(Inspect(file.OutputName).Seconds, 1.5, 0.06) << input.Name;
  }
  EXPECT_EQ(Window.Messages.last(), u" 6 von 8 Datei(en) konvertiert, 2 übersprungen"_s);
}

// The fake encoder hands over a prepared MP3 and ends with code 0 both times, so the exit code
// tells nothing. The half one still begins like an MP3 and decodes for a while; it is the length
// compared with the three seconds of the input that gives it away.
TEST_F(ConversionRunTest, TheCheckPassesAGoodMp3AndFailsATruncatedOne) {
  ASSERT_TRUE(WriteSineWav(InSource(u"a.wav"_s), 3.0));
  ASSERT_EQ(QProcess::execute(u"lame"_s, {u"--quiet"_s, InSource(u"a.wav"_s), Path(u"good.mp3"_s)}),
            0);
  const QByteArray good = ReadFileBytes(Path(u"good.mp3"_s));
  WriteBytes(Path(u"half.mp3"_s), good.left(good.size() / 2));
  Window.Verify = true;
  for (const char* written : {"good.mp3", "half.mp3"}) {
    FakeEncoderOptions copy;
    copy.OutputFrom = Path(QString::fromUtf8(written));
    UseFakeEncoder(copy);
    // The second pass must not find the good MP3 of the first, or the last check could not tell
    // that nothing was named.
    QFile::remove(InSource(u"a.mp3"_s));
    Window.Reports.clear();
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = u"a.wav"_s;
    run.Execute();
    if (QByteArray(written) == "good.mp3") {
      EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
      EXPECT_EQ(ReadFileBytes(InSource(u"a.mp3"_s)), good);
    } else {
      EXPECT_EQ(run.File(0).State, TFileState::Failed);
      EXPECT_TRUE(run.File(0).Reason.startsWith(u"Prüfung fehlgeschlagen: MP3-Datei zu kurz"_s))
          << run.File(0).Reason.toStdString();
      EXPECT_FALSE(QFile::exists(InSource(u"a.mp3"_s)));  // never named as if it were complete
      EXPECT_TRUE(Temporaries(Source).isEmpty());
    }
  }
}

// Raw samples have no length before they are encoded: the check then asks
// only that the MP3 decodes.
TEST_F(ConversionRunTest, RawInputPassesTheCheck) {
  ASSERT_TRUE(WriteSineWav(Path(u"ton.wav"_s), 2.0));
  // Without its 44 bytes of header the WAV is a row of bare samples. Rate and format then come
  // from the options alone, and the length of two seconds shows that they were understood.
  WriteBytes(InSource(u"roh.pcm"_s), ReadFileBytes(Path(u"ton.wav"_s)).mid(44));
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  Window.Options = u"-r -s 44.1"_s;
  Window.Verify = true;
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = u"roh.pcm"_s;
  run.Execute();
  ASSERT_EQ(run.FileCount(), 1);
  EXPECT_EQ(run.File(0).State, TFileState::Converted) << run.File(0).Reason.toStdString();
  EXPECT_NEAR(Inspect(InSource(u"roh.mp3"_s)).Seconds, 2.0, 0.06);
}

// Five different lengths on three slots: if two encoders running side by side had got each other's
// output, a length would be wrong.
TEST_F(ConversionRunTest, SeveralRealEncodersAtOnceDecodeToTheirLengths) {
  const double lengths[] = {1.0, 2.0, 0.5, 1.5, 2.5};
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(WriteSineWav(InSource(QStringLiteral("%1.wav").arg(i)), lengths[i]));
  Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
  Window.JobCount = 3;
  Window.Destination = Path(u"mp3"_s);
  Run(u"*.wav"_s);
  EXPECT_EQ(Window.Messages.last(), u" 5 Datei(en) konvertiert"_s);
  for (int i = 0; i < 5; ++i)
    EXPECT_NEAR(Inspect(Path(QStringLiteral("mp3/%1.mp3").arg(i))).Seconds, lengths[i], 0.06) << i;
}

// --- a destination another user can write ------------------------------------

// The reason of a file whose temporary was swapped for something else.
bool IsSwappedReason(const QString& Reason, const QString& Folder) {
  // The random part of the temporary's name cannot be known, so only what stands before and after
  // it is compared. The "/." shows that the hidden file in the destination is meant.
  return Reason.startsWith(QStringLiteral("die temporäre Datei ") + Folder +
                           QStringLiteral("/.")) &&
         Reason.endsWith(QStringLiteral(" wurde ausgetauscht; nicht gespeichert"));
}

// The temporary's name is swapped for a link to another file of ours
// between its making and the encoder's writing (here by the encoder
// itself, standing in for another user): the encoder still writes into
// the file that was made, the file fails with its reason, the other file
// and an old MP3 stay as they are, and the link is left where it is.
TEST_F(ConversionRunTest, ATemporarySwappedForALinkHarmsNoOtherFile) {
  WriteWav(InSource(u"a.wav"_s));
  const QString victim = Path(u"geheim.txt"_s);
  WriteBytes(victim, "geheim\n");
  Window.Destination = Path(u"out"_s);
  ASSERT_TRUE(QDir().mkpath(Window.Destination));
  Window.Encoder = Path(u"swapping lame"_s);
  // The test's folders hold no quote.
  const auto ShellQuoted = [](const QString& text) { return u'\'' + text + u'\''; };
  // The script takes away the temporary by its name and puts a link to the other file there, then
  // writes to $last. That is a descriptor and leads to the file that was opened, not to whatever
  // has the name now. An output given by name would have been written through the link into
  // geheim.txt.
  WriteBytes(Window.Encoder, (u"#!/bin/sh\n"
                              u"for last in \"$@\"; do :; done\n"
                              u"for part in "_s +
                              ShellQuoted(Window.Destination) +
                              u"/.*.part; do\n"
                              u"  rm -f \"$part\" && ln -s "_s +
                              ShellQuoted(victim) +
                              u" \"$part\"\n"
                              u"done\n"
                              u"printf 'ID3fake' > \"$last\"\n"_s)
                                 .toUtf8());
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  for (const bool oldMp3 : {false, true}) {
    const std::string label = oldMp3 ? "old mp3" : "new";
    // The link of the first pass is still there and has to go, or the count of what is left would
    // be wrong in the second.
    QDir(Window.Destination).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Window.Destination));
    const QString mp3 = Path(u"out/a.mp3"_s);
    if (oldMp3) WriteBytes(mp3, "ID3\x04 alt");
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = u"a.wav"_s;
    run.Execute();
    ASSERT_EQ(run.FileCount(), 1) << label;
    EXPECT_EQ(run.File(0).State, TFileState::Failed) << label;
    EXPECT_TRUE(IsSwappedReason(run.File(0).Reason, Window.Destination))
        << label << ": " << run.File(0).Reason.toStdString();
    EXPECT_EQ(ReadFileBytes(victim), "geheim\n") << label;
    // Without an old MP3 the result is empty because no a.mp3 exists: the failed file may not give
    // its name to anything.
    EXPECT_EQ(ReadFileBytes(mp3), oldMp3 ? QByteArray("ID3\x04 alt") : QByteArray()) << label;
    EXPECT_EQ(QFileInfo(mp3).isSymLink(), false) << label;
    // The link is not ours to remove.
    const QStringList left =
        QDir(Window.Destination).entryList(QDir::System | QDir::Files | QDir::Hidden);
    // The link is left in both passes, the old MP3 only in the second.
    ASSERT_EQ(left.size(), oldMp3 ? 2 : 1) << label;
    // The temporary's name begins with a dot and a.mp3 does not, so the expression picks the link
    // out of the one or two names.
    const QString link = QDir(Window.Destination)
                             .filePath(left.value(left.indexOf(QRegularExpression(u"^\\..*"_s))));
    EXPECT_TRUE(IsTemporaryOutputName(QFileInfo(link).fileName())) << link.toStdString();
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), victim) << label;
  }
}

// A second user of the system for one test, removed at its end.
class TSecondUser {
 public:
  // Leaves Name empty if the process is not root or the user cannot be made; Ok() tells. The
  // random number keeps the name from meeting an existing user or another test at the same time.
  // The new user gets no home folder, no group of its own and no login.
  TSecondUser() {
    if (::geteuid() != 0) return;
    Name = QStringLiteral("tkswap%1").arg(QRandomGenerator::global()->bounded(100000, 999999));
    if (QProcess::execute(u"useradd"_s,
                          {u"-M"_s, u"-N"_s, u"-s"_s, u"/usr/sbin/nologin"_s, Name}) != 0) {
      Name.clear();
      return;
    }
    QProcess id;
    id.start(u"id"_s, {u"-u"_s, Name});
    if (id.waitForFinished(10000)) Uid = id.readAllStandardOutput().trimmed().toInt();
  }
  ~TSecondUser() {
    // Only a user that was really made is removed again, also if a check ends the test early.
    if (!Name.isEmpty()) QProcess::execute(u"userdel"_s, {Name});
  }
  // A copy would remove the user a second time, or while the other object still needs it.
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
  const QString lame = QStandardPaths::findExecutable(u"lame"_s);
  ASSERT_FALSE(lame.isEmpty());
  const TSecondUser other;
  if (!other.Ok()) GTEST_SKIP() << "useradd failed";
  // The other user must reach the folders.
  ASSERT_EQ(::chmod(QFile::encodeName(Temp.path()).constData(), 0755), 0);
  const QString swapper = Path(u"swapper"_s);
  // The copy lies in a folder the other user can now enter; the place where the program was built
  // may be closed to them.
  ASSERT_TRUE(QFile::copy(QStringLiteral(TK_LINK_SWAPPER), swapper));
  ASSERT_EQ(::chmod(QFile::encodeName(swapper).constData(), 0755), 0);
  const QString victim = Path(u"geheim.txt"_s);
  WriteBytes(victim, "geheim\n");
  const int inputs = 4;
  for (int i = 0; i < inputs; ++i)
    ASSERT_TRUE(WriteSineWav(InSource(QStringLiteral("%1.wav").arg(i)), 0.5));
  Window.Encoder = lame;
  Window.Options = u"--preset standard"_s;
  Window.JobCount = 2;
  Window.Verify = true;

  const struct {
    const char* Folder;
    mode_t Mode;
    bool Theirs;  // the folder belongs to the other user
    bool CanSwap;
  } cases[] = {{"offen", 0777, false, true},
               {"geteilt", 01777, true, true},
               {"sticky", 01777, false, false}};
  for (const auto& c : cases) {
    const QString folder = Path(QString::fromUtf8(c.Folder));
    const QByteArray native = QFile::encodeName(folder);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Set after the folder is made, since the umask would have taken the write bit for others away
    // and mkpath does not give the sticky bit.
    ASSERT_EQ(::chmod(native.constData(), c.Mode), 0);
    if (c.Theirs) {
      // A group of -1 leaves the group as it is; only the owner changes.
      ASSERT_EQ(::chown(native.constData(), uid_t(other.Uid), gid_t(-1)), 0);
    }

    QProcess swapping;
    swapping.start(u"runuser"_s, {u"-u"_s, other.Name, u"--"_s, swapper, folder, victim});
    ASSERT_TRUE(swapping.waitForStarted(10000)) << c.Folder;
    QByteArray said;
    // The run may not begin before the swapper is watching, or the first temporaries would pass it
    // unseen. The loop also ends if the program dies, and the check behind it then fails with what
    // it wrote.
    while (!said.contains("ready\n") && swapping.state() == QProcess::Running) {
      swapping.waitForReadyRead(100);
      said += swapping.readAllStandardOutput();
    }
    ASSERT_TRUE(said.contains("ready\n"))
        << c.Folder << ": " << swapping.readAllStandardError().constData();

    Window.Destination = folder;
    TConversionRun run(Window, Window, Window);
    Window.FileSpec = u"*.wav"_s;
    run.Execute();

    // runuser waits for its child: ending it ends the swapper.
    swapping.terminate();
    if (!swapping.waitForFinished(10000)) swapping.kill();
    swapping.waitForFinished(10000);
    said += swapping.readAllStandardOutput();

    EXPECT_EQ(ReadFileBytes(victim), "geheim\n") << c.Folder;
    // Without this check the test could pass because nothing was ever swapped. In the sticky
    // folder of ours the opposite must hold: the other user tried and could not.
    EXPECT_EQ(said.contains("swapped "), c.CanSwap) << c.Folder << ": " << said.constData();
    ASSERT_EQ(run.FileCount(), inputs) << c.Folder;
    for (int i = 0; i < inputs; ++i) {
      const TRunFile& file = run.File(i);
      const QString mp3 = QDir(folder).filePath(QStringLiteral("%1.mp3").arg(i));
      struct stat st {};
      // lstat again, so that a link that got the name of an MP3 would count as a link and not as
      // the file it leads to.
      const bool there = ::lstat(QFile::encodeName(mp3).constData(), &st) == 0;
      if (file.State == TFileState::Converted) {
        ASSERT_TRUE(there) << mp3.toStdString();
        EXPECT_TRUE(S_ISREG(st.st_mode)) << mp3.toStdString();
        // The MP3 has to belong to root, who runs this test; a file put there by the other user
        // would have their number.
        EXPECT_EQ(st.st_uid, 0u) << mp3.toStdString();
        EXPECT_NEAR(Inspect(mp3).Seconds, 0.5, 0.06) << mp3.toStdString();
      } else {
        EXPECT_EQ(file.State, TFileState::Failed) << mp3.toStdString();
        EXPECT_TRUE(IsSwappedReason(file.Reason, folder)) << file.Reason.toStdString();
        // A file that failed leaves nothing at its final name. Which files fail depends on who is
        // faster, so both outcomes are accepted where swapping is possible.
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
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav", "e.wav", "f.wav"})
    WriteWav(InSource(QString::fromUtf8(name)));
  const QString lame = QStandardPaths::findExecutable(u"lame"_s);
  ASSERT_FALSE(lame.isEmpty());
  // The real encoder; its first call takes two of the later inputs away.
  Window.Encoder = Path(u"wegnehmender lame"_s);
  // A marker file makes the first call different: it deletes c.wav and renames e.wav, and the
  // calls after it go straight to lame. With one job, a.wav is the first call, so both inputs
  // vanish after they were listed and before their turn.
  WriteBytes(Window.Encoder, (u"#!/bin/sh\n"
                              u"if [ ! -e '"_s +
                              Path(u"schon"_s) +
                              u"' ]; then\n"
                              u"  : > '"_s +
                              Path(u"schon"_s) +
                              u"'\n"
                              u"  rm -f '"_s +
                              InSource(u"c.wav"_s) +
                              u"'\n"
                              u"  mv '"_s +
                              InSource(u"e.wav"_s) + u"' '"_s + InSource(u"e-neu.wav"_s) +
                              u"'\n"
                              u"fi\n"
                              u"exec '"_s +
                              lame + u"' \"$@\"\n"_s)
                                 .toUtf8());
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  Window.Options = u"--preset medium"_s;
  Window.Destination = Path(u"out"_s);
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = u"a.wav;b.wav;c.wav;d.wav;e.wav;f.wav"_s;
  run.Execute();

  ASSERT_EQ(run.FileCount(), 6);
  const TFileState converted = TFileState::Converted, failed = TFileState::Failed;
  // The two inputs that are gone fail in their own rows, and those behind them go on. e-neu.wav
  // gets no row, since the names were settled at the start.
  const TFileState states[] = {converted, converted, failed, converted, failed, converted};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(run.File(i).State, states[i]) << i << " " << run.File(i).Reason.toStdString();
    if (states[i] == failed) {
      EXPECT_EQ(run.File(i).Reason, u"Eingabe fehlt"_s) << i;
    }
  }
  EXPECT_EQ(Window.Summary.Failed, 2);
  EXPECT_EQ(Window.Messages.last(), u" 4 von 6 Datei(en) konvertiert, 2 fehlgeschlagen"_s);
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource(u"c.wav"_s) +
                                                 u": fehlgeschlagen, Eingabe fehlt"_s));
  EXPECT_TRUE(Window.Reports[0].Message.contains(InSource(u"e.wav"_s) +
                                                 u": fehlgeschlagen, Eingabe fehlt"_s));
  EXPECT_FALSE(QFile::exists(Path(u"out/c.mp3"_s)));
}

// What a wildcard matches that is no regular file is listed and skipped.
TEST_F(ConversionRunTest, FifosDevicesAndDanglingLinksAreSkippedWithTheirReasons) {
  WriteWav(InSource(u"echt.wav"_s));
  const QByteArray fifo = QFile::encodeName(InSource(u"rohr.wav"_s));
  ASSERT_EQ(mkfifo(fifo.constData(), 0600), 0);
  // The link leads to weg.wav, which is never written.
  ASSERT_TRUE(QFile::link(InSource(u"weg.wav"_s), InSource(u"leer.wav"_s)));
  // Major 1, minor 3 is the null device. Making a device node needs root; without it the row is
  // left out and one file less is expected.
  const bool device = mknod(QFile::encodeName(InSource(u"null.wav"_s)).constData(), S_IFCHR | 0600,
                            makedev(1, 3)) == 0;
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
  Window.FileSpec = u"*.wav"_s;
  run.Execute();
  for (int i = 0; i < run.FileCount(); ++i) byName.insert(run.File(i).Name, run.File(i));
  int listed = 0;
  for (const auto& c : cases) {
    if (!device && QByteArray(c.Name) == "null.wav") continue;  // no device node without root
    ++listed;
    ASSERT_TRUE(byName.contains(QString::fromUtf8(c.Name))) << c.Name;
    EXPECT_EQ(byName[QString::fromUtf8(c.Name)].State, c.State) << c.Name;
    EXPECT_EQ(byName[QString::fromUtf8(c.Name)].Reason, QString::fromUtf8(c.Reason)) << c.Name;
    if (c.State == TFileState::Skipped) {
      EXPECT_EQ(byName[QString::fromUtf8(c.Name)].InputName, InSource(QString::fromUtf8(c.Name)))
          << c.Name;
    }
  }
  EXPECT_EQ(run.FileCount(), listed);
  // echt.wav is the only one converted, so all others that were listed must be among the skipped.
  EXPECT_EQ(Window.Summary.Skipped, listed - 1);
  EXPECT_EQ(Calls().size(), 1);
  // A plain name of such an entry is skipped the same way.
  Run(u"rohr.wav"_s);
  EXPECT_EQ(Window.Messages.last(), u" 0 von 1 Datei(en) konvertiert, 1 übersprungen"_s);
}

// Folders nested deeper than a path may be long: their files fail with
// that reason instead of vanishing from the run.
TEST_F(ConversionRunTest, UnderRecursiveAPathTooLongForTheSystemFails) {
  WriteWav(InSource(u"oben.wav"_s));
  const QByteArray step(200, 'x');
  // Works from an open folder downwards, since the system refuses a path longer than PATH_MAX as a
  // whole. Names relative to a descriptor have no such limit on the way to them.
  int fd = open(QFile::encodeName(Source).constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  qsizetype length = QFile::encodeName(Source).size();
  // Each step adds 200 letters and a slash, 201 bytes, until the path is longer than PATH_MAX. The
  // parent is closed once the child is open, so only one descriptor is held at a time.
  while (length <= PATH_MAX) {
    ASSERT_EQ(mkdirat(fd, step.constData(), 0700), 0);
    const int next = openat(fd, step.constData(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    length += step.size() + 1;
  }
  const QByteArray wav = ReadFileBytes(InSource(u"oben.wav"_s));
  // Also made relative to the deepest folder; no full name could be given for it.
  const int out = openat(fd, "tief.wav", O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(out, 0);
  ASSERT_EQ(write(out, wav.constData(), size_t(wav.size())), wav.size());
  close(out);
  close(fd);

  Window.Destination = Path(u"out"_s);
  Window.Recurse = true;
  Window.FileSpec = u"*.wav"_s;
  TConversionRun run(Window, Window, Window);
  run.Execute();
  ASSERT_EQ(run.FileCount(), 2);
  EXPECT_EQ(run.File(0).State, TFileState::Converted);
  EXPECT_EQ(run.File(1).State, TFileState::Failed);
  EXPECT_TRUE(run.File(1).Name.endsWith(u"/tief.wav"_s));
  // PATH_MAX is 4096 and counts the closing zero, so 4095 bytes of name are the most that fit.
  EXPECT_EQ(run.File(1).Reason, u"der Name ist zu lang für das System (mehr als 4095 Bytes)"_s);
  EXPECT_EQ(Window.Messages.last(), u" 1 von 2 Datei(en) konvertiert, 1 fehlgeschlagen"_s);
  EXPECT_EQ(Calls().size(), 1);
  // QTemporaryDir cannot remove what is that deep.
  QProcess::execute(u"rm"_s, {u"-rf"_s, u"--"_s, Source});
}

// A line of nothing or of blanks is no file; one with tags but no name stays.
TEST_F(ConversionRunTest, BlankListLinesAreNoFilesAndTakeNoTrackNumber) {
  WriteWav(InSource(u"a.wav"_s));
  WriteWav(InSource(u"b.wav"_s));
  // The three lines in the middle hold nothing, blanks, and a blank with a tab. If they counted,
  // "+" would give 1/5 and 5/5; as no files they leave 1/2 and 2/2. The last line takes "+" over
  // from the first.
  WriteBytes(Path(u"l.lbt"_s), "a|T|A|||+\n\n   \n \t\nb\n");
  TConversionRun run(Window, Window, Window);
  Window.FileSpec = Path(u"l.lbt"_s);
  run.Execute();
  const QList<QStringList> calls = Calls();
  ASSERT_EQ(calls.size(), 2);
  for (int i = 0; i < 2; ++i) {
    const qsizetype at = calls[i].indexOf(u"--tn"_s);
    ASSERT_GE(at, 0) << i;
    EXPECT_EQ(calls[i].value(at + 1), QString::fromUtf8(i == 0 ? "1/2" : "2/2"));
  }
  EXPECT_EQ(run.FileCount(), 2);
  EXPECT_EQ(Window.Events.filter(u"listed"_s).size(), 2);
  EXPECT_TRUE(Window.Reports.isEmpty());
  EXPECT_EQ(Window.Messages.last(), u" 2 Datei(en) konvertiert"_s);

  // Tags without a name: a file, as ever (its input has an empty name).
  WriteBytes(Path(u"m.lbt"_s), "|Titel|Interpret\n");
  Run(Path(u"m.lbt"_s));
  EXPECT_EQ(Calls().size(), 3);
  // An empty name still gets the suffix ".wav" and the source folder in front. The three calls are
  // the two from above and this one.
  EXPECT_EQ(Calls().last().value(Calls().last().size() - 2), Source + u"/.wav"_s);
}

// A year left out is named once per list and value, however many lines carry it.
TEST_F(ConversionRunTest, ABadYearCarriedOverIsNamedOncePerList) {
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
    WriteWav(InSource(QString::fromUtf8(name)));
  // The year stands in the first line only and is carried to the next two, so three files lack it
  // and one remark is made. The second list has the same value and counts anew, which gives two
  // for both lists.
  WriteBytes(Path(u"eins.lbt"_s), "a|T|A|Alb|19x8\nb\nc\n");
  WriteBytes(Path(u"zwei.lbt"_s), "d|T|A|Alb|19x8\n");
  const struct {
    QString FileField;
    int Notices;
  } cases[] = {
      {Path(u"eins.lbt"_s), 1},
      {Path(u"eins.lbt"_s) + u";"_s + Path(u"zwei.lbt"_s), 2},
  };
  for (const auto& c : cases) {
    Window.NoticeTexts.clear();
    Window.Reports.clear();
    Run(c.FileField);
    EXPECT_EQ(Window.NoticeTexts.size(), c.Notices) << c.FileField.toStdString();
    // Always one report, since the remarks of a run are gathered in it; the number of lists shows
    // in its lines.
    ASSERT_EQ(Window.Reports.size(), 1);
    EXPECT_EQ(Window.Reports[0].Message.count(u"keine Jahreszahl"_s), c.Notices);
  }
  for (const QStringList& call : Calls()) EXPECT_FALSE(call.contains(u"--ty"_s));
}

// --- the encoders' priority and the inputs' times ---------------------------

// Every encoder runs with the nice value the window asks for, or with the
// program's own; the program keeps its own.
TEST_F(ConversionRunTest, EncodersRunWithTheNiceValueAskedForTheProgramKeepsItsOwn) {
  // getpriority may rightly return -1, the same as on failure. Only errno tells the two apart, and
  // only if it was cleared before.
  errno = 0;
  const int own = getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  WriteWav(InSource(u"a.wav"_s));
  WriteWav(InSource(u"b.wav"_s));
  const std::pair<std::optional<int>, int> cases[] = {{std::nullopt, own}, {10, 10}, {19, 19}};
  for (const auto& [nice, expected] : cases) {
    ASSERT_TRUE(QDir(Records).removeRecursively() && QDir().mkpath(Records));
    Window.Nice = nice;
    Window.JobCount = 2;
    Run(u"a.wav;b.wav"_s);
    ASSERT_EQ(Calls().size(), 2);
    for (int call = 1; call <= 2; ++call)
      EXPECT_EQ(ReadRecordedFile(Records, call, u"nice"_s),
                (QStringList{QString::number(expected), QString::number(own)}))
          << "nice " << nice.value_or(-100) << ", call " << call;
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own);
  }
}

// st begins as zeros, so if the file is not there the failure is recorded and the time is 0; the
// EXPECT does not leave the function.
struct timespec ModificationTime(const QString& Path) {
  struct stat st {};
  EXPECT_EQ(stat(QFile::encodeName(Path).constData(), &st), 0) << Path.toStdString();
  return st.st_mtim;
}

// With the real lame: the MP3 gets its input's time to the nanosecond, or
// keeps the time it was written at.
TEST_F(ConversionRunTest, Mp3TakesItsInputsModificationTimeWhenAsked) {
  const QString lame = QStandardPaths::findExecutable(u"lame"_s);
  ASSERT_FALSE(lame.isEmpty());
  Window.Encoder = lame;
  Window.Options.clear();
  ASSERT_TRUE(WriteSineWav(InSource(u"alt.wav"_s), 0.5));
  // A time long past, with nanoseconds that a copy by seconds would lose.
  const struct timespec past[2] = {{1000000000, 123456789}, {1262304000, 987654321}};
  ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(InSource(u"alt.wav"_s)).constData(), past, 0), 0);
  for (const bool keep : {true, false}) {
    Window.KeepTime = keep;
    Run(u"alt.wav"_s);
    ASSERT_EQ(Window.Summary.Converted, 1) << keep;
    const struct timespec mp3 = ModificationTime(InSource(u"alt.mp3"_s));
    if (keep) {
      EXPECT_EQ(mp3.tv_sec, 1262304000);
      EXPECT_EQ(mp3.tv_nsec, 987654321);
    } else {
      // More than a year after the input's time: the MP3 has the time of its writing and not the
      // one set above.
      EXPECT_GT(mp3.tv_sec, 1262304000 + 365 * 86400);
    }
    EXPECT_TRUE(Window.NoticeTexts.isEmpty()) << Window.NoticeTexts.join(u'|').toStdString();
    // Converting may not change the input's own time, whichever way the setting stands.
    EXPECT_EQ(ModificationTime(InSource(u"alt.wav"_s)).tv_nsec, 987654321);
  }
}

// An input gone by the time its MP3 is finished has no time to give: the
// MP3 is kept all the same, with a remark.
TEST_F(ConversionRunTest, InputGoneBeforeItsTimeIsTakenTheMp3IsKeptWithARemark) {
  Window.Encoder = Path(u"removing lame"_s);
  // In the loop $output always holds the latest argument and $input the one before it. At the end
  // these are the last two, output and input. The input is removed only after the MP3 has been
  // written.
  ASSERT_TRUE(WriteFileBytes(Window.Encoder,
                             "#!/bin/sh\n"
                             "for last in \"$@\"; do input=\"$output\"; output=\"$last\"; done\n"
                             "printf 'ID3fake' > \"$output\"\n"
                             "rm -f -- \"$input\"\n"));
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder,
                                    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  WriteWav(InSource(u"weg.wav"_s));
  Window.KeepTime = true;
  Run(u"weg.wav"_s);
  EXPECT_FALSE(QFile::exists(InSource(u"weg.wav"_s)));
  EXPECT_EQ(ReadFileBytes(InSource(u"weg.mp3"_s)), "ID3fake");
  // The file counts as converted in spite of the remark: the date is an extra and no reason to
  // give up a finished MP3.
  EXPECT_EQ(Window.Summary.Converted, 1);
  ASSERT_EQ(Window.NoticeTexts.size(), 1);
  EXPECT_TRUE(
      Window.NoticeTexts[0].startsWith(u"das Datum der Quelle konnte nicht übernommen werden: "_s))
      << Window.NoticeTexts[0].toStdString();
  ASSERT_EQ(Window.Reports.size(), 1);
  EXPECT_TRUE(
      Window.Reports[0].Message.contains(InSource(u"weg.wav"_s) + u": das Datum der Quelle"_s))
      << Window.Reports[0].Message.toStdString();
}

// --- ReplayGain ---------------------------------------------------------------

constexpr double Pi = 3.14159265358979323846;

// Test tones of different levels and spectra, stereo at 44.1 kHz as lame
// takes them; Seed makes the noise of each its own.
struct TTestSignal {
  const char* Name;
  double Seconds;
  // Gives the sample of one channel at one frame, between -1 and 1.
  std::function<double(qint64 Frame, int Channel)> Sample;
};

std::vector<TTestSignal> TestSignals() {
  // The generator is shared by the copies of the function that uses it and outlives this call. Its
  // fixed start value gives the same noise in every test run. It ignores the frame number, so
  // writing the signal twice gives two different stretches of noise.
  auto noise = std::make_shared<std::mt19937>(24);
  return {
      {"laut.wav", 30,
       [](qint64 f, int) { return 0.7 * std::sin(2 * Pi * 1000 * double(f) / 44100); }},
      {"leise.wav", 20,
       [noise](qint64, int) {
         return 0.05 * std::uniform_real_distribution<double>(-1, 1)(*noise);
       }},
      {"tief.wav", 25,
       [](qint64 f, int c) {
         // The right channel has half the level of the left, so a meter that looked at one channel
         // only would come to another loudness.
         return (c == 0 ? 0.4 : 0.2) * std::sin(2 * Pi * 80 * double(f) / 44100);
       }},
      {"hell.wav", 20,
       [](qint64 f, int) { return 0.3 * std::sin(2 * Pi * 9000 * double(f) / 44100); }},
  };
}

QString ReplayText(const QJsonObject& Tag, const char* Field) {
  // Empty if the tag has no such text, so a missing pair fails at the pattern in ExpectPair and
  // not later at a number.
  return Id3Texts(Tag, QStringLiteral("TXXX:") + QLatin1String(Field)).value(0);
}

class ReplayGainRunTest : public ConversionRunTest {
 protected:
  // ffmpeg is the second opinion on the loudness; without it there would be nothing to compare
  // with, so the test fails early and says so.
  void SetUp() override {
    ConversionRunTest::SetUp();
    ASSERT_FALSE(QStandardPaths::findExecutable(u"ffmpeg"_s).isEmpty())
        << "ffmpeg must be installed";
    Window.Encoder = QStandardPaths::findExecutable(u"lame"_s);
    Window.Options = u"--preset medium"_s;
  }
  void Write(const TTestSignal& Signal, const QString& Path) {
    ASSERT_TRUE(WriteSignal(Path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, Signal.Seconds,
                            Signal.Sample))
        << Path.toStdString();
  }
  // The gain and peak pair of Field ("TRACK", "ALBUM") against ffmpeg's
  // meter over Inputs joined.
  // Seconds of Signal as the FLAC File below the source, tagged with Album
  // (nullptr: no album tag).
  bool WriteFlac(const char* File, const TTestSignal& Signal, double Seconds, const char* Album) {
    // The steps depend on each other and stop at the first that fails: the folder, the audio in
    // it, then the tag. Without an album the last step is left out and counts as done.
    return QDir().mkpath(QFileInfo(InSource(QString::fromUtf8(File))).path()) &&
           WriteSignal(InSource(QString::fromUtf8(File)), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100,
                       2, Seconds, Signal.Sample) &&
           (!Album || TagWithMutagen(InSource(QString::fromUtf8(File)),
                                     {{u"ALBUM"_s, {QString::fromUtf8(Album)}}}, {}));
  }
  static void ExpectPair(const QJsonObject& Tag, const char* Field, const QStringList& Inputs,
                         const std::string& Where) {
    // Puts together names like REPLAYGAIN_TRACK_GAIN. Both texts are checked for their form first,
    // such as "-8.00 dB" and "0.700000", since players read them as text.
    const QString gain = ReplayText(Tag, (QByteArray("REPLAYGAIN_") + Field + "_GAIN").constData());
    const QString peak = ReplayText(Tag, (QByteArray("REPLAYGAIN_") + Field + "_PEAK").constData());
    ASSERT_TRUE(QRegularExpression(uR"(^[+-]\d+\.\d\d dB$)"_s).match(gain).hasMatch())
        << Where << ": " << gain.toStdString();
    ASSERT_TRUE(QRegularExpression(uR"(^\d\.\d{6}$)"_s).match(peak).hasMatch())
        << Where << ": " << peak.toStdString();
    const TFfmpegLoudness reference = FfmpegLoudness(Inputs);
    ASSERT_TRUE(reference.Ok) << reference.Output.toStdString();
    // The gain lifts or lowers the music to -18 LUFS: if ffmpeg measures -10, the gain must be -18
    // - (-10) = -8 dB. The last three characters, " dB", are cut off before the number is read.
    EXPECT_NEAR(gain.chopped(3).toDouble(), -18 - reference.Integrated, 0.1)
        << Where << " " << Field;
    // ffmpeg tells the peak to a tenth of a decibel.
    EXPECT_NEAR(20 * std::log10(peak.toDouble()), reference.SamplePeak, 0.06)
        << Where << " " << Field;
  }
};

// Each setting with the real lame, read back with mutagen: nothing, the
// track pair, or both pairs; the list file is the album.
TEST_F(ReplayGainRunTest, TrackAndAlbumGainsAgreeWithFfmpegsMeter) {
  const std::vector<TTestSignal> tones = TestSignals();
  QStringList inputs;
  QByteArray list;
  for (const TTestSignal& signal : tones) {
    Write(signal, InSource(QString::fromUtf8(signal.Name)));
    inputs.append(InSource(QString::fromUtf8(signal.Name)));
    list += QByteArray(signal.Name) + "\n";
  }
  WriteBytes(Path(u"album.lbt"_s), list);
  Window.Destination = Path(u"mp3"_s);
  Window.JobCount = 3;
  Window.Verify = true;
  // The three settings run over the same list and into the same folder, so each run replaces the
  // MP3s of the last. With Off first, a pair found then could only come from the encoder or from
  // the run itself.
  for (const TReplayGain gain : {TReplayGain::Off, TReplayGain::Track, TReplayGain::Album}) {
    const std::string where = "setting " + std::to_string(int(gain));
    Window.Gain = gain;
    Run(Path(u"album.lbt"_s));
    ASSERT_EQ(Window.Summary.Converted, int(tones.size())) << where;
    EXPECT_TRUE(Window.NoticeTexts.isEmpty()) << Window.NoticeTexts.join(u'|').toStdString();
    QStringList albumTexts;
    for (const TTestSignal& signal : tones) {
      const QString mp3 =
          QDir(Window.Destination)
              .filePath(QString::fromLatin1(signal.Name).replace(u".wav"_s, u".mp3"_s));
      const QJsonObject tag = ReadId3WithMutagen(mp3);
      EXPECT_EQ(tag.contains(u"TXXX:REPLAYGAIN_TRACK_GAIN"_s), gain != TReplayGain::Off)
          << where << signal.Name;
      EXPECT_EQ(tag.contains(u"TXXX:REPLAYGAIN_ALBUM_GAIN"_s), gain == TReplayGain::Album)
          << where << signal.Name;
      if (gain != TReplayGain::Off)
        ExpectPair(tag, "TRACK", {InSource(QString::fromUtf8(signal.Name))},
                   where + " " + signal.Name);
      if (gain == TReplayGain::Album) {
        ExpectPair(tag, "ALBUM", inputs, where + " " + signal.Name);
        // Gain and peak of each file as one text. They are reduced to the different ones below:
        // all files of an album must carry exactly the same pair, not only one within ffmpeg's
        // tolerance.
        albumTexts.append(ReplayText(tag, "REPLAYGAIN_ALBUM_GAIN") +
                          ReplayText(tag, "REPLAYGAIN_ALBUM_PEAK"));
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
      {"A/1.flac", 0, "Eins"}, {"A/2.flac", 1, "Eins"},  {"A/3.flac", 2, "Zwei"},
      {"B/1.flac", 3, "Eins"}, {"B/2.flac", 2, nullptr},
  };
  for (const auto& f : files)
    ASSERT_TRUE(
        WriteFlac(f.File, tones[size_t(f.Signal)], tones[size_t(f.Signal)].Seconds, f.Album));
  // Not audio, though named so: skipped, and no part of its folder's album.
  WriteBytes(InSource(u"A/4.flac"_s), "kein FLAC");
  Window.Gain = TReplayGain::Album;
  Window.Recurse = true;
  Window.JobCount = 4;
  Window.Destination = Path(u"mp3"_s);
  Run(u"*.flac"_s);
  ASSERT_EQ(Window.Summary.Converted, 5);
  EXPECT_EQ(Window.Summary.Skipped, 1);
  const struct {
    const char* Mp3;
    QStringList Album;  // empty: no album pair
  } expected[] = {
      {"A/1.mp3", {u"A/1.flac"_s, u"A/2.flac"_s}},
      {"A/2.mp3", {u"A/1.flac"_s, u"A/2.flac"_s}},
      {"A/3.mp3", {u"A/3.flac"_s}},
      {"B/1.mp3", {u"B/1.flac"_s}},
      {"B/2.mp3", {}},
  };
  for (const auto& e : expected) {
    const QJsonObject tag =
        ReadId3WithMutagen(QDir(Window.Destination).filePath(QString::fromUtf8(e.Mp3)));
    EXPECT_TRUE(tag.contains(u"TXXX:REPLAYGAIN_TRACK_GAIN"_s)) << e.Mp3;
    EXPECT_EQ(tag.contains(u"TXXX:REPLAYGAIN_ALBUM_GAIN"_s), !e.Album.isEmpty()) << e.Mp3;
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
  } files[] = {{"A/1.flac", 0, 30, "Eins"},
               {"A/2.flac", 3, 12, "Eins"},
               {"B/1.flac", 2, 20, "Zwei"},
               {"B/2.flac", 1, 18, "Zwei"}};
  for (const auto& f : files)
    ASSERT_TRUE(WriteFlac(f.File, tones[size_t(f.Signal)], f.Seconds, f.Album));
  Window.Gain = TReplayGain::Album;
  Window.Recurse = true;
  Window.JobCount = 2;
  Window.Destination = Path(u"mp3"_s);
  Run(u"*.flac"_s);
  ASSERT_EQ(Window.Summary.Converted, 4);
  // Both files of a folder are compared with ffmpeg's measurement over both inputs; an album
  // closed too early would match one input only.
  for (const char* mp3 : {"A/1.mp3", "A/2.mp3"})
    ExpectPair(ReadId3WithMutagen(QDir(Window.Destination).filePath(QString::fromUtf8(mp3))),
               "ALBUM", {InSource(u"A/1.flac"_s), InSource(u"A/2.flac"_s)}, mp3);
  for (const char* mp3 : {"B/1.mp3", "B/2.mp3"})
    ExpectPair(ReadId3WithMutagen(QDir(Window.Destination).filePath(QString::fromUtf8(mp3))),
               "ALBUM", {InSource(u"B/1.flac"_s), InSource(u"B/2.flac"_s)}, mp3);
}

// Stopp before a list's last file: the files done keep their track pair,
// and no album pair is written for the album that was not complete.
TEST_F(ReplayGainRunTest, StoppLeavesAnIncompleteAlbumWithoutItsPair) {
  const std::vector<TTestSignal> tones = TestSignals();
  QByteArray list;
  for (const TTestSignal& signal : tones) {
    Write(signal, InSource(QString::fromUtf8(signal.Name)));
    list += QByteArray(signal.Name) + "\n";
  }
  WriteBytes(Path(u"album.lbt"_s), list);
  Window.Gain = TReplayGain::Album;
  Window.FileSpec = Path(u"album.lbt"_s);
  TConversionRun run(Window, Window, Window);
  // One job and the list order: laut and leise are finished at the second end, and the stop keeps
  // the other two from completing the album.
  Window.OnEvents = [&] {
    if (Window.Finished.size() == 2) run.RequestStop();
  };
  run.Execute();
  ASSERT_EQ(Window.Summary.Converted, 2);
  for (const char* mp3 : {"laut.mp3", "leise.mp3"}) {
    const QJsonObject tag = ReadId3WithMutagen(InSource(QString::fromUtf8(mp3)));
    EXPECT_TRUE(tag.contains(u"TXXX:REPLAYGAIN_TRACK_GAIN"_s)) << mp3;
    EXPECT_FALSE(tag.contains(u"TXXX:REPLAYGAIN_ALBUM_GAIN"_s)) << mp3;
    EXPECT_FALSE(tag.contains(u"TXXX:REPLAYGAIN_ALBUM_PEAK"_s)) << mp3;
  }
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// The album's loudness is that of every input of it, an MP3 that failed or
// not. It is known as soon as the last input is read, mostly before the last
// encoders end: those MP3s get the pair with their own tags and are never
// written again.
TEST_F(ReplayGainRunTest, TheAlbumPairIsKnownOnceEveryInputIsRead) {
  const std::vector<TTestSignal> tones = TestSignals();
  // The failed one has the album's highest peak.
  const TTestSignal high{
      "", 4, [](qint64 f, int) { return 0.95 * std::sin(2 * Pi * 440 * double(f) / 44100); }};
  // The failing input has the peak 0.95, higher than the 0.7 of the loud one. If it were left out
  // of the album, the album's peak would be wrong by more than the tolerance. The lengths make
  // "lang" run far longer than the other two.
  const struct {
    const char* Name;
    TTestSignal Signal;
    double Seconds;
  } files[] = {{"kurz.wav", tones[1], 3}, {"kaputt.wav", high, 4}, {"lang.wav", tones[0], 40}};
  QStringList inputs;
  QByteArray list;
  for (const auto& f : files) {
    TTestSignal signal = f.Signal;
    signal.Seconds = f.Seconds;
    Write(signal, InSource(QString::fromUtf8(f.Name)));
    inputs.append(InSource(QString::fromUtf8(f.Name)));
    list += QByteArray(f.Name) + "\n";
  }
  WriteBytes(Path(u"album.lbt"_s), list);
  // The real encoder, but one file fails.
  Window.Encoder = Path(u"lame mit Fehler"_s);
  // Any argument with "kaputt" in it ends the script with code 3 before lame is reached; all other
  // calls are handed on unchanged.
  WriteBytes(Window.Encoder, "#!/bin/sh\ncase \"$*\" in *kaputt*) exit 3;; esac\nexec " +
                                 QFile::encodeName(QStandardPaths::findExecutable(u"lame"_s)) +
                                 " \"$@\"\n");
  ASSERT_TRUE(QFile::setPermissions(Window.Encoder, QFile::ReadOwner | QFile::ExeOwner));
  Window.Gain = TReplayGain::Album;
  Window.JobCount = 2;
  QHash<QString, quint64> committed;  // the MP3's file when its encoder ended
  // Remembers the inode of each MP3 at the moment its encoder is reported as finished. A tag
  // written later by way of a new file would give it another one.
  Window.OnFinished = [&](const TRunFile& File) {
    struct stat st {};
    if (::stat(QFile::encodeName(File.OutputName).constData(), &st) == 0)
      committed.insert(QFileInfo(File.OutputName).fileName(), quint64(st.st_ino));
  };
  Run(Path(u"album.lbt"_s));
  ASSERT_EQ(Window.Summary.Converted, 2);
  ASSERT_EQ(Window.Summary.Failed, 1);
  for (const char* mp3 : {"kurz.mp3", "lang.mp3"})
    ExpectPair(ReadId3WithMutagen(InSource(QString::fromUtf8(mp3))), "ALBUM", inputs, mp3);
  // Longest first: "lang" runs until after the other two have ended.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(InSource(u"lang.mp3"_s)).constData(), &st), 0);
  // When lang's encoder ends, all inputs have long been read, so the album pair goes in with its
  // other tags and the inode stays. kurz.mp3 ended earlier and is not held to this.
  EXPECT_EQ(quint64(st.st_ino), committed.value(u"lang.mp3"_s)) << "written again";
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// An MP3 of the album replaced by another file before the album is done is
// left as it is, with a remark; the rest get their pair.
TEST_F(ReplayGainRunTest, AnMp3ReplacedMeanwhileIsLeftAlone) {
  const std::vector<TTestSignal> tones = TestSignals();
  Write(tones[0], InSource(u"a.wav"_s));
  Write(tones[1], InSource(u"b.wav"_s));
  WriteBytes(Path(u"album.lbt"_s), "a.wav\nb.wav\n");
  Window.Gain = TReplayGain::Album;
  const QByteArray other = "ID3 eine andere Datei";
  bool replaced = false;
  Window.OnEvents = [&] {
    // Acts once, after the first file has its name and while the second is still to come, so a.mp3
    // waits for its album pair at this moment.
    if (Window.Finished.size() != 1 || replaced) return;
    replaced = true;
    WriteBytes(InSource(u"neu"_s), other);
    // The rename puts another file at the name in one step. The run must notice that it is no
    // longer the file it made and may not write a tag into it.
    ASSERT_EQ(::rename(QFile::encodeName(InSource(u"neu"_s)).constData(),
                       QFile::encodeName(InSource(u"a.mp3"_s)).constData()),
              0);
  };
  Run(Path(u"album.lbt"_s));
  ASSERT_TRUE(replaced);
  ASSERT_EQ(Window.Summary.Converted, 2);
  EXPECT_EQ(ReadFileBytes(InSource(u"a.mp3"_s)), other);
  const QJsonObject tag = ReadId3WithMutagen(InSource(u"b.mp3"_s));
  EXPECT_TRUE(tag.contains(u"TXXX:REPLAYGAIN_ALBUM_GAIN"_s));
  ASSERT_EQ(Window.NoticeTexts.size(), 1) << Window.NoticeTexts.join(u'|').toStdString();
  EXPECT_EQ(Window.NoticeTexts[0], u"ReplayGain des Albums nicht geschrieben: die MP3-Datei "_s +
                                       InSource(u"a.mp3"_s) + u" wurde inzwischen ersetzt"_s);
  EXPECT_TRUE(Temporaries(Source).isEmpty());
}

// Where the run writes a tag after the encoder, the encoder leaves room for
// it; with ReplayGain on, the run's gain replaces the encoder's own analysis.
// Both before the user's options, so that the user's still win.
TEST_F(ConversionRunTest, TheEncoderLeavesRoomForOurTagAndTheGainToUs) {
  ASSERT_TRUE(WriteSineWav(InSource(u"ohne.wav"_s), 1.0));
  ASSERT_TRUE(WriteSignal(InSource(u"mit.flac"_s), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 1,
                          [](qint64 f, int) { return 0.3 * std::sin(double(f) / 20); }));
  ASSERT_TRUE(TagWithMutagen(InSource(u"mit.flac"_s), {{u"TITLE"_s, {u"Lied"_s}}}, {}));
  // The fake hands over a real MP3, since the run writes tags into the output afterwards and a few
  // bytes that are no MP3 would make the file fail.
  ASSERT_EQ(QProcess::execute(u"lame"_s, {u"--quiet"_s, InSource(u"ohne.wav"_s), Path(u"a.mp3"_s)}),
            0);
  FakeEncoderOptions copy;
  copy.OutputFrom = Path(u"a.mp3"_s);
  // Without a tag to write nothing is added. A title from the source needs room, and a ReplayGain
  // pair does too, which also switches off the encoder's own analysis. "*" stands for a size that
  // is only checked to be at least 512. The user's words come last, where lame lets them win over
  // earlier ones.
  const struct {
    const char* What;
    const char* Input;
    TReplayGain Gain;
    QString Options;
    QStringList Before;  // the arguments before the input
  } cases[] = {
      {"no tag to write", "ohne.wav", TReplayGain::Off, u"-V2"_s, {u"-V2"_s}},
      {"the source's title",
       "mit.flac",
       TReplayGain::Off,
       u"-V2"_s,
       {u"--pad-id3v2-size"_s, u"*"_s, u"-V2"_s}},
      {"the track pair",
       "ohne.wav",
       TReplayGain::Track,
       u"-V2"_s,
       {u"--pad-id3v2-size"_s, u"*"_s, u"--noreplaygain"_s, u"-V2"_s}},
      {"the user's analysis wins",
       "ohne.wav",
       TReplayGain::Album,
       u"--replaygain-accurate"_s,
       {u"--pad-id3v2-size"_s, u"*"_s, u"--noreplaygain"_s, u"--replaygain-accurate"_s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    UseFakeEncoder(copy);
    Window.Gain = c.Gain;
    Window.Options = c.Options;
    Run(QString::fromUtf8(c.Input));
    EXPECT_EQ(Window.Summary.Converted, 1) << Window.Reports.size();
    const QList<QStringList> calls = Calls();
    ASSERT_EQ(calls.size(), 1);
    // Two more than the expected words, for input and output; an option added anywhere else would
    // be noticed here.
    ASSERT_EQ(calls[0].size(), c.Before.size() + 2) << calls[0].join(u' ').toStdString();
    for (qsizetype i = 0; i < c.Before.size(); ++i)
      if (c.Before[i] == u"*"_s)
        EXPECT_GE(calls[0][i].toInt(), 512) << calls[0][i].toStdString();
      else
        EXPECT_EQ(calls[0][i], c.Before[i]);
  }
}

// A track the meter cannot measure (silence) is converted with a remark
// and no pair.
TEST_F(ReplayGainRunTest, SilenceGetsNoTrackPairButARemark) {
  // Samples of zero have no loudness that could be measured. The file is still converted, and the
  // remark takes the place of the pair.
  ASSERT_TRUE(WriteSignal(InSource(u"still.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1,
                          [](qint64, int) { return 0.0; }));
  Window.Gain = TReplayGain::Track;
  Run(u"still.wav"_s);
  ASSERT_EQ(Window.Summary.Converted, 1);
  EXPECT_FALSE(
      ReadId3WithMutagen(InSource(u"still.mp3"_s)).contains(u"TXXX:REPLAYGAIN_TRACK_GAIN"_s));
  EXPECT_EQ(Window.NoticeTexts,
            QStringList{u"ReplayGain nicht ermittelt: zu leise oder zu kurz für eine Lautheit"_s});
}

// --- the start order ---------------------------------------------------------------------

// The files in the order their encoders started.
QList<int> StartOrder(const QStringList& Events) {
  QList<int> order;
  // "started " has eight characters, so the rest is the number of the file.
  for (const QString& event : Events)
    if (event.startsWith(u"started "_s)) order.append(event.mid(8).toInt());
  return order;
}

// Among three at once the order by length is 3 with 2 s, 1 and 5 with 1 s each in list order, then
// 2, 7 and 0. File 8 had no length when it was listed and comes last. 4 has no samples and 6 is no
// audio; they start only for raw input, where neither is checked. With one job, or with the title
// question, the list order stays.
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
  WriteBytes(Path(u"liste.lbt"_s), (names.join(u'\n') + u"\nspaeter.wav\n"_s).toUtf8());
  const struct {
    const char* What;
    int Jobs;
    bool Ask;
    QString Options;
    QList<int> Started;
  } cases[] = {
      // Longest first, ties in list order; no length (not there when listed)
      // after them in list order; no samples or no audio never starts.
      {"longest first", 3, false, u"--preset standard"_s, {3, 1, 5, 2, 7, 0, 8}},
      {"one at a time", 1, false, u"--preset standard"_s, {0, 1, 2, 3, 5, 7, 8}},
      {"with the title question", 3, true, u"--preset standard"_s, {0, 1, 2, 3, 5, 7, 8}},
      // Raw input has no length to go by.
      {"raw input", 3, false, u"-r -s 8"_s, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Window.Events.clear();
    Window.JobCount = c.Jobs;
    Window.Ask = c.Ask;
    Window.OnAskTags = [](QString&, QString&) { return true; };
    Window.Options = c.Options;
    // Removed before each case, so the list is read while this input is not there; the hook then
    // makes it during the run, in time for its turn.
    QFile::remove(InSource(u"spaeter.wav"_s));
    Window.OnEvents = [&] {
      if (!QFile::exists(InSource(u"spaeter.wav"_s))) WriteWav(InSource(u"spaeter.wav"_s));
    };
    Run(Path(u"liste.lbt"_s));
    EXPECT_EQ(StartOrder(Window.Events), c.Started);
  }
}

// Whatever the start order, what the list order decides stays: the rows,
// the tags lines carry over, "+" numbers, a notice once per list for its
// first file, the report's lines.
TEST_F(ConversionRunTest, OutOfListOrderEverythingListOrderedStaysAsInListOrder) {
  // The long files last: the order that hurts.
  const char* lines[] = {"a|Titel A|Künstler|Album|19x8|+",
                         "b|Titel B",
                         "fehlt",
                         "c||Andere",
                         "kaputt",
                         "d|Titel D|||2001",
                         "e"};
  // One length for each line above: 0 means that no file is written, a negative one that it holds
  // text instead of audio. The two longest stand at the end, so that with several jobs they start
  // before the lines whose tags they carry on.
  const double seconds[] = {0.1, 0.2, 0, 0.3, -1, 1.5, 2.0};
  QStringList list;
  for (int i = 0; i < 7; ++i) {
    list.append(QString::fromUtf8(lines[i]));
    // The name is what stands before the first bar of the line.
    const QString name = InSource(list.last().section(u'|', 0, 0) + u".wav"_s);
    if (seconds[i] < 0) {
      WriteBytes(name, "kein Ton");
    } else if (seconds[i] > 0) {
      ASSERT_TRUE(WriteSineWav(name, seconds[i], 8000, 1));
    }
  }
  WriteBytes(Path(u"liste.lbt"_s), (list.join(u'\n') + u'\n').toUtf8());
  WriteWav(InSource(u"x.wav"_s));
  // The files of a name entry after the list, one of them failing.
  WriteWav(InSource(u"y.wav"_s));
  ASSERT_TRUE(WriteSineWav(InSource(u"z.wav"_s), 1.0, 8000, 1));
  FakeEncoderOptions failing;
  failing.ExitCode = 2;
  // Chosen by name, so that the same file fails in both runs although its place among the calls
  // differs.
  failing.FailWhenAnArgumentHolds = u"b.wav"_s;
  Window.Cover = Path(u"kein-bild.jpg"_s);
  WriteBytes(Window.Cover, "kein Bild");

  struct TResult {
    QList<int> Started;
    QStringList Rows, Arguments, Notices;
    QString Report;
  };
  // Runs the same list with the given number of jobs. Records, MP3s, events, notices and reports
  // are cleared first, so both runs start from the same state and only the start order can make a
  // difference.
  const auto run = [&](int jobs) {
    UseFakeEncoder(failing);
    QDir(Records).removeRecursively();
    QDir().mkpath(Records);
    for (const QString& mp3 : QDir(Source).entryList({u"*.mp3"_s})) QFile::remove(InSource(mp3));
    Window.Events.clear();
    Window.NoticeTexts.clear();
    Window.Reports.clear();
    Window.JobCount = jobs;
    Window.FileSpec = Path(u"liste.lbt"_s) + u";x.wav;y.wav;z.wav"_s;
    TConversionRun conversion(Window, Window, Window);
    conversion.Execute();
    TResult result;
    result.Started = StartOrder(Window.Events);
    for (int i = 0; i < conversion.FileCount(); ++i) {
      // The row's number has to be its place in the list, whenever its encoder was started.
      const TRunFile file = conversion.File(i);
      EXPECT_EQ(file.Index, i);
      result.Rows.append(
          QStringLiteral("%1 %2 %3").arg(file.Name).arg(int(file.State)).arg(file.Reason));
    }
    // Each input's tag and picture arguments, by input.
    for (const QStringList& call : Calls()) {
      const QStringList tags = call.mid(0, call.size() - 2);
      result.Arguments.append(QFileInfo(call.value(call.size() - 2)).fileName() + u": "_s +
                              tags.join(u' '));
    }
    // The calls come in start order, which differs between the two runs on purpose; sorted, the
    // arguments of each input can be compared.
    result.Arguments.sort();
    result.Notices = Window.NoticeTexts;
    if (!Window.Reports.isEmpty()) result.Report = Window.Reports.last().Message;
    return result;
  };
  const TResult inOrder = run(1);
  const TResult longestFirst = run(3);
  // "kaputt", row 4, is no audio and never starts. "fehlt", row 2, does, although its input is not
  // there.
  EXPECT_EQ(inOrder.Started, QList<int>({0, 1, 2, 3, 5, 6, 7, 8, 9}));
  // By length: e with 2 s, d with 1.5, z with 1, then c, b and a. x and y are equally short and
  // keep their order, and "fehlt" without a length is the last.
  EXPECT_EQ(longestFirst.Started, QList<int>({6, 5, 9, 3, 1, 0, 7, 8, 2}));
  EXPECT_EQ(longestFirst.Rows, inOrder.Rows);
  EXPECT_EQ(longestFirst.Arguments, inOrder.Arguments);
  EXPECT_EQ(longestFirst.Notices, inOrder.Notices);
  EXPECT_EQ(longestFirst.Report, inOrder.Report);
  // What list order gives, spelled out.
  EXPECT_TRUE(inOrder.Arguments.contains(
      QString::fromUtf8("d.wav: --preset standard --tt Titel D --ta  --ty 2001 --tn 6/7")))
      << inOrder.Arguments.join(u'\n').toStdString();
  EXPECT_TRUE(inOrder.Arguments.contains(
      QString::fromUtf8("e.wav: --preset standard --tt Titel D --ta  --ty 2001 --tn 7/7")))
      << inOrder.Arguments.join(u'\n').toStdString();
  // One for the year, which a, b and c share, and one for the picture that is none. Both belong to
  // a.wav, the first file of the list, also when e.wav is started first.
  ASSERT_EQ(inOrder.Notices.size(), 2);
  const QString report = inOrder.Report;
  EXPECT_TRUE(report.contains(InSource(u"a.wav"_s) +
                              QString::fromUtf8(": Jahr „19x8“ ist keine Jahreszahl")))
      << report.toStdString();
  EXPECT_TRUE(report.contains(InSource(u"a.wav"_s) + u": das Titelbild"_s)) << report.toStdString();
  // b failed and "kaputt" was skipped. They stand in list order in the report, not sorted by what
  // became of them or by when.
  const qsizetype b = report.indexOf(InSource(u"b.wav"_s) + u": fehlgeschlagen"_s);
  const qsizetype broken =
      report.indexOf(InSource(u"kaputt.wav"_s) + QString::fromUtf8(": übersprungen"));
  EXPECT_TRUE(b >= 0 && b < broken) << report.toStdString();
}

}  // namespace
