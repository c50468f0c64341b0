#include "common/DialogScript.h"

#include <QAbstractEventDispatcher>
#include <QDialog>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString Describe(const QWidget* W) {
  if (!W) return QStringLiteral("none");
  return QString::fromLatin1(W->metaObject()->className()) + QStringLiteral(" \"") +
         W->windowTitle() + u'"';
}

}  // namespace

TDialogScript::TDialogScript(int TimeoutMs) {
  // After every pass of the event loop, in modal loops too: before it waits
  // for more events, and as it takes up events again.
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TDialogScript::Check);
  connect(dispatcher, &QAbstractEventDispatcher::awake, this, &TDialogScript::Check);
  FDeadline.setSingleShot(true);
  FDeadline.setInterval(TimeoutMs);
  connect(&FDeadline, &QTimer::timeout, this, &TDialogScript::TimeOut);
}

TDialogScript::~TDialogScript() {
  if (!FTimedOut && !Done())
    ADD_FAILURE() << "dialog script: " << FSteps.size() << " steps not reached";
}

TDialogScript& TDialogScript::Then(TReady Ready, TAct Act, TWindow Window) {
  Add({std::move(Ready), std::move(Act), Window});
  return *this;
}

TDialogScript& TDialogScript::Every(TReady Ready, TAct Act, TWindow Window) {
  Add({std::move(Ready), std::move(Act), Window, true});
  return *this;
}

void TDialogScript::Add(TStep Step) {
  if (Step.Stays && Step.Window == TWindow::None) {
    ADD_FAILURE() << "dialog script: a standing step needs a window to answer";
    return;
  }
  if (!FSteps.empty() && FSteps.back().Stays) {
    ADD_FAILURE() << "dialog script: no step can follow a standing one";
    return;
  }
  // The time runs for the step that waits first.
  if (!Step.Stays && !FDeadline.isActive() && !FTimedOut) FDeadline.start();
  FSteps.push_back(std::move(Step));
}

bool TDialogScript::Done() const {
  return !FPending && (FSteps.empty() || (FSteps.size() == 1 && FSteps.front().Stays));
}

TDialogScript& TDialogScript::Answer(TAct Act, TWindow Window) {
  return Then(Any(), std::move(Act), Window);
}

TDialogScript& TDialogScript::When(std::function<bool()> Ready, std::function<void()> Act) {
  return Then([Ready = std::move(Ready)](QWidget*) { return Ready(); },
              [Act = std::move(Act)](QWidget*) { Act(); }, TWindow::None);
}

TDialogScript::TReady TDialogScript::Any() {
  return [](QWidget*) { return true; };
}

bool TDialogScript::Wait() {
  while (!Done() && !FTimedOut) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return Done();
}

QWidget* TDialogScript::WindowOf(TWindow Window) const {
  switch (Window) {
    case TWindow::Modal: return QApplication::activeModalWidget();
    case TWindow::MessageBox: {
      QWidget* box = nullptr;
      for (QWidget* W : QApplication::topLevelWidgets())
        if (W->isVisible() && qobject_cast<QMessageBox*>(W)) box = W;
      return box;
    }
    case TWindow::None: break;
  }
  return nullptr;
}

void TDialogScript::Check() {
  if (FChecking || FPending || FSteps.empty() || FTimedOut) return;
  FChecking = true;
  const TStep& step = FSteps.front();
  QWidget* target = WindowOf(step.Window);
  FAnswered.removeIf([](const QPointer<QWidget>& W) { return !W || !W->isVisible(); });
  const bool answered = step.Stays && target && FAnswered.contains(target);
  bool ready = false;
  if (step.Window == TWindow::None) {
    ready = !FActingOn.contains(nullptr) && step.Ready(nullptr);
  } else if (target && target->isVisible() && !FActingOn.contains(target) && !answered) {
    // A user types into the active window only; the activation may come
    // late, and without a window manager only when it is asked for.
    if (!target->isActiveWindow()) {
      if (!QApplication::activePopupWidget()) target->activateWindow();
    } else {
      ready = step.Ready(target);
    }
  }
  if (ready) {
    TStep run = FSteps.front();
    if (run.Stays)
      FAnswered.append(target);
    else
      FSteps.pop_front();
    FPending = true;
    // Outside this signal: the act may open a modal loop, in which the
    // script must go on looking.
    QTimer::singleShot(
        0, this, [this, run = std::move(run), t = QPointer<QWidget>(target)] { Run(run, t); });
  }
  FChecking = false;
}

void TDialogScript::Run(TStep Step, QPointer<QWidget> Target) {
  FPending = false;
  if (Step.Window != TWindow::None && !Target) {
    // The window went before the act began: wait for it again.
    if (!Step.Stays) FSteps.push_front(std::move(Step));
    return;
  }
  // The next step's time begins; a standing one has none.
  if (FSteps.empty() || FSteps.front().Stays)
    FDeadline.stop();
  else
    FDeadline.start();
  QWidget* on = Target.data();
  FActingOn.append(on);
  Step.Act(on);
  FActingOn.removeOne(on);
}

void TDialogScript::TimeOut() {
  if (FSteps.empty() || FSteps.front().Stays) return;
  FTimedOut = true;
  ADD_FAILURE() << "dialog script timed out with " << FSteps.size()
                << " steps left; the active modal window is "
                << Describe(QApplication::activeModalWidget()).toStdString();
  FSteps.clear();
  // Close what is open, so the test ends and reports.
  for (int i = 0; i < 50; ++i) {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      popup->close();
    } else if (QWidget* modal = QApplication::activeModalWidget()) {
      if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
      else
        modal->close();
    } else {
      break;
    }
  }
  for (QWidget* W : QApplication::topLevelWidgets())
    if (W->isVisible() && qobject_cast<QMessageBox*>(W)) W->close();
}

void PressKey(QWidget* Window, Qt::Key Key) {
  QWidget* target = Window->focusWidget() ? Window->focusWidget() : Window;
  QTest::keyClick(target, Key);
}
