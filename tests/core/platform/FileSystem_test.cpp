/*
 * Exercises the file system helpers on real files in a new temporary folder per test: temporary
 * outputs from creation to commit, opening of regular files, folder paths and renames that must
 * not replace. The small helpers at the top go straight to system calls, so that what the tests
 * see of contents and names doesn't rest on the code under test. A temporary output is created for
 * a final name, written through its descriptor and then committed. Some tests change the folder
 * between those steps and then look at what is left on disk. Expected failures are compared as
 * errno values.
 */
#include "platform/FileSystem.h"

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

#include "platform/FileName.h"
#include "platform/FileOps.h"

using namespace Qt::StringLiterals;

namespace {

// A short write counts as a failure. In the last line close comes before the flag, so the
// descriptor is released even when the write failed, and an error reported only on closing counts
// too.
bool WriteBytes(const QByteArray& Path, const QByteArray& Bytes) {
  const int fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool written = ::write(fd, Bytes.constData(), size_t(Bytes.size())) == Bytes.size();
  return ::close(fd) == 0 && written;
}

// Failures come back as marker texts, so one comparison tells a missing file from an empty one. A
// single read of up to 256 bytes is enough for the short texts written here.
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
  // The wait also fails when the program could not be started, so a missing tool and one that runs
  // longer than a minute both end as -1.
  QProcess tool;
  tool.start(Program, Args);
  if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit) return -1;
  return tool.exitCode();
}

// lstat looks at the name itself and doesn't follow it, so a symbolic link whose target is gone
// still counts as existing.
bool Exists(const QByteArray& Path) {
  struct stat st;
  return ::lstat(Path.constData(), &st) == 0;
}

class FileSystemTest : public ::testing::Test {
 protected:
  // Joined as bytes, so a name that isn't valid UTF-8 reaches the system calls unchanged. An empty
  // Name gives the folder itself with a slash at its end.
  QByteArray Native(const char* Name) const { return EncodeFileName(Dir.path()) + '/' + Name; }
  QTemporaryDir Dir;
};

TEST_F(FileSystemTest, TemporaryOutputsOfNamesUpToTheLongestOne) {
  // 1 + 124 * 2 = 249. The single-byte x shifts the two-byte characters to odd offsets, so a cut
  // after an even number of bytes would split one.
  const QString utf8Long = u'x' + QString(124, QChar(0xE4));  // 249 bytes: ä is two
  const struct {
    QString Name;
    qsizetype Bytes;
  } cases[] = {
      {u"kurz.mp3"_s, 8},
      {QString(250, u'a'), 250},
      {QString(255, u'b'), 255},
      {utf8Long, 249},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Bytes);
    // The limit counts encoded bytes, not characters: the last name has 125 characters but 249
    // bytes.
    ASSERT_EQ(EncodeFileName(c.Name).size(), c.Bytes);
    const QString final = Dir.path() + u'/' + c.Name;
    TTemporaryOutput output;
    ASSERT_EQ(output.Create(final), 0);
    const QString name = output.Path().mid(output.Path().lastIndexOf(u'/') + 1);
    // A final name of 255 bytes leaves no room for additions, so a temporary name built on it has
    // to give up part of it.
    EXPECT_LE(EncodeFileName(name).size(), NAME_MAX);
    EXPECT_TRUE(IsTemporaryOutputName(name)) << name.toStdString();
    // Cut between characters: no byte of a split one is left.
    EXPECT_EQ(DecodeFileName(EncodeFileName(name).constData()),
              QString::fromUtf8(EncodeFileName(name)));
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
  // The gap between creation and lock is short, so many rounds are needed for the sweep to hit it.
  // The output goes out of scope in each round.
  for (int i = 0; i < 3000; ++i) {
    TTemporaryOutput output;
    ASSERT_EQ(output.Create(Dir.filePath(u"a.mp3"_s)), 0);
    // Asked by name, because the descriptor would stay usable even after the name had been
    // removed.
    if (!IdentityOf(output.Path()).IsFile) ++lost;
  }
  stop = true;
  sweeper.join();
  // The sweep may well have taken some just made and not yet locked: they
  // were made again under other names.
  EXPECT_EQ(lost, 0) << swept << " swept";
}

// The folder's name has a byte that is not UTF-8, so the paths also check that decoding and
// encoding again leads back to the same file.
TEST_F(FileSystemTest, OpensRegularFilesOnlyAndNeverWaits) {
  const QByteArray odd = Native("Ordner\xff");
  ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
  ASSERT_TRUE(WriteBytes(odd + "/a.wav", "data"));
  ASSERT_TRUE(WriteBytes(Native("b.wav"), "data"));
  ASSERT_EQ(::mkfifo(Native("pipe.wav").constData(), 0600), 0);
  const struct {
    QByteArray Path;
    int Error;  // 0: opened
  } cases[] =
      {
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
    // Cleared so that a value left by the case before can't pass for this one's.
    errno = 0;
    const TFileDescriptor fd(OpenRegularFile(DecodeFileName(c.Path)));
    // Copied at once: the calls behind the checks below may change errno.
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
  // The mask is fixed so that the expected modes don't depend on who runs the test: 0777 less 022
  // gives 0755, while 0700 has no bits for the mask to take. It belongs to the whole process and
  // is put back before the first ASSERT that could leave the test.
  const mode_t old = ::umask(022);
  EXPECT_EQ(MakeFolderPath(Dir.filePath(u"a/b/c"_s), 0700), 0);
  EXPECT_EQ(MakeFolderPath(Dir.filePath(u"d/e"_s)), 0);
  ::umask(old);
  // The folders made on the way, a and d, must have the same mode as the last one.
  for (const auto& [name, mode] :
       {std::pair{"a", 0700u}, {"a/b/c", 0700u}, {"d", 0755u}, {"d/e", 0755u}}) {
    struct stat st;
    ASSERT_EQ(::stat(Native(name).constData(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, mode) << name;
  }
  ASSERT_TRUE(WriteBytes(Native("f"), "x"));
  // A file in the middle of the path and a file at its end give the same error. A folder that is
  // already there, as a/b is, counts as success.
  EXPECT_EQ(MakeFolderPath(Dir.filePath(u"f/g"_s)), ENOTDIR);
  EXPECT_EQ(MakeFolderPath(Dir.filePath(u"f"_s)), ENOTDIR);
  EXPECT_EQ(MakeFolderPath(Dir.filePath(u"a/b"_s)), 0);
}

// The way without RENAME_NOREPLACE, here and on a file system without hard
// links (vfat) where the link itself fails.
void ExpectRenamesWithoutReplacing(const QByteArray& Folder) {
  // A failing ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(WriteBytes(Folder + "/from", "neu"));
  ASSERT_TRUE(WriteBytes(Folder + "/taken", "alt"));
  // A refused rename must change neither side, so both contents are read afterwards.
  EXPECT_EQ(RenameNoReplaceByLink(Folder + "/from", Folder + "/taken"), EEXIST);
  EXPECT_EQ(ReadBytes(Folder + "/taken"), "alt");
  EXPECT_EQ(ReadBytes(Folder + "/from"), "neu");
  EXPECT_EQ(RenameNoReplaceByLink(Folder + "/from", Folder + "/to"), 0);
  EXPECT_EQ(ReadBytes(Folder + "/to"), "neu");
  EXPECT_FALSE(Exists(Folder + "/from"));
  EXPECT_EQ(RenameNoReplaceByLink(Folder + "/missing", Folder + "/other"), ENOENT);
  // Goes on with the file that the rename by link has just moved to "to", this time through the
  // general function.
  EXPECT_EQ(RenameNoReplace(Folder + "/to", Folder + "/taken"), EEXIST);
  EXPECT_EQ(RenameNoReplace(Folder + "/to", Folder + "/last"), 0);
  EXPECT_EQ(ReadBytes(Folder + "/last"), "neu");
  EXPECT_EQ(ReadBytes(Folder + "/taken"), "alt");
}

TEST_F(FileSystemTest, RenamesWithoutReplacing) {
  ExpectRenamesWithoutReplacing(EncodeFileName(Dir.path()));
}

TEST_F(FileSystemTest, RenamesWithoutReplacingWhereThereAreNoHardLinks) {
  const QByteArray image = Native("vfat.img");
  const QByteArray mount = Native("mnt");
  ASSERT_EQ(::mkdir(mount.constData(), 0700), 0);
  ASSERT_TRUE(WriteBytes(image, QByteArray()));
  // mkfs.vfat lays the file system out over the size it finds, so the empty file is first
  // stretched to 4 MiB.
  ASSERT_EQ(::truncate(image.constData(), 4 * 1024 * 1024), 0);
  if (RunTool(u"mkfs.vfat"_s, {DecodeFileName(image)}) != 0) GTEST_SKIP() << "no mkfs.vfat";
  if (RunTool(u"mount"_s, {u"-o"_s, u"loop"_s, u"-t"_s, u"vfat"_s, DecodeFileName(image),
                           DecodeFileName(mount)}) != 0)
    GTEST_SKIP() << "no vfat loop mount here";
  // The link fails there: the fallback's own way is what this test sees.
  ASSERT_TRUE(WriteBytes(mount + "/probe", "x"));
  // Proves the precondition: if hard links worked on this mount, the checks below would run the
  // same way as in the plain folder.
  EXPECT_NE(::link((mount + "/probe").constData(), (mount + "/probe2").constData()), 0);
  ::unlink((mount + "/probe").constData());
  ExpectRenamesWithoutReplacing(mount);
  // Must come before the fixture deletes its folder, since a mount point can't be removed while it
  // is in use.
  EXPECT_EQ(::umount(mount.constData()), 0);
}

}  // namespace

// The temporary's name swapped meanwhile (in a folder another user can
// write): nothing is renamed to the final name, nothing of ours is
// written, and what stands at the temporary's name is left alone.
TEST_F(FileSystemTest, ASwappedTemporaryIsNeitherCommittedNorRemoved) {
  const QByteArray victim = Native("victim.txt");
  ASSERT_TRUE(WriteBytes(victim, "geheim"));
  enum class TSwap { LinkToVictim, OtherFile, Removed };
  // An old output is there only in cases that allow replacing, so a refusal can't be explained by
  // the final name being taken.
  const struct {
    TSwap Swap;
    bool Replace;
    bool OldOutput;
  } cases[] = {{TSwap::LinkToVictim, true, false},  {TSwap::LinkToVictim, true, true},
               {TSwap::LinkToVictim, false, false}, {TSwap::OtherFile, true, true},
               {TSwap::OtherFile, false, false},    {TSwap::Removed, true, false}};
  int n = 0;
  for (const auto& c : cases) {
    const std::string label = "case " + std::to_string(n);
    // The label is built before n is counted up, so "case 0" goes with out0.mp3. A final name for
    // each case keeps the leftovers of one out of the next.
    const QString finalName = Dir.filePath(QStringLiteral("out%1.mp3").arg(n++));
    const QByteArray final = EncodeFileName(finalName);
    if (c.OldOutput) {
      ASSERT_TRUE(WriteBytes(final, "ID3alt")) << label;
    }
    TTemporaryOutput output;
    ASSERT_EQ(output.Create(finalName), 0) << label;
    const QByteArray temporary = EncodeFileName(output.Path());
    // This takes away the name only. The open descriptor keeps the file itself alive, which is why
    // it can still be written below.
    ASSERT_EQ(::unlink(temporary.constData()), 0) << label;
    if (c.Swap == TSwap::LinkToVictim) {
      ASSERT_EQ(::symlink(victim.constData(), temporary.constData()), 0) << label;
    }
    if (c.Swap == TSwap::OtherFile) {
      ASSERT_TRUE(WriteBytes(temporary, "fremd")) << label;
    }
    // Written through the descriptor, as the encoder does.
    const int child =
        ::open(EncodeFileName(output.DescriptorPath()).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(child, 0) << label;
    ASSERT_EQ(::write(child, "ID3neu", 6), 6) << label;
    ::close(child);
    // The size must be that of the held file. In the OtherFile case a size taken by name would be
    // 5, for "fremd".
    EXPECT_EQ(output.Size(), 6) << label;

    // The swap has a result of its own, and Discard after it must not remove the foreign entry
    // either.
    EXPECT_EQ(output.Commit(finalName, c.Replace), TTemporaryOutput::Swapped) << label;
    output.Discard();
    EXPECT_EQ(ReadBytes(victim), "geheim") << label;
    EXPECT_EQ(ReadBytes(final), c.OldOutput ? QByteArray("ID3alt") : QByteArray("(missing)"))
        << label;
    struct stat st;
    switch (c.Swap) {
      case TSwap::LinkToVictim:
        // lstat, because stat would follow the link and report the victim as a regular file.
        EXPECT_TRUE(::lstat(temporary.constData(), &st) == 0 && S_ISLNK(st.st_mode)) << label;
        break;
      case TSwap::OtherFile: EXPECT_EQ(ReadBytes(temporary), "fremd") << label; break;
      case TSwap::Removed: EXPECT_FALSE(Exists(temporary)) << label; break;
    }
    ::unlink(temporary.constData());
  }
}

// Not swapped: the final name is the very file written through the
// descriptor, with or without an old one to replace, and the temporary's
// name is gone.
TEST_F(FileSystemTest, ATemporaryIsCommittedAsTheFileItsDescriptorHolds) {
  for (const bool oldOutput : {false, true}) {
    const QString finalName = Dir.filePath(oldOutput ? u"alt.mp3"_s : u"neu.mp3"_s);
    if (oldOutput) {
      ASSERT_TRUE(WriteBytes(EncodeFileName(finalName), "ID3alt"));
    }
    TTemporaryOutput output;
    ASSERT_EQ(output.Create(finalName), 0);
    const QByteArray temporary = EncodeFileName(output.Path());
    ASSERT_TRUE(output.IsStillOurs());
    struct stat held;
    // Noted before the commit, because the output gives up its descriptor with it.
    ASSERT_EQ(::fstat(output.Descriptor(), &held), 0);
    ASSERT_EQ(::pwrite(output.Descriptor(), "ID3neu", 6, 0), 6);
    EXPECT_EQ(output.Commit(finalName, true), 0) << oldOutput;
    EXPECT_EQ(ReadBytes(EncodeFileName(finalName)), "ID3neu") << oldOutput;
    // Equal contents could also come from a copy; the same inode number shows that the file itself
    // was moved.
    EXPECT_TRUE(IdentityOf(finalName).Inode == quint64(held.st_ino)) << oldOutput;
    EXPECT_FALSE(Exists(temporary)) << oldOutput;
    EXPECT_EQ(output.Descriptor(), -1);
  }
}

// The standard descriptors are a child's own: a temporary made while one
// of them is closed lies above them.
TEST_F(FileSystemTest, ATemporarysDescriptorIsNeverAStandardOne) {
  // The copy is asked for at 3 or above, so it doesn't take a standard number itself. Once stdin
  // is closed, 0 is the lowest free number, and that is what a plain open would return.
  const int saved = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_GE(saved, 3);
  ::close(STDIN_FILENO);
  TTemporaryOutput output;
  // The results are only collected here, so that stdin is back in place before a failing ASSERT
  // can leave the test.
  const int created = output.Create(Dir.filePath(u"a.mp3"_s));
  const int fd = output.Descriptor();
  const bool cloexec = (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  // Checked first: for a descriptor of -1, fcntl returns -1, whose bits would look like a set
  // close-on-exec flag.
  ASSERT_EQ(created, 0);
  EXPECT_GT(fd, STDERR_FILENO);
  EXPECT_TRUE(cloexec);
  EXPECT_EQ(output.DescriptorPath(), QStringLiteral("/dev/fd/%1").arg(fd));
  EXPECT_TRUE(output.IsStillOurs());
}
