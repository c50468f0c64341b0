#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMessageBox>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "common/DialogScript.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "dialogs/TextDlg.h"
#include "history/HListBox.h"
#include "main/Program.h"
#include "main/StLameMain.h"
#include "platform/ApplicationTitle.h"
#include "shelldlg/ShellDirDlg.h"

using namespace Qt::StringLiterals;

namespace {

// The program's start and end as its entry runs them, on the real forms.
TEST(ProgramEntry, FormsInTheirOrderTheRealFolderBrowserAndTheSettingsAtTheEnd) {
  QTemporaryDir home;
  const ScopedEnv homeEnv("HOME", home.path());
  const ScopedEnv configEnv("XDG_CONFIG_HOME", home.path() + u"/.config"_s);
  const QString music = home.path() + u"/Music"_s;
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
  const QString ini = home.path() + u"/.config/Orvendel/Tonkelter.ini"_s;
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
  const ScopedEnv configEnv("XDG_CONFIG_HOME", home.path() + u"/.config"_s);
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
  EXPECT_EQ(main.windowIcon().pixmap(32).toImage(),
            QApplication::windowIcon().pixmap(32).toImage());
}

// A logout (SIGTERM) or a closed terminal (SIGHUP) ends the program's window
// as "Ja" to its close question: a run stops, its encoder and temporary go,
// the settings are written and the window closes; a dialog open then is
// cancelled. A second signal changes nothing.
TEST(ProgramEntry, SigtermAndSighupEndTheWindowAsJaToTheCloseQuestion) {
  enum class TWhen { DuringRun, WhileTheCloseQuestionIsOpen, Idle, WhileTheFolderBrowserIsOpen };
  const struct {
    int Signal;
    TWhen When;
  } cases[] = {
      {SIGTERM, TWhen::DuringRun},
      {SIGHUP, TWhen::DuringRun},
      {SIGTERM, TWhen::WhileTheCloseQuestionIsOpen},
      {SIGTERM, TWhen::Idle},
      {SIGHUP, TWhen::Idle},
      {SIGHUP, TWhen::WhileTheFolderBrowserIsOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Signal) + " case " + std::to_string(int(c.When)));
    QTemporaryDir home;
    const ScopedEnv homeEnv("HOME", home.path());
    const ScopedEnv configEnv("XDG_CONFIG_HOME", home.path() + u"/.config"_s);
    const QString source = home.path() + u"/src"_s, output = home.path() + u"/out"_s,
                  records = home.path() + u"/records"_s;
    for (const QString& folder : {source, output, records}) ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(WriteSineWav(source + u"/a.wav"_s, 0.01, 8000, 1));
    FakeEncoderOptions slow;
    slow.SleepSeconds = 60;
    const QString fake = home.path() + u"/fake lame"_s;
    ASSERT_TRUE(WriteFakeEncoder(fake, records, slow));

    SetUpApplication(*qApp);
    THauptForm* main = CreateForms();
    main->LameProg = fake;
    main->SourceDirEdit->SetText(source);
    main->DestDirEdit->SetText(output);
    main->FileEdit->SetText(QStringLiteral("a.wav"));
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main));

    const auto signalTwice = [&] {
      ASSERT_EQ(kill(getpid(), c.Signal), 0);
      ASSERT_EQ(kill(getpid(), c.Signal), 0);
    };
    const auto encoderRuns = [&] {
      return !ReadRecordedFile(records, 1, u"pid"_s).isEmpty() &&
             !QDir(output).entryList(QDir::Files | QDir::Hidden).isEmpty();
    };
    TDialogScript script;
    const bool duringRun =
        c.When == TWhen::DuringRun || c.When == TWhen::WhileTheCloseQuestionIsOpen;
    if (c.When == TWhen::DuringRun) script.When(encoderRuns, signalTwice);
    if (c.When == TWhen::WhileTheCloseQuestionIsOpen) {
      script.When(encoderRuns, [&] { main->close(); });
      script.Answer([&](QWidget* question) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(question)->text(),
                  QStringLiteral("Es läuft eine Umwandlung. Jetzt anhalten und beenden?"));
        signalTwice();
      });
    }
    if (c.When == TWhen::WhileTheFolderBrowserIsOpen) {
      script.Answer([&](QWidget* browser) {
        EXPECT_EQ(browser, ShellDirDialog);
        signalTwice();
      });
      QTimer::singleShot(0, main,
                         [&] { QTest::mouseClick(main->SourceSelectBtn, Qt::LeftButton); });
    }
    if (duringRun)
      main->ConvertBtnClick();  // back when the run has ended
    else if (c.When == TWhen::Idle)
      signalTwice();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !main->isVisible(); }, 20000));
    EXPECT_TRUE(script.Done());
    EXPECT_FALSE(QApplication::activeModalWidget());
    if (duringRun) {
      ASSERT_EQ(main->Run().FileCount(), 1);
      EXPECT_EQ(main->Run().File(0).State, TFileState::Stopped);
      const pid_t encoder = ReadRecordedFile(records, 1, u"pid"_s).value(0).toInt();
      ASSERT_GT(encoder, 0);
      EXPECT_EQ(kill(encoder, 0), -1);
    }
    // No temporary, no output.
    EXPECT_EQ(QDir(output).entryList(QDir::Files | QDir::Hidden), QStringList());
    DestroyForms(main);
    QFile ini(home.path() + u"/.config/Orvendel/Tonkelter.ini"_s);
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QByteArray text = ini.readAll();
    EXPECT_TRUE(text.contains("SourcePath=" + source.toUtf8() + "\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("LamePath=" + fake.toUtf8() + "\n")) << text.toStdString();
  }
}

// The built program, idle: the signal of a logout or a closed terminal
// closes it as its close box does, and the settings are written.
TEST(ProgramEntry, TheProgramSavesItsSettingsWhenSigtermOrSighupEndsIt) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    QTemporaryDir home;
    const QString ini = home.path() + u"/.config/Orvendel/Tonkelter.ini"_s;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(ini).path()));
    ASSERT_TRUE(WriteFileBytes(ini, "[Config]\nLamePath=/usr/bin/lame\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/.config"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(TK_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted());
    // The signal only once the program catches it.
    const auto catches = [&] {
      QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
      if (!status.open(QIODevice::ReadOnly)) return false;
      for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
          return ((line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1) != 0;
      return false;
    };
    ASSERT_TRUE(QTest::qWaitFor(catches, 20000));
    ASSERT_EQ(kill(pid_t(program.processId()), signal), 0);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QByteArray text = ReadFileBytes(ini);
    EXPECT_TRUE(text.contains("LamePath=/usr/bin/lame\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nLeft=")) << text.toStdString();
  }
}

}  // namespace
