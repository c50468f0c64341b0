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

namespace {

bool WriteFile(const QString& path, const QByteArray& data = "data") {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

TEST(SpecialFolderPath, MapsTheCsidlNumbers) {
  QTemporaryDir home;
  ScopedEnv homeEnv("HOME", home.path());
  ScopedEnv config("XDG_CONFIG_HOME", home.filePath("cfg"));
  const struct {
    int csidl;
    QString path;
  } cases[] = {
      {CSIDL_PERSONAL, home.filePath("Documents")}, {CSIDL_MYMUSIC, home.filePath("Music")},
      {CSIDL_APPDATA, home.filePath("cfg")},        {CSIDL_DESKTOP, home.filePath("Desktop")},
      {CSIDL_DESKTOPDIRECTORY, home.filePath("Desktop")},
      {1, QString()}, {28, QString()}, {-1, QString()}, {0x7FFF, QString()},
  };
  for (const auto& c : cases) EXPECT_EQ(SpecialFolderPath(c.csidl), c.path) << c.csidl;
  EXPECT_EQ(DocumentsFolder(), home.filePath("Documents"));
  EXPECT_EQ(AppDataFolder(), home.filePath("cfg"));
  EXPECT_EQ(MusicFolder(), home.filePath("Music"));
}

class ReadShortcutTest : public ::testing::Test {
 protected:
  // Out-parameters with stale contents, to see that they are cleared.
  HRESULT Read(const QString& file) {
    target_ = arguments_ = workingDir_ = description_ = "stale";
    runAs_ = true;
    return ReadShortcut(file, target_, arguments_, workingDir_, description_, runAs_);
  }
  void ExpectCleared() {
    EXPECT_EQ(target_, "");
    EXPECT_EQ(arguments_, "");
    EXPECT_EQ(workingDir_, "");
    EXPECT_EQ(description_, "");
    EXPECT_FALSE(runAs_);
  }
  QTemporaryDir dir_;
  QString target_, arguments_, workingDir_, description_;
  bool runAs_ = false;
};

TEST_F(ReadShortcutTest, ReadsTheLink) {
  lnk::Link l;
  l.linkInfo = true;
  l.localBase = "C:\\Musik\\";
  l.suffix = "Neu";
  l.arguments = "-V 2";
  l.workingDir = "C:\\Arbeit";
  l.description = "Meine Lieder";
  l.flags = SLDF_RUNAS_USER;
  const QString file = dir_.filePath("target.lnk");
  ASSERT_TRUE(WriteFile(file, lnk::Write(l)));
  EXPECT_EQ(Read(file), 0);
  EXPECT_EQ(target_, "C:\\Musik\\Neu");
  EXPECT_EQ(arguments_, "-V 2");
  EXPECT_EQ(workingDir_, "C:\\Arbeit");
  EXPECT_EQ(description_, "Meine Lieder");
  EXPECT_TRUE(runAs_);

  QString t, a, w, d;
  EXPECT_TRUE(ReadShortcut(file, t, a, w, d));
  EXPECT_EQ(t, "C:\\Musik\\Neu");
}

TEST_F(ReadShortcutTest, ALinkWithoutFileSystemPathSucceedsWithoutTarget) {
  lnk::Link l;
  l.idList = lnk::ControlPanelItem();
  l.description = "Systemsteuerung";
  const QString file = dir_.filePath("panel.lnk");
  ASSERT_TRUE(WriteFile(file, lnk::Write(l)));
  EXPECT_EQ(Read(file), SHELL_S_FALSE);
  EXPECT_EQ(target_, "");
  EXPECT_EQ(description_, "Systemsteuerung");
  QString t, a, w, d;
  EXPECT_TRUE(ReadShortcut(file, t, a, w, d));
}

TEST_F(ReadShortcutTest, MissingAndUnreadableFiles) {
  QDir().mkpath(dir_.filePath("folder.lnk"));
  ASSERT_TRUE(WriteFile(dir_.filePath("garbage.lnk"), QByteArray(200, 'x')));
  for (const QString& missing : {dir_.filePath("missing.lnk"), dir_.filePath("folder.lnk"), QString()}) {
    EXPECT_EQ(Read(missing), SHELL_S_NO_FILE) << qPrintable(missing);
    ExpectCleared();
  }
  EXPECT_LT(Read(dir_.filePath("garbage.lnk")), 0);
  ExpectCleared();
  QString t = "stale", a, w, d;
  EXPECT_FALSE(ReadShortcut(dir_.filePath("garbage.lnk"), t, a, w, d));
  EXPECT_EQ(t, "");
}

TEST_F(ReadShortcutTest, AFifoIsNoShortcutAndIsNotWaitedOn) {
  // Opening a FIFO for reading would wait for a writer that never comes.
  const QString fifo = dir_.filePath("target.lnk");
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_LT(Read(fifo), 0);
  ExpectCleared();
}

}  // namespace
