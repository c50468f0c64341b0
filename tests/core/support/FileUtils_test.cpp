/*
 * Checks the string helpers for fields, file names and extensions, and then the deletion of whole
 * folder trees. The name helpers take a path style, so tables for Windows and POSIX rules run on
 * any platform without touching the disk. The deletion tests share the FolderTree fixture, which
 * builds real trees in a temporary folder, calls DeleteFolderTree and compares its three counters
 * with what is left. Tests that need mounts, file attributes or another user skip themselves where
 * the system does not allow these. For root, the last test runs the deletion in a separate program
 * as an ordinary user.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <iterator>
#include <tuple>

#include "common/TestKit.h"
#include "platform/FileName.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"

using namespace Qt::StringLiterals;

namespace {

// One call of TakeNextField: the text before it, the field it returns and the text it leaves in
// its argument.
struct FieldCase {
  const char* before;
  const char* field;
  const char* after;
};

TEST(TakeNextField, CutsFieldsAtTheSeparator) {
  const FieldCase cases[] = {
      {"a;b", "a", "b"},  {"a;", "a", ""}, {";a", "", "a"},       {"a;;b", "a", ";b"},
      {"abc", "abc", ""}, {"", "", ""},    {" a ;b", " a ", "b"},
  };
  // The function shortens the string it is given, so both the result and the remainder are
  // checked. From "a;;b" it takes "a" and one separator and leaves ";b"; without a separator it
  // takes everything.
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.before);
    EXPECT_EQ(TakeNextField(text, u';'), QString::fromUtf8(c.field)) << c.before;
    EXPECT_EQ(text, QString::fromUtf8(c.after)) << c.before;
  }
}

TEST(TakeNextField, RepeatedCallsYieldTheFieldsInOrder) {
  // The loop ends when the text is empty, so the last separator yields no fifth field: taking
  // "four" from "four|" leaves nothing. The doubled separator does yield an empty field, because
  // "|four|" is still left at that point.
  QString text = u"one|two||four|"_s;
  QStringList fields;
  while (!text.isEmpty()) fields << TakeNextField(text, u'|');
  EXPECT_EQ(fields, (QStringList{u"one"_s, u"two"_s, u""_s, u"four"_s}));
}

struct NameCase {
  const char* name;
  const char* extension;
  const char* without;
};

// Runs one table through both functions, as they must agree on where the extension starts. The
// count is passed along because the array arrives as a plain pointer.
void ExpectNameCases(const NameCase* cases, size_t count, PathStyle style) {
  for (size_t i = 0; i < count; ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(ExtensionOf(QString::fromUtf8(c.name), style), QString::fromUtf8(c.extension))
        << c.name;
    EXPECT_EQ(WithoutExtension(QString::fromUtf8(c.name), style), QString::fromUtf8(c.without))
        << c.name;
  }
}

TEST(ExtensionOf, WindowsRules) {
  // Only a dot after the last delimiter counts, so the one in "C:\\a.b\\song" starts no extension.
  // A final dot gives an empty extension but is still cut off, and ".lbt" is all extension with
  // nothing before it.
  const NameCase cases[] = {
      {"song.WAV", "WAV", "song"},
      {"archive.tar.gz", "gz", "archive.tar"},
      {"song.", "", "song"},
      {"C:\\a.b\\song", "", "C:\\a.b\\song"},
      {".lbt", "lbt", ""},
      {"song", "", "song"},
      {"", "", ""},
      {"a.b/song", "b/song", "a"},  // a forward slash is no delimiter here
  };
  ExpectNameCases(cases, std::size(cases), PathStyle::Windows);
}

// The folder keeps its closing delimiter, so folder and name put together give the path again. A
// path that ends in a delimiter has an empty name, and one without any has an empty folder.
TEST(FolderPart, SplitsAtTheLastDelimiterOfEachStyle) {
  const struct {
    const char* path;
    PathStyle style;
    const char* folder;
    const char* name;
  } cases[] = {
      {"/music/a.wav", PathStyle::Posix, "/music/", "a.wav"},
      {"Alben/x/*.wav", PathStyle::Posix, "Alben/x/", "*.wav"},
      {"a.wav", PathStyle::Posix, "", "a.wav"},
      {"/music/", PathStyle::Posix, "/music/", ""},
      {"", PathStyle::Posix, "", ""},
      {"C:\\Musik\\a.wav", PathStyle::Windows, "C:\\Musik\\", "a.wav"},
      {"a/b.wav", PathStyle::Windows, "", "a/b.wav"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderPart(QString::fromUtf8(c.path), c.style), QString::fromUtf8(c.folder))
        << c.path;
    EXPECT_EQ(NamePart(QString::fromUtf8(c.path), c.style), QString::fromUtf8(c.name)) << c.path;
  }
}

TEST(ExtensionOf, PosixRules) {
  const NameCase cases[] = {
      {"song.WAV", "WAV", "song"},
      {"archive.tar.gz", "gz", "archive.tar"},
      {"song.", "", "song"},
      {"/a.b/song", "", "/a.b/song"},
      {".lbt", "lbt", ""},
      {"song", "", "song"},
      {"", "", ""},
      {"a.b\\song", "b\\song", "a"},  // a backslash is an ordinary character
  };
  ExpectNameCases(cases, std::size(cases), PathStyle::Posix);
}

TEST(WithTrailingDelimiter, BothStyles) {
  // An empty path stays empty: with a delimiter added it would no longer mean "no folder" but the
  // root.
  EXPECT_EQ(WithTrailingDelimiter(u""_s, PathStyle::Windows), u""_s);
  EXPECT_EQ(WithTrailingDelimiter(u"C:"_s, PathStyle::Windows), u"C:\\"_s);
  EXPECT_EQ(WithTrailingDelimiter(u"C:\\Out\\"_s, PathStyle::Windows), u"C:\\Out\\"_s);
  // Under Windows rules only the backslash counts as a delimiter, so a path ending in a forward
  // slash still gets one.
  EXPECT_EQ(WithTrailingDelimiter(u"C:/Out/"_s, PathStyle::Windows), u"C:/Out/\\"_s);
  EXPECT_EQ(WithTrailingDelimiter(u""_s, PathStyle::Posix), u""_s);
  EXPECT_EQ(WithTrailingDelimiter(u"/out"_s, PathStyle::Posix), u"/out/"_s);
  EXPECT_EQ(WithTrailingDelimiter(u"/out/"_s, PathStyle::Posix), u"/out/"_s);
  EXPECT_EQ(WithTrailingDelimiter(u"/"_s, PathStyle::Posix), u"/"_s);
  EXPECT_EQ(WithTrailingDelimiter(u"x\\"_s, PathStyle::Posix), u"x\\/"_s);
}

struct ComposeCase {
  const char* folder;
  const char* name;
  const char* extension;
  const char* result;
};

TEST(ComposeFileName, WindowsTable) {
  // The extension is added only when the name has no dot at all, folders included, so
  // "Disc.1\\track" stays without one. Its own leading dot is not doubled: "mp3" and ".mp3" give
  // the same result, while "..mp3" keeps both dots. A name with a drive or a leading backslash is
  // complete and the folder is ignored.
  const ComposeCase cases[] = {
      {"C:\\Out", "song", "mp3", "C:\\Out\\song.mp3"},
      {"C:\\Out\\", "song", ".mp3", "C:\\Out\\song.mp3"},
      {"C:\\Out", "song.wav", "mp3", "C:\\Out\\song.wav"},
      {"C:\\Out", "D:\\In\\song", "mp3", "D:\\In\\song.mp3"},
      {"C:\\Out", "\\Music\\song", "wav", "\\Music\\song.wav"},
      {"", "song", "mp3", "song.mp3"},
      {"C:\\Out", "Disc.1\\track", "mp3", "C:\\Out\\Disc.1\\track"},
      {"C:\\Out", "song", "", "C:\\Out\\song"},
      {"C:\\Out", "", "mp3", "C:\\Out\\.mp3"},
      {"C:\\Out", "song", "..mp3", "C:\\Out\\song..mp3"},
      {"C:\\Out", "/abs/song", "mp3", "C:\\Out\\/abs/song.mp3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposeFileName(QString::fromUtf8(c.folder), QString::fromUtf8(c.name),
                              QString::fromUtf8(c.extension), PathStyle::Windows),
              QString::fromUtf8(c.result))
        << c.folder << " + " << c.name << " + " << c.extension;
}

TEST(ComposeFileName, PosixTable) {
  // Here only a leading slash makes a name complete, so "/in/song" drops the folder "/out". An
  // empty folder adds no delimiter, which keeps "song.mp3" relative.
  const ComposeCase cases[] = {
      {"/out", "song", "mp3", "/out/song.mp3"},
      {"/out/", "song", ".mp3", "/out/song.mp3"},
      {"/out", "song.wav", "mp3", "/out/song.wav"},
      {"/out", "/in/song", "mp3", "/in/song.mp3"},
      {"", "song", "mp3", "song.mp3"},
      {"/out", "Disc.1/track", "mp3", "/out/Disc.1/track"},
      {"/out", "song", "", "/out/song"},
      {"/out", "", "mp3", "/out/.mp3"},
      {"/out", "song", "..mp3", "/out/song..mp3"},
      {"/out", "D:x", "wav", "/out/D:x.wav"},  // a colon makes no name complete here
      {"/out", "sub/*.wav", "", "/out/sub/*.wav"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposeFileName(QString::fromUtf8(c.folder), QString::fromUtf8(c.name),
                              QString::fromUtf8(c.extension), PathStyle::Posix),
              QString::fromUtf8(c.result))
        << c.folder << " + " << c.name << " + " << c.extension;
}

// A converted file's name takes the extension of its last component only,
// always ends in the new one and never climbs out of its folder.
TEST(ConvertedFileName, BothStyles) {
  // In "a/./b/../c//x.wav" the dot and the empty part vanish and ".." removes "b", leaving
  // "a/c/x.mp3". A name that would leave the folder keeps only its last component: "../in/x.wav"
  // becomes "/out/x.mp3", without "in". A complete name such as "/in/../x.wav" is not tidied. A
  // leading dot alone starts no extension, so ".hidden" is kept whole, and "..." loses just its
  // last dot before ".mp3" is added.
  const struct {
    PathStyle style;
    const char* folder;
    const char* name;
    const char* result;  // empty: the name names no file
  } cases[] = {
      {PathStyle::Posix, "/out", "song.wav", "/out/song.mp3"},
      {PathStyle::Posix, "/out", "take.1.wav", "/out/take.1.mp3"},
      {PathStyle::Posix, "/out", "Mix.v2.wav", "/out/Mix.v2.mp3"},
      {PathStyle::Posix, "/out", "Vol. 1/Intro.wav", "/out/Vol. 1/Intro.mp3"},
      {PathStyle::Posix, "/out", "Vol. 1/Intro", "/out/Vol. 1/Intro.mp3"},
      {PathStyle::Posix, "/out/", "Disc.1/track", "/out/Disc.1/track.mp3"},
      {PathStyle::Posix, "/out", ".hidden", "/out/.hidden.mp3"},
      {PathStyle::Posix, "/out", ".bashrc.wav", "/out/.bashrc.mp3"},
      {PathStyle::Posix, "/out", "Ende.", "/out/Ende.mp3"},
      {PathStyle::Posix, "/out", "...", "/out/...mp3"},
      {PathStyle::Posix, "/out", "", "/out/.mp3"},
      {PathStyle::Posix, "/out", "../.bashrc.wav", "/out/.bashrc.mp3"},
      {PathStyle::Posix, "/out", "sub/../../x.wav", "/out/x.mp3"},
      {PathStyle::Posix, "/out", "../in/x.wav", "/out/x.mp3"},
      {PathStyle::Posix, "/out", "a/./b/../c//x.wav", "/out/a/c/x.mp3"},
      {PathStyle::Posix, "/out", "a/..", ""},
      {PathStyle::Posix, "/out", "..", ""},
      {PathStyle::Posix, "/out", ".", ""},
      {PathStyle::Posix, "/out", "sub/.", ""},
      {PathStyle::Posix, "/out", "/in/a.b/Lied.v1.wav", "/in/a.b/Lied.v1.mp3"},
      {PathStyle::Posix, "/out", "/in/../x.wav", "/in/../x.mp3"},
      {PathStyle::Posix, "", "../x.wav", "x.mp3"},
      {PathStyle::Posix, "", "sub/x.wav", "sub/x.mp3"},
      {PathStyle::Windows, "C:\\Out", "Disc.1\\track", "C:\\Out\\Disc.1\\track.mp3"},
      {PathStyle::Windows, "C:\\Out", "..\\x.wav", "C:\\Out\\x.mp3"},
      {PathStyle::Windows, "C:\\Out", "D:\\In\\song.1.wav", "D:\\In\\song.1.mp3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ConvertedFileName(QString::fromUtf8(c.folder), QString::fromUtf8(c.name), u"mp3"_s,
                                c.style),
              QString::fromUtf8(c.result))
        << c.folder << " + " << c.name;
}

// The input's "wav" goes to a name whose last component has no dot.
TEST(WithExtensionIfNone, LooksAtTheLastComponentOnly) {
  // Any dot in the last component counts, even a leading one or the one in "take.1", so those
  // names stay as they are. A dot in a folder does not: "Vol. 1/Intro" gets its ".wav".
  const struct {
    PathStyle style;
    const char* name;
    const char* result;
  } cases[] = {
      {PathStyle::Posix, "Lied", "Lied.wav"},
      {PathStyle::Posix, "Vol. 1/Intro", "Vol. 1/Intro.wav"},
      {PathStyle::Posix, "Vol. 1/Intro.wav", "Vol. 1/Intro.wav"},
      {PathStyle::Posix, "take.1", "take.1"},
      {PathStyle::Posix, ".hidden", ".hidden"},
      {PathStyle::Posix, "", ".wav"},
      {PathStyle::Windows, "a.b\\song", "a.b\\song.wav"},
      {PathStyle::Posix, "a.b\\song", "a.b\\song"},  // no delimiter here
  };
  for (const auto& c : cases)
    EXPECT_EQ(WithExtensionIfNone(QString::fromUtf8(c.name), u"wav"_s, c.style),
              QString::fromUtf8(c.result))
        << c.name;
  // The extension may come with its dot or without it, and an empty one adds nothing, not even a
  // dot.
  EXPECT_EQ(WithExtensionIfNone(u"Lied"_s, u".wav"_s), u"Lied.wav"_s);
  EXPECT_EQ(WithExtensionIfNone(u"Lied"_s, u""_s), u"Lied"_s);
}

TEST(IsRealEntryName, SkipsPseudoEntriesAndLeadingCharacters) {
  struct EntryCase {
    const char* name;
    const char* chars;
    bool real;
  };
  // Exactly "." and ".." are refused whatever the second argument says; "..." is an ordinary name.
  // Otherwise only the first character is compared with the list, so "~tmp" is refused but "x~" is
  // accepted.
  const EntryCase cases[] = {
      {".", "", false},   {"..", "", false},    {"...", "", true},     {".hidden", "", true},
      {"a", "", true},    {"", "", true},       {"~tmp", "~$", false}, {"$x", "~$", false},
      {"x~", "~$", true}, {".git", ".", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsRealEntryName(QString::fromUtf8(c.name), QString::fromUtf8(c.chars)), c.real)
        << c.name << " / " << c.chars;
}

// A folder tree in a temporary folder, written and inspected by relative names.
class FolderTree : public ::testing::Test {
 protected:
  QString Path(const QString& relative) const { return dir_.filePath(relative); }
  // A failed ASSERT in a helper leaves only the helper; the test goes on, with the failure
  // recorded.
  void MakeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Path(relative))); }
  void MakeFile(const QString& relative) {
    QFile file(Path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(relative);
    file.write("data");
  }
  // The target need not exist, which one test uses to make a dangling link.
  void MakeLink(const QString& target, const QString& relative) {
    ASSERT_TRUE(QFile::link(target, Path(relative))) << qPrintable(relative);
  }
  // QFileInfo::exists() follows links and says no for a dangling one, so the link itself is asked
  // about as well.
  bool Exists(const QString& relative) const {
    return QFileInfo(Path(relative)).exists() || IsLink(relative);
  }
  bool IsLink(const QString& relative) const { return QFileInfo(Path(relative)).isSymLink(); }

  using Counts = std::tuple<quint32, quint32, quint32>;  // folders, files, failures
  // The counters start at zero and come back as one tuple, so a test compares folders, files and
  // failures in a single step. The check, if given, is asked with a path before that entry is
  // removed and can refuse by returning false.
  Counts Delete(const QString& base, const QString& sub, bool deleteBase,
                const RemovalCheck& check = {}) {
    quint32 folders = 0, files = 0, failures = 0;
    DeleteFolderTree(base, sub, deleteBase, folders, files, failures, check);
    return {folders, files, failures};
  }

  QTemporaryDir dir_;
};

TEST_F(FolderTree, TwoFilesAndAnEmptySubFolder) {
  // The tree is built anew in each round, since the first one removes it completely and the second
  // leaves only B.
  for (const bool deleteBase : {true, false}) {
    MakeFolder(u"B/S"_s);
    MakeFile(u"B/one.wav"_s);
    MakeFile(u"B/two.wav"_s);
    QStringList order;
    const Counts c = Delete(Path(u"B"_s), u""_s, deleteBase, [&](const QString& p) {
      order << QDir(dir_.path()).relativeFilePath(p);
      return true;
    });
    if (deleteBase) {
      EXPECT_EQ(c, Counts(2, 2, 0));
      EXPECT_FALSE(Exists(u"B"_s));
      // Contents go before their folder, as only an empty folder can be removed: first the
      // sub-folder, then the files, and the base last.
      EXPECT_EQ(order, (QStringList{u"B/S"_s, u"B/one.wav"_s, u"B/two.wav"_s, u"B"_s}));
    } else {
      EXPECT_EQ(c, Counts(1, 2, 0));
      // The filter names hidden and system entries explicitly, because a leftover of that kind
      // would otherwise not be seen and the folder would pass as empty.
      EXPECT_TRUE(
          QDir(Path(u"B"_s))
              .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
  }
}

TEST_F(FolderTree, ReadOnlyAndHiddenEntriesGoLikeOthers) {
  MakeFolder(u"B/locked"_s);
  MakeFile(u"B/locked/inner"_s);
  MakeFile(u"B/.hidden"_s);
  MakeFile(u"B/readonly"_s);
  QFile::setPermissions(Path(u"B/readonly"_s), QFile::ReadOwner);
  // Without the write right on a folder its owner cannot remove what is inside, so an ordinary
  // user succeeds here only if the deletion restores that right first.
  QFile::setPermissions(Path(u"B/locked"_s), QFile::ReadOwner | QFile::ExeOwner);
  const Counts c = Delete(Path(u"B/"_s), u""_s, true);
  EXPECT_EQ(c, Counts(2, 3, 0));
  EXPECT_FALSE(Exists(u"B"_s));
}

TEST_F(FolderTree, AFileLeftDeepInTheTreeKeepsEveryFolderAbove) {
  MakeFolder(u"B/S"_s);
  MakeFile(u"B/S/locked"_s);
  // A refusal by the check counts as a failure, just like a removal that did not work.
  const Counts c =
      Delete(Path(u"B"_s), u""_s, true, [](const QString& p) { return !p.endsWith(u"/locked"_s); });
  EXPECT_EQ(c, Counts(0, 0, 2));  // the file, then B, which is not empty; S is not attempted
  EXPECT_TRUE(Exists(u"B/S/locked"_s));
}

TEST_F(FolderTree, AnImmutableFileIsARealFailure) {
  MakeFolder(u"B/S"_s);
  MakeFile(u"B/S/locked"_s);
  MakeFile(u"B/S/free"_s);
  // The immutable attribute stops even root from removing the file, which rights alone would not.
  // Setting it needs privileges and a file system that supports it, hence the skip.
  if (QProcess::execute(u"chattr"_s, {u"+i"_s, Path(u"B/S/locked"_s)}) != 0)
    GTEST_SKIP() << "chattr +i is not supported here";
  const Counts c = Delete(Path(u"B"_s), u""_s, true);
  // The attribute is taken back right after the deletion, or the temporary folder could not be
  // cleaned up.
  QProcess::execute(u"chattr"_s, {u"-i"_s, Path(u"B/S/locked"_s)});
  // Only "free" is removed; the two failures are the immutable file and B, while S is not tried,
  // as in the test before.
  EXPECT_EQ(c, Counts(0, 1, 2));
  EXPECT_TRUE(Exists(u"B/S/locked"_s));
  EXPECT_FALSE(Exists(u"B/S/free"_s));
}

TEST_F(FolderTree, LinksGoAsLinksAndNothingOutsideIsTouched) {
  MakeFolder(u"outside/deeper"_s);
  MakeFile(u"outside/keep.wav"_s);
  MakeFile(u"outside/deeper/keep.txt"_s);
  MakeFolder(u"B/S"_s);
  MakeLink(Path(u"outside"_s), u"B/folderlink"_s);
  MakeLink(Path(u"outside"_s), u"B/S/again"_s);
  MakeLink(Path(u"outside/keep.wav"_s), u"B/filelink"_s);
  MakeLink(Path(u"nowhere"_s), u"B/dangling"_s);
  const Counts c = Delete(Path(u"B"_s), u""_s, true);
  // The folders are B and S. All four links count as files, including the two that point to a
  // folder and the dangling one.
  EXPECT_EQ(c, Counts(2, 4, 0));
  EXPECT_FALSE(Exists(u"B"_s));
  EXPECT_TRUE(Exists(u"outside/keep.wav"_s));
  EXPECT_TRUE(Exists(u"outside/deeper/keep.txt"_s));
}

TEST_F(FolderTree, AFolderMountedInTheTreeIsNotEntered) {
  MakeFolder(u"outside/deeper"_s);
  MakeFile(u"outside/keep.wav"_s);
  MakeFile(u"outside/deeper/keep.txt"_s);
  MakeFolder(u"B/S/mnt"_s);
  MakeFile(u"B/S/f"_s);
  // The same device as the tree: no device number tells the mount apart.
  ScopedMount mount(Path(u"B/S/mnt"_s), Path(u"outside"_s));
  if (!mount.Ok()) GTEST_SKIP() << "mount --bind is not allowed here";
  const Counts c = Delete(Path(u"B"_s), u""_s, true);
  // S is tried here and fails on its own account, unlike in the tests where a file stays behind;
  // that makes three failures instead of two.
  EXPECT_EQ(c, Counts(0, 1, 3));  // the mount point, then S and B, which are not empty
  EXPECT_FALSE(Exists(u"B/S/f"_s));
  for (const char* kept :
       {"outside/keep.wav", "outside/deeper/keep.txt", "B/S/mnt/deeper/keep.txt"})
    EXPECT_TRUE(Exists(QString::fromUtf8(kept))) << kept;
}

// The base itself is the mount point here, so the deletion must stop before it looks at any entry,
// whether the base is to be removed or kept.
TEST_F(FolderTree, ABaseThatIsAMountPointIsNeitherEnteredNorRemoved) {
  const struct {
    const char* name;
    bool bind;  // else a tmpfs
    bool deleteBase;
    bool asSubPath;
  } cases[] = {
      {"bind mount", true, true, false},
      {"bind mount, base kept", true, false, false},
      {"bind mount as the sub-path", true, false, true},
      {"tmpfs", false, true, false},
      {"tmpfs, base kept", false, false, false},
  };
  MakeFolder(u"outside/deeper"_s);
  MakeFile(u"outside/keep.wav"_s);
  MakeFile(u"outside/deeper/keep.txt"_s);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const QString base = QStringLiteral("B%1").arg(i);
    MakeFolder(base);
    // An empty source asks for a tmpfs instead of a bind mount.
    ScopedMount mount(Path(base), c.bind ? Path(u"outside"_s) : QString());
    if (!mount.Ok()) GTEST_SKIP() << "mounting is not allowed here";
    // A new tmpfs is empty and hides what lies beneath it, so its files can only be made after
    // mounting. The bind mount already shows those of "outside".
    if (!c.bind) {
      MakeFolder(base + u"/deeper"_s);
      MakeFile(base + u"/keep.wav"_s);
      MakeFile(base + u"/deeper/keep.txt"_s);
    }
    QStringList asked;
    const RemovalCheck record = [&](const QString& p) {
      asked << p;
      return true;
    };
    // The third row reaches the mount as a sub-path of the temporary folder; the others pass it as
    // the base, with a trailing slash.
    const Counts counts = c.asSubPath ? Delete(dir_.path(), base, c.deleteBase, record)
                                      : Delete(Path(base + u"/"_s), u""_s, c.deleteBase, record);
    EXPECT_EQ(counts, Counts(0, 0, 1));
    // The check was never asked, so the mount is refused before any removal is considered, and
    // that counts as one failure even when the base was to be kept.
    EXPECT_EQ(asked, QStringList());
    for (const QString& kept : {base + u"/keep.wav"_s, base + u"/deeper/keep.txt"_s})
      EXPECT_TRUE(Exists(kept)) << qPrintable(kept);
  }
  EXPECT_TRUE(Exists(u"outside/deeper/keep.txt"_s));
}

TEST_F(FolderTree, ABaseThatIsALinkLosesOnlyTheLink) {
  MakeFolder(u"outside"_s);
  MakeFile(u"outside/keep.wav"_s);
  MakeLink(Path(u"outside"_s), u"B"_s);
  // This call comes first because it must leave the link in place for the next one: with the base
  // kept there is nothing to remove, and the link is not followed.
  EXPECT_EQ(Delete(Path(u"B"_s), u""_s, false), Counts(0, 0, 0));
  // A trailing slash normally makes the system resolve a link to its target, yet here the link
  // itself has to go. As the base it counts as a folder, whereas links inside a tree count as
  // files.
  EXPECT_EQ(Delete(Path(u"B/"_s), u""_s, true), Counts(1, 0, 0));
  EXPECT_FALSE(Exists(u"B"_s));
  EXPECT_TRUE(Exists(u"outside/keep.wav"_s));
}

TEST_F(FolderTree, ASubPathIsRemovedWhateverDeleteBaseSays) {
  MakeFolder(u"B/S/T"_s);
  MakeFile(u"B/S/T/f"_s);
  MakeFile(u"B/other"_s);
  // The two folders are S and T; B stays, since deleteBase is false and only the sub-path is
  // removed.
  EXPECT_EQ(Delete(Path(u"B"_s), u"S"_s, false), Counts(2, 1, 0));
  EXPECT_FALSE(Exists(u"B/S"_s));
  EXPECT_TRUE(Exists(u"B/other"_s));
}

TEST_F(FolderTree, ABaseWhoseNameIsNotUtf8) {
  MakeFolder(u"B/S"_s);
  MakeFile(u"B/S/one.wav"_s);
  // The byte 0xff occurs in no valid UTF-8 text, so the name survives only if DecodeFileName and
  // EncodeFileName give back exactly the same bytes.
  const QByteArray base = EncodeFileName(dir_.path()) + "/B\xff";
  ASSERT_EQ(::rename(EncodeFileName(Path(u"B"_s)).constData(), base.constData()), 0);
  EXPECT_EQ(Delete(DecodeFileName(base), u""_s, true), Counts(2, 1, 0));
  // The raw bytes are asked for directly, so that a conversion error in the helpers cannot make
  // the folder merely seem to be gone.
  EXPECT_NE(::access(base.constData(), F_OK), 0);
  ::rmdir((base + "/S").constData());  // left only by a failure
  ::rmdir(base.constData());
}

TEST_F(FolderTree, NothingHappensWithoutAFolder) {
  MakeFile(u"file"_s);
  // A missing path, a plain file and an empty base are no failures: all three counters stay at
  // zero, and the file is not deleted although deleteBase is true.
  for (const QString& base : {Path(u"missing"_s), Path(u"file"_s), QString()})
    EXPECT_EQ(Delete(base, u""_s, true), Counts(0, 0, 0));
  EXPECT_TRUE(Exists(u"file"_s));
}

TEST_F(FolderTree, ClosedFoldersOfAnOrdinaryUser) {
  MakeFolder(u"B/readonly/inner"_s);
  MakeFile(u"B/readonly/inner/f"_s);
  MakeFile(u"B/readonly/g"_s);
  MakeFolder(u"B/closed"_s);
  MakeFile(u"B/closed/h"_s);
  QFile::setPermissions(Path(u"B/readonly/g"_s), QFile::ReadOwner);
  QFile::setPermissions(Path(u"B/readonly/inner"_s), QFile::ReadOwner | QFile::ExeOwner);
  QFile::setPermissions(Path(u"B/readonly"_s), QFile::ReadOwner | QFile::ExeOwner);
  // With no rights at all this folder cannot even be listed, so its file is counted only if the
  // deletion opens the folder first.
  QFile::setPermissions(Path(u"B/closed"_s), {});
  if (getuid() != 0) {
    // The four folders are B, readonly, inner and closed, and the three files f, g and h.
    EXPECT_EQ(Delete(Path(u"B"_s), u""_s, true), Counts(4, 3, 0));
  } else {
    // Rights do not hold root back: the deletion runs as nobody.
    if (QProcess::execute(u"chown"_s, {u"-R"_s, u"nobody"_s, dir_.path()}) != 0)
      GTEST_SKIP() << "chown failed";
    QProcess child;
    // The tree was handed to nobody beforehand because only an owner may change rights, and the
    // deletion has to do so here.
    child.start(u"runuser"_s, {u"-u"_s, u"nobody"_s, u"--"_s,
                               QString::fromUtf8(TK_DELETE_TREE_HOST), Path(u"B"_s)});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output =
        QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    // A failed exit without a "counts" line means that the program did not get as far as its
    // result, so the test is skipped. Once counts are printed they are judged, whatever the exit
    // code.
    if (child.exitCode() != 0 && !output.contains(u"counts"_s))
      GTEST_SKIP() << "runuser failed: " << qPrintable(output);
    EXPECT_TRUE(output.contains(u"counts 4 3 0"_s)) << qPrintable(output);
  }
  EXPECT_FALSE(Exists(u"B"_s));
}

}  // namespace
