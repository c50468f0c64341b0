/*
 * Exercises the file-system layer on real folders: temporary outputs that are held until they are
 * committed, the opening of regular files only, folder paths with a mode, and renames that refuse
 * to replace. Each test gets a temporary folder of its own through the fixture, so no test sees
 * another's files. Set-up goes mostly through plain system calls on encoded bytes, which also
 * reaches names that are not valid UTF-8. The rename checks sit in one function that runs twice,
 * in the ordinary folder and on a mounted vfat image.
 */
#include "FileSystem.h"

#include <QByteArray>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "FileName.h"
#include "FileOps.h"

namespace {

// A short write counts as a failure. The close stands first in the last expression, so the
// descriptor is released even when the write went wrong.
bool WriteBytes(const QByteArray& Path, const QByteArray& Bytes) {
  const int fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, Bytes.constData(), size_t(Bytes.size())) == Bytes.size();
  return ::close(fd) == 0 && written;
}

// One read of at most 256 bytes, enough for the few bytes these tests write. Failures come back as
// text in parentheses, so a failed comparison shows the reason.
QByteArray ReadBytes(const QByteArray& Path) {
  const int fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "(missing)";
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return n < 0 ? QByteArray("(unreadable)") : QByteArray(buffer, n);
}

// The exit code of a tool, its output swallowed; -1 when it cannot run.
int RunTool(const QString& Program, const QStringList& Args) {
  QProcess tool;
  tool.start(Program, Args);
  // A tool that does not start, takes longer than 60 s or dies from a signal ends up as -1, so
  // callers need only compare with 0.
  if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit) return -1;
  return tool.exitCode();
}

// lstat does not follow links: a symbolic link counts as existing even when its target is gone.
bool Exists(const QByteArray& Path) {
  struct stat st;
  return ::lstat(Path.constData(), &st) == 0;
}

class FileSystemTest : public ::testing::Test {
 protected:
  // Builds the path in bytes, so a name may hold a byte such as \xff that no QString literal could
  // carry. An empty name gives the folder itself with a slash at its end.
  QByteArray Native(const char* Name) const { return EncodeFileName(Dir.path()) + '/' + Name; }
  QTemporaryDir Dir;
};

TEST_F(FileSystemTest, TemporaryOutputsOfNamesUpToTheLongestOne) {
  // The single-byte x shifts the two-byte characters to odd offsets, so a cut after an even number
  // of bytes would split one.
  const QString utf8Long = u'x' + QString(124, QChar(0xE4));  // 249 bytes: ä is two
  const struct {
    QString Name;
    qsizetype Bytes;
  } cases[] = {
      {"kurz.mp3", 8},
      {QString(250, u'a'), 250},
      {QString(255, u'b'), 255},
      {utf8Long, 249},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    ASSERT_EQ(EncodeFileName(c.Name).size(), c.Bytes);
    const QString final = Dir.path() + u'/' + c.Name;
    TTemporaryOutput output;
    ASSERT_EQ(output.Create(final), 0);
    const QString name = output.Path().mid(output.Path().lastIndexOf(u'/') + 1);
    // The 255-byte name already fills NAME_MAX on Linux: the temporary name cannot simply add to
    // it and has to shorten it.
    EXPECT_LE(EncodeFileName(name).size(), NAME_MAX);
    EXPECT_TRUE(IsTemporaryOutputName(name)) << name.toStdString();
    // Cut between characters: no byte of a split one is left.
    EXPECT_EQ(DecodeFileName(EncodeFileName(name).constData()), QString::fromUtf8(EncodeFileName(name)));
    EXPECT_EQ(RemoveStaleTemporaryOutputs(Dir.path()), 0);  // it is held
    ASSERT_EQ(output.Commit(final, false), 0);
    EXPECT_TRUE(IdentityOf(final).IsFile);
    EXPECT_TRUE(QDir(Dir.path()).remove(c.Name));
  }
}

// Another run sweeping the folder all the while: no output it creates is
// taken away between its creation and its lock.
TEST_F(FileSystemTest, ATemporaryOutputSurvivesAnotherRunsSweep) {
  std::atomic<bool> stop{false};
  std::atomic<int> swept{0};
  std::thread sweeper([&] {
    while (!stop) swept += RemoveStaleTemporaryOutputs(Dir.path());
  });
  int lost = 0;
  // Each round creates an output and drops it again, giving the sweeper 3000 chances to hit the
  // moment before the lock.
  for (int i = 0; i < 3000; ++i) {
    TTemporaryOutput output;
    ASSERT_EQ(output.Create(Dir.filePath("a.mp3")), 0);
    if (!IdentityOf(output.Path()).IsFile) ++lost;
  }
  // Set before the join, or the sweeper would loop forever. After the join the count in swept is
  // final.
  stop = true;
  sweeper.join();
  // The sweep may well have taken some just made and not yet locked: they
  // were made again under other names.
  EXPECT_EQ(lost, 0) << swept << " swept";
}

TEST_F(FileSystemTest, OpensRegularFilesOnlyAndNeverWaits) {
  // The byte \xff occurs in no valid UTF-8, so this folder is reached only if decoding and
  // encoding a name gives back the same bytes.
  const QByteArray odd = Native("Ordner\xff");
  ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
  ASSERT_TRUE(WriteBytes(odd + "/a.wav", "data"));
  ASSERT_TRUE(WriteBytes(Native("b.wav"), "data"));
  ASSERT_EQ(::mkfifo(Native("pipe.wav").constData(), 0600), 0);
  // EINVAL stands for things that exist but are no regular files: the pipe, the folder itself from
  // the empty name, and a device. Names that lead nowhere keep the system's ENOENT.
  const struct {
    QByteArray Path;
    int Error;  // 0: opened
  } cases[] = {
      {odd + "/a.wav", 0},
      {Native("b.wav"), 0},
      {Native("pipe.wav"), EINVAL},  // opening it would wait for a writer
      {Native(""), EINVAL},
      {"/dev/null", EINVAL},
      {Native("missing.wav"), ENOENT},
      {"", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path.toStdString());
    // The reason for a failure travels in errno, so it is cleared before the call and copied right
    // after it, before another call can change it.
    errno = 0;
    const TFileDescriptor fd(OpenRegularFile(DecodeFileName(c.Path)));
    const int error = errno;
    if (c.Error == 0) {
      ASSERT_GE(fd.Get(), 0) << error;
      char head[4];
      EXPECT_EQ(::read(fd.Get(), head, sizeof head), 4);  // blocking again
    } else {
      EXPECT_EQ(fd.Get(), -1);
      EXPECT_EQ(error, c.Error);
    }
  }
  ::unlink((odd + "/a.wav").constData());
  ::rmdir(odd.constData());
}

TEST_F(FileSystemTest, FolderPathsWithTheirMode) {
  // The mask belongs to the whole process, so it is fixed for the two calls and then put back.
  // Under 022 a mode of 0777 becomes 0755, while 0700 stays as it is.
  const mode_t old = ::umask(022);
  EXPECT_EQ(MakeFolderPath(Dir.filePath("a/b/c"), 0700), 0);
  EXPECT_EQ(MakeFolderPath(Dir.filePath("d/e")), 0);
  ::umask(old);
  // The folders made on the way are checked too: a has the same 0700 as a/b/c below it.
  for (const auto& [name, mode] : {std::pair{"a", 0700u}, {"a/b/c", 0700u}, {"d", 0755u}, {"d/e", 0755u}}) {
    struct stat st;
    ASSERT_EQ(::stat(Native(name).constData(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, mode) << name;
  }
  // A file in the way gives ENOTDIR both as a parent and as the last part, whereas a folder that
  // already exists is a success.
  ASSERT_TRUE(WriteBytes(Native("f"), "x"));
  EXPECT_EQ(MakeFolderPath(Dir.filePath("f/g")), ENOTDIR);
  EXPECT_EQ(MakeFolderPath(Dir.filePath("f")), ENOTDIR);
  EXPECT_EQ(MakeFolderPath(Dir.filePath("a/b")), 0);
}

// The way without RENAME_NOREPLACE, here and on a file system without hard
// links (vfat) where the link itself fails.
void ExpectRenamesWithoutReplacing(const QByteArray& Folder) {
  // The steps build on each other: the content "neu" stays in from after the refusal, then moves
  // to to and at the end to last, while taken keeps "alt" throughout.
  ASSERT_TRUE(WriteBytes(Folder + "/from", "neu"));
  ASSERT_TRUE(WriteBytes(Folder + "/taken", "alt"));
  EXPECT_EQ(RenameNoReplaceByLink(Folder + "/from", Folder + "/taken"), EEXIST);
  EXPECT_EQ(ReadBytes(Folder + "/taken"), "alt");
  EXPECT_EQ(ReadBytes(Folder + "/from"), "neu");
  EXPECT_EQ(RenameNoReplaceByLink(Folder + "/from", Folder + "/to"), 0);
  EXPECT_EQ(ReadBytes(Folder + "/to"), "neu");
  EXPECT_FALSE(Exists(Folder + "/from"));
  EXPECT_EQ(RenameNoReplaceByLink(Folder + "/missing", Folder + "/other"), ENOENT);
  EXPECT_EQ(RenameNoReplace(Folder + "/to", Folder + "/taken"), EEXIST);
  EXPECT_EQ(RenameNoReplace(Folder + "/to", Folder + "/last"), 0);
  EXPECT_EQ(ReadBytes(Folder + "/last"), "neu");
  EXPECT_EQ(ReadBytes(Folder + "/taken"), "alt");
}

TEST_F(FileSystemTest, RenamesWithoutReplacing) { ExpectRenamesWithoutReplacing(EncodeFileName(Dir.path())); }

TEST_F(FileSystemTest, RenamesWithoutReplacingWhereThereAreNoHardLinks) {
  const QByteArray image = Native("vfat.img");
  const QByteArray mount = Native("mnt");
  ASSERT_EQ(::mkdir(mount.constData(), 0700), 0);
  ASSERT_TRUE(WriteBytes(image, QByteArray()));
  // Gives the empty image a size of 4 MiB without writing data, since mkfs.vfat takes the size of
  // the file system from the file.
  ASSERT_EQ(::truncate(image.constData(), 4 * 1024 * 1024), 0);
  if (RunTool("mkfs.vfat", {DecodeFileName(image)}) != 0) GTEST_SKIP() << "no mkfs.vfat";
  if (RunTool("mount", {"-o", "loop", "-t", "vfat", DecodeFileName(image), DecodeFileName(mount)}) != 0)
    GTEST_SKIP() << "no vfat loop mount here";
  // The link fails there: the fallback's own way is what this test sees.
  ASSERT_TRUE(WriteBytes(mount + "/probe", "x"));
  EXPECT_NE(::link((mount + "/probe").constData(), (mount + "/probe2").constData()), 0);
  ::unlink((mount + "/probe").constData());
  // A failed ASSERT in there returns from that function only, so the unmount still runs and the
  // temporary folder can be removed.
  ExpectRenamesWithoutReplacing(mount);
  EXPECT_EQ(::umount(mount.constData()), 0);
}

}  // namespace
