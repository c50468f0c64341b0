/*
 * Checks how the text of an input field becomes a list of files: telling list files from searches,
 * expanding searches in the source folder, locating list files and turning names into paths. The
 * free functions are called directly, mostly against tables of entries and expected names.
 * TInputList is driven through a RecordingListener, which flattens its callbacks into lines of
 * text, so one comparison covers content, order and grouping. The fixture gives each test its own
 * temporary folder with a source folder inside, and puts the process's current folder back
 * afterwards.
 */
#include "run/InputList.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

// ASSERT_TRUE needs a function returning void, and here it leaves only this helper: after a failed
// write the calling test runs on with the failure recorded.
void WriteBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
}

// Records what the listing tells, in order, and answers for the source
// folder as the run would.
class RecordingListener : public IInputListener {
 public:
  QString Source;
  // Unindented lines mark where an entry begins and ends; lines indented by two spaces are what
  // was told in between. A callback outside its entry therefore shows up as a line in the wrong
  // place.
  QStringList Events;
  // Mutable because SourceFolder() is const, yet the tests count how often it is asked.
  mutable int SourceReads = 0;
  int Noted = 0;  // existing inputs and lists
  bool Stop = false;
  // Stops once this many files are listed; -1: never.
  int StopAfter = -1;
  // Counted up before it is compared with StopAfter, so StopAfter = 1 raises Stop within the first
  // Listed() call, and -1 can never be reached.
  int ListedCount = 0;

  QString SourceFolder() const override {
    ++SourceReads;
    return Source;
  }
  bool Stopped() const override { return Stop; }
  void Yield(bool) override {}
  void EntryBegun(bool Batch) override {
    Events.append(Batch ? QStringLiteral("list") : QStringLiteral("search"));
  }
  // The state is looked at before Found: an input already settled shows its path or place, its
  // ending and the reason, and never gets "(fehlt)" as well. Only a waiting input that was not
  // found gets that mark; a waiting one that exists shows its line alone.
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
  void EntryError(const QString& Error) override {
    Events.append(QStringLiteral("  error ") + Error);
  }
  void SourceMissing(const QString& Folder) override {
    Events.append(QStringLiteral("  missing ") + Folder);
  }
  void NothingMatched(const QString& Entry) override {
    Events.append(QStringLiteral("  nothing ") + Entry);
  }
  void EntryListed() override { Events.append(QStringLiteral("end")); }

 private:
  // An ending the tests do not expect still leaves a readable "other" in the events, so the
  // comparison fails instead of the state going unnoticed.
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
    // A fatal failure in SetUp keeps the test body from running, so no test works on a folder that
    // could not be made.
    ASSERT_TRUE(Temp.isValid());
    Source = Path(u"src"_s);
    ASSERT_TRUE(QDir().mkpath(Source));
  }
  // The current folder belongs to the whole process. It is set back here, before the Temp member
  // is destroyed, so the temporary folder is not removed while it is still the current one.
  void TearDown() override { QDir::setCurrent(StartFolder); }

  QString Path(const QString& name) const { return QDir(Temp.path()).filePath(name); }
  QString InSource(const QString& name) const { return QDir(Source).filePath(name); }

  QTemporaryDir Temp;
  QString Source;
  // Read when the fixture is constructed, which is before a test body can change the current
  // folder.
  const QString StartFolder = QDir::currentPath();
};

TEST(InputListPieces, RecognisesBatchEntriesInAnyLetterCase) {
  // Only the end of the entry counts: ".lbt" is a list even with nothing before the dot, while
  // "dir.lbt/x" is not, as the ending sits in the folder part.
  const struct {
    const char* Entry;
    bool Batch;
  } cases[] = {{"list.lbt", true},   {"LIST.LBT", true}, {"x.Lbt", true},      {".lbt", true},
               {"a.lbt.wav", false}, {"lbt", false},     {"dir.lbt/x", false}, {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(IsBatchEntry(QString::fromUtf8(c.Entry)), c.Batch) << c.Entry;
}

TEST_F(InputListTest, SearchEntriesListBareNamesOfVisibleFiles) {
  for (const char* name : {"Lied1.wav", "Lied2.WAV", ".Lied3.wav", "README", "x.txt"})
    WriteBytes(InSource(QString::fromUtf8(name)), "");
  // A folder whose name fits "*.wav": it must appear neither for the pattern nor for its exact
  // name.
  ASSERT_TRUE(QDir(Source).mkpath(u"Ordner.wav"_s));
  ASSERT_TRUE(QDir(Source).mkpath(u"sub/tiefer"_s));
  ASSERT_TRUE(QDir(Source).mkpath(u".versteckt"_s));
  WriteBytes(InSource(u"sub/Tief.wav"_s), "");
  WriteBytes(InSource(u"sub/tiefer/Ganz tief.wav"_s), "");
  WriteBytes(InSource(u".versteckt/nicht.wav"_s), "");
  // The link leads from sub back to the source folder. Followed, it would list Lied1.wav again as
  // sub/kreis/Lied1.wav, and so on.
  ASSERT_TRUE(QFile::link(Source, InSource(u"sub/kreis"_s)));  // a walk must not run in a circle

  const struct {
    const char* Entry;
    QStringList Names;
    bool Recursive;
  } cases[] = {
      {"*.wav", {u"Lied1.wav"_s, u"Lied2.WAV"_s}, false},
      {"*.*", {u"Lied1.wav"_s, u"Lied2.WAV"_s, u"README"_s, u"x.txt"_s}, false},
      {"lied1.wav", {u"Lied1.wav"_s}, false},
      {"Ordner.wav", {}, false},
      {"sub/*.wav", {u"Tief.wav"_s}, false},
      {"", {}, false},
      {"nichts*.wav", {}, false},
      {"*.wav",
       {u"Lied1.wav"_s, u"Lied2.WAV"_s, u"sub/Tief.wav"_s, u"sub/tiefer/Ganz tief.wav"_s},
       true},
      {"sub/*.wav", {u"Tief.wav"_s, u"sub/tiefer/Ganz tief.wav"_s}, true},
      {"LIED2.wav", {u"Lied2.WAV"_s}, false},
      {"README", {u"README"_s}, false},
      {".Lied3.wav", {}, false},
      {"sub/tiefer/ganz TIEF.wav", {u"Ganz tief.wav"_s}, false},
      {"tief.wav", {u"sub/Tief.wav"_s}, true},
      {"readme.", {u"README"_s}, false},
  };
  // Plain names looked up in folders read once give the same.
  TFolderListings listings;
  // The listings are shared by all cases, so later cases meet folders that earlier ones have
  // already read.
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandSearchEntry(Source, QString::fromUtf8(c.Entry), c.Recursive), c.Names)
        << c.Entry << " " << c.Recursive;
    EXPECT_EQ(ExpandSearchEntry(Source, QString::fromUtf8(c.Entry), c.Recursive, false, &listings),
              c.Names)
        << c.Entry << " " << c.Recursive;
  }
}

// A folder read once still tells what is there when a name is asked for.
TEST_F(InputListTest, PlainNamesOfAReadFolderSeeFilesMadeAndGoneSince) {
  for (const char* name : {"a.wav", "b.wav"}) WriteBytes(InSource(QString::fromUtf8(name)), "");
  TFolderListings listings;
  // This first lookup comes before the changes below, while b.wav exists and c.wav does not. The
  // later lookups reuse the same listings and must follow the disk.
  EXPECT_EQ(ExpandSearchEntry(Source, u"A.WAV"_s, false, false, &listings),
            QStringList{u"a.wav"_s});
  WriteBytes(InSource(u"c.wav"_s), "");
  ASSERT_TRUE(QFile::remove(InSource(u"b.wav"_s)));
  EXPECT_EQ(ExpandSearchEntry(Source, u"c.wav"_s, false, false, &listings),
            QStringList{u"c.wav"_s});
  EXPECT_EQ(ExpandSearchEntry(Source, u"b.wav"_s, false, false, &listings), QStringList());
  // Two spellings of one name, as the folder orders them.
  WriteBytes(InSource(u"A.wav"_s), "");
  // Names match in any letter case, so both files are returned although one is spelled exactly as
  // typed. This needs a file system that keeps A.wav and a.wav apart.
  EXPECT_EQ(ExpandSearchEntry(Source, u"A.wav"_s, false, false, &listings),
            QStringList({u"A.wav"_s, u"a.wav"_s}));
}

TEST_F(InputListTest, SearchNamesKeepTheEntrysFolderWhenAsked) {
  ASSERT_TRUE(QDir(Source).mkpath(u"sub/tiefer"_s));
  WriteBytes(InSource(u"oben.wav"_s), "");
  WriteBytes(InSource(u"sub/Tief.wav"_s), "");
  WriteBytes(InSource(u"sub/tiefer/Ganz tief.wav"_s), "");
  // Ends in a slash, so patterns and names can be appended to it directly.
  const QString absolute = InSource(u"sub/"_s);
  const struct {
    QString Entry;
    QStringList Names;
    bool Recursive;
  } cases[] = {
      {u"*.wav"_s, {u"oben.wav"_s}, false},
      {u"sub/*.wav"_s, {u"sub/Tief.wav"_s}, false},
      {u"sub/tief.wav"_s, {u"sub/Tief.wav"_s}, false},
      {u"sub/*.wav"_s, {u"sub/Tief.wav"_s, u"sub/tiefer/Ganz tief.wav"_s}, true},
      {u"*.wav"_s, {u"oben.wav"_s, u"sub/Tief.wav"_s, u"sub/tiefer/Ganz tief.wav"_s}, true},
      {absolute + u"*.wav"_s,
       {absolute + u"Tief.wav"_s, absolute + u"tiefer/Ganz tief.wav"_s},
       true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandSearchEntry(Source, c.Entry, c.Recursive, true), c.Names)
        << c.Entry.toStdString() << " " << c.Recursive;
}

TEST_F(InputListTest, BareBatchNamesAreLookedUpInTheCurrentThenTheSourceFolder) {
  const QString work = Path(u"work"_s);
  ASSERT_TRUE(QDir().mkpath(work));
  ASSERT_TRUE(QDir::setCurrent(work));
  WriteBytes(InSource(u"both.lbt"_s), "");
  // With the file in both folders, the result tells which one won: a hit in the current folder
  // comes back as typed, one in the source folder with its full path.
  WriteBytes(QDir(work).filePath(u"both.lbt"_s), "");
  WriteBytes(InSource(u"source.lbt"_s), "");
  // The current folder has a sub as well, but without deep.lbt, so the entry as typed finds
  // nothing there.
  ASSERT_TRUE(QDir(work).mkpath(u"sub"_s));
  ASSERT_TRUE(QDir(Source).mkpath(u"sub"_s));
  WriteBytes(InSource(u"sub/deep.lbt"_s), "");

  EXPECT_EQ(LocateBatchFile(u"both.lbt"_s, Source), u"both.lbt"_s);
  EXPECT_EQ(LocateBatchFile(u"source.lbt"_s, Source), InSource(u"source.lbt"_s));
  EXPECT_EQ(LocateBatchFile(u"sub/deep.lbt"_s, Source), u""_s);  // a folder part: as typed only
  EXPECT_EQ(LocateBatchFile(u"missing.lbt"_s, Source), u""_s);
  EXPECT_EQ(LocateBatchFile(u"source.lbt"_s, u""_s), u""_s);
}

// Every entry once, in field order, each in the source folder read as its
// turn comes: names, list lines and what a bad line or a missing list is.
TEST_F(InputListTest, TheFieldIsListedOnceEntryByEntry) {
  for (const char* name : {"a.wav", "b.wav", "c.flac"})
    WriteBytes(InSource(QString::fromUtf8(name)), "x");
  static const char list[] = "b|Titel|Band\r\n   \r\nweg.wav\r\nnul\0line\r\nc.flac\r\n";
  // The length is given because the text holds a NUL: taken as a C string it would end inside the
  // fourth line and lose c.flac. The array's own closing NUL is left off.
  WriteBytes(InSource(u"list.lbt"_s), QByteArray(list, sizeof(list) - 1));
  // Opening a FIFO for reading can block until a writer comes, so it has to be recognised by its
  // type.
  ASSERT_EQ(::mkfifo(QFile::encodeName(InSource(u"pipe.wav"_s)).constData(), 0600), 0);
  RecordingListener listener;
  listener.Source = Source + u"/"_s;
  TInputList(listener, false, false).List(u"a.wav;list.lbt;fehlt.lbt;*.xyz;pipe.wav"_s);
  // The blank second line of the list gives no event but still counts, which is why the NUL is
  // reported in "Zeile 4". The bad line does not end the list: c.flac follows it.
  EXPECT_EQ(listener.Events,
            QStringList({u"search"_s, u"  a.wav"_s, u"end"_s, u"list"_s, u"  b|Titel|Band"_s,
                         u"  weg.wav (fehlt)"_s,
                         u"   | list.lbt, Zeile 4: skipped, die Zeile enthält ein NUL-Zeichen"_s,
                         u"  c.flac"_s, u"end"_s, u"list"_s,
                         u"  error Stapel-Datei: fehlt.lbt nicht gefunden!"_s, u"end"_s,
                         u"search"_s, u"  nothing *.xyz"_s, u"end"_s, u"search"_s,
                         u"  pipe.wav | "_s + InSource(u"pipe.wav"_s) +
                             u": skipped, keine normale Datei (FIFO)"_s,
                         u"end"_s}));
  // One read for each of the five entries, the missing list included, and none for the single
  // lines of a list.
  EXPECT_EQ(listener.SourceReads, 5);
  // a.wav, the list itself, b.wav and c.flac.
  EXPECT_EQ(listener.Noted, 4);
}

TEST_F(InputListTest, AStopEndsTheListingAfterTheEntryItCameIn) {
  for (const char* name : {"a.wav", "b.wav", "c.wav"})
    WriteBytes(InSource(QString::fromUtf8(name)), "x");
  RecordingListener listener;
  listener.Source = Source + u"/"_s;
  // Stop is raised while a.wav is being listed. The other matches of "*.wav" still follow and the
  // entry is closed, but the second entry, c.wav, is never begun.
  listener.StopAfter = 1;
  TInputList(listener, false, false).List(u"*.wav;c.wav"_s);
  EXPECT_EQ(listener.Events,
            QStringList({u"search"_s, u"  a.wav"_s, u"  b.wav"_s, u"  c.wav"_s, u"end"_s}));
  // The entry that was not begun did not ask for the source folder either.
  EXPECT_EQ(listener.SourceReads, 1);
}

TEST_F(InputListTest, AMissingSourceFolderIsToldForEachSearch) {
  RecordingListener listener;
  listener.Source = Path(u"gibtsnicht/"_s);
  TInputList(listener, false, false).List(u"*.wav;x.lbt"_s);
  // The search tells both the missing folder and that nothing matched; the list entry tells only
  // its own error. Both are still closed with "end".
  EXPECT_EQ(listener.Events,
            QStringList({u"search"_s, u"  missing "_s + Path(u"gibtsnicht/"_s),
                         u"  nothing *.wav"_s, u"end"_s, u"list"_s,
                         u"  error Stapel-Datei: x.lbt nicht gefunden!"_s, u"end"_s}));
}

TEST(InputListPieces, InputNamesGetWavOnlyWithoutADot) {
  // A dot in the name keeps it as it is, so "Lied.flac" gets no second ending. An absolute name
  // ignores the folder but still gets ".wav" when it has no dot.
  EXPECT_EQ(InputNameFor(u"Lied"_s, u"/m/"_s), u"/m/Lied.wav"_s);
  EXPECT_EQ(InputNameFor(u"Lied.flac"_s, u"/m/"_s), u"/m/Lied.flac"_s);
  EXPECT_EQ(InputNameFor(u"/abs/Lied"_s, u"/m/"_s), u"/abs/Lied.wav"_s);
}

}  // namespace
