/*
 * Runs the modal choice dialog through ChoiceDialog and checks its result, layout, focus and
 * captions. A Question holds the arguments, Ask registers a scripted user before it opens the
 * dialog, and Take copies the dialog's state into a Snapshot while it is still open, because the
 * form no longer exists once ChoiceDialog returns. The result is the index of the chosen answer,
 * plus 256 when the check box is ticked, or -1 for cancel. Expected rectangles are in pixels for
 * 96 dpi, except in the last two tests, which skip themselves unless the offscreen monitors are
 * set up for them.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <functional>

#include "common/DialogScript.h"
#include "common/TestKit.h"
#include "controls/WinUtils.h"
#include "dialogs/SelectDlg.h"

using namespace Qt::StringLiterals;

namespace {

// The dialog as the user sees it while it waits.
struct Snapshot {
  QSize Client;
  QRect Label;
  QFont LabelFont;
  bool IconShown = false;
  QRect Icon;
  bool OptionShown = false;
  bool OptionTicked = false;
  QRect Option;
  QList<QRect> Buttons;
  QStringList Captions;
  QList<int> Tags;
  // Take overwrites the -2 with -1 or an index, so a -2 in a failure message means that no
  // snapshot was taken.
  int Focus = -2;  // index of the focused button, -1 none
  // Covers the buttons without the focus only. A focused push button in a dialog may become the
  // default by itself, which is no error here.
  bool AnyDefault = false;
  QString Title;
};

// Copies values rather than keeping pointers, so the result can still be compared after the dialog
// and its buttons are destroyed. It must run while the dialog is shown, since isVisible is false
// for the children of a hidden window.
Snapshot Take(TSelectDialog* D) {
  Snapshot S;
  S.Client = D->size();
  S.Label = D->lbCaption->geometry();
  S.LabelFont = D->lbCaption->font();
  S.IconShown = D->imgIcon->isVisible();
  S.Icon = D->imgIcon->geometry();
  S.OptionShown = D->cbOption->isVisible();
  S.OptionTicked = D->cbOption->isChecked();
  S.Option = D->cbOption->geometry();
  S.Focus = -1;
  for (int i = 0; i < D->Buttons.size(); ++i) {
    QPushButton* B = D->Buttons[i];
    S.Buttons << B->geometry();
    S.Captions << B->text();
    // The tag is the value that the button stands for: the index of the answer, or -1 for cancel.
    S.Tags << B->property("Tag").toInt();
    // focusWidget names the child that would get the keys even if the window is not active, so the
    // check does not depend on activation.
    if (D->focusWidget() == B)
      S.Focus = i;
    else
      S.AnyDefault = S.AnyDefault || B->isDefault();
  }
  S.Title = D->windowTitle();
  return S;
}

// The defaults give the plain question with two answers: no check box, the standard button width
// of 105 pixels for ButtonWidth 0, and the focus on cancel for PreSelection -1. A test changes
// just the fields it is about.
struct Question {
  QString Caption = u"Welche Antwort?"_s;
  TMsgDlgType Type = mtConfirmation;
  TFontStyles Format = 0;
  QStringList Answers = {u"Ja"_s, u"Nein"_s};
  QString Option;
  int ButtonWidth = 0;
  int PreSelection = -1;
  QString CancelCaption;
};

// Asks Q; Answer acts on the waiting dialog as the user would.
int Ask(const Question& Q, Snapshot& S, const std::function<void(TSelectDialog*)>& Answer) {
  // The script has to be in place before ChoiceDialog is called, because that call returns only
  // after the dialog has been answered.
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    auto* D = qobject_cast<TSelectDialog*>(Dialog);
    // A failed ASSERT leaves this lambda only, not the test. It keeps Take and Answer from using a
    // null pointer when another kind of window comes up.
    ASSERT_NE(D, nullptr);
    // The snapshot comes before the answer, so it shows the state the dialog opened with and not
    // the effect of the click or key.
    S = Take(D);
    Answer(D);
  });
  return ChoiceDialog(u"Titel"_s, Q.Caption, Q.Type, Q.Format, Q.Answers, Q.Option, Q.ButtonWidth,
                      Q.PreSelection, Q.CancelCaption);
}

void Escape(TSelectDialog* D) { PressKey(D, Qt::Key_Escape); }
void Enter(TSelectDialog* D) { PressKey(D, Qt::Key_Return); }
// Index counts the buttons in dialog order with cancel last, so with two answers Click(2) is
// cancel. The button is looked up when the function runs, as no buttons exist yet when it is made.
std::function<void(TSelectDialog*)> Click(int Index) {
  return [Index](TSelectDialog* D) { QTest::mouseClick(D->Buttons[Index], Qt::LeftButton); };
}
void TickOption(TSelectDialog* D) {
  // A check box reacts to clicks on its indicator and text, not on its full width. The middle of a
  // box 325 pixels wide with a short text would miss, so the click goes 6 pixels from the left
  // edge.
  QTest::mouseClick(D->cbOption, Qt::LeftButton, {}, QPoint(6, D->cbOption->height() / 2));
}

TEST(ChoiceDialog, TwoAnswersOneRowAt96Dpi) {
  Snapshot S;
  EXPECT_EQ(Ask({}, S, Escape), -1);
  // The width is 70 + 3 * 105 = 385. The height is 10 above the label, 13 for one line of text, 15
  // below it, 30 for the button row and 5 at the bottom, 73 in all.
  EXPECT_EQ(S.Client, QSize(385, 73));
  // Buttons are 5 pixels apart, so they start every 110 pixels, and the last one ends at 270 + 105
  // = 375, 10 pixels before the right edge.
  EXPECT_EQ(S.Buttons, QList<QRect>({{50, 38, 105, 26}, {160, 38, 105, 26}, {270, 38, 105, 26}}));
  EXPECT_EQ(S.Captions, QStringList({u"Ja"_s, u"Nein"_s, u"Abbrechen"_s}));
  EXPECT_EQ(S.Tags, QList<int>({0, 1, -1}));
  EXPECT_EQ(S.Label, QRect(50, 10, 325, 13));
  EXPECT_TRUE(S.IconShown);
  EXPECT_EQ(S.Icon, QRect(5, 15, 32, 32));
  EXPECT_FALSE(S.OptionShown);
  EXPECT_EQ(S.Focus, 2);  // preselection -1: the cancel button
  EXPECT_FALSE(S.AnyDefault);
  EXPECT_EQ(S.Title, u"Titel"_s);
  // The global pointer must be cleared and the form destroyed after the call, or a later call
  // would meet a form left over from this one.
  EXPECT_EQ(SelectDialog, nullptr);
  EXPECT_EQ(LiveWindows<TSelectDialog>(), 0);
}

TEST(ChoiceDialog, CheckBoxMovesTheButtonsDown) {
  Question Q;
  Q.Option = u"Für alle merken"_s;
  Snapshot S;
  EXPECT_EQ(Ask(Q, S, Click(1)), 1);
  EXPECT_TRUE(S.OptionShown);
  EXPECT_FALSE(S.OptionTicked);
  EXPECT_EQ(S.Option, QRect(50, 33, 325, 26));
  // The check box row moves the buttons down by 26 pixels, from 38 to 64, and the form grows by
  // the same amount, from 73 to 99.
  EXPECT_EQ(S.Buttons.value(0), QRect(50, 64, 105, 26));
  EXPECT_EQ(S.Client, QSize(385, 99));

  // The ticked box adds 256 to the answer's index, so answer 0 gives 256. This is how a caller
  // tells it from a plain 0.
  EXPECT_EQ(Ask(Q, S,
                [](TSelectDialog* D) {
                  TickOption(D);
                  Click(0)(D);
                }),
            256);
}

TEST(ChoiceDialog, GridOfThreeToARowEndsWithCancel) {
  struct Case {
    QStringList Answers;
    QList<QRect> Buttons;
    int Height;
  };
  // Cancel follows the answers as one more button, and a last row that is not full is aligned to
  // the right. Four answers make five buttons, so the second row holds two, at 160 and 270. A
  // second row adds 30 pixels: 73 + 30 = 103.
  const Case cases[] = {
      {{}, {{270, 38, 105, 26}}, 73},
      {{u"A"_s, u"B"_s, u"C"_s},
       {{50, 38, 105, 26}, {160, 38, 105, 26}, {270, 38, 105, 26}, {270, 68, 105, 26}},
       103},
      {{u"A"_s, u"B"_s, u"C"_s, u"D"_s},
       {{50, 38, 105, 26},
        {160, 38, 105, 26},
        {270, 38, 105, 26},
        {160, 68, 105, 26},
        {270, 68, 105, 26}},
       103},
      {{u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s},
       {{50, 38, 105, 26},
        {160, 38, 105, 26},
        {270, 38, 105, 26},
        {50, 68, 105, 26},
        {160, 68, 105, 26},
        {270, 68, 105, 26}},
       103},
  };
  for (const Case& c : cases) {
    Question Q;
    Q.Answers = c.Answers;
    Snapshot S;
    // The last answer of each case (or cancel alone) answers.
    const int Last = int(c.Answers.size()) - 1;
    // Without answers, Last is -1, which is also the result of cancel. Button 0 is then the cancel
    // button itself.
    EXPECT_EQ(Ask(Q, S, Last >= 0 ? Click(Last) : Click(0)), Last)
        << c.Answers.join(u',').toStdString();
    EXPECT_EQ(S.Buttons, c.Buttons) << c.Answers.join(u',').toStdString();
    EXPECT_EQ(S.Client, QSize(385, c.Height)) << c.Answers.join(u',').toStdString();
    EXPECT_EQ(S.Captions.last(), u"Abbrechen"_s);
    EXPECT_EQ(S.Tags.last(), -1);
  }
}

TEST(ChoiceDialog, ButtonWidthScalesTheForm) {
  Question Q;
  Q.ButtonWidth = 80;
  Snapshot S;
  Ask(Q, S, Escape);
  EXPECT_EQ(S.Client.width(), 70 + 3 * 80);
  // The left edge is counted back from the right: 310 wide, less three steps of 80 + 5 and another
  // 5, gives 50, the same as with standard buttons.
  EXPECT_EQ(S.Buttons.value(0), QRect(70 + 240 - 3 * 85 - 5, 38, 80, 26));
}

// A text that measures between Low and High pixels in the dialog's font.
QString TextOfWidth(const QFontMetrics& Metrics, int Low, int High) {
  // The loop passes Low by less than one "Wort ", so Low and High must lie further apart than that
  // word is wide. A font that breaks this is reported by the check on High.
  QString Text;
  while (Metrics.horizontalAdvance(Text) < Low) Text += u"Wort "_s;
  Text = Text.trimmed();
  EXPECT_LE(Metrics.horizontalAdvance(Text), High);
  return Text;
}

TEST(ChoiceDialog, WideQuestionWidensTheForm) {
  // This form is never shown. It only lends its font, so that the expected widths are measured
  // with the same metrics as the dialog's.
  TSelectDialog Probe;
  const QFontMetrics Metrics = Probe.fontMetrics();
  Question Q;
  // The wide line stands between two short ones, so measuring just the first or last line would
  // give too small a form.
  Q.Caption = u"kurz\r\n"_s + TextOfWidth(Metrics, 400, 600) + u"\r\nkurz"_s;
  const int tw = MultiLineTextWidth(Q.Caption, Metrics);
  Snapshot S;
  Ask(Q, S, Escape);
  EXPECT_EQ(S.Label, QRect(50, 10, tw, 3 * 13));
  // The width is the 50 pixels left of the label, the text and a margin of 10. The height is as
  // for one line, with 39 instead of 13 for the three lines.
  EXPECT_EQ(S.Client, QSize(tw + 60, 10 + 39 + 15 + 30 + 5));
  // The grid stays right-aligned, 10 pixels from the right edge.
  EXPECT_EQ(S.Buttons.last().right() + 1, S.Client.width() - 10);
  EXPECT_EQ(S.Buttons.last().top(), 64);
}

TEST(ChoiceDialog, BoldCaptionMeasuresAQuarterWider) {
  TSelectDialog Probe;
  const QFontMetrics Metrics = Probe.fontMetrics();
  Question Q;
  Q.Caption = TextOfWidth(Metrics, 280, 320);  // wider than 325 only when bold
  const int tw = Metrics.horizontalAdvance(Q.Caption);
  struct Case {
    TFontStyles Format;
    int Width;
  };
  // Bold text is taken as 5/4 of its normal width: 300 pixels count as 375 and give a form of 435.
  // The other styles add nothing, so the text still fits into 325 and the form stays at 385.
  const Case cases[] = {{fsBold, MulDiv(tw, 5, 4) + 60},
                        {fsItalic, 385},
                        {fsUnderline | fsStrikeOut, 385},
                        {fsBold | fsItalic, MulDiv(tw, 5, 4) + 60}};
  for (const Case& c : cases) {
    Q.Format = c.Format;
    Snapshot S;
    Ask(Q, S, Escape);
    EXPECT_EQ(S.Client.width(), c.Width) << c.Format;
    EXPECT_EQ(S.LabelFont.bold(), bool(c.Format & fsBold));
    EXPECT_EQ(S.LabelFont.italic(), bool(c.Format & fsItalic));
    EXPECT_EQ(S.LabelFont.underline(), bool(c.Format & fsUnderline));
    EXPECT_EQ(S.LabelFont.strikeOut(), bool(c.Format & fsStrikeOut));
  }
}

TEST(ChoiceDialog, PreselectionGivesFocusAndTicksTheBox) {
  struct Case {
    int PreSelection;
    bool WithOption;
    int Focus;
    bool Ticked;
    int Result;  // of pressing Enter on the focused button
  };
  // The low 8 bits of PreSelection choose the button and bit 256 ticks the box, so 769 = 512 + 256
  // + 1 means button 1 with a tick. An index past the answers falls back to cancel. Negative
  // values are not split up: -5 has bit 256 set in two's complement, yet the box must stay empty.
  const Case cases[] = {
      {256 + 1, true, 1, true, 257},
      {1, true, 1, false, 1},
      {0, true, 0, false, 0},
      {256, true, 0, true, 256},            // index 0 with the box ticked
      {256 + 1, false, 1, false, 1},        // without a check box no 256
      {2, true, 2, false, -1},              // N: the cancel button
      {3, true, 2, false, -1},              // N + 1
      {512 + 256 + 1, true, 1, true, 257},  // bits above 8 are ignored
      {256 + 7, true, 2, true, -1},         // cancel with the box ticked: -1, not 255
      {-5, true, 2, false, -1},
  };
  for (const Case& c : cases) {
    Question Q;
    Q.PreSelection = c.PreSelection;
    if (c.WithOption) Q.Option = u"Merken"_s;
    Snapshot S;
    EXPECT_EQ(Ask(Q, S, Enter), c.Result) << c.PreSelection;
    EXPECT_EQ(S.Focus, c.Focus) << c.PreSelection;
    EXPECT_EQ(S.OptionTicked, c.Ticked) << c.PreSelection;
  }
}

TEST(ChoiceDialog, CancelWaysAllGiveMinusOne) {
  // The box is ticked before each way out, so a result that wrongly added the 256 would show up as
  // 255 or 256 instead of -1.
  const std::function<void(TSelectDialog*)> Ends[] = {
      [](TSelectDialog* D) {
        TickOption(D);
        QTest::mouseClick(D->Buttons.last(), Qt::LeftButton);
      },
      [](TSelectDialog* D) {
        TickOption(D);
        Escape(D);
      },
      [](TSelectDialog* D) {
        TickOption(D);
        D->close();
      },
  };
  for (const auto& End : Ends) {
    Question Q;
    Q.Option = u"Merken"_s;
    Q.PreSelection = 0;
    Snapshot S;
    EXPECT_EQ(Ask(Q, S, End), -1);
  }
}

TEST(ChoiceDialog, EnterOnTheCheckBoxPressesNothing) {
  Question Q;
  Q.Option = u"Merken"_s;
  // With "Ja" preselected, an Enter that went on to a default button would end the dialog with 0.
  // The later click on button 1 makes the two outcomes differ.
  Q.PreSelection = 0;
  bool StillOpen = false;
  Snapshot S;
  EXPECT_EQ(Ask(Q, S,
                [&](TSelectDialog* D) {
                  D->cbOption->setFocus(Qt::TabFocusReason);
                  PressKey(D, Qt::Key_Return);
                  StillOpen = D->isVisible();
                  Click(1)(D);
                }),
            1);
  EXPECT_TRUE(StillOpen);
}

TEST(ChoiceDialog, OwnCancelCaptionStillCancels) {
  Question Q;
  Q.CancelCaption = u"Schließen"_s;
  Snapshot S;
  EXPECT_EQ(Ask(Q, S, Click(2)), -1);
  EXPECT_EQ(S.Captions.last(), u"Schließen"_s);
  EXPECT_EQ(S.Tags.last(), -1);
}

TEST(ChoiceDialog, CustomTypeShowsNoIcon) {
  struct Case {
    TMsgDlgType Type;
    bool Icon;
  };
  const Case cases[] = {{mtWarning, true},
                        {mtError, true},
                        {mtInformation, true},
                        {mtConfirmation, true},
                        {mtCustom, false}};
  for (const Case& c : cases) {
    Question Q;
    Q.Type = c.Type;
    Snapshot S;
    Ask(Q, S, Escape);
    EXPECT_EQ(S.IconShown, c.Icon) << c.Type;
    // The label keeps its place even when there is no icon to its left.
    EXPECT_EQ(S.Label.left(), 50);
  }
}

TEST(ChoiceDialog, TheFolderDeletionQuestion) {
  Question Q;
  Q.Caption = u"Verzeichnis /tmp/Alt löschen?"_s;
  Q.Format = fsBold;
  Q.Answers = {u"Endgültig"_s, u"In Papierkorb"_s};
  Snapshot S;
  // The result is a position in Answers, so the order of the two captions decides which action the
  // caller carries out.
  EXPECT_EQ(Ask(Q, S, Click(1)), 1);
  EXPECT_EQ(S.Captions, QStringList({u"Endgültig"_s, u"In Papierkorb"_s, u"Abbrechen"_s}));
  EXPECT_EQ(Ask(Q, S, Click(0)), 0);
}

TEST(TSelectDialog, ButtonsGoAfterEachCall) {
  // Here one form serves two calls. Buttons left from the first, with four answers, would stand
  // among those of the second and shift the indexes.
  TSelectDialog D;
  TDialogScript Script;
  Script.Answer([](QWidget* Dialog) { PressKey(Dialog, Qt::Key_Escape); });
  EXPECT_EQ(D.Execute(QPoint(10, 10), u"T"_s, u"Frage"_s, mtWarning, 0,
                      {u"A"_s, u"B"_s, u"C"_s, u"D"_s}, u""_s, 0, 0, u""_s),
            -1);
  // findChildren would still find buttons that merely wait for a deferred deletion, so they must
  // really be gone when Execute returns.
  EXPECT_TRUE(D.findChildren<QPushButton*>().isEmpty());
  EXPECT_TRUE(D.Buttons.isEmpty());
  Script.Answer([](QWidget* Dialog) { PressKey(Dialog, Qt::Key_Return); });
  EXPECT_EQ(
      D.Execute(QPoint(10, 10), u"T"_s, u"Frage"_s, mtWarning, 0, {u"A"_s}, u""_s, 0, 0, u""_s), 0);
  EXPECT_TRUE(D.findChildren<QPushButton*>().isEmpty());
  EXPECT_EQ(D.pos(), QPoint(10, 10));
}

}  // namespace

namespace {

// Runs with the 144-dpi offscreen monitor (see CMakeLists.txt).
TEST(ChoiceDialog, LayoutAtHighDensity) {
  if (Screen().PixelDensityAt(QPoint(0, 0)) != 144) GTEST_SKIP() << "needs the 144-dpi monitor";
  Snapshot S;
  EXPECT_EQ(Ask({}, S, Escape), -1);
  EXPECT_EQ(S.LabelFont.pixelSize(), 17);
  // Most sizes grow by 144 / 96 = 1.5 and are rounded: 50 becomes 75, a button of 105 becomes 158,
  // and the form is 105 + 3 * 158 = 579 wide.
  EXPECT_EQ(S.Label, QRect(75, 15, 579 - 75 - 15, 20));
  // The gaps between the buttons and the right margin stay at 5 and 10 pixels: 85 + 158 + 5 = 248,
  // and 411 + 158 = 569.
  EXPECT_EQ(S.Buttons, QList<QRect>({{85, 50, 158, 41}, {248, 50, 158, 41}, {411, 50, 158, 41}}));
  EXPECT_EQ(S.Client, QSize(579, 50 + 47 + 5));
  EXPECT_EQ(S.Icon, QRect(8, 23, 48, 48));
}

}  // namespace

namespace {

// Runs with two offscreen monitors, the right one at 144 dpi.
TEST(ChoiceDialog, ScaledForTheMonitorItOpensOnOnTwoMonitors) {
  if (QGuiApplication::screens().size() != 2) GTEST_SKIP() << "needs the two-monitor configuration";
  QWidget Main;
  for (int Monitor : {0, 1}) {
    const QRect Area = QGuiApplication::screens()[Monitor]->availableGeometry();
    // The dialog is expected on the monitor of the active window, so Main is moved there and must
    // be active before the question is asked.
    Main.setGeometry(Area.x() + 100, 100, 300, 200);
    Main.show();
    Main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Main));
    Snapshot S;
    QRect Outer;
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      S = Take(qobject_cast<TSelectDialog*>(Dialog));
      // The frame has to be read here, while the dialog still exists. Its centre is tested later
      // to tell which monitor it opened on.
      Outer = Dialog->frameGeometry();
      PressKey(Dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(ChoiceDialog(u"T"_s, u"Frage"_s, mtWarning, 0, {u"A"_s, u"B"_s}, u""_s, 0, -1, u""_s),
              -1);
    EXPECT_TRUE(Area.contains(Outer.center()));
    EXPECT_EQ(S.Buttons.value(0).width(), Monitor == 0 ? 105 : 158);
  }
}

}  // namespace
