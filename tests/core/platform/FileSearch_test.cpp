/*
 * Tests the wildcard search for files: the matching of single names first, then searches in
 * temporary folders filled with regular files, links, pipes and subfolders. FindMatchingFiles
 * returns the sorted names of usable files, while FindMatchingEntries also reports pipes and
 * dangling links with their kind and marks entries whose path is too long. Two tests change the
 * process's current folder and have to set it back, since the whole test program shares it.
 */
#include "platform/FileSearch.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <limits.h>
#include <sys/stat.h>

#include <iterator>

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

TEST(FileSearchTest, MatchesByTheWindowsWildcardRules) {
  // A "?" needs exactly one character, so "Lied?.wav" takes neither "Lied.wav" nor "Lied10.wav".
  // For "*abd" the matcher has to try again: in "abcabd" the first "ab" is followed by "c", and
  // only the second one fits.
  const struct {
    const char16_t* Name;
    const char16_t* Pattern;
    bool Match;
  } cases[] = {
      {u"Lied1.wav", u"*.wav", true},
      {u"LIED1.WAV", u"*.wav", true},
      {u"Lied1.wave", u"*.wav", false},
      {u"Lied1.wav", u"*.*", true},
      {u"README", u"*.*", true},
      {u"README", u"*", true},
      {u"README", u"READ*.*", true},
      {u"a.b.c", u"*.c", true},
      {u"Lied1.wav", u"Lied?.wav", true},
      {u"Lied10.wav", u"Lied?.wav", false},
      {u"Lied.wav", u"Lied?.wav", false},
      {u"Lied1.wav", u"lied1.WAV", true},
      {u"Lied1.wav", u"Lied1.wa", false},
      {u"Ärger.wav", u"ä*", true},
      {u"abcabd", u"*abd", true},
      {u"abc", u"a**c", true},
      {u"abc", u"", false},
  };
  for (const auto& c : cases) {
    const QString name = QStringView(c.Name).toString(),
                  pattern = QStringView(c.Pattern).toString();
    EXPECT_EQ(MatchesWildcard(name, pattern), c.Match)
        << name.toStdString() << " ~ " << pattern.toStdString();
  }
}

// A final dot stands for "no extension"; "*.*" for every name.
TEST(FileSearchTest, StarDotMatchesTheNamesWithoutAnExtension) {
  // With the final dot, the part before it must cover the name without an extra extension:
  // "*.wav." takes "a.wav" but not "a.wav.mp3", and "take.1." takes "TAKE.1". A name that itself
  // ends in a dot, such as "Makefile.", fits as well.
  const struct {
    const char16_t* Pattern;
    const char16_t* Name;
    bool Match;
  } cases[] = {
      {u"*.", u"README", true},      {u"*.", u"readme", true},
      {u"*.", u"Lied1.wav", false},  {u"*.", u"a.b.c", false},
      {u"*.", u"Makefile.", true},   {u"*.", u".", true},
      {u"*.*", u"README", true},     {u"*.*", u"Lied1.wav", true},
      {u"*.*", u"a.b.c", true},      {u"a*.", u"Aufnahme", true},
      {u"a*.", u"ABC", true},        {u"a*.", u"a", true},
      {u"a*.", u"a.wav", false},     {u"a*.", u"bach", false},
      {u"A*.", u"anders.", true},    {u"?.", u"x", true},
      {u"?.", u"xy", false},         {u"?.", u"x.y", false},
      {u"lied?.", u"LIED1", true},   {u"lied?.", u"Lied1.wav", false},
      {u"*.WAV.", u"a.wav", true},   {u"*.wav.", u"a.wav.mp3", false},
      {u"take.1.", u"TAKE.1", true}, {u"*", u"a.b", true},
      {u"*.wav", u"README", false},
  };
  for (const auto& c : cases) {
    const QString name = QStringView(c.Name).toString(),
                  pattern = QStringView(c.Pattern).toString();
    EXPECT_EQ(MatchesWildcard(name, pattern), c.Match)
        << name.toStdString() << " ~ " << pattern.toStdString();
  }
}

void Touch(const QString& path) {
  QFile file(path);
  // A failing ASSERT leaves only this helper, not the test that called it. The file is created
  // empty and closed by the destructor.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(FileSearchTest, ListsVisibleRegularFilesSortedWithCaseIgnored) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  for (const char* name : {"b.wav", "A.WAV", "c.Wav", ".hidden.wav", "notes.txt", "real.wav"})
    Touch(dir.filePath(QString::fromUtf8(name)));
  // The folder, the pipe and the dangling link all fit "*.wav" by name, so only their kind can
  // keep them out of the result. The link to real.wav is listed, because its target is a regular
  // file.
  ASSERT_TRUE(dir.mkdir(u"folder.wav"_s));
  ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath(u"pipe.wav"_s)).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(dir.filePath(u"real.wav"_s), dir.filePath(u"link.wav"_s)));
  ASSERT_TRUE(QFile::link(dir.filePath(u"gone.wav"_s), dir.filePath(u"dangling.wav"_s)));

  EXPECT_EQ(FindMatchingFiles(dir.filePath(u"*.wav"_s)),
            QStringList({u"A.WAV"_s, u"b.wav"_s, u"c.Wav"_s, u"link.wav"_s, u"real.wav"_s}));
  // The pattern's case is ignored, but the result carries the name as it is stored in the folder.
  EXPECT_EQ(FindMatchingFiles(dir.filePath(u"NOTES.TXT"_s)), QStringList({u"notes.txt"_s}));
  EXPECT_TRUE(FindMatchingFiles(dir.filePath(u"folder.wav"_s)).isEmpty());
  EXPECT_TRUE(FindMatchingFiles(dir.filePath(u""_s)).isEmpty());
  EXPECT_TRUE(FindMatchingFiles(dir.filePath(u"missing/*.wav"_s)).isEmpty());
}

TEST(FileSearchTest, StarDotFindsTheFilesWithoutAnExtension) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  for (const char* name : {"Aufnahme", "b.wav", "CHOR", "take.1", "Ende.", ".versteckt"})
    Touch(dir.filePath(QString::fromUtf8(name)));
  ASSERT_TRUE(dir.mkdir(u"Ordner"_s));
  // "take.1" counts as having an extension, the hidden file is skipped, and the folder "Ordner" is
  // dropped although its name fits.
  EXPECT_EQ(FindMatchingFiles(dir.filePath(u"*."_s)),
            QStringList({u"Aufnahme"_s, u"CHOR"_s, u"Ende."_s}));
  EXPECT_EQ(FindMatchingFiles(dir.filePath(u"a*."_s)), QStringList({u"Aufnahme"_s}));
  EXPECT_EQ(FindMatchingFiles(dir.filePath(u"*.*"_s)),
            QStringList({u"Aufnahme"_s, u"b.wav"_s, u"CHOR"_s, u"Ende."_s, u"take.1"_s}));
}

TEST(FileSearchTest, OrdersLikeAnNtfsFolderByUpperCase) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  for (const char* name : {"_intro.wav", "zeta.wav", "Alpha.wav", "[b].wav", "9.wav"})
    Touch(dir.filePath(QString::fromUtf8(name)));
  // In upper case "Z" is 5A, "[" is 5B and "_" is 5F, so both signs sort behind the letters.
  // Compared in lower case they would come before "a", which is 61.
  EXPECT_EQ(
      FindMatchingFiles(dir.filePath(u"*.wav"_s)),
      QStringList({u"9.wav"_s, u"Alpha.wav"_s, u"zeta.wav"_s, u"[b].wav"_s, u"_intro.wav"_s}));
}

TEST(FileSearchTest, PatternWithoutFolderSearchesTheCurrentFolder) {
  QTemporaryDir temp;
  Touch(QDir(temp.path()).filePath(u"here.wav"_s));
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(temp.path()));
  const QStringList found = FindMatchingFiles(u"*.wav"_s);
  // Restored before the check and before the temporary folder is deleted, so that later tests
  // don't run in a folder that is gone.
  QDir::setCurrent(before);
  EXPECT_EQ(found, QStringList({u"here.wav"_s}));
}

// The entries that are no regular file come with their kind; a folder too
// deep to be opened by its path is opened in steps, its entries marked.
TEST(FileSearchTest, EntriesTellTheirKindAndAPathTooLong) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  Touch(dir.filePath(u"a.wav"_s));
  ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath(u"b.wav"_s)).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(dir.filePath(u"gone.wav"_s), dir.filePath(u"c.wav"_s)));
  ASSERT_TRUE(QFile::link(dir.filePath(u"a.wav"_s), dir.filePath(u"d.wav"_s)));
  ASSERT_TRUE(dir.mkdir(u"e.wav"_s));
  // A link takes the kind of its target, which makes d.wav a File; c.wav points to nothing and is
  // reported as DanglingLink. The folder e.wav is missing from the list.
  const struct {
    const char* Name;
    TFoundKind Kind;
  } expected[] = {{"a.wav", TFoundKind::File},
                  {"b.wav", TFoundKind::Fifo},
                  {"c.wav", TFoundKind::DanglingLink},
                  {"d.wav", TFoundKind::File}};
  const std::vector<TFoundEntry> found = FindMatchingEntries(dir.filePath(u"*.wav"_s));
  // Stops here on a different count, since the loop indexes both lists by the same i.
  ASSERT_EQ(found.size(), std::size(expected));
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].Name, QString::fromUtf8(expected[i].Name)) << i;
    EXPECT_EQ(found[i].Kind, expected[i].Kind) << i;
    EXPECT_FALSE(found[i].TooLong) << i;
  }
  // Starts with a different kind, so the Fifo expected below can only come from the call.
  TFoundKind kind = TFoundKind::File;
  EXPECT_TRUE(FoundKindOf(dir.filePath(u"b.wav"_s), kind));
  EXPECT_EQ(kind, TFoundKind::Fifo);
  EXPECT_FALSE(FoundKindOf(dir.filePath(u"e.wav"_s), kind));
  EXPECT_FALSE(FoundKindOf(dir.filePath(u"nichts.wav"_s), kind));

  // Deeper than PATH_MAX, made step by step.
  const QString step(200, u'x');
  QString deep = temp.path();
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(temp.path()));
  // With a PATH_MAX of 4096 and a temporary path of 20 bytes, 20 levels give 4040 and the loop
  // adds one more, ending at 4241. Each folder is made and entered by its short relative name, as
  // the full path would be refused in the end.
  while (QFile::encodeName(deep).size() <= PATH_MAX) {
    ASSERT_TRUE(QDir().mkdir(step));
    ASSERT_TRUE(QDir::setCurrent(step));
    deep += u'/' + step;
  }
  // Created relative to the current folder, which is the deepest one at this point.
  Touch(u"tief.wav"_s);
  QDir::setCurrent(before);
  const std::vector<TFoundEntry> deepFound = FindMatchingEntries(deep + QStringLiteral("/*.wav"));
  ASSERT_EQ(deepFound.size(), 1u);
  EXPECT_EQ(deepFound[0].Name, u"tief.wav"_s);
  EXPECT_TRUE(deepFound[0].TooLong);
  // The plain name list leaves out entries marked TooLong, so the same pattern finds nothing here.
  EXPECT_TRUE(FindMatchingFiles(deep + QStringLiteral("/*.wav")).isEmpty());
  // Cutting 201 characters removes the last slash and name, which leaves the parent folder; the
  // result holds bare folder names, not paths.
  EXPECT_EQ(FindSubFolders(deep.chopped(step.size() + 1)), QStringList{step});
  // execute() waits for rm, so the deep tree is gone before QTemporaryDir's destructor removes the
  // rest.
  QProcess::execute(u"rm"_s, {u"-rf"_s, u"--"_s, temp.path() + u'/' + step});
}

}  // namespace
