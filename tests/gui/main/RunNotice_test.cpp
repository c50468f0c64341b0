#include "main/RunNotice.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

#include "common/DialogScript.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "main/ConsoleWindow.h"
#include "main/StLameMain.h"

namespace {

// A session bus of the tests' own, made by dbus-run-session before the
// first test, so that the program's session bus is this one. Its address
// is printed by the shell it runs; the shell ends with the test program.
class PrivateSessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsSet("TK_NOTICE_WITHOUT_BUS")) return;
    FBus.setProgram(QStringLiteral("dbus-run-session"));
    FBus.setArguments({QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat")});
    FBus.start();
    if (!FBus.waitForStarted() || !FBus.waitForReadyRead(10000)) return;
    Address = QString::fromUtf8(FBus.readLine().trimmed());
    if (!Address.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
  }
  void TearDown() override {
    if (FBus.state() == QProcess::NotRunning) return;
    // cat ends when its input closes, and dbus-run-session with it.
    FBus.closeWriteChannel();
    if (!FBus.waitForFinished(5000)) FBus.kill();
  }
  static inline QString Address;

 private:
  QProcess FBus;
};
const auto* const PrivateBus = ::testing::AddGlobalTestEnvironment(new PrivateSessionBus);

// A notification service of the test's own on its own connection: it
// records every notification it is sent.
class TNoticeServer : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  struct TNotice {
    QString App, Icon, Title, Body;
    QVariantMap Hints;
  };

  explicit TNoticeServer(const QString& Address)
      : FConnection(QDBusConnection::connectToBus(Address, QStringLiteral("notice-server"))) {
    Ok = FConnection.isConnected() &&
         FConnection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                    QDBusConnection::ExportAllSlots) &&
         FConnection.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~TNoticeServer() override {
    FConnection.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    FConnection.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("notice-server"));
  }

  bool Ok = false;
  QList<TNotice> Received;

 public slots:
  uint Notify(const QString& App, uint /*Replaces*/, const QString& Icon, const QString& Title,
              const QString& Body, const QStringList& /*Actions*/, const QVariantMap& Hints,
              int /*Timeout*/) {
    Received.append({App, Icon, Title, Body, Hints});
    return uint(Received.size());
  }

 private:
  QDBusConnection FConnection;
};

// Everything sent over the program's session bus before the marker has
// reached the server once the marker has: one connection keeps its order.
bool MarkerArrived(TNoticeServer& Server) {
  const qsizetype before = Server.Received.size();
  if (!SendRunNotice(QDBusConnection::sessionBus(), QStringLiteral("Marke"))) return false;
  return QTest::qWaitFor([&] {
    return Server.Received.size() > before &&
           Server.Received.constLast().Body == QStringLiteral("Marke");
  });
}

class RunNoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(PrivateSessionBus::Address.isEmpty()) << "dbus-run-session gave no bus";
    Server = std::make_unique<TNoticeServer>(PrivateSessionBus::Address);
    ASSERT_TRUE(Server->Ok);
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    ASSERT_TRUE(Work.isValid());
    Home = std::make_unique<ScopedEnv>("HOME", Work.path());
    Config =
        std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", Work.path() + QStringLiteral("/.config"));
    QCoreApplication::setApplicationName(QStringLiteral("Tonkelter"));
    Source = Work.path() + QStringLiteral("/quelle/");
    ASSERT_TRUE(QDir().mkpath(Source));
    ASSERT_TRUE(QDir().mkpath(Work.path() + QStringLiteral("/.config/Orvendel")));
  }
  void TearDown() override {
    Form.reset();
    Server.reset();
  }

  // A window over Source with the real lame, its files field set to Mask.
  THauptForm& Create(const QString& Mask, const QByteArray& Extra = {}) {
    QFile ini(Work.path() + QStringLiteral("/.config/Orvendel/Tonkelter.ini"));
    EXPECT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Config]\nLamePath=/usr/bin/lame\nSourcePath=" + Source.toUtf8() +
              "\nFileMask=" + Mask.toUtf8() + "\n" + Extra);
    ini.close();
    Form = std::make_unique<THauptForm>();
    Form->show();
    Form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QCoreApplication::processEvents();
    return *Form;
  }

  QTemporaryDir Work;
  QString Source;
  std::unique_ptr<ScopedEnv> Home, Config;
  std::unique_ptr<TNoticeServer> Server;
  std::unique_ptr<THauptForm> Form;
};

TEST_F(RunNoticeTest, RunEndsWhileAnotherWindowIsActiveTheSummaryIsNotified) {
  struct Case {
    const char* Files;
    QString Summary;
    bool Reported;  // a message lists what was not converted
  };
  const Case cases[] = {
      {"a.wav;b.wav", QStringLiteral("2 Datei(en) konvertiert"), false},
      {"a.wav;kaputt.wav", QStringLiteral("1 von 2 Datei(en) konvertiert, 1 übersprungen"), true},
  };
  ASSERT_TRUE(WriteSineWav(Source + QStringLiteral("a.wav"), 1));
  ASSERT_TRUE(WriteSineWav(Source + QStringLiteral("b.wav"), 1));
  ASSERT_TRUE(WriteFileBytes(Source + QStringLiteral("kaputt.wav"), "keine Audiodaten"));
  for (const Case& c : cases) {
    Server->Received.clear();
    THauptForm& f = Create(QString::fromLatin1(c.Files));
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(f.isActiveWindow());
    // The notice comes as the run ends, not once the report is read.
    int reports = 0;
    bool noticeBeforeAnswer = false;
    TDialogScript script;
    script.Every(TDialogScript::Any(), [&](QWidget* Modal) {
      ++reports;
      noticeBeforeAnswer = QTest::qWaitFor([&] { return !Server->Received.isEmpty(); });
      QTest::keyClick(Modal, Qt::Key_Return);
    });
    f.ConvertBtn->click();
    ASSERT_EQ(f.StatusPanels[1]->text(), u' ' + c.Summary) << c.Files;
    EXPECT_EQ(reports, c.Reported ? 1 : 0) << c.Files;
    if (c.Reported) {
      EXPECT_TRUE(noticeBeforeAnswer) << c.Files;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Server->Received.isEmpty(); })) << c.Files;
    ASSERT_TRUE(MarkerArrived(*Server));
    ASSERT_EQ(Server->Received.size(), 2) << c.Files;
    const TNoticeServer::TNotice& notice = Server->Received.first();
    EXPECT_EQ(notice.Body, c.Summary);
    EXPECT_EQ(notice.Title, QStringLiteral("Erzeuge MP3 mit Lame"));
    EXPECT_EQ(notice.App, QStringLiteral("Tonkelter"));
    EXPECT_EQ(notice.Icon, QStringLiteral("tonkelter"));
    EXPECT_EQ(notice.Hints.value(QStringLiteral("desktop-entry")).toString(),
              QStringLiteral("tonkelter"));
  }
}

TEST_F(RunNoticeTest, RunEndsWhileTheWindowIsActiveNothingIsNotified) {
  ASSERT_TRUE(WriteSineWav(Source + QStringLiteral("a.wav"), 1));
  // One file at a time, in the console.
  THauptForm& f = Create(QStringLiteral("a.wav"), "Jobs=1\n");
  ASSERT_TRUE(f.isActiveWindow());
  // The offscreen platform activates the console as it shows, which a
  // desktop does not: the user turns back to the main window.
  TDialogScript script;
  script.When([&] { return f.Console->isVisible(); }, [&] { f.activateWindow(); });
  f.ConvertBtn->click();
  ASSERT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 1 Datei(en) konvertiert"));
  ASSERT_TRUE(f.isActiveWindow());
  ASSERT_TRUE(MarkerArrived(*Server));
  ASSERT_EQ(Server->Received.size(), 1);
}

// A bus without a notification service takes the notice and answers with an
// error no one waits for: the run ends as always, with nothing to answer.
TEST_F(RunNoticeTest, NoNotificationServiceTheRunEndsQuietly) {
  Server.reset();
  ASSERT_TRUE(WriteSineWav(Source + QStringLiteral("a.wav"), 1));
  THauptForm& f = Create(QStringLiteral("a.wav"));
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QStringList shown;
  TDialogScript script;
  script.Every(TDialogScript::Any(), [&](QWidget* Modal) {
    shown.append(Modal->windowTitle());
    QTest::keyClick(Modal, Qt::Key_Return);
  });
  f.ConvertBtn->click();
  EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 1 Datei(en) konvertiert"));
  EXPECT_TRUE(QFile::exists(Source + QStringLiteral("a.mp3")));
  EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// No session bus at all: no address, no X display to start one for, no
// user bus in the runtime folder. The session bus is the process's own
// once used, so this runs in a process of its own: the test program again.
const char* const NoBusChild = "TK_NOTICE_WITHOUT_BUS";

TEST(RunNoticeWithoutBus, NothingIsSentAndNothingSaid) {
  if (qEnvironmentVariableIsSet(NoBusChild)) {
    static QStringList said;
    qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& Text) { said.append(Text); });
    QWidget window;  // never shown, so not the active window
    EXPECT_FALSE(NotifyRunEnded(window, QStringLiteral(" 1 Datei(en) konvertiert")));
    EXPECT_FALSE(QDBusConnection::sessionBus().isConnected());
    qInstallMessageHandler(nullptr);
    EXPECT_TRUE(said.isEmpty()) << said.join(u'\n').toStdString();
    return;
  }
  QTemporaryDir runtime;
  ASSERT_TRUE(runtime.isValid());
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  env.remove(QStringLiteral("DISPLAY"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  env.insert(QString::fromLatin1(NoBusChild), QStringLiteral("1"));
  QProcess child;
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=RunNoticeWithoutBus.NothingIsSentAndNothingSaid")});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

}  // namespace

#include "RunNotice_test.moc"
