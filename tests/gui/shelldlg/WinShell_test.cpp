/*
 * Checks the folder deletion and file operation functions of WinShell at two levels. One fixture
 * swaps in a backend that only records, so the exact paths and flags handed over can be compared.
 * The other lets the operations run on temporary directories, with the home and working directory
 * redirected, and looks at what is left on disk. Message boxes are answered by a script that must
 * be in place before the operation starts. The Shell functions report failure as a negative
 * HRESULT, the Legacy ones as a plain positive error number, and the expectations follow that
 * split.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/DialogScript.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "shelldlg/WinShell.h"

using namespace Qt::StringLiterals;

namespace {

// Creates missing parent directories first, because opening a file for writing does not. Returns
// true only if the file opened and write() accepted every byte, so callers wrap it in ASSERT_TRUE
// and a broken setup ends the test early.
bool WriteFile(const QString& path, const QByteArray& data = "data") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Records what reaches the file system and answers with a given result.
class RecordingBackend : public ShellFileBackend {
 public:
  // The order of the members matters: Perform fills this by position, with the title ahead of the
  // operation, unlike its own parameter order.
  struct Call {
    QString source, destination, title;
    unsigned operation;
    quint32 flags;
  };
  HRESULT Perform(QWidget*, const QString& Source, const QString& Destination, unsigned Operation,
                  quint32 Flags, const QString& Title) override {
    calls.push_back({Source, Destination, Title, Operation, Flags});
    return result;
  }
  std::vector<Call> calls;
  // Handed back by every Perform call; a test sets it to an error to see how each wrapper passes
  // it on.
  HRESULT result = 0;
};

class ShellOperationTest : public ::testing::Test {
 protected:
  // Setting a backend returns the one it replaces. TearDown has to put that one back, since
  // backend_ dies with the fixture and the global pointer would otherwise dangle into the next
  // test.
  void SetUp() override { previous_ = SetShellFileBackend(&backend_); }
  void TearDown() override { SetShellFileBackend(previous_); }
  RecordingBackend backend_;
  ShellFileBackend* previous_ = nullptr;
};

// The table shows which input sets which bits: the recycle bin adds 0x40 (0x2010 becomes 0x2050),
// and quiet adds 0x00100400 (0x2050 becomes 0x00102450). A folder that already ends in a slash
// must not get a second one.
TEST_F(ShellOperationTest, ShellDeleteFolderAddsTheDelimiterAndTheFlags) {
  const struct {
    const char* folder;
    bool toRecycleBin, quiet;
    const char* handed;
    quint32 flags;
  } cases[] = {
      {"/daten/alt", true, false, "/daten/alt/", 0x2050},
      {"/daten/alt/", false, false, "/daten/alt/", 0x2010},
      {"/daten/alt", true, true, "/daten/alt/", 0x00102450},
      {"/daten/alt", false, true, "/daten/alt/", 0x00102410},
  };
  for (const auto& c : cases) {
    backend_.calls.clear();
    EXPECT_EQ(ShellDeleteFolder(nullptr, QString::fromUtf8(c.folder), c.toRecycleBin, c.quiet), 0);
    // ASSERT rather than EXPECT, because the lines below index calls[0] and would read past the
    // end of an empty vector.
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_EQ(backend_.calls[0].source, QString::fromUtf8(c.handed));
    EXPECT_EQ(backend_.calls[0].destination, u""_s);
    EXPECT_EQ(backend_.calls[0].operation, unsigned(FO_DELETE));
    EXPECT_EQ(backend_.calls[0].flags, c.flags) << c.folder << " " << c.toRecycleBin << c.quiet;
  }
}

// Unlike ShellDeleteFolder, the path goes through without an added slash. A non-empty title adds
// 0x100 (0x2050 becomes 0x2150), and quiet adds just 0x400, without the high bit the other
// function sets.
TEST_F(ShellOperationTest, LegacyDeleteFolderKeepsThePathAndAddsProgress) {
  const struct {
    const char* title;
    bool quiet;
    quint32 flags;
  } cases[] = {{"", false, 0x2050}, {"Löschen", false, 0x2150}, {"", true, 0x2450}};
  for (const auto& c : cases) {
    backend_.calls.clear();
    EXPECT_EQ(
        LegacyDeleteFolder(nullptr, u"/daten/alt"_s, QString::fromUtf8(c.title), true, c.quiet), 0);
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_EQ(backend_.calls[0].source, u"/daten/alt"_s);
    EXPECT_EQ(backend_.calls[0].title, QString::fromUtf8(c.title));
    EXPECT_EQ(backend_.calls[0].flags, c.flags) << c.title;
  }
}

// An empty path or one made up of slashes alone must be refused before the backend is reached, as
// it would name no folder or the root. The two checks differ because a Legacy error is positive
// and a Shell error negative.
TEST_F(ShellOperationTest, NoFolderIsNeverHandedOver) {
  for (const char* folder : {"", "/", "//"}) {
    EXPECT_LT(ShellDeleteFolder(nullptr, QString::fromUtf8(folder), true, false), 0) << folder;
    EXPECT_NE(LegacyDeleteFolder(nullptr, QString::fromUtf8(folder), u""_s, true, false), 0)
        << folder;
  }
  EXPECT_TRUE(backend_.calls.empty());
}

TEST_F(ShellOperationTest, ResultsPassThrough) {
  // ENOENT is 2, so the HRESULT is 0x80070002. The Shell call returns it whole, while the Legacy
  // call must take it apart again and return the bare 2.
  backend_.result = HresultFromErrno(ENOENT);
  EXPECT_EQ(ShellFileOperation(nullptr, u"/a"_s, u"/b/c"_s, FO_COPY, FOF_NOCONFIRMATION),
            HRESULT(0x80070002));
  EXPECT_EQ(LegacyFileOperation(nullptr, u"/a"_s, u"/b/c"_s, u""_s, FO_MOVE, FOF_NOCONFIRMATION),
            ENOENT);
  ASSERT_EQ(backend_.calls.size(), 2u);
  EXPECT_EQ(backend_.calls[0].destination, u"/b/c"_s);
  EXPECT_EQ(backend_.calls[1].operation, unsigned(FO_MOVE));
}

// The real file system, in a home of its own without ~/.local/share.
class RealShellOperationTest : public ::testing::Test {
 protected:
  QString Path(const QString& relative) const { return work_.filePath(relative); }
  // Declared ahead of the guards below, which read these paths when they are built. Members are
  // destroyed in reverse order, so the guards are gone before the directories are removed.
  QTemporaryDir home_, cwd_, work_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
  // The tests look for the trash under .local/share in the home directory, so a data directory set
  // in the caller's environment must not redirect it.
  ScopedEnv dataEnv_{"XDG_DATA_HOME", QString()};
  // A working directory of its own keeps a path that wrongly resolves as relative or empty away
  // from the directory the tests were started in.
  ScopedCurrentDir inCwd_{cwd_.path()};
};

TEST_F(RealShellOperationTest, ToTheTrash) {
  ASSERT_TRUE(WriteFile(Path(u"Alt/a.wav"_s)));
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path(u"Alt"_s), true, false), 0);
  EXPECT_FALSE(QFileInfo::exists(Path(u"Alt"_s)));
  const QString trash = home_.filePath(u".local/share/Trash"_s);
  EXPECT_TRUE(QFileInfo::exists(trash + u"/files/Alt/a.wav"_s));
  // The info file is named after the entry in files/ and holds the original path. Only its
  // beginning is compared, so whatever follows the Path line is left open.
  QFile info(trash + u"/info/Alt.trashinfo"_s);
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  EXPECT_TRUE(
      info.readAll().startsWith("[Trash Info]\nPath=" + QFile::encodeName(Path(u"Alt"_s)) + "\n"));
  // Would exist if the trash location had come out empty or relative and been resolved against the
  // working directory.
  EXPECT_FALSE(QFileInfo::exists(cwd_.filePath(u"files"_s)));

  // The trailing slash must not cost the entry its name: it still has to land as files/Alt2.
  ASSERT_TRUE(WriteFile(Path(u"Alt2/b.wav"_s)));
  EXPECT_EQ(LegacyDeleteFolder(nullptr, Path(u"Alt2/"_s), u""_s, true, false), 0);
  EXPECT_TRUE(QFileInfo::exists(trash + u"/files/Alt2/b.wav"_s));
}

TEST_F(RealShellOperationTest, ForGoodWithoutFollowingLinks) {
  ASSERT_TRUE(WriteFile(Path(u"outside/keep.wav"_s)));
  ASSERT_TRUE(WriteFile(Path(u"Alt/sub/a.wav"_s)));
  // The link points out of the folder being deleted. A recursive delete that followed it would
  // remove outside/keep.wav as well.
  ASSERT_TRUE(QFile::link(Path(u"outside"_s), Path(u"Alt/sub/link"_s)));
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path(u"Alt"_s), false, true), 0);
  EXPECT_FALSE(QFileInfo::exists(Path(u"Alt"_s)));
  EXPECT_TRUE(QFileInfo::exists(Path(u"outside/keep.wav"_s)));
  // A link given as the folder goes itself.
  ASSERT_TRUE(QFile::link(Path(u"outside"_s), Path(u"link"_s)));
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path(u"link"_s), true, true), 0);
  // exists() follows links and reports on the target, so isSymLink() is what tells whether the
  // link itself is gone.
  EXPECT_FALSE(QFileInfo(Path(u"link"_s)).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(Path(u"outside/keep.wav"_s)));
}

TEST_F(RealShellOperationTest, FailuresAreNegative) {
  // Stands guard for the empty source below: if an empty path were taken as the current directory,
  // this file would be deleted.
  ASSERT_TRUE(WriteFile(cwd_.filePath(u"keep.wav"_s)));
  // Quiet, so that no error box waits for an answer; this test installs nothing to give one.
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path(u"missing"_s), true, true), HRESULT(0x80070002));
  EXPECT_EQ(LegacyDeleteFolder(nullptr, Path(u"missing"_s), u""_s, false, true), ENOENT);
  EXPECT_LT(
      ShellFileOperation(nullptr, u""_s, u""_s, FO_DELETE, FOF_NOCONFIRMATION | FOF_NOERRORUI), 0);
  EXPECT_LT(
      ShellFileOperation(nullptr, u"/"_s, u""_s, FO_DELETE, FOF_NOCONFIRMATION | FOF_NOERRORUI), 0);
  EXPECT_TRUE(QFileInfo::exists(cwd_.filePath(u"keep.wav"_s)));
}

TEST_F(RealShellOperationTest, CopyAndMove) {
  // The four bytes of "eins" are what the size check on the copy expects.
  ASSERT_TRUE(WriteFile(Path(u"src/a.wav"_s), "eins"));
  ASSERT_TRUE(QDir().mkpath(Path(u"dst"_s)));
  EXPECT_EQ(ShellFileOperation(nullptr, Path(u"src/a.wav"_s), Path(u"dst/b.wav"_s), FO_COPY,
                               FOF_NOCONFIRMATION),
            0);
  EXPECT_TRUE(QFileInfo::exists(Path(u"src/a.wav"_s)));
  EXPECT_EQ(QFileInfo(Path(u"dst/b.wav"_s)).size(), 4);
  // The target does not exist yet, so the folder takes that name and a.wav ends up directly in
  // dst/moved.
  EXPECT_EQ(ShellFileOperation(nullptr, Path(u"src"_s), Path(u"dst/moved"_s), FO_MOVE,
                               FOF_NOCONFIRMATION),
            0);
  EXPECT_FALSE(QFileInfo::exists(Path(u"src"_s)));
  EXPECT_TRUE(QFileInfo::exists(Path(u"dst/moved/a.wav"_s)));
  // The parent folder of the target is missing. The copy must fail with ENOENT instead of creating
  // it.
  EXPECT_EQ(LegacyFileOperation(nullptr, Path(u"dst/b.wav"_s), Path(u"nowhere/c.wav"_s), u""_s,
                                FO_COPY, FOF_NOCONFIRMATION | FOF_NOERRORUI),
            ENOENT);
}

// Answers every message box that comes up with one button and keeps what it said.
class MessageBoxAnswer {
 public:
  explicit MessageBoxAnswer(QMessageBox::StandardButton answer) {
    // The handler captures this, so the object has to stay where it was built. The text is stored
    // before the click, which closes the box and lets the waiting operation go on. The chosen
    // button must exist on the box, as button() returns null otherwise.
    script_.Every(TDialogScript::Is<QMessageBox>(), [this, answer](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      texts << box->windowTitle() + u": "_s + box->text();
      box->button(answer)->click();
    });
  }
  // One "title: text" entry per box, in order of appearance, so the size also tells how many boxes
  // came up. Declared before script_ and therefore destroyed after it.
  QStringList texts;

 private:
  TDialogScript script_;
};

// Answering No must give the cancel result and leave the file, with no second box for an error.
// Answering Yes with FOF_ALLOWUNDO moves it to the trash. Each answer lives in its own block so
// that only one is active at a time.
TEST_F(RealShellOperationTest, WithoutNoConfirmationTheUserIsAsked) {
  ASSERT_TRUE(WriteFile(Path(u"a.wav"_s)));
  {
    MessageBoxAnswer no(QMessageBox::No);
    EXPECT_EQ(ShellFileOperation(nullptr, Path(u"a.wav"_s), u""_s, FO_DELETE, FOF_NOERRORUI),
              SHELL_E_CANCELLED);
    EXPECT_EQ(no.texts, QStringList{u"Bestätigen: Soll „"_s + Path(u"a.wav"_s) +
                                    u"“ endgültig gelöscht werden?"_s});
  }
  EXPECT_TRUE(QFileInfo::exists(Path(u"a.wav"_s)));
  {
    MessageBoxAnswer yes(QMessageBox::Yes);
    EXPECT_EQ(
        LegacyFileOperation(nullptr, Path(u"a.wav"_s), u""_s, u""_s, FO_DELETE, FOF_ALLOWUNDO), 0);
    EXPECT_EQ(yes.texts.size(), 1);
  }
  EXPECT_FALSE(QFileInfo::exists(Path(u"a.wav"_s)));
  EXPECT_TRUE(QFileInfo::exists(home_.filePath(u".local/share/Trash/files/a.wav"_s)));
}

TEST_F(RealShellOperationTest, ErrorsAreShownUnlessNoErrorUi) {
  MessageBoxAnswer ok(QMessageBox::Ok);
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path(u"missing"_s), true, false), HRESULT(0x80070002));
  EXPECT_EQ(ok.texts, QStringList{u"Fehler: „"_s + Path(u"missing"_s) +
                                  u"“ konnte nicht gelöscht werden."_s});
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path(u"missing"_s), true, true), HRESULT(0x80070002));
  // Still 1: the quiet call returned the same error without adding a box.
  EXPECT_EQ(ok.texts.size(), 1);
}

// Neither way takes a mounted file system along: the result is a failure,
// every file on the mounted side is still there, and the message says why.
TEST_F(RealShellOperationTest, MountedFileSystemsAreNeverDeleted) {
  const struct {
    const char* name;
    // What is deleted, as opposed to mountAt, where the file system sits. They are equal when the
    // folder is itself the mount point; with "holder" the mount lies two levels further down.
    const char* folder;
    const char* mountAt;
    bool bind;  // else a tmpfs
    bool toTrash;
    const char* reason;  // in the message; empty: none given
  } cases[] = {
      {"bind mount for good", "bound", "bound", true, false,
       "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"bind mount to the trash", "bound", "bound", true, true,
       "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"tmpfs for good", "tmpfs", "tmpfs", false, false,
       "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"tmpfs to the trash", "tmpfs", "tmpfs", false, true,
       "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"bind mount inside, for good", "holder", "holder/deeper/mnt", true, false, ""},
      {"bind mount inside, to the trash", "holder", "holder/deeper/mnt", true, true,
       "Darin ist ein Laufwerk eingehängt"},
  };
  ASSERT_TRUE(WriteFile(Path(u"source/keep.wav"_s)));
  ASSERT_TRUE(WriteFile(Path(u"source/deeper/keep.txt"_s)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString at = Path(QString::fromUtf8(c.mountAt));
    // Several cases share a directory, and mkpath also succeeds when it already exists. The mount
    // is scoped to one pass of the loop, so each case sets up its own.
    ASSERT_TRUE(QDir().mkpath(at));
    ScopedMount mount(at, c.bind ? Path(u"source"_s) : QString());
    if (!mount.Ok()) GTEST_SKIP() << "mounting is not allowed here";
    // A new tmpfs is empty and needs its files written after mounting. A bind mount already shows
    // those of source.
    if (!c.bind) {
      ASSERT_TRUE(WriteFile(at + u"/keep.wav"_s));
      ASSERT_TRUE(WriteFile(at + u"/deeper/keep.txt"_s));
    }
    MessageBoxAnswer ok(QMessageBox::Ok);
    const HRESULT result =
        ShellDeleteFolder(nullptr, Path(QString::fromUtf8(c.folder)), c.toTrash, false);
    EXPECT_LT(result, 0);
    // Where a reason is given, the error must be EBUSY; the case without one only has to fail.
    if (*c.reason) {
      EXPECT_EQ(result, HresultFromErrno(EBUSY));
    }
    // Checked while still mounted, so this looks at the files on the mounted side and not at the
    // bare directory beneath.
    for (const char* kept : {"/keep.wav", "/deeper/keep.txt"})
      EXPECT_TRUE(QFileInfo::exists(at + QString::fromUtf8(kept))) << kept;
    ASSERT_EQ(ok.texts.size(), 1);
    EXPECT_TRUE(ok.texts[0].startsWith(u"Fehler: „"_s + Path(QString::fromUtf8(c.folder)) +
                                       u"“ konnte nicht gelöscht werden"_s))
        << qPrintable(ok.texts[0]);
    if (*c.reason) {
      EXPECT_TRUE(ok.texts[0].endsWith(QString::fromUtf8(c.reason) + u"."_s))
          << qPrintable(ok.texts[0]);
    }
    // A refused deletion must not leave a partial copy in the trash either.
    EXPECT_FALSE(QFileInfo::exists(home_.filePath(u".local/share/Trash/files/"_s) +
                                   QString::fromUtf8(c.folder)));
  }
}

// Moving to another file system copies and then removes the original; not
// when a file system is mounted in it, which the removal would empty.
TEST_F(RealShellOperationTest, AMoveAcrossFileSystemsLeavesMountedFoldersAlone) {
  struct stat shm, tmp;
  // The device numbers are compared only once both stat calls have succeeded. Equal numbers mean
  // one file system, where a move can be a plain rename and the copying path would go untested.
  if (stat("/dev/shm", &shm) != 0 || stat(QFile::encodeName(work_.path()).constData(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  QTemporaryDir other(u"/dev/shm/move-test-XXXXXX"_s);
  ASSERT_TRUE(WriteFile(Path(u"source/keep.wav"_s)));
  ASSERT_TRUE(QDir().mkpath(Path(u"holder/mnt"_s)));
  ASSERT_TRUE(QDir().mkpath(Path(u"bound"_s)));
  // A bind mount shows the same files under a second path, so emptying holder/mnt would empty
  // source too.
  ScopedMount inside(Path(u"holder/mnt"_s), Path(u"source"_s));
  if (!inside.Ok()) GTEST_SKIP() << "mount --bind is not allowed here";
  ScopedMount itself(Path(u"bound"_s), Path(u"source"_s));
  // An assertion rather than a skip, since the first mount has just shown that mounting is
  // allowed.
  ASSERT_TRUE(itself.Ok());
  // "holder" has a mount inside it, "bound" is one itself. Both must be refused with nothing left
  // at the target, so no copy may remain from a move that was given up.
  for (const char* folder : {"holder", "bound"}) {
    EXPECT_EQ(ShellFileOperation(nullptr, Path(QString::fromUtf8(folder)),
                                 other.filePath(QString::fromUtf8(folder)), FO_MOVE,
                                 FOF_NOCONFIRMATION | FOF_NOERRORUI),
              HresultFromErrno(EBUSY))
        << folder;
    EXPECT_FALSE(QFileInfo::exists(other.filePath(QString::fromUtf8(folder)))) << folder;
  }
  EXPECT_TRUE(QFileInfo::exists(Path(u"holder/mnt/keep.wav"_s)));
  EXPECT_TRUE(QFileInfo::exists(Path(u"bound/keep.wav"_s)));
  EXPECT_TRUE(QFileInfo::exists(Path(u"source/keep.wav"_s)));
}

}  // namespace
