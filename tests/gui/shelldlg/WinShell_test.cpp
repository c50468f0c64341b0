#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/DialogScript.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "shelldlg/WinShell.h"

namespace {

bool WriteFile(const QString& path, const QByteArray& data = "data") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// Records what reaches the file system and answers with a given result.
class RecordingBackend : public ShellFileBackend {
 public:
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
  HRESULT result = 0;
};

class ShellOperationTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = SetShellFileBackend(&backend_); }
  void TearDown() override { SetShellFileBackend(previous_); }
  RecordingBackend backend_;
  ShellFileBackend* previous_ = nullptr;
};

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
    EXPECT_EQ(ShellDeleteFolder(nullptr, c.folder, c.toRecycleBin, c.quiet), 0);
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_EQ(backend_.calls[0].source, c.handed);
    EXPECT_EQ(backend_.calls[0].destination, "");
    EXPECT_EQ(backend_.calls[0].operation, unsigned(FO_DELETE));
    EXPECT_EQ(backend_.calls[0].flags, c.flags) << c.folder << " " << c.toRecycleBin << c.quiet;
  }
}

TEST_F(ShellOperationTest, LegacyDeleteFolderKeepsThePathAndAddsProgress) {
  const struct {
    const char* title;
    bool quiet;
    quint32 flags;
  } cases[] = {{"", false, 0x2050}, {"Löschen", false, 0x2150}, {"", true, 0x2450}};
  for (const auto& c : cases) {
    backend_.calls.clear();
    EXPECT_EQ(LegacyDeleteFolder(nullptr, "/daten/alt", c.title, true, c.quiet), 0);
    ASSERT_EQ(backend_.calls.size(), 1u);
    EXPECT_EQ(backend_.calls[0].source, "/daten/alt");
    EXPECT_EQ(backend_.calls[0].title, c.title);
    EXPECT_EQ(backend_.calls[0].flags, c.flags) << c.title;
  }
}

TEST_F(ShellOperationTest, NoFolderIsNeverHandedOver) {
  for (const char* folder : {"", "/", "//"}) {
    EXPECT_LT(ShellDeleteFolder(nullptr, folder, true, false), 0) << folder;
    EXPECT_NE(LegacyDeleteFolder(nullptr, folder, "", true, false), 0) << folder;
  }
  EXPECT_TRUE(backend_.calls.empty());
}

TEST_F(ShellOperationTest, ResultsPassThrough) {
  backend_.result = HresultFromErrno(ENOENT);
  EXPECT_EQ(ShellFileOperation(nullptr, "/a", "/b/c", FO_COPY, FOF_NOCONFIRMATION), HRESULT(0x80070002));
  EXPECT_EQ(LegacyFileOperation(nullptr, "/a", "/b/c", "", FO_MOVE, FOF_NOCONFIRMATION), ENOENT);
  ASSERT_EQ(backend_.calls.size(), 2u);
  EXPECT_EQ(backend_.calls[0].destination, "/b/c");
  EXPECT_EQ(backend_.calls[1].operation, unsigned(FO_MOVE));
}

// The real file system, in a home of its own without ~/.local/share.
class RealShellOperationTest : public ::testing::Test {
 protected:
  QString Path(const QString& relative) const { return work_.filePath(relative); }
  QTemporaryDir home_, cwd_, work_;
  ScopedEnv homeEnv_{"HOME", home_.path()};
  ScopedEnv dataEnv_{"XDG_DATA_HOME", QString()};
  ScopedCurrentDir inCwd_{cwd_.path()};
};

TEST_F(RealShellOperationTest, ToTheTrash) {
  ASSERT_TRUE(WriteFile(Path("Alt/a.wav")));
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path("Alt"), true, false), 0);
  EXPECT_FALSE(QFileInfo::exists(Path("Alt")));
  const QString trash = home_.filePath(".local/share/Trash");
  EXPECT_TRUE(QFileInfo::exists(trash + "/files/Alt/a.wav"));
  QFile info(trash + "/info/Alt.trashinfo");
  ASSERT_TRUE(info.open(QIODevice::ReadOnly));
  EXPECT_TRUE(info.readAll().startsWith("[Trash Info]\nPath=" + QFile::encodeName(Path("Alt")) + "\n"));
  EXPECT_FALSE(QFileInfo::exists(cwd_.filePath("files")));

  ASSERT_TRUE(WriteFile(Path("Alt2/b.wav")));
  EXPECT_EQ(LegacyDeleteFolder(nullptr, Path("Alt2/"), "", true, false), 0);
  EXPECT_TRUE(QFileInfo::exists(trash + "/files/Alt2/b.wav"));
}

TEST_F(RealShellOperationTest, ForGoodWithoutFollowingLinks) {
  ASSERT_TRUE(WriteFile(Path("outside/keep.wav")));
  ASSERT_TRUE(WriteFile(Path("Alt/sub/a.wav")));
  ASSERT_TRUE(QFile::link(Path("outside"), Path("Alt/sub/link")));
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path("Alt"), false, true), 0);
  EXPECT_FALSE(QFileInfo::exists(Path("Alt")));
  EXPECT_TRUE(QFileInfo::exists(Path("outside/keep.wav")));
  // A link given as the folder goes itself.
  ASSERT_TRUE(QFile::link(Path("outside"), Path("link")));
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path("link"), true, true), 0);
  EXPECT_FALSE(QFileInfo(Path("link")).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(Path("outside/keep.wav")));
}

TEST_F(RealShellOperationTest, FailuresAreNegative) {
  ASSERT_TRUE(WriteFile(cwd_.filePath("keep.wav")));
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path("missing"), true, true), HRESULT(0x80070002));
  EXPECT_EQ(LegacyDeleteFolder(nullptr, Path("missing"), "", false, true), ENOENT);
  EXPECT_LT(ShellFileOperation(nullptr, "", "", FO_DELETE, FOF_NOCONFIRMATION | FOF_NOERRORUI), 0);
  EXPECT_LT(ShellFileOperation(nullptr, "/", "", FO_DELETE, FOF_NOCONFIRMATION | FOF_NOERRORUI), 0);
  EXPECT_TRUE(QFileInfo::exists(cwd_.filePath("keep.wav")));
}

TEST_F(RealShellOperationTest, CopyAndMove) {
  ASSERT_TRUE(WriteFile(Path("src/a.wav"), "eins"));
  ASSERT_TRUE(QDir().mkpath(Path("dst")));
  EXPECT_EQ(ShellFileOperation(nullptr, Path("src/a.wav"), Path("dst/b.wav"), FO_COPY, FOF_NOCONFIRMATION), 0);
  EXPECT_TRUE(QFileInfo::exists(Path("src/a.wav")));
  EXPECT_EQ(QFileInfo(Path("dst/b.wav")).size(), 4);
  EXPECT_EQ(ShellFileOperation(nullptr, Path("src"), Path("dst/moved"), FO_MOVE, FOF_NOCONFIRMATION), 0);
  EXPECT_FALSE(QFileInfo::exists(Path("src")));
  EXPECT_TRUE(QFileInfo::exists(Path("dst/moved/a.wav")));
  EXPECT_EQ(LegacyFileOperation(nullptr, Path("dst/b.wav"), Path("nowhere/c.wav"), "", FO_COPY,
                                FOF_NOCONFIRMATION | FOF_NOERRORUI),
            ENOENT);
}

// Answers every message box that comes up with one button and keeps what it said.
class MessageBoxAnswer {
 public:
  explicit MessageBoxAnswer(QMessageBox::StandardButton answer) {
    script_.Every(TDialogScript::Is<QMessageBox>(), [this, answer](QWidget* window) {
      auto* box = qobject_cast<QMessageBox*>(window);
      texts << box->windowTitle() + ": " + box->text();
      box->button(answer)->click();
    });
  }
  QStringList texts;

 private:
  TDialogScript script_;
};

TEST_F(RealShellOperationTest, WithoutNoConfirmationTheUserIsAsked) {
  ASSERT_TRUE(WriteFile(Path("a.wav")));
  {
    MessageBoxAnswer no(QMessageBox::No);
    EXPECT_EQ(ShellFileOperation(nullptr, Path("a.wav"), "", FO_DELETE, FOF_NOERRORUI), SHELL_E_CANCELLED);
    EXPECT_EQ(no.texts, QStringList{"Bestätigen: Soll „" + Path("a.wav") + "“ endgültig gelöscht werden?"});
  }
  EXPECT_TRUE(QFileInfo::exists(Path("a.wav")));
  {
    MessageBoxAnswer yes(QMessageBox::Yes);
    EXPECT_EQ(LegacyFileOperation(nullptr, Path("a.wav"), "", "", FO_DELETE, FOF_ALLOWUNDO), 0);
    EXPECT_EQ(yes.texts.size(), 1);
  }
  EXPECT_FALSE(QFileInfo::exists(Path("a.wav")));
  EXPECT_TRUE(QFileInfo::exists(home_.filePath(".local/share/Trash/files/a.wav")));
}

TEST_F(RealShellOperationTest, ErrorsAreShownUnlessNoErrorUi) {
  MessageBoxAnswer ok(QMessageBox::Ok);
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path("missing"), true, false), HRESULT(0x80070002));
  EXPECT_EQ(ok.texts, QStringList{"Fehler: „" + Path("missing") + "“ konnte nicht gelöscht werden."});
  EXPECT_EQ(ShellDeleteFolder(nullptr, Path("missing"), true, true), HRESULT(0x80070002));
  EXPECT_EQ(ok.texts.size(), 1);
}

// Neither way takes a mounted file system along: the result is a failure,
// every file on the mounted side is still there, and the message says why.
TEST_F(RealShellOperationTest, MountedFileSystemsAreNeverDeleted) {
  const struct {
    const char* name;
    const char* folder;
    const char* mountAt;
    bool bind;  // else a tmpfs
    bool toTrash;
    const char* reason;  // in the message; empty: none given
  } cases[] = {
      {"bind mount for good", "bound", "bound", true, false, "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"bind mount to the trash", "bound", "bound", true, true, "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"tmpfs for good", "tmpfs", "tmpfs", false, false, "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"tmpfs to the trash", "tmpfs", "tmpfs", false, true, "Es ist ein eingehängtes Laufwerk (Einhängepunkt)"},
      {"bind mount inside, for good", "holder", "holder/deeper/mnt", true, false, ""},
      {"bind mount inside, to the trash", "holder", "holder/deeper/mnt", true, true, "Darin ist ein Laufwerk eingehängt"},
  };
  ASSERT_TRUE(WriteFile(Path("source/keep.wav")));
  ASSERT_TRUE(WriteFile(Path("source/deeper/keep.txt")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString at = Path(c.mountAt);
    ASSERT_TRUE(QDir().mkpath(at));
    ScopedMount mount(at, c.bind ? Path("source") : QString());
    if (!mount.Ok()) GTEST_SKIP() << "mounting is not allowed here";
    if (!c.bind) {
      ASSERT_TRUE(WriteFile(at + "/keep.wav"));
      ASSERT_TRUE(WriteFile(at + "/deeper/keep.txt"));
    }
    MessageBoxAnswer ok(QMessageBox::Ok);
    const HRESULT result = ShellDeleteFolder(nullptr, Path(c.folder), c.toTrash, false);
    EXPECT_LT(result, 0);
    if (*c.reason) {
      EXPECT_EQ(result, HresultFromErrno(EBUSY));
    }
    for (const char* kept : {"/keep.wav", "/deeper/keep.txt"}) EXPECT_TRUE(QFileInfo::exists(at + kept)) << kept;
    ASSERT_EQ(ok.texts.size(), 1);
    EXPECT_TRUE(ok.texts[0].startsWith("Fehler: „" + Path(c.folder) + "“ konnte nicht gelöscht werden"))
        << qPrintable(ok.texts[0]);
    if (*c.reason) {
      EXPECT_TRUE(ok.texts[0].endsWith(QString::fromUtf8(c.reason) + ".")) << qPrintable(ok.texts[0]);
    }
    EXPECT_FALSE(QFileInfo::exists(home_.filePath(".local/share/Trash/files/") + c.folder));
  }
}

// Moving to another file system copies and then removes the original; not
// when a file system is mounted in it, which the removal would empty.
TEST_F(RealShellOperationTest, AMoveAcrossFileSystemsLeavesMountedFoldersAlone) {
  struct stat shm, tmp;
  if (stat("/dev/shm", &shm) != 0 || stat(QFile::encodeName(work_.path()).constData(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system at /dev/shm";
  QTemporaryDir other("/dev/shm/move-test-XXXXXX");
  ASSERT_TRUE(WriteFile(Path("source/keep.wav")));
  ASSERT_TRUE(QDir().mkpath(Path("holder/mnt")));
  ASSERT_TRUE(QDir().mkpath(Path("bound")));
  ScopedMount inside(Path("holder/mnt"), Path("source"));
  if (!inside.Ok()) GTEST_SKIP() << "mount --bind is not allowed here";
  ScopedMount itself(Path("bound"), Path("source"));
  ASSERT_TRUE(itself.Ok());
  for (const char* folder : {"holder", "bound"}) {
    EXPECT_EQ(ShellFileOperation(nullptr, Path(folder), other.filePath(folder), FO_MOVE,
                                 FOF_NOCONFIRMATION | FOF_NOERRORUI),
              HresultFromErrno(EBUSY))
        << folder;
    EXPECT_FALSE(QFileInfo::exists(other.filePath(folder))) << folder;
  }
  EXPECT_TRUE(QFileInfo::exists(Path("holder/mnt/keep.wav")));
  EXPECT_TRUE(QFileInfo::exists(Path("bound/keep.wav")));
  EXPECT_TRUE(QFileInfo::exists(Path("source/keep.wav")));
}


}  // namespace
