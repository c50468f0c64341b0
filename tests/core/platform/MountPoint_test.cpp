#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/MountPoint.h"
#include "common/TestKit.h"

namespace {

class MountPointTest : public ::testing::Test {
 protected:
  QString Path(const QString& relative) const { return dir_.filePath(relative); }
  QString MakeFolder(const QString& relative) {
    EXPECT_TRUE(QDir().mkpath(Path(relative)));
    return Path(relative);
  }
  QString MakeFile(const QString& relative) {
    QFile file(Path(relative));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return Path(relative);
  }
  static bool Listed(const QString& path) {
    const std::vector<QByteArray> table = MountTable();
    return std::find(table.begin(), table.end(), QFile::encodeName(path)) != table.end();
  }
  static dev_t Device(const QString& path) {
    struct stat st;
    return stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_dev : dev_t(-1);
  }

  QTemporaryDir dir_;
};

TEST_F(MountPointTest, PlainEntriesAreNoMountPoints) {
  MakeFolder("folder/inner");
  MakeFile("file");
  ASSERT_TRUE(QFile::link(Path("folder"), Path("link")));
  for (const char* name : {"folder", "folder/", "folder/inner", "file", "link", "missing"}) {
    EXPECT_FALSE(IsMountPoint(Path(name))) << name;
    EXPECT_FALSE(HoldsMountPoint(Path(name))) << name;
  }
  EXPECT_FALSE(IsMountPoint(""));
  EXPECT_TRUE(IsMountPoint("/"));
  EXPECT_TRUE(Listed("/"));
}

// A bind mount of a folder of the same device, a name with a blank (the
// mount table escapes it), a tmpfs and a bind-mounted file.
TEST_F(MountPointTest, MountsOfEveryKindAreFound) {
  MakeFolder("source/deeper");
  MakeFile("source/keep.wav");
  MakeFolder("outer/mit Leerzeichen");
  MakeFolder("tmp");
  MakeFile("one");
  MakeFile("other");
  ScopedMount bind(Path("outer/mit Leerzeichen"), Path("source"));
  if (!bind.Ok()) GTEST_SKIP() << "mount --bind is not allowed here";
  ScopedMount tmpfs(Path("tmp"));
  ScopedMount file(Path("one"), Path("other"));
  ASSERT_TRUE(tmpfs.Ok());
  ASSERT_TRUE(file.Ok());
  EXPECT_EQ(Device(Path("outer/mit Leerzeichen")), Device(Path("outer")));
  EXPECT_NE(Device(Path("tmp")), Device(Path("outer")));
  ASSERT_TRUE(QFile::link(Path("outer/mit Leerzeichen"), Path("link")));

  for (const char* name : {"outer/mit Leerzeichen", "outer/mit Leerzeichen/", "tmp", "one"}) {
    EXPECT_TRUE(IsMountPoint(Path(name))) << name;
    EXPECT_TRUE(HoldsMountPoint(Path(name))) << name;
    EXPECT_TRUE(Listed(QDir::cleanPath(Path(name)))) << name;
  }
  // What holds a mount is none itself; a link to one is just a link.
  EXPECT_FALSE(IsMountPoint(Path("outer")));
  EXPECT_TRUE(HoldsMountPoint(Path("outer")));
  EXPECT_TRUE(HoldsMountPoint(dir_.path()));
  for (const char* name : {"link", "source", "outer/mit Leerzeichen/deeper", "other"}) {
    EXPECT_FALSE(IsMountPoint(Path(name))) << name;
    EXPECT_FALSE(HoldsMountPoint(Path(name))) << name;
  }

  // The open folder itself, whichever folder it is asked against.
  const int fd = open(QFile::encodeName(Path("outer/mit Leerzeichen")).constData(), O_PATH | O_DIRECTORY);
  const int parent = open(QFile::encodeName(Path("outer")).constData(), O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_GE(parent, 0);
  EXPECT_TRUE(IsMountRoot(fd));
  EXPECT_TRUE(IsMountRoot(fd, parent));
  EXPECT_FALSE(IsMountRoot(parent));
  close(fd);
  close(parent);
}

}  // namespace
