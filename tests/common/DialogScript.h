#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <functional>

// Answers the windows a test opens the way a user would, in a script of
// steps. Each step waits for its window and its condition, then acts on that
// window once; the next step waits until that act has begun. The window of
// a step is the active modal widget, a message box shown without being
// modal (one that waits by itself), or none for a step that waits for the
// program's state alone. A window must be the active one before a step acts
// on it; the script activates it when no popup is open.
//
// The script looks again each time the event loop has handled events, also
// inside the modal loops its steps open, so nothing waits for a clock. When a
// step waits longer than the timeout the test fails and the script closes
// every popup, modal dialog and message box still open, so the test ends;
// steps not reached when the script is destroyed fail the test as well.
class TDialogScript : public QObject {
 public:
  enum class TWindow { Modal, MessageBox, None };
  using TReady = std::function<bool(QWidget* Window)>;
  using TAct = std::function<void(QWidget* Window)>;

  explicit TDialogScript(int TimeoutMs = 20000);
  ~TDialogScript() override;
  TDialogScript(const TDialogScript&) = delete;
  TDialogScript& operator=(const TDialogScript&) = delete;

  // A step: Act runs once on the window as soon as Ready holds for it.
  TDialogScript& Then(TReady Ready, TAct Act, TWindow Window = TWindow::Modal);
  // A step that answers the next window of its kind, whatever it is.
  TDialogScript& Answer(TAct Act, TWindow Window = TWindow::Modal);
  // A step without a window: Act runs once as soon as Ready holds.
  TDialogScript& When(std::function<bool()> Ready, std::function<void()> Act);
  // A last step that stays: Act runs once on every window of its kind for
  // which Ready holds, again when a window it answered is shown anew. It
  // waits without a time limit and counts as reached.
  TDialogScript& Every(TReady Ready, TAct Act, TWindow Window = TWindow::Modal);

  // Conditions for Then.
  static TReady Any();
  template <class T>
  static TReady Is() {
    return [](QWidget* W) { return qobject_cast<T*>(W) != nullptr; };
  }

  // Every step has begun (a standing one counts as begun).
  bool Done() const;
  int StepsLeft() const { return int(FSteps.size()); }
  bool TimedOut() const { return FTimedOut; }
  // Handles events until every step has begun; false when the script timed
  // out first.
  bool Wait();

 private:
  struct TStep {
    TReady Ready;
    TAct Act;
    TWindow Window;
    bool Stays = false;
  };
  void Add(TStep Step);
  void Check();
  QWidget* WindowOf(TWindow Window) const;
  void Run(TStep Step, QPointer<QWidget> Target);
  void TimeOut();

  std::deque<TStep> FSteps;
  QTimer FDeadline;
  bool FChecking = false;
  bool FPending = false;               // an act is queued and has not begun
  QList<QWidget*> FActingOn;           // the windows of the acts running (nullptr: none)
  QList<QPointer<QWidget>> FAnswered;  // by the standing step, while shown
  bool FTimedOut = false;
};

// A key pressed in the control that has the focus (or the window itself).
void PressKey(QWidget* Window, Qt::Key Key);

// The number of top-level widgets of class T still alive.
template <class T>
int LiveWindows() {
  int Count = 0;
  for (QWidget* W : QApplication::topLevelWidgets())
    if (qobject_cast<T*>(W)) ++Count;
  return Count;
}
