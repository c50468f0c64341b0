#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

#include <iterator>
#include <tuple>

#include "platform/FileName.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"
#include "common/TestKit.h"

namespace {

struct FieldCase {
  const char* before;
  const char* field;
  const char* after;
};

TEST(TakeNextField, CutsFieldsAtTheSeparator) {
  const FieldCase cases[] = {
      {"a;b", "a", "b"},      {"a;", "a", ""},         {";a", "", "a"},
      {"a;;b", "a", ";b"},    {"abc", "abc", ""},      {"", "", ""},
      {" a ;b", " a ", "b"},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.before);
    EXPECT_EQ(TakeNextField(text, u';'), QString::fromUtf8(c.field)) << c.before;
    EXPECT_EQ(text, QString::fromUtf8(c.after)) << c.before;
  }
}

TEST(TakeNextField, RepeatedCallsYieldTheFieldsInOrder) {
  QString text = "one|two||four|";
  QStringList fields;
  while (!text.isEmpty()) fields << TakeNextField(text, u'|');
  EXPECT_EQ(fields, (QStringList{"one", "two", "", "four"}));
}

struct NameCase {
  const char* name;
  const char* extension;
  const char* without;
};

void ExpectNameCases(const NameCase* cases, size_t count, PathStyle style) {
  for (size_t i = 0; i < count; ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(ExtensionOf(c.name, style), QString(c.extension)) << c.name;
    EXPECT_EQ(WithoutExtension(c.name, style), QString(c.without)) << c.name;
  }
}

TEST(ExtensionOf, WindowsRules) {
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
    EXPECT_EQ(FolderPart(c.path, c.style), QString(c.folder)) << c.path;
    EXPECT_EQ(NamePart(c.path, c.style), QString(c.name)) << c.path;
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
  EXPECT_EQ(WithTrailingDelimiter("", PathStyle::Windows), "");
  EXPECT_EQ(WithTrailingDelimiter("C:", PathStyle::Windows), "C:\\");
  EXPECT_EQ(WithTrailingDelimiter("C:\\Out\\", PathStyle::Windows), "C:\\Out\\");
  EXPECT_EQ(WithTrailingDelimiter("C:/Out/", PathStyle::Windows), "C:/Out/\\");
  EXPECT_EQ(WithTrailingDelimiter("", PathStyle::Posix), "");
  EXPECT_EQ(WithTrailingDelimiter("/out", PathStyle::Posix), "/out/");
  EXPECT_EQ(WithTrailingDelimiter("/out/", PathStyle::Posix), "/out/");
  EXPECT_EQ(WithTrailingDelimiter("/", PathStyle::Posix), "/");
  EXPECT_EQ(WithTrailingDelimiter("x\\", PathStyle::Posix), "x\\/");
}

struct ComposeCase {
  const char* folder;
  const char* name;
  const char* extension;
  const char* result;
};

TEST(ComposeFileName, WindowsTable) {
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
    EXPECT_EQ(ComposeFileName(c.folder, c.name, c.extension, PathStyle::Windows), QString(c.result))
        << c.folder << " + " << c.name << " + " << c.extension;
}

TEST(ComposeFileName, PosixTable) {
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
    EXPECT_EQ(ComposeFileName(c.folder, c.name, c.extension, PathStyle::Posix), QString(c.result))
        << c.folder << " + " << c.name << " + " << c.extension;
}

// A converted file's name takes the extension of its last component only,
// always ends in the new one and never climbs out of its folder.
TEST(ConvertedFileName, BothStyles) {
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
    EXPECT_EQ(ConvertedFileName(c.folder, c.name, "mp3", c.style), QString(c.result))
        << c.folder << " + " << c.name;
}

// The input's "wav" goes to a name whose last component has no dot.
TEST(WithExtensionIfNone, LooksAtTheLastComponentOnly) {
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
    EXPECT_EQ(WithExtensionIfNone(c.name, "wav", c.style), QString(c.result)) << c.name;
  EXPECT_EQ(WithExtensionIfNone("Lied", ".wav"), "Lied.wav");
  EXPECT_EQ(WithExtensionIfNone("Lied", ""), "Lied");
}

TEST(IsRealEntryName, SkipsPseudoEntriesAndLeadingCharacters) {
  struct EntryCase {
    const char* name;
    const char* chars;
    bool real;
  };
  const EntryCase cases[] = {
      {".", "", false},        {"..", "", false},     {"...", "", true},   {".hidden", "", true},
      {"a", "", true},         {"", "", true},        {"~tmp", "~$", false}, {"$x", "~$", false},
      {"x~", "~$", true},      {".git", ".", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsRealEntryName(c.name, c.chars), c.real) << c.name << " / " << c.chars;
}

// A folder tree in a temporary folder, written and inspected by relative names.
class FolderTree : public ::testing::Test {
 protected:
  QString Path(const QString& relative) const { return dir_.filePath(relative); }
  void MakeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(Path(relative))); }
  void MakeFile(const QString& relative) {
    QFile file(Path(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(relative);
    file.write("data");
  }
  void MakeLink(const QString& target, const QString& relative) {
    ASSERT_TRUE(QFile::link(target, Path(relative))) << qPrintable(relative);
  }
  bool Exists(const QString& relative) const { return QFileInfo(Path(relative)).exists() || IsLink(relative); }
  bool IsLink(const QString& relative) const { return QFileInfo(Path(relative)).isSymLink(); }

  using Counts = std::tuple<quint32, quint32, quint32>;  // folders, files, failures
  Counts Delete(const QString& base, const QString& sub, bool deleteBase, const RemovalCheck& check = {}) {
    quint32 folders = 0, files = 0, failures = 0;
    DeleteFolderTree(base, sub, deleteBase, folders, files, failures, check);
    return {folders, files, failures};
  }

  QTemporaryDir dir_;
};

TEST_F(FolderTree, TwoFilesAndAnEmptySubFolder) {
  for (const bool deleteBase : {true, false}) {
    MakeFolder("B/S");
    MakeFile("B/one.wav");
    MakeFile("B/two.wav");
    QStringList order;
    const Counts c = Delete(Path("B"), "", deleteBase, [&](const QString& p) {
      order << QDir(dir_.path()).relativeFilePath(p);
      return true;
    });
    if (deleteBase) {
      EXPECT_EQ(c, Counts(2, 2, 0));
      EXPECT_FALSE(Exists("B"));
      EXPECT_EQ(order, (QStringList{"B/S", "B/one.wav", "B/two.wav", "B"}));
    } else {
      EXPECT_EQ(c, Counts(1, 2, 0));
      EXPECT_TRUE(QDir(Path("B")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }
  }
}

TEST_F(FolderTree, ReadOnlyAndHiddenEntriesGoLikeOthers) {
  MakeFolder("B/locked");
  MakeFile("B/locked/inner");
  MakeFile("B/.hidden");
  MakeFile("B/readonly");
  QFile::setPermissions(Path("B/readonly"), QFile::ReadOwner);
  QFile::setPermissions(Path("B/locked"), QFile::ReadOwner | QFile::ExeOwner);
  const Counts c = Delete(Path("B/"), "", true);
  EXPECT_EQ(c, Counts(2, 3, 0));
  EXPECT_FALSE(Exists("B"));
}

TEST_F(FolderTree, AFileLeftDeepInTheTreeKeepsEveryFolderAbove) {
  MakeFolder("B/S");
  MakeFile("B/S/locked");
  const Counts c = Delete(Path("B"), "", true, [](const QString& p) { return !p.endsWith("/locked"); });
  EXPECT_EQ(c, Counts(0, 0, 2));  // the file, then B, which is not empty; S is not attempted
  EXPECT_TRUE(Exists("B/S/locked"));
}

TEST_F(FolderTree, AnImmutableFileIsARealFailure) {
  MakeFolder("B/S");
  MakeFile("B/S/locked");
  MakeFile("B/S/free");
  if (QProcess::execute("chattr", {"+i", Path("B/S/locked")}) != 0)
    GTEST_SKIP() << "chattr +i is not supported here";
  const Counts c = Delete(Path("B"), "", true);
  QProcess::execute("chattr", {"-i", Path("B/S/locked")});
  EXPECT_EQ(c, Counts(0, 1, 2));
  EXPECT_TRUE(Exists("B/S/locked"));
  EXPECT_FALSE(Exists("B/S/free"));
}

TEST_F(FolderTree, LinksGoAsLinksAndNothingOutsideIsTouched) {
  MakeFolder("outside/deeper");
  MakeFile("outside/keep.wav");
  MakeFile("outside/deeper/keep.txt");
  MakeFolder("B/S");
  MakeLink(Path("outside"), "B/folderlink");
  MakeLink(Path("outside"), "B/S/again");
  MakeLink(Path("outside/keep.wav"), "B/filelink");
  MakeLink(Path("nowhere"), "B/dangling");
  const Counts c = Delete(Path("B"), "", true);
  EXPECT_EQ(c, Counts(2, 4, 0));
  EXPECT_FALSE(Exists("B"));
  EXPECT_TRUE(Exists("outside/keep.wav"));
  EXPECT_TRUE(Exists("outside/deeper/keep.txt"));
}

TEST_F(FolderTree, AFolderMountedInTheTreeIsNotEntered) {
  MakeFolder("outside/deeper");
  MakeFile("outside/keep.wav");
  MakeFile("outside/deeper/keep.txt");
  MakeFolder("B/S/mnt");
  MakeFile("B/S/f");
  // The same device as the tree: no device number tells the mount apart.
  ScopedMount mount(Path("B/S/mnt"), Path("outside"));
  if (!mount.Ok()) GTEST_SKIP() << "mount --bind is not allowed here";
  const Counts c = Delete(Path("B"), "", true);
  EXPECT_EQ(c, Counts(0, 1, 3));  // the mount point, then S and B, which are not empty
  EXPECT_FALSE(Exists("B/S/f"));
  for (const char* kept : {"outside/keep.wav", "outside/deeper/keep.txt", "B/S/mnt/deeper/keep.txt"})
    EXPECT_TRUE(Exists(kept)) << kept;
}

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
  MakeFolder("outside/deeper");
  MakeFile("outside/keep.wav");
  MakeFile("outside/deeper/keep.txt");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const QString base = QStringLiteral("B%1").arg(i);
    MakeFolder(base);
    ScopedMount mount(Path(base), c.bind ? Path("outside") : QString());
    if (!mount.Ok()) GTEST_SKIP() << "mounting is not allowed here";
    if (!c.bind) {
      MakeFolder(base + "/deeper");
      MakeFile(base + "/keep.wav");
      MakeFile(base + "/deeper/keep.txt");
    }
    QStringList asked;
    const RemovalCheck record = [&](const QString& p) {
      asked << p;
      return true;
    };
    const Counts counts = c.asSubPath ? Delete(dir_.path(), base, c.deleteBase, record)
                                      : Delete(Path(base + "/"), "", c.deleteBase, record);
    EXPECT_EQ(counts, Counts(0, 0, 1));
    EXPECT_EQ(asked, QStringList());
    for (const QString& kept : {base + "/keep.wav", base + "/deeper/keep.txt"})
      EXPECT_TRUE(Exists(kept)) << qPrintable(kept);
  }
  EXPECT_TRUE(Exists("outside/deeper/keep.txt"));
}

TEST_F(FolderTree, ABaseThatIsALinkLosesOnlyTheLink) {
  MakeFolder("outside");
  MakeFile("outside/keep.wav");
  MakeLink(Path("outside"), "B");
  EXPECT_EQ(Delete(Path("B"), "", false), Counts(0, 0, 0));
  EXPECT_EQ(Delete(Path("B/"), "", true), Counts(1, 0, 0));
  EXPECT_FALSE(Exists("B"));
  EXPECT_TRUE(Exists("outside/keep.wav"));
}

TEST_F(FolderTree, ASubPathIsRemovedWhateverDeleteBaseSays) {
  MakeFolder("B/S/T");
  MakeFile("B/S/T/f");
  MakeFile("B/other");
  EXPECT_EQ(Delete(Path("B"), "S", false), Counts(2, 1, 0));
  EXPECT_FALSE(Exists("B/S"));
  EXPECT_TRUE(Exists("B/other"));
}

TEST_F(FolderTree, ABaseWhoseNameIsNotUtf8) {
  MakeFolder("B/S");
  MakeFile("B/S/one.wav");
  const QByteArray base = EncodeFileName(dir_.path()) + "/B\xff";
  ASSERT_EQ(::rename(EncodeFileName(Path("B")).constData(), base.constData()), 0);
  EXPECT_EQ(Delete(DecodeFileName(base), "", true), Counts(2, 1, 0));
  EXPECT_NE(::access(base.constData(), F_OK), 0);
  ::rmdir((base + "/S").constData());  // left only by a failure
  ::rmdir(base.constData());
}

TEST_F(FolderTree, NothingHappensWithoutAFolder) {
  MakeFile("file");
  for (const QString& base : {Path("missing"), Path("file"), QString()})
    EXPECT_EQ(Delete(base, "", true), Counts(0, 0, 0));
  EXPECT_TRUE(Exists("file"));
}

TEST_F(FolderTree, ClosedFoldersOfAnOrdinaryUser) {
  MakeFolder("B/readonly/inner");
  MakeFile("B/readonly/inner/f");
  MakeFile("B/readonly/g");
  MakeFolder("B/closed");
  MakeFile("B/closed/h");
  QFile::setPermissions(Path("B/readonly/g"), QFile::ReadOwner);
  QFile::setPermissions(Path("B/readonly/inner"), QFile::ReadOwner | QFile::ExeOwner);
  QFile::setPermissions(Path("B/readonly"), QFile::ReadOwner | QFile::ExeOwner);
  QFile::setPermissions(Path("B/closed"), {});
  if (getuid() != 0) {
    EXPECT_EQ(Delete(Path("B"), "", true), Counts(4, 3, 0));
  } else {
    // Rights do not hold root back: the deletion runs as nobody.
    if (QProcess::execute("chown", {"-R", "nobody", dir_.path()}) != 0) GTEST_SKIP() << "chown failed";
    QProcess child;
    child.start("runuser", {"-u", "nobody", "--", TK_DELETE_TREE_HOST, Path("B")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
    if (child.exitCode() != 0 && !output.contains("counts")) GTEST_SKIP() << "runuser failed: " << qPrintable(output);
    EXPECT_TRUE(output.contains("counts 4 3 0")) << qPrintable(output);
  }
  EXPECT_FALSE(Exists("B"));
}

}  // namespace
