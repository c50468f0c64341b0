/*
 * Runs the dialog script against real Qt windows: nested modal loops, a message box without a loop
 * of its own, a wait on plain state, a standing step, and the two ways a script fails. Where a
 * window is opened, the steps are queued first, because exec() blocks and only the script can then
 * act on the window. Steps leave their results in locals captured by reference, which the test
 * checks afterwards. The failure tests match part of the script's failure text, so rewording that
 * text breaks them.
 */
#include "common/DialogScript.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A dialog with a field, as the program's dialogs have them.
struct TDialog : QDialog {
  TDialog() {
    setWindowTitle(QStringLiteral("Frage"));
    auto* layout = new QVBoxLayout(this);
    Field = new QLineEdit(this);
    layout->addWidget(Field);
  }
  QLineEdit* Field;
};

int AskYesNo(QWidget* Parent, const QString& Text) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Bestätigen"), Text,
                  QMessageBox::Yes | QMessageBox::No, Parent);
  return box.exec();
}

TEST(TDialogScript, StepsRunInOrderAlsoInTheModalLoopsTheyOpen) {
  TDialog dialog;
  QStringList log;
  int answer = 0;
  // Declared after the dialog and the locals its steps capture, so it is destroyed before them.
  TDialogScript script;
  script
      .Then([&](QWidget* W) { return W == &dialog; },
            [&](QWidget*) {
              log << QStringLiteral("typed");
              QTest::keyClicks(dialog.Field, QStringLiteral("Lied"));
              // A nested question: the next step answers it while this one waits.
              answer = AskYesNo(&dialog, QStringLiteral("Wirklich?"));
              log << QStringLiteral("asked");
            })
      .Then(TDialogScript::Is<QMessageBox>(),
            [&](QWidget* W) {
              log << QStringLiteral("no");
              QTest::mouseClick(qobject_cast<QMessageBox*>(W)->button(QMessageBox::No),
                                Qt::LeftButton);
            })
      // Not while the first step still acts on the same dialog.
      .Then([&](QWidget* W) { return W == &dialog; },
            [&](QWidget*) {
              log << QStringLiteral("accepted");
              dialog.accept();
            });
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  EXPECT_TRUE(script.Done());
  // "no" comes before "asked" because AskYesNo returns only once the second step has clicked its
  // button; "accepted" comes last because the dialog is still busy with the first step until then.
  EXPECT_EQ(log, (QStringList{u"typed"_s, u"no"_s, u"asked"_s, u"accepted"_s}));
  EXPECT_EQ(answer, QMessageBox::No);
  EXPECT_EQ(dialog.Field->text(), QStringLiteral("Lied"));
}

TEST(TDialogScript, AMessageBoxThatWaitsByItselfIsAnsweredToo) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Hinweis"),
                  QStringLiteral("Gleich vorbei."), QMessageBox::Ok);
  QString seen;
  TDialogScript script;
  script.Answer(
      [&](QWidget* W) {
        seen = qobject_cast<QMessageBox*>(W)->text();
        W->close();
      },
      TDialogScript::TWindow::MessageBox);
  box.setModal(false);
  // show() returns at once, so the loop below has to process the events that let the script act.
  box.show();
  // As a dialog with a delay waits: processing events between pauses.
  while (box.isVisible() && !script.TimedOut()) {
    QCoreApplication::processEvents();
    QTest::qSleep(10);
  }
  EXPECT_TRUE(script.Done());
  EXPECT_EQ(seen, QStringLiteral("Gleich vorbei."));
}

TEST(TDialogScript, AStepWithoutAWindowWaitsForTheState) {
  int ticks = 0, seenAt = 0;
  QTimer counter;
  QObject::connect(&counter, &QTimer::timeout, [&] { ++ticks; });
  counter.start(1);
  TDialogScript script;
  // The timer may tick again between the check and the act, so seenAt can be above 3.
  script.When([&] { return ticks >= 3; }, [&] { seenAt = ticks; });
  EXPECT_TRUE(script.Wait());
  EXPECT_GE(seenAt, 3);
}

TEST(TDialogScript, AStandingStepAnswersEveryWindowOnceEachTimeItIsShown) {
  QStringList texts;
  TDialogScript script;
  script.Every(TDialogScript::Is<QMessageBox>(), [&](QWidget* W) {
    auto* box = qobject_cast<QMessageBox*>(W);
    texts << box->text();
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(script.Done());
  QMessageBox reused(QMessageBox::Question, QStringLiteral("Bestätigen"), QStringLiteral("eins"),
                     QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(reused.exec(), QMessageBox::Yes);
  // The same object is shown a second time: its text would be missing from the list if the script
  // still held it as answered after it was hidden.
  reused.setText(QStringLiteral("noch einmal"));
  EXPECT_EQ(reused.exec(), QMessageBox::Yes);
  EXPECT_EQ(AskYesNo(nullptr, QStringLiteral("zwei")), QMessageBox::Yes);
  EXPECT_EQ(texts, (QStringList{u"eins"_s, u"noch einmal"_s, u"zwei"_s}));
}

TEST(TDialogScript, AStepThatIsNotReachedInTimeFailsAndClosesWhatIsOpen) {
  TDialog outer;
  int outerResult = -1, innerResult = -1;
  // The first step opens a question inside the dialog's loop and the second is never ready, so one
  // step is left after 200 ms. The macro accepts exactly one failure: destroying the script with
  // that step left must not report another.
  EXPECT_NONFATAL_FAILURE(
      {
        TDialogScript script(200);
        script.Answer([&](QWidget*) { innerResult = AskYesNo(&outer, QStringLiteral("offen")); })
            .Then([](QWidget*) { return false; }, [](QWidget*) {});
        outerResult = outer.exec();
        EXPECT_TRUE(script.TimedOut());
      },
      "dialog script timed out with 1 steps left");
  EXPECT_EQ(outerResult, QDialog::Rejected);
  // Still -1 would mean that the inner exec() never returned.
  EXPECT_NE(innerResult, -1);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST(TDialogScript, StepsLeftWhenTheScriptGoesFailTheTest) {
  // The inner braces destroy the script within the macro, which therefore catches the destructor's
  // failure. No event loop runs, so the step cannot begin.
  EXPECT_NONFATAL_FAILURE(
      {
        TDialogScript script;
        script.Answer([](QWidget*) {});
      },
      "1 steps not reached");
}

}  // namespace
