/*
 * Checks which path a folder number resolves to once HOME and XDG_CONFIG_HOME point into a
 * temporary folder, and what ReadShortcut makes of .lnk files. The link tests put a file on disk,
 * call the fixture's Read, which dirties the out-parameters first, and then compare the returned
 * code and the members. Zero, SHELL_S_FALSE, SHELL_S_NO_FILE and negative codes are four separate
 * outcomes here.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/LnkWriter.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "platform/ShellFolders.h"

using namespace Qt::StringLiterals;

namespace {

TEST(SpecialFolderPath, MapsTheCsidlNumbers) {
  QTemporaryDir home;
  ScopedEnv homeEnv("HOME", home.path());
  // The folder is called cfg and not .config, so a result derived from HOME alone would fail the
  // CSIDL_APPDATA row.
  ScopedEnv config("XDG_CONFIG_HOME", home.filePath(u"cfg"_s));
  // Numbers without a mapping, negative ones included, give an empty path. Both desktop numbers
  // share one folder.
  const struct {
    int csidl;
    QString path;
  } cases[] = {
      {CSIDL_PERSONAL, home.filePath(u"Documents"_s)},
      {CSIDL_MYMUSIC, home.filePath(u"Music"_s)},
      {CSIDL_APPDATA, home.filePath(u"cfg"_s)},
      {CSIDL_DESKTOP, home.filePath(u"Desktop"_s)},
      {CSIDL_DESKTOPDIRECTORY, home.filePath(u"Desktop"_s)},
      {1, QString()},
      {28, QString()},
      {-1, QString()},
      {0x7FFF, QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(SpecialFolderPath(c.csidl), c.path) << c.csidl;
  EXPECT_EQ(DocumentsFolder(), home.filePath(u"Documents"_s));
  EXPECT_EQ(AppDataFolder(), home.filePath(u"cfg"_s));
  EXPECT_EQ(MusicFolder(), home.filePath(u"Music"_s));
}

class ReadShortcutTest : public ::testing::Test {
 protected:
  // Out-parameters with stale contents, to see that they are cleared.
  HRESULT Read(const QString& file) {
    target_ = arguments_ = workingDir_ = description_ = u"stale"_s;
    runAs_ = true;
    return ReadShortcut(file, target_, arguments_, workingDir_, description_, runAs_);
  }
  void ExpectCleared() {
    EXPECT_EQ(target_, u""_s);
    EXPECT_EQ(arguments_, u""_s);
    EXPECT_EQ(workingDir_, u""_s);
    EXPECT_EQ(description_, u""_s);
    EXPECT_FALSE(runAs_);
  }
  QTemporaryDir dir_;
  QString target_, arguments_, workingDir_, description_;
  bool runAs_ = false;
};

TEST_F(ReadShortcutTest, ReadsTheLink) {
  lnk::Link l;
  l.linkInfo = true;
  l.localBase = u"C:\\Musik\\"_s;
  l.suffix = u"Neu"_s;
  l.arguments = u"-V 2"_s;
  l.workingDir = u"C:\\Arbeit"_s;
  l.description = u"Meine Lieder"_s;
  l.flags = SLDF_RUNAS_USER;
  const QString file = dir_.filePath(u"target.lnk"_s);
  ASSERT_TRUE(WriteFileBytes(file, lnk::Write(l)));
  EXPECT_EQ(Read(file), 0);
  EXPECT_EQ(target_, u"C:\\Musik\\Neu"_s);
  EXPECT_EQ(arguments_, u"-V 2"_s);
  EXPECT_EQ(workingDir_, u"C:\\Arbeit"_s);
  EXPECT_EQ(description_, u"Meine Lieder"_s);
  EXPECT_TRUE(runAs_);

  QString t, a, w, d;
  // The overload without the run-as flag returns only success or failure, not the HRESULT.
  EXPECT_TRUE(ReadShortcut(file, t, a, w, d));
  EXPECT_EQ(t, u"C:\\Musik\\Neu"_s);
}

TEST_F(ReadShortcutTest, ALinkWithoutFileSystemPathSucceedsWithoutTarget) {
  lnk::Link l;
  l.idList = lnk::ControlPanelItem();
  l.description = u"Systemsteuerung"_s;
  const QString file = dir_.filePath(u"panel.lnk"_s);
  ASSERT_TRUE(WriteFileBytes(file, lnk::Write(l)));
  // The description is still delivered, and the bool overload below counts this as success, so a
  // caller has to test the target for emptiness itself.
  EXPECT_EQ(Read(file), SHELL_S_FALSE);
  EXPECT_EQ(target_, u""_s);
  EXPECT_EQ(description_, u"Systemsteuerung"_s);
  QString t, a, w, d;
  EXPECT_TRUE(ReadShortcut(file, t, a, w, d));
}

TEST_F(ReadShortcutTest, MissingAndUnreadableFiles) {
  // A folder with a .lnk name is handled like a path that does not exist, not like a damaged link.
  QDir().mkpath(dir_.filePath(u"folder.lnk"_s));
  ASSERT_TRUE(WriteFileBytes(dir_.filePath(u"garbage.lnk"_s), QByteArray(200, 'x')));
  for (const QString& missing :
       {dir_.filePath(u"missing.lnk"_s), dir_.filePath(u"folder.lnk"_s), QString()}) {
    EXPECT_EQ(Read(missing), SHELL_S_NO_FILE) << qPrintable(missing);
    ExpectCleared();
  }
  // An existing file with unusable contents gives a negative code, which is how an HRESULT marks
  // failure.
  EXPECT_LT(Read(dir_.filePath(u"garbage.lnk"_s)), 0);
  ExpectCleared();
  QString t = u"stale"_s, a, w, d;
  EXPECT_FALSE(ReadShortcut(dir_.filePath(u"garbage.lnk"_s), t, a, w, d));
  EXPECT_EQ(t, u""_s);
}

TEST_F(ReadShortcutTest, AFifoIsNoShortcutAndIsNotWaitedOn) {
  // Opening a FIFO for reading would wait for a writer that never comes.
  const QString fifo = dir_.filePath(u"target.lnk"_s);
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  // Unlike a folder, a FIFO counts as a failure and not as SHELL_S_NO_FILE.
  EXPECT_LT(Read(fifo), 0);
  ExpectCleared();
}

}  // namespace
