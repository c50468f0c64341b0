#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "ApplicationTitle.h"
#include "DialogScript.h"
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
  TDialogScript answer;
  answer.Answer([&](QWidget* modal) {
    EXPECT_EQ(modal, ShellDirDialog);
    title = modal->windowTitle();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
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

// The program's icon is an SVG in the resources: it needs Qt's SVG image
// plugin (Debian libqt6svg6) and is drawn at every size it is asked for.
TEST(ProgramEntry, TheIconLoadsFromTheResourcesAtTheSizesAskedFor) {
  QTemporaryDir home;
  const ScopedEnv homeEnv("HOME", home.path());
  const ScopedEnv configEnv("XDG_CONFIG_HOME", home.path() + "/.config");
  SetUpApplication(*qApp);
  ASSERT_TRUE(QImageReader::supportedImageFormats().contains("svg"))
      << "Qt's SVG image plugin is missing (libqt6svg6)";

  QImageReader reader(QStringLiteral(":/tonkelter/tonkelter.svg"));
  ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
  EXPECT_EQ(reader.format(), QByteArray("svg"));
  EXPECT_EQ(reader.size(), QSize(64, 64));
  const QImage drawn = reader.read();
  ASSERT_FALSE(drawn.isNull()) << reader.errorString().toStdString();
  EXPECT_EQ(drawn.size(), QSize(64, 64));

  const auto opaquePixels = [](const QImage& Image) {
    const QImage argb = Image.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int y = 0; y < argb.height(); ++y)
      for (int x = 0; x < argb.width(); ++x) count += qAlpha(argb.pixel(x, y)) == 255;
    return count;
  };
  THauptForm main;
  const QIcon icons[] = {QApplication::windowIcon(), main.windowIcon()};
  for (const QIcon& icon : icons) {
    ASSERT_FALSE(icon.isNull());
    for (int size : {16, 32, 48, 64, 256}) {
      const QPixmap pixmap = icon.pixmap(QSize(size, size));
      ASSERT_FALSE(pixmap.isNull()) << size;
      EXPECT_EQ(pixmap.size(), QSize(size, size));
      // Drawn, not an empty square: most of the picture covers its place.
      EXPECT_GT(opaquePixels(pixmap.toImage()), size * size / 4) << size;
    }
  }
  EXPECT_EQ(main.windowIcon().pixmap(32).toImage(), QApplication::windowIcon().pixmap(32).toImage());
}

}  // namespace
