#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ApplicationTitle.h"
#include "HListBox.h"
#include "Program.h"
#include "ShellDirDlg.h"
#include "StLameMain.h"
#include "ScopedEnv.h"
#include "TestKit.h"
#include "TextDlg.h"

namespace {

// The program's start and end as its entry runs them, on the real forms.
TEST(ProgramEntry, FormsInTheirOrderTheRealFolderBrowserAndTheSettingsAtTheEnd) {
  QTemporaryDir home;
  const ScopedEnv homeEnv("HOME", home.path());
  const ScopedEnv configEnv("XDG_CONFIG_HOME", home.path() + "/.config");
  const QString music = home.path() + "/Music";
  ASSERT_TRUE(QDir().mkpath(music));

  SetUpApplication(*qApp);
  EXPECT_EQ(QApplication::applicationName(), QStringLiteral("Tonkelter"));
  EXPECT_EQ(ApplicationTitle(), QStringLiteral("Erzeuge MP3 mit Lame"));
  // No display name: the window system would append it to every caption.
  EXPECT_EQ(QApplication::applicationDisplayName(), QApplication::applicationName());
  // The SVG icon needs Qt's SVG image plugin at run time.
  EXPECT_FALSE(QApplication::windowIcon().pixmap(32).isNull());

  THauptForm* main = CreateForms();
  ASSERT_NE(main, nullptr);
  ASSERT_NE(ShellDirDialog, nullptr);
  ASSERT_NE(TextEingabe, nullptr);
  EXPECT_FALSE(ShellDirDialog->isVisible());
  // Nothing of the disk is read for the folder browser before it opens.
  EXPECT_TRUE(ShellDirDialog->findChildren<QFileSystemModel*>().isEmpty());
  EXPECT_FALSE(TextEingabe->isVisible());
  const QString ini = home.path() + "/.config/Orvendel/Tonkelter.ini";
  EXPECT_EQ(main->IniName, ini);
  main->LameProg = QStringLiteral("/usr/bin/lame");  // no encoder dialog at show
  main->show();
  main->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(main));

  // The source button opens the program's own folder browser with its
  // title; cancelled, it changes nothing.
  QString title;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    answer.stop();
    EXPECT_EQ(modal, ShellDirDialog);
    title = modal->windowTitle();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  answer.start(10);
  QTest::mouseClick(main->SourceSelectBtn, Qt::LeftButton);
  EXPECT_EQ(title, QStringLiteral("Verzeichnis mit Wav-Dateien"));
  EXPECT_EQ(main->SourceDirEdit->Text(), QString());

  main->SourceDirEdit->SetText(QStringLiteral("/quelle/"));
  main->close();
  DestroyForms(main);
  EXPECT_EQ(ShellDirDialog, nullptr);
  EXPECT_EQ(TextEingabe, nullptr);
  QFile file(ini);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray text = file.readAll();
  EXPECT_TRUE(text.contains("SourcePath=/quelle/\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("LamePath=/usr/bin/lame\n"));
}

}  // namespace
