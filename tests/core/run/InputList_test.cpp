#include "run/InputList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/TestKit.h"

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
}

// Records what the listing tells, in order, and answers for the source
// folder as the run would.
class RecordingListener : public IInputListener {
 public:
  QString Source;
  QStringList Events;
  mutable int SourceReads = 0;
  int Noted = 0;  // existing inputs and lists
  bool Stop = false;
  // Stops once this many files are listed; -1: never.
  int StopAfter = -1;
  int ListedCount = 0;

  QString SourceFolder() const override {
    ++SourceReads;
    return Source;
  }
  bool Stopped() const override { return Stop; }
  void Yield(bool) override {}
  void EntryBegun(bool Batch) override { Events.append(Batch ? QStringLiteral("list") : QStringLiteral("search")); }
  void Listed(const TListedInput& Input) override {
    QString text = QStringLiteral("  ") + Input.Line;
    if (Input.State != TFileState::Waiting)
      text += QStringLiteral(" | ") + Input.Input + QStringLiteral(": ") + Ending(Input.State) +
              QStringLiteral(", ") + Input.Reason;
    else if (!Input.Found)
      text += QStringLiteral(" (fehlt)");
    Events.append(text);
    if (++ListedCount == StopAfter) Stop = true;
  }
  void InputNoted(const TFileIdentity& Input) override {
    if (Input.Exists) ++Noted;
  }
  void EntryError(const QString& Error) override { Events.append(QStringLiteral("  error ") + Error); }
  void SourceMissing(const QString& Folder) override { Events.append(QStringLiteral("  missing ") + Folder); }
  void NothingMatched(const QString& Entry) override { Events.append(QStringLiteral("  nothing ") + Entry); }
  void EntryListed() override { Events.append(QStringLiteral("end")); }

 private:
  static QString Ending(TFileState State) {
    switch (State) {
      case TFileState::Skipped: return QStringLiteral("skipped");
      case TFileState::Failed: return QStringLiteral("failed");
      default: return QStringLiteral("other");
    }
  }
};

class InputListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Temp.isValid());
    Source = Path("src");
    ASSERT_TRUE(QDir().mkpath(Source));
  }
  void TearDown() override { QDir::setCurrent(StartFolder); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  QString InSource(const QString& name) const { return QDir(Source).filePath(name); }

  QTemporaryDir Temp;
  QString Source;
  const QString StartFolder = QDir::currentPath();
};

TEST(InputListPieces, RecognisesBatchEntriesInAnyLetterCase) {
  const struct {
    const char* Entry;
    bool Batch;
  } cases[] = {{"list.lbt", true}, {"LIST.LBT", true}, {"x.Lbt", true},      {".lbt", true},
               {"a.lbt.wav", false}, {"lbt", false},   {"dir.lbt/x", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsBatchEntry(c.Entry), c.Batch) << c.Entry;
}


TEST_F(InputListTest, SearchEntriesListBareNamesOfVisibleFiles) {
  for (const char* name : {"Lied1.wav", "Lied2.WAV", ".Lied3.wav", "README", "x.txt"})
    WriteBytes(InSource(name), "");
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
    EXPECT_EQ(ExpandSearchEntry(Source, c.Entry, c.Recursive, false, &listings), c.Names)
        << c.Entry << " " << c.Recursive;
  }
}

// A folder read once still tells what is there when a name is asked for.
TEST_F(InputListTest, PlainNamesOfAReadFolderSeeFilesMadeAndGoneSince) {
  for (const char* name : {"a.wav", "b.wav"}) WriteBytes(InSource(name), "");
  TFolderListings listings;
  EXPECT_EQ(ExpandSearchEntry(Source, "A.WAV", false, false, &listings), QStringList{"a.wav"});
  WriteBytes(InSource("c.wav"), "");
  ASSERT_TRUE(QFile::remove(InSource("b.wav")));
  EXPECT_EQ(ExpandSearchEntry(Source, "c.wav", false, false, &listings), QStringList{"c.wav"});
  EXPECT_EQ(ExpandSearchEntry(Source, "b.wav", false, false, &listings), QStringList());
  // Two spellings of one name, as the folder orders them.
  WriteBytes(InSource("A.wav"), "");
  EXPECT_EQ(ExpandSearchEntry(Source, "A.wav", false, false, &listings), QStringList({"A.wav", "a.wav"}));
}


TEST_F(InputListTest, SearchNamesKeepTheEntrysFolderWhenAsked) {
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
}

TEST_F(InputListTest, BareBatchNamesAreLookedUpInTheCurrentThenTheSourceFolder) {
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


// Every entry once, in field order, each in the source folder read as its
// turn comes: names, list lines and what a bad line or a missing list is.
TEST_F(InputListTest, TheFieldIsListedOnceEntryByEntry) {
  for (const char* name : {"a.wav", "b.wav", "c.flac"}) WriteBytes(InSource(name), "x");
  static const char list[] = "b|Titel|Band\r\n   \r\nweg.wav\r\nnul\0line\r\nc.flac\r\n";
  WriteBytes(InSource("list.lbt"), QByteArray(list, sizeof(list) - 1));
  ASSERT_EQ(::mkfifo(QFile::encodeName(InSource("pipe.wav")).constData(), 0600), 0);
  RecordingListener listener;
  listener.Source = Source + "/";
  TInputList(listener, false, false).List("a.wav;list.lbt;fehlt.lbt;*.xyz;pipe.wav");
  EXPECT_EQ(listener.Events, QStringList({"search", "  a.wav", "end",
                                          "list", "  b|Titel|Band", "  weg.wav (fehlt)",
                                          "   | list.lbt, Zeile 4: skipped, die Zeile enthält ein NUL-Zeichen",
                                          "  c.flac", "end",
                                          "list", "  error Stapel-Datei: fehlt.lbt nicht gefunden!", "end",
                                          "search", "  nothing *.xyz", "end",
                                          "search", "  pipe.wav | " + InSource("pipe.wav") +
                                                        ": skipped, keine normale Datei (FIFO)", "end"}));
  EXPECT_EQ(listener.SourceReads, 5);
  // a.wav, the list itself, b.wav and c.flac.
  EXPECT_EQ(listener.Noted, 4);
}

TEST_F(InputListTest, AStopEndsTheListingAfterTheEntryItCameIn) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteBytes(InSource(name), "x");
  RecordingListener listener;
  listener.Source = Source + "/";
  listener.StopAfter = 1;
  TInputList(listener, false, false).List("*.wav;c.wav");
  EXPECT_EQ(listener.Events, QStringList({"search", "  a.wav", "  b.wav", "  c.wav", "end"}));
  EXPECT_EQ(listener.SourceReads, 1);
}

TEST_F(InputListTest, AMissingSourceFolderIsToldForEachSearch) {
  RecordingListener listener;
  listener.Source = Path("gibtsnicht/");
  TInputList(listener, false, false).List("*.wav;x.lbt");
  EXPECT_EQ(listener.Events,
            QStringList({"search", "  missing " + Path("gibtsnicht/"), "  nothing *.wav", "end", "list",
                         "  error Stapel-Datei: x.lbt nicht gefunden!", "end"}));
}

TEST(InputListPieces, InputNamesGetWavOnlyWithoutADot) {
  EXPECT_EQ(InputNameFor("Lied", "/m/"), "/m/Lied.wav");
  EXPECT_EQ(InputNameFor("Lied.flac", "/m/"), "/m/Lied.flac");
  EXPECT_EQ(InputNameFor("/abs/Lied", "/m/"), "/abs/Lied.wav");
}

}  // namespace
