#pragma once

#include <QString>

class QDBusConnection;
class QWidget;

// The end of a run told to the desktop: a notification with the run's
// summary (org.freedesktop.Notifications), for a user who has turned to
// another window while it ran. Where there is no session bus or no
// notification service nothing happens and nothing is reported.

// Sends the notification over Bus without waiting for an answer; false
// when Bus is not connected.
bool SendRunNotice(const QDBusConnection& Bus, const QString& Summary);
// Over the session bus, and only when Window is not the active window:
// the user looking at it sees the summary in its status bar.
bool NotifyRunEnded(const QWidget& Window, const QString& Summary);
