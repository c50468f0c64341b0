/*
 * Moves real files, folders, links and mounts with MoveToTrash() and looks at both ends: the
 * source, and the trash with the entry under "files" and its description under "info". The
 * function returns 0 or an errno value. The fixture points HOME and the current folder at
 * temporary folders, so most moves end there; the last test works in the trash of a second file
 * system and tidies up after itself.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "platform/FileName.h"
#include "platform/Trash.h"

using namespace Qt::StringLiterals;

namespace {

// A home of its own without ~/.local/share, the current folder elsewhere.
class TrashTest : public ::testing::Test {
 protected:
  // QFile makes no folders, so the parents come first. The path is returned so that a call can
  // stand inside MoveToTrash().
  QString MakeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("data");
    return path;
  }
  static QString Read(const QString& path) {
    // A file that cannot be opened gives one line of text, so ExpectInfo() stops at its count of
    // 4.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : u"(missing)"_s;
  }
  // The info file as the freedesktop.org trash rules lay it out, with a date of now.
  static void ExpectInfo(const QString& infoFile, const QString& escapedPath) {
    // Three lines, each closed by a line end, split into four parts, the last one empty.
    const QStringList lines = Read(infoFile).split(u'\n');
    ASSERT_EQ(lines.size(), 4) << qPrintable(infoFile);
    EXPECT_EQ(lines[0], u"[Trash Info]"_s);
    EXPECT_EQ(lines[1], u"Path="_s + escapedPath);
    ASSERT_TRUE(lines[2].startsWith(u"DeletionDate="_s));
    // "DeletionDate=" has 13 characters. The rest is read as local time and may be two minutes
    // from now.
    const QDateTime date = QDateTime::fromString(lines[2].mid(13), u"yyyy-MM-ddTHH:mm:ss");
    EXPECT_TRUE(date.isValid()) << qPrintable(lines[2]);
    EXPECT_LE(qAbs(date.secsTo(QDateTime::currentDateTime())), 120);
    EXPECT_EQ(lines[3], u""_s);
  }

  // Members are built in this order and destroyed in reverse: the settings below need the paths of
  // these folders, and they end before the folders are removed.
  QTemporaryDir home_, cwd_, work_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
  ScopedEnv dataEnv_{"XDG_DATA_HOME", QString()};
  ScopedCurrentDir inCwd_{cwd_.path()};
};

TEST_F(TrashTest, AHomeWithoutDataFolderGetsItsTrash) {
  const QString file = MakeFile(work_.filePath(u"song.wav"_s));
  QString trashedAs;
  ASSERT_EQ(MoveToTrash(file, &trashedAs), 0);
  const QString trash = home_.filePath(u".local/share/Trash"_s);
  EXPECT_EQ(HomeTrashFolder(), trash);
  EXPECT_EQ(trashedAs, trash + u"/files/song.wav"_s);
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_EQ(Read(trashedAs), u"data"_s);
  ExpectInfo(trash + u"/info/song.wav.trashinfo"_s, work_.filePath(u"song.wav"_s));
  // No "files" folder may turn up in the current folder, as it would if the trash path were empty
  // or relative.
  EXPECT_FALSE(QFileInfo::exists(cwd_.filePath(u"files"_s)));
  struct stat st;
  ASSERT_EQ(stat(QFile::encodeName(home_.filePath(u".local/share"_s)).constData(), &st), 0);
  // The mask drops the file type bits. A data folder made on the way must be open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(TrashTest, NamesThatAreNotUtf8GoAsTheyAre) {
  const QByteArray work = EncodeFileName(work_.path());
  const QByteArray folder = work + "/Ordner\xfe";
  const QByteArray file = folder + "/Lied\xff.wav";
  // MakeFile() takes a QString, so plain names are made first and then renamed to raw bytes. The
  // file goes before its folder, because renaming the folder changes the path to the file.
  MakeFile(work_.filePath(u"tmp/x"_s));
  ASSERT_EQ(::rename((work + "/tmp/x").constData(), (work + "/tmp/Lied\xff.wav").constData()), 0);
  ASSERT_EQ(::rename((work + "/tmp").constData(), folder.constData()), 0);
  QString trashedAs;
  ASSERT_EQ(MoveToTrash(DecodeFileName(file), &trashedAs), 0);
  const QByteArray trash = EncodeFileName(home_.filePath(u".local/share/Trash"_s));
  EXPECT_EQ(EncodeFileName(trashedAs), trash + "/files/Lied\xff.wav");
  EXPECT_NE(::access(file.constData(), F_OK), 0);
  EXPECT_EQ(::access((trash + "/files/Lied\xff.wav").constData(), F_OK), 0);
  // The info file is named by the same bytes and tells them escaped.
  const QByteArray info = trash + "/info/Lied\xff.wav.trashinfo";
  char buffer[512];
  const int fd = ::open(info.constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  // A failed read gives -1, which QByteArray would take as a request to look for a closing NUL in
  // the buffer. It is turned into length 0, and the check below then fails in the normal way.
  const QByteArray content(buffer, int(qMax<ssize_t>(n, 0)));
  EXPECT_TRUE(content.startsWith("[Trash Info]\nPath=" + work + "/Ordner%FE/Lied%FF.wav\n"))
      << content.constData();
  ::unlink((trash + "/files/Lied\xff.wav").constData());
  ::unlink(info.constData());
  ::rmdir(folder.constData());
}

TEST_F(TrashTest, DataHomeFolderNamesAreEscapedAndNeverClash) {
  QTemporaryDir data;
  // Overrides the fixture's setting for this test, so the trash lies directly under the data
  // folder and none is made in the home.
  ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  const QString first = MakeFile(work_.filePath(u"a/Lied für dich.wav"_s));
  const QString second = MakeFile(work_.filePath(u"b/Lied für dich.wav"_s));
  ASSERT_EQ(MoveToTrash(first), 0);
  ASSERT_EQ(MoveToTrash(second), 0);
  const QString trash = data.filePath(u"Trash"_s);
  EXPECT_TRUE(QFileInfo::exists(trash + u"/files/Lied für dich.wav"_s));
  // The number follows the whole name, extension included, and the info file follows suit with
  // ".wav.2.trashinfo". Only the path inside the info file is escaped: a space becomes %20 and "ü"
  // its two UTF-8 bytes, %C3%BC.
  EXPECT_TRUE(QFileInfo::exists(trash + u"/files/Lied für dich.wav.2"_s));
  ExpectInfo(trash + u"/info/Lied für dich.wav.trashinfo"_s,
             work_.filePath(u"a/Lied%20f%C3%BCr%20dich.wav"_s));
  ExpectInfo(trash + u"/info/Lied für dich.wav.2.trashinfo"_s,
             work_.filePath(u"b/Lied%20f%C3%BCr%20dich.wav"_s));
  EXPECT_FALSE(QFileInfo::exists(home_.filePath(u".local/share/Trash"_s)));
}

TEST_F(TrashTest, FoldersAndLinksGoWhole) {
  MakeFile(work_.filePath(u"outside/keep.wav"_s));
  MakeFile(work_.filePath(u"folder/inner/f.wav"_s));
  ASSERT_TRUE(QFile::link(work_.filePath(u"outside"_s), work_.filePath(u"link"_s)));
  // With the slash at the end, the system would follow the link to the folder behind it. The link
  // itself must move, and "outside" must keep its file.
  ASSERT_EQ(MoveToTrash(work_.filePath(u"link/"_s)), 0);
  ASSERT_EQ(MoveToTrash(work_.filePath(u"folder/"_s)), 0);
  const QString files = home_.filePath(u".local/share/Trash/files"_s);
  EXPECT_TRUE(QFileInfo(files + u"/link"_s).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(files + u"/folder/inner/f.wav"_s));
  EXPECT_TRUE(QFileInfo::exists(work_.filePath(u"outside/keep.wav"_s)));
  EXPECT_FALSE(QFileInfo::exists(work_.filePath(u"folder"_s)));
}

// A mounted file system stays where it is, whole, whether it is the entry
// itself or mounted inside it; nothing is made for a trash either.
TEST_F(TrashTest, MountedFileSystemsStayWhereTheyAre) {
  // A bind mount from the same file system has the same device number as its surroundings, so
  // comparing device numbers would not find it. In the last case the entry is a plain folder and
  // the mount lies two levels down.
  const struct {
    const char* name;
    const char* entry;
    const char* mountAt;
    bool bind;  // else a tmpfs
  } cases[] = {
      {"bind mount", "bound/", "bound", true},
      {"tmpfs", "tmpfs", "tmpfs", false},
      {"bind mount inside", "holder", "holder/deeper/mnt", true},
  };
  MakeFile(work_.filePath(u"source/keep.wav"_s));
  MakeFile(work_.filePath(u"source/deeper/keep.txt"_s));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString at = work_.filePath(QString::fromUtf8(c.mountAt));
    ASSERT_TRUE(QDir().mkpath(at));
    ScopedMount mount(at, c.bind ? work_.filePath(u"source"_s) : QString());
    if (!mount.Ok()) GTEST_SKIP() << "mounting is not allowed here";
    // A new tmpfs is empty and hides what was there, so its files are made after mounting. The
    // bind mount already shows those of "source".
    if (!c.bind) {
      MakeFile(at + u"/keep.wav"_s);
      MakeFile(at + u"/deeper/keep.txt"_s);
    }
    // Hidden and system entries are listed too, so that a trash folder with a leading dot or a
    // broken link would be noticed.
    const auto entries = [&] {
      return QDir(work_.path())
          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    const QStringList before = entries();
    EXPECT_EQ(MoveToTrash(work_.filePath(QString::fromUtf8(c.entry))), EBUSY);
    EXPECT_EQ(entries(), before);
    for (const char* kept : {"/keep.wav", "/deeper/keep.txt"})
      EXPECT_TRUE(QFileInfo::exists(at + QString::fromUtf8(kept))) << kept;
    EXPECT_FALSE(QFileInfo::exists(home_.filePath(u".local/share/Trash"_s)));
  }
}

TEST_F(TrashTest, DataFoldersReachedThroughLinks) {
  // ~/.local/share, or the trash in it, may be a link to another place.
  QTemporaryDir elsewhere;
  // A link can only be made in a folder that exists, so ".local" comes first.
  ASSERT_TRUE(QDir().mkpath(home_.filePath(u".local"_s)));
  ASSERT_TRUE(QFile::link(elsewhere.path(), home_.filePath(u".local/share"_s)));
  ASSERT_EQ(MoveToTrash(MakeFile(work_.filePath(u"one.wav"_s))), 0);
  EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(u"Trash/files/one.wav"_s)));

  QTemporaryDir data, trash;
  ScopedEnv dataHome("XDG_DATA_HOME", data.path());
  // Here the trash itself is the link, and "files" and "info" must appear in the folder it points
  // to.
  ASSERT_TRUE(QFile::link(trash.path(), data.filePath(u"Trash"_s)));
  ASSERT_EQ(MoveToTrash(MakeFile(work_.filePath(u"two.wav"_s))), 0);
  EXPECT_TRUE(QFileInfo::exists(trash.filePath(u"files/two.wav"_s)));
  ExpectInfo(trash.filePath(u"info/two.wav.trashinfo"_s), work_.filePath(u"two.wav"_s));
}

TEST_F(TrashTest, NothingToMove) {
  // A missing entry is told apart from paths that name nothing that could be moved: an empty one,
  // the root, and one ending in "..".
  EXPECT_EQ(MoveToTrash(work_.filePath(u"missing"_s)), ENOENT);
  EXPECT_EQ(MoveToTrash(u""_s), EINVAL);
  EXPECT_EQ(MoveToTrash(u"/"_s), EINVAL);
  EXPECT_EQ(MoveToTrash(work_.filePath(u".."_s)), EINVAL);
  EXPECT_TRUE(QDir(work_.path()).exists());
}

TEST_F(TrashTest, AnotherFileSystemUsesItsTopFolderTrash) {
  struct stat shm, tmp;
  // The test needs two different device numbers, as a file on the home's own file system would go
  // to the home trash.
  if (stat("/dev/shm", &shm) != 0 || stat(QFile::encodeName(home_.path()).constData(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  const QString trash = u"/dev/shm/.Trash-"_s + QString::number(getuid());
  // This trash may already be in use, so its folder is removed at the end only if it was not there
  // before.
  const bool hadTrash = QFileInfo::exists(trash);
  QTemporaryDir other(u"/dev/shm/trash-test-XXXXXX"_s);
  const QString file = MakeFile(other.filePath(u"x.wav"_s));
  QString trashedAs;
  ASSERT_EQ(MoveToTrash(file, &trashedAs), 0);
  // Only the start is compared, because an "x.wav" already lying there would make the new name end
  // in a number.
  EXPECT_TRUE(trashedAs.startsWith(trash + u"/files/x.wav"_s));
  const QString infoFile = trash + u"/info/"_s + QFileInfo(trashedAs).fileName() + u".trashinfo"_s;
  // In this trash the path is relative to the top of the file system: "/dev/shm/" is cut off,
  // leaving the temporary folder's name and "/x.wav".
  ExpectInfo(infoFile, other.path().mid(u"/dev/shm/"_s.size()) + u"/x.wav"_s);
  QFile::remove(trashedAs);
  QFile::remove(infoFile);
  if (!hadTrash) QDir(trash).removeRecursively();
}

}  // namespace
