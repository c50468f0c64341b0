/*
 * Checks how mount points are recognised, by path, by open descriptor and in the mount table. One
 * test uses plain entries, which must not be taken for mounts; the other makes real mounts and
 * asks about them, their parents, their sources and a link to one. The second is skipped where
 * mounting is not allowed.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "common/TestKit.h"
#include "platform/MountPoint.h"

using namespace Qt::StringLiterals;

namespace {

class MountPointTest : public ::testing::Test {
 protected:
  QString Path(const QString& relative) const { return dir_.filePath(relative); }
  QString MakeFolder(const QString& relative) {
    // EXPECT, because gtest's ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(QDir().mkpath(Path(relative)));
    return Path(relative);
  }
  QString MakeFile(const QString& relative) {
    QFile file(Path(relative));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return Path(relative);
  }
  static bool Listed(const QString& path) {
    // The table is read again on each call, so mounts made since the last one are seen. The path
    // must be spelled as it is there, without a slash at the end.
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
  MakeFolder(u"folder/inner"_s);
  MakeFile(u"file"_s);
  ASSERT_TRUE(QFile::link(Path(u"folder"_s), Path(u"link"_s)));
  // A slash at the end, a link to a folder and a missing name must all give a plain no.
  for (const char* name : {"folder", "folder/", "folder/inner", "file", "link", "missing"}) {
    EXPECT_FALSE(IsMountPoint(Path(QString::fromUtf8(name)))) << name;
    EXPECT_FALSE(HoldsMountPoint(Path(QString::fromUtf8(name)))) << name;
  }
  EXPECT_FALSE(IsMountPoint(u""_s));
  EXPECT_TRUE(IsMountPoint(u"/"_s));
  EXPECT_TRUE(Listed(u"/"_s));
}

// A bind mount of a folder of the same device, a name with a blank (the
// mount table escapes it), a tmpfs and a bind-mounted file.
TEST_F(MountPointTest, MountsOfEveryKindAreFound) {
  MakeFolder(u"source/deeper"_s);
  MakeFile(u"source/keep.wav"_s);
  MakeFolder(u"outer/mit Leerzeichen"_s);
  MakeFolder(u"tmp"_s);
  MakeFile(u"one"_s);
  MakeFile(u"other"_s);
  // The first mount shows whether mounting is permitted at all. Once it has worked, the other two
  // are required to work as well.
  ScopedMount bind(Path(u"outer/mit Leerzeichen"_s), Path(u"source"_s));
  if (!bind.Ok()) GTEST_SKIP() << "mount --bind is not allowed here";
  ScopedMount tmpfs(Path(u"tmp"_s));
  ScopedMount file(Path(u"one"_s), Path(u"other"_s));
  ASSERT_TRUE(tmpfs.Ok());
  ASSERT_TRUE(file.Ok());
  // A bind mount keeps the device number of its source, so comparing devices with the parent
  // folder would miss it. The tmpfs has its own number and would be found that way.
  EXPECT_EQ(Device(Path(u"outer/mit Leerzeichen"_s)), Device(Path(u"outer"_s)));
  EXPECT_NE(Device(Path(u"tmp"_s)), Device(Path(u"outer"_s)));
  ASSERT_TRUE(QFile::link(Path(u"outer/mit Leerzeichen"_s), Path(u"link"_s)));

  for (const char* name : {"outer/mit Leerzeichen", "outer/mit Leerzeichen/", "tmp", "one"}) {
    EXPECT_TRUE(IsMountPoint(Path(QString::fromUtf8(name)))) << name;
    EXPECT_TRUE(HoldsMountPoint(Path(QString::fromUtf8(name)))) << name;
    // cleanPath drops the slash at the end of the second name, which the table doesn't have.
    EXPECT_TRUE(Listed(QDir::cleanPath(Path(QString::fromUtf8(name))))) << name;
  }
  // What holds a mount is none itself; a link to one is just a link.
  EXPECT_FALSE(IsMountPoint(Path(u"outer"_s)));
  EXPECT_TRUE(HoldsMountPoint(Path(u"outer"_s)));
  EXPECT_TRUE(HoldsMountPoint(dir_.path()));
  // The sources of both bind mounts stay ordinary entries, and so does a folder inside a mount.
  for (const char* name : {"link", "source", "outer/mit Leerzeichen/deeper", "other"}) {
    EXPECT_FALSE(IsMountPoint(Path(QString::fromUtf8(name)))) << name;
    EXPECT_FALSE(HoldsMountPoint(Path(QString::fromUtf8(name)))) << name;
  }

  // The open folder itself, whichever folder it is asked against.
  const int fd =
      open(QFile::encodeName(Path(u"outer/mit Leerzeichen"_s)).constData(), O_PATH | O_DIRECTORY);
  // O_PATH gives a descriptor that only refers to the folder and can't read it, so the check must
  // manage with that.
  const int parent = open(QFile::encodeName(Path(u"outer"_s)).constData(), O_PATH | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_GE(parent, 0);
  EXPECT_TRUE(IsMountRoot(fd));
  EXPECT_TRUE(IsMountRoot(fd, parent));
  EXPECT_FALSE(IsMountRoot(parent));
  close(fd);
  close(parent);
}

}  // namespace
