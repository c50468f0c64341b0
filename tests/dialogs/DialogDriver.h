#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <functional>

// Answers a dialog the way a user would: as soon as it waits (the active
// modal widget, or for a dialog that waits by itself a visible message box)
// and is the active window, Action runs on it. The dialog must be answered by Action or it keeps
// the test waiting.
inline void WhenShown(std::function<void(QWidget*)> Action, bool Modal = true) {
  auto* Poll = new QTimer(qApp);
  Poll->setInterval(10);
  QObject::connect(Poll, &QTimer::timeout, Poll, [Poll, Action, Modal] {
    QWidget* Dialog = nullptr;
    if (Modal) {
      Dialog = QApplication::activeModalWidget();
    } else {
      for (QWidget* W : QApplication::topLevelWidgets())
        if (W->isVisible() && qobject_cast<QMessageBox*>(W)) Dialog = W;
    }
    if (!Dialog || !Dialog->isVisible()) return;
    // A user types into the active window only; activation comes late.
    if (!Dialog->isActiveWindow()) {
      Dialog->activateWindow();
      return;
    }
    Poll->stop();
    Poll->deleteLater();
    Action(Dialog);
  });
  Poll->start();
}

// A key pressed in the control that has the focus (or the dialog itself).
inline void PressKey(QWidget* Dialog, Qt::Key Key) {
  QWidget* Target = Dialog->focusWidget() ? Dialog->focusWidget() : Dialog;
  QTest::keyClick(Target, Key);
}

// The number of top-level widgets of class T still alive.
template <class T>
int LiveWindows() {
  int Count = 0;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (qobject_cast<T*>(W)) ++Count;
  return Count;
}
