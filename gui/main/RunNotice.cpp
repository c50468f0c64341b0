#include "main/RunNotice.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

namespace {

const QString NoticeService = QStringLiteral("org.freedesktop.Notifications");
const QString NoticePath = QStringLiteral("/org/freedesktop/Notifications");
const QString NoticeTitle = QStringLiteral("Erzeuge MP3 mit Lame");
// The server's own default time on the screen.
constexpr int DefaultTimeout = -1;

}  // namespace

bool SendRunNotice(const QDBusConnection& Bus, const QString& Summary) {
  if (!Bus.isConnected()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(NoticeService, NoticePath, NoticeService,
                                                     QStringLiteral("Notify"));
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("tonkelter")}};
  call << QStringLiteral("Tonkelter") << 0u << QStringLiteral("tonkelter") << NoticeTitle
       << Summary.trimmed() << QStringList() << hints << DefaultTimeout;
  // No answer is awaited: a missing or slow notification service must not
  // hold up the window, and its error reply is of no use to anyone.
  return Bus.send(call);
}

bool NotifyRunEnded(const QWidget& Window, const QString& Summary) {
  if (Window.isActiveWindow()) return false;
  return SendRunNotice(QDBusConnection::sessionBus(), Summary);
}
