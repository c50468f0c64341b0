/*
 * Opens real message dialogs, answers them from a script and checks the result, the look and the
 * position. ShowMessageDialog returns only when the dialog is answered or its delay has run out,
 * so the script has to be set up before the call. The scripted action runs while the dialog waits
 * and copies what it sees into local variables, which the test compares after the return. A delay
 * of 0 gives a modal dialog that waits for an answer; a positive one gives a dialog that is not
 * modal and ends by itself.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "common/DialogScript.h"
#include "common/TestKit.h"
#include "dialogs/MsgDialogs.h"
#include "platform/ApplicationTitle.h"

using namespace Qt::StringLiterals;

namespace {

// Gives null if the widget is not a message box, so callers use the result directly only where a
// message box is certain.
QMessageBox* Box(QWidget* Dialog) { return qobject_cast<QMessageBox*>(Dialog); }

// Positions are checked against the primary monitor's area as it really is, so the expected values
// hold for other screen sizes too.
QRect WorkArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// What the dialog looked like while it waited.
struct Seen {
  QString Title;
  // Includes the window frame; positions are judged by this rectangle. Width below is without the
  // frame, as the rule for wide titles needs it.
  QRect Outer;
  int Width = 0;
  bool OnTop = false;
  bool Modal = false;
  QString DefaultText;
};

// Takes its copy while the dialog is still open, so it has to run inside the scripted action.
// Dialog must be a message box, because its default button is asked for; without a default button
// DefaultText stays empty.
Seen Look(QWidget* Dialog) {
  Seen S;
  S.Title = Dialog->windowTitle();
  S.Outer = Dialog->frameGeometry();
  S.Width = Dialog->width();
  S.OnTop = Dialog->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
  S.Modal = QApplication::activeModalWidget() == Dialog;
  if (QPushButton* Default = Box(Dialog)->defaultButton()) S.DefaultText = Default->text();
  return S;
}

// Shows an OK message at Pos with Title and returns its look; OK answers it.
Seen ShowAndLook(const QString& Title, QPoint Pos, const QString& Msg = u"Kurze Nachricht."_s) {
  Seen S;
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    S = Look(Dialog);
    PressKey(Dialog, Qt::Key_Return);
  });
  // EXPECT rather than ASSERT, since a failing ASSERT returns without a value and this function
  // has to return one.
  EXPECT_EQ(ShowMessageDialog(Title, Msg, mtInformation, ButtonBit(mbOK), Pos, 0), mrOk);
  return S;
}

// With no default given, the set decides what Return presses: OK goes before Yes, and Yes before
// All, whatever order the bits are joined in. Abort, Retry and Ignore together give Retry. Escape
// has its own order and does not follow the default: Yes and No has Yes as its default, but Escape
// answers No.
TEST(ShowMessageDialog, DefaultButtonFollowsTheSet) {
  struct Case {
    TMsgDlgButtons Buttons;
    Qt::Key Key;
    int Expected;
    const char* DefaultText;
  };
  const TMsgDlgButtons YesNo = ButtonBit(mbYes) | ButtonBit(mbNo);
  const Case cases[] = {
      {ButtonBit(mbAbort) | ButtonBit(mbRetry) | ButtonBit(mbIgnore), Qt::Key_Return, mrRetry,
       "Wiederholen"},
      {YesNo, Qt::Key_Return, mrYes, "&Ja"},
      {ButtonBit(mbOK) | ButtonBit(mbCancel), Qt::Key_Return, mrOk, "OK"},
      {YesNo | ButtonBit(mbOK), Qt::Key_Enter, mrOk, "OK"},
      {YesNo | ButtonBit(mbCancel), Qt::Key_Escape, mrCancel, "&Ja"},  // Escape presses Cancel,
      {YesNo, Qt::Key_Escape, mrNo, "&Ja"},                            // else No,
      {ButtonBit(mbOK), Qt::Key_Escape, mrOk, "OK"},                   // else OK
      {ButtonBit(mbYesToAll) | ButtonBit(mbNoToAll), Qt::Key_Return, mrYesToAll, nullptr},
      {ButtonBit(mbAll) | ButtonBit(mbYes), Qt::Key_Return, mrYes, "&Ja"},
  };
  for (const Case& c : cases) {
    Seen S;
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      S = Look(Dialog);
      PressKey(Dialog, c.Key);
    });
    EXPECT_EQ(
        ShowMessageDialog(u""_s, u"Frage?"_s, mtConfirmation, c.Buttons, DefaultDialogPosition, 0),
        c.Expected)
        << c.Buttons;
    // The row with a null text leaves the caption unchecked; there the result of the key press has
    // to be enough.
    if (c.DefaultText) {
      EXPECT_EQ(S.DefaultText, QString::fromUtf8(c.DefaultText)) << c.Buttons;
    }
    EXPECT_TRUE(S.Modal);
  }
  // Each call must destroy its dialog before it returns, hidden ones included, as this counts
  // windows that are alive and not just visible.
  EXPECT_EQ(LiveWindows<QMessageBox>(), 0);
}

// The set alone would make Yes the default. Return therefore answers No only if the button passed
// as an argument goes before that rule.
TEST(ShowMessageDialog, GivenDefaultButtonAndClicks) {
  const TMsgDlgButtons Set = ButtonBit(mbYes) | ButtonBit(mbNo) | ButtonBit(mbCancel);
  TDialogScript Script;
  Script.Answer([](QWidget* Dialog) { PressKey(Dialog, Qt::Key_Return); });
  EXPECT_EQ(ShowMessageDialog(u""_s, u"Frage?"_s, mtWarning, Set, mbNo, DefaultDialogPosition, 0),
            mrNo);

  struct Case {
    QMessageBox::StandardButton Button;
    int Expected;
  };
  const Case cases[] = {
      {QMessageBox::Yes, mrYes}, {QMessageBox::No, mrNo}, {QMessageBox::Cancel, mrCancel}};
  for (const Case& c : cases) {
    TDialogScript Clicks;
    Clicks.Answer(
        [&](QWidget* Dialog) { QTest::mouseClick(Box(Dialog)->button(c.Button), Qt::LeftButton); });
    // The delay is -1 here and not 0, and the clicked button still decides the result.
    EXPECT_EQ(ShowMessageDialog(u""_s, u"Frage?"_s, mtWarning, Set, DefaultDialogPosition, -1),
              c.Expected);
  }
}

TEST(ShowMessageDialog, EscapeWithoutCancelNoOrOkDoesNothing) {
  bool StillOpen = false;
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    // None of the three buttons suits Escape, so the key must leave the dialog open. The state is
    // noted before the click on Abort, which is needed for ShowMessageDialog to return at all.
    PressKey(Dialog, Qt::Key_Escape);
    StillOpen = Dialog->isVisible();
    QTest::mouseClick(Box(Dialog)->button(QMessageBox::Abort), Qt::LeftButton);
  });
  const TMsgDlgButtons Set = ButtonBit(mbAbort) | ButtonBit(mbRetry) | ButtonBit(mbIgnore);
  EXPECT_EQ(ShowMessageDialog(u""_s, u"Fehlgeschlagen."_s, mtError, Set, DefaultDialogPosition, 0),
            mrAbort);
  EXPECT_TRUE(StillOpen);
}

// Help is a button like the others but gives no result: the dialog has to be visible after the
// click, and only Close then ends it with mrClose.
TEST(ShowMessageDialog, HelpDoesNotEndTheDialog) {
  bool StillOpen = false;
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    QTest::mouseClick(Box(Dialog)->button(QMessageBox::Help), Qt::LeftButton);
    StillOpen = Dialog->isVisible();
    QTest::mouseClick(Box(Dialog)->button(QMessageBox::Close), Qt::LeftButton);
  });
  EXPECT_EQ(ShowMessageDialog(u""_s, u"Hilfe?"_s, mtInformation,
                              ButtonBit(mbHelp) | ButtonBit(mbClose), DefaultDialogPosition, 0),
            mrClose);
  EXPECT_TRUE(StillOpen);
}

TEST(ShowMessageDialog, CloseBoxOfAModalDialogAnswersCancel) {
  TDialogScript Script;
  // Closing the window answers mrCancel although the set has no Cancel button. Escape on the same
  // set answers No, so the two ways out are not alike.
  Script.Answer([](QWidget* Dialog) { Dialog->close(); });
  EXPECT_EQ(ShowMessageDialog(u""_s, u"Frage?"_s, mtConfirmation,
                              ButtonBit(mbYes) | ButtonBit(mbNo), DefaultDialogPosition, 0),
            mrCancel);
}

TEST(ShowMessageDialog, GermanCaptionsByType) {
  // The title belongs to the whole application, so it is saved here and put back at the end to
  // keep other tests unaffected. It serves as the caption for mtCustom, the one type here without
  // a caption of its own.
  const QString OldTitle = ApplicationTitle();
  SetApplicationTitle(u"Erzeuge MP3 mit Lame"_s);
  struct Case {
    TMsgDlgType Type;
    const char* Caption;
  };
  const Case cases[] = {{mtWarning, "Warnung"},
                        {mtError, "Fehler"},
                        {mtInformation, "Informationen"},
                        {mtConfirmation, "Bestätigen"},
                        {mtCustom, "Erzeuge MP3 mit Lame"}};
  for (const Case& c : cases) {
    QString Caption;
    QStringList Texts;
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      Caption = Dialog->windowTitle();
      for (auto* B : Box(Dialog)->buttons()) Texts << B->text();
      PressKey(Dialog, Qt::Key_Escape);
    });
    ShowMessageDialog(u""_s, u"Text"_s, c.Type,
                      ButtonBit(mbYes) | ButtonBit(mbNo) | ButtonBit(mbCancel),
                      DefaultDialogPosition, 0);
    EXPECT_EQ(Caption, QString::fromUtf8(c.Caption));
    // The order of the buttons in the box depends on the platform, so the captions are sorted
    // before comparing. The ampersand sorts before letters, which puts "Abbrechen" last.
    Texts.sort();
    EXPECT_EQ(Texts, QStringList({u"&Ja"_s, u"&Nein"_s, u"Abbrechen"_s}));
  }
  SetApplicationTitle(OldTitle);
}

// The helpers are stored as functions so that each runs only after its script is ready. Called
// without a title they take the caption of their message type; with one they show that title
// instead.
TEST(MessageHelpers, WithoutPositionCentredWithPlatformCaption) {
  struct Case {
    std::function<void()> Show;
    const char* Caption;
  };
  const Case cases[] = {
      {[] { InfoDialog(u"Alles erledigt."_s); }, "Informationen"},
      {[] { ErrorDialog(u"Etwas ging schief."_s); }, "Fehler"},
      {[] { ErrorDialog(u"Erzeuge MP3 mit Lame"_s, u"Etwas ging schief."_s); },
       "Erzeuge MP3 mit Lame"},
  };
  for (const Case& c : cases) {
    Seen S;
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      S = Look(Dialog);
      PressKey(Dialog, Qt::Key_Return);
    });
    c.Show();
    EXPECT_EQ(S.Title, QString::fromUtf8(c.Caption));
    EXPECT_TRUE(S.OnTop);
    const QRect Area = WorkArea();
    // The centre is that of the outer frame, and both halves are rounded by integer division
    // exactly as written here.
    EXPECT_EQ(S.Outer.x(), Area.x() + (Area.width() - S.Outer.width()) / 2) << c.Caption;
    EXPECT_EQ(S.Outer.y(), Area.y() + (Area.height() - S.Outer.height()) / 2) << c.Caption;
  }
  EXPECT_EQ(LiveWindows<QMessageBox>(), 0);
}

TEST(ShowMessageDialog, OnlyBothCoordinatesNegativeCentre) {
  const QRect Area = WorkArea();
  // With only x negative the point is taken literally: -1 is outside the area and becomes the left
  // margin of 20, while y keeps its 200.
  Seen S = ShowAndLook(u""_s, QPoint(-1, 200));
  EXPECT_EQ(S.Outer.topLeft(), QPoint(Area.x() + 20, 200));  // moved inside, not centred
  S = ShowAndLook(u""_s, QPoint(10, 10));
  EXPECT_EQ(S.Outer.topLeft(), QPoint(10, 10));
  S = ShowAndLook(u""_s, QPoint(Area.right() - 10, Area.bottom() - 10));
  // Written with x plus width because QRect::right() lies one less than that. The margins are 20
  // at the right and 30 at the bottom.
  EXPECT_EQ(S.Outer.topLeft(), QPoint(Area.x() + Area.width() - S.Outer.width() - 20,
                                      Area.y() + Area.height() - S.Outer.height() - 30));
  // The positioned helpers take the same way.
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    S = Look(Dialog);
    PressKey(Dialog, Qt::Key_Return);
  });
  // This helper returns after the scripted Return key, so S already holds the new look on the next
  // line.
  ErrorDialog(QPoint(30, 40), u"Titel"_s, u"Nachricht"_s);
  EXPECT_EQ(S.Outer.topLeft(), QPoint(30, 40));
}

// The client width must be the title's width in the message box font plus 50, but only if that is
// more than the message needs. The box keeps its left edge and grows to the right.
TEST(ShowMessageDialog, WideTitleWidensTheDialogToTheRight) {
  const Seen Plain = ShowAndLook(u""_s, QPoint(10, 10));
  const QString Wide = u"Ein ziemlich langer Titel für eine so kurze Nachricht, wirklich"_s;
  const int Needed = QFontMetrics(QApplication::font("QMessageBox")).horizontalAdvance(Wide) + 50;
  // These two conditions give the test its meaning: the title has to need more than the plain
  // dialog offers, and the result still has to fit on the screen.
  ASSERT_GT(Needed, Plain.Width);
  ASSERT_LT(Needed, WorkArea().width() - 100);

  Seen S = ShowAndLook(u"Kurz"_s, QPoint(10, 10));
  EXPECT_EQ(S.Title, u"Kurz"_s);
  EXPECT_EQ(S.Width, Plain.Width);

  S = ShowAndLook(Wide, QPoint(10, 10));
  EXPECT_EQ(S.Title, Wide);
  EXPECT_EQ(S.Width, Needed);
  EXPECT_EQ(S.Outer.topLeft(), QPoint(10, 10));

  // The position is fitted for the plain width; the title widens it afterwards.
  const QRect Area = WorkArea();
  S = ShowAndLook(Wide, QPoint(Area.right() - 5, 10));
  // For example, in an area 800 wide a plain outer width of 200 gives x = 800 - 200 - 20 = 580. If
  // the title then asks for 420, the box ends near 1000, past the area, and is not moved back.
  EXPECT_EQ(S.Outer.x(), Area.x() + Area.width() - Plain.Outer.width() - 20);
  EXPECT_EQ(S.Width, Needed);
}

TEST(DelayedMessage, ClosesItselfWithOk) {
  Seen S;
  bool Shown = false;
  TDialogScript Script;
  Script.Answer(
      [&](QWidget* Dialog) {
        S = Look(Dialog);
        Shown = true;
      },
      TDialogScript::TWindow::MessageBox);
  // Nobody presses a button, so the delay of 1 runs out and the result is mrOk, even though the
  // set offers only Yes and No. The script looks for a message box here, because a dialog that is
  // not modal is never the active modal widget.
  EXPECT_EQ(ShowMessageDialog(u""_s, u"Gleich vorbei."_s, mtConfirmation,
                              ButtonBit(mbYes) | ButtonBit(mbNo), DefaultDialogPosition, 1),
            mrOk);
  EXPECT_TRUE(Shown);
  EXPECT_FALSE(S.Modal);  // the other windows stay usable while it waits
  EXPECT_TRUE(S.OnTop);
  EXPECT_EQ(LiveWindows<QMessageBox>(), 0);
}

TEST(DelayedMessage, ButtonPressEndsTheWait) {
  // With a delay far beyond the test's time limit only a prompt return passes.
  TDialogScript Script;
  Script.Answer(
      [](QWidget* Dialog) {
        QTest::mouseClick(Box(Dialog)->button(QMessageBox::No), Qt::LeftButton);
      },
      TDialogScript::TWindow::MessageBox);
  EXPECT_EQ(ShowMessageDialog(u""_s, u"Weiter?"_s, mtConfirmation,
                              ButtonBit(mbYes) | ButtonBit(mbNo), DefaultDialogPosition, 1000),
            mrNo);
  EXPECT_EQ(LiveWindows<QMessageBox>(), 0);
}

// While a delay runs, closing the window is not an answer: the box disappears, but the call goes
// on waiting and ends with mrOk. A modal dialog gives mrCancel at once for the same action.
TEST(DelayedMessage, CloseBoxHidesAndTheWaitRunsOut) {
  bool Hidden = false;
  TDialogScript Script;
  Script.Answer(
      [&](QWidget* Dialog) {
        Dialog->close();
        Hidden = !Dialog->isVisible();
      },
      TDialogScript::TWindow::MessageBox);
  EXPECT_EQ(ShowMessageDialog(u""_s, u"Weiter?"_s, mtConfirmation,
                              ButtonBit(mbYes) | ButtonBit(mbNo), DefaultDialogPosition, 1),
            mrOk);
  EXPECT_TRUE(Hidden);
}

}  // namespace

namespace {

// Runs with two offscreen monitors side by side (see CMakeLists.txt).
TEST(ShowMessageDialog, MonitorChoiceOnTwoMonitors) {
  if (QGuiApplication::screens().size() != 2) GTEST_SKIP() << "needs the two-monitor configuration";
  const QRect Left = QGuiApplication::screens()[0]->availableGeometry();
  const QRect Right = QGuiApplication::screens()[1]->availableGeometry();
  // The main window stands on the right monitor and has to be active, so that the choices for the
  // active and the main form differ from those for the primary monitor and the desktop, which
  // expect the left one.
  QMainWindow Main;
  Main.setGeometry(Right.x() + 100, 100, 400, 300);
  Main.show();
  Main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Main));
  struct Case {
    TDefaultMonitor Monitor;
    QRect Area;
  };
  const Case cases[] = {
      {dmActiveForm, Right}, {dmMainForm, Right}, {dmPrimary, Left}, {dmDesktop, Left}};
  for (const Case& c : cases) {
    QRect Outer;
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      Outer = Dialog->frameGeometry();
      PressKey(Dialog, Qt::Key_Return);
    });
    ShowMessageDialog(u""_s, u"Wo bin ich?"_s, mtInformation, ButtonBit(mbOK),
                      DefaultDialogPosition, 0, c.Monitor);
    EXPECT_EQ(Outer.topLeft(), QPoint(c.Area.x() + (c.Area.width() - Outer.width()) / 2,
                                      c.Area.y() + (c.Area.height() - Outer.height()) / 2))
        << c.Monitor;
    // Closing a dialog does not guarantee that the main window is active again. The next case
    // could depend on that, so activation is asked for and awaited.
    Main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Main));
  }
}

// A short report is as wide as its lines: none of them is wrapped.
TEST(ReportDialog, AShortReportShowsEachLineWhole) {
  const QString summary = QStringLiteral(" 2 von 3 Datei(en) konvertiert, 1 übersprungen");
  const QString details = QStringLiteral(
      "Nicht alle Dateien wurden konvertiert:\r\n"
      "  /tmp/Musik/Album/rohr.flac: übersprungen, keine normale Datei (FIFO)");
  // Both are filled while the dialog is open, since its labels are gone after the return. Widths
  // are measured in each label's own font.
  int headWidth = 0, widest = 0;
  TDialogScript script;
  script.Answer([&](QWidget* Dialog) {
    for (QLabel* label : Dialog->findChildren<QLabel*>()) {
      // A label without text, such as one that carries only an icon, has no lines to measure.
      if (label->text().isEmpty()) continue;
      headWidth = label->contentsRect().width();
      for (const QString& line : label->text().split(u'\n'))
        widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    }
    QTest::keyClick(Dialog, Qt::Key_Return);
  });
  ReportDialog(QStringLiteral("Erzeuge MP3 mit Lame"), summary, details, mtInformation);
  // Guards the next check: had no label with text been found, both widths would be 0 and the
  // comparison would pass without testing anything.
  EXPECT_GT(widest, 0);
  EXPECT_GE(headWidth, widest);
}

}  // namespace
