/*
 * Tests the input form with one or two text fields and an optional check box, both through
 * InputTexts and by calling Execute on a form directly. A script types and clicks while the form
 * is open, and the tests then look at the texts, which are passed by reference and change only
 * when the input is confirmed. InputTexts works on the global TextEingabe, creates a form if there
 * is none, and destroys it afterwards. Values needed from the form are therefore copied inside the
 * script.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <functional>

#include "common/DialogScript.h"
#include "common/TestKit.h"
#include "controls/WinUtils.h"
#include "dialogs/TextDlg.h"

using namespace Qt::StringLiterals;

namespace {

// Gives null when the window is of another class.
TTextEingabe* Form(QWidget* Dialog) { return qobject_cast<TTextEingabe*>(Dialog); }

// Types Text into the control that has the focus.
void Type(QWidget* Dialog, const QString& Text) { QTest::keyClicks(Dialog->focusWidget(), Text); }

TEST(TTextEingabe, FormLayoutAt96Dpi) {
  TTextEingabe F;
  EXPECT_EQ(F.size(), QSize(391, 116));
  EXPECT_EQ(F.windowTitle(), u"Dialog"_s);
  EXPECT_EQ(F.font().pixelSize(), 11);
  struct Case {
    QWidget* Control;
    QRect Geometry;
  };
  // These are the unscaled positions at 96 dpi. The tests for one field and for 144 dpi derive
  // their numbers from the frame width of 371.
  const Case cases[] = {
      {F.Rahmen, {10, 10, 371, 61}},     {F.TextFeld1, {20, 40, 166, 21}},
      {F.Textfeld2, {200, 40, 171, 21}}, {F.Switch, {10, 80, 161, 26}},
      {F.OKBtn, {200, 80, 76, 31}},      {F.CancelBtn, {285, 80, 96, 31}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.Control->geometry(), c.Geometry) << c.Control->metaObject()->className();
  EXPECT_TRUE(F.OKBtn->isDefault());
  EXPECT_EQ(F.OKBtn->text(), u"OK"_s);
  EXPECT_EQ(F.CancelBtn->text(), u"Abbrechen"_s);
  EXPECT_FALSE(F.OKBtn->icon().isNull());
  EXPECT_FALSE(F.CancelBtn->icon().isNull());
}

TEST(TTextEingabe, FormWithoutOwnerGoesWhenTheProgramEnds) {
  // A QPointer turns null when its object is destroyed, so the test can ask about the form without
  // touching freed memory.
  QPointer<TTextEingabe> F = new TTextEingabe();
  // A quit before the event loop runs has no effect, so the timer delays it until exec has
  // started.
  QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  QApplication::exec();
  EXPECT_TRUE(F.isNull());
}

TEST(InputTexts, OkWithBothFieldsEdited) {
  QString A = u"Alter Titel"_s, B = u"Alter Interpret"_s;
  QString Caption, Selected, D1, D2;
  bool SwitchShown = true;
  QWidget* FirstFocus = nullptr;
  QWidget* FirstField = nullptr;
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    TTextEingabe* F = Form(Dialog);
    Caption = F->windowTitle();
    D1 = F->Descriptor1->text();
    D2 = F->Descriptor2->text();
    SwitchShown = F->Switch->isVisible();
    // The two pointers are only compared with each other after the call, never followed, because
    // the form is gone by then.
    FirstFocus = F->focusWidget();
    FirstField = F->TextFeld1;
    Selected = F->TextFeld1->selectedText();
    Type(Dialog, u"Neuer Titel"_s);  // replaces the selected text
    // Tab selects the whole text of the field it enters, so the typing below replaces the old
    // second text instead of adding to it.
    PressKey(Dialog, Qt::Key_Tab);
    Type(Dialog, u" Neuer Interpret "_s);  // blanks stay
    PressKey(Dialog, Qt::Key_Return);
  });
  // InputTexts must use up this form as well as one it made itself. The null pointer and the
  // window count below check that no second form stays behind.
  TextEingabe = new TTextEingabe();  // as the program creates it at start
  EXPECT_TRUE(
      InputTexts(QPoint(-1, -1), u"/musik/stück.mp3"_s, u"Titel:"_s, u"Interpret:"_s, A, B));
  EXPECT_EQ(A, u"Neuer Titel"_s);
  EXPECT_EQ(B, u" Neuer Interpret "_s);
  EXPECT_EQ(Caption, u"/musik/stück.mp3"_s);
  EXPECT_EQ(D1, u"Titel:"_s);
  EXPECT_EQ(D2, u"Interpret:"_s);
  EXPECT_FALSE(SwitchShown);
  EXPECT_EQ(FirstFocus, FirstField);
  EXPECT_EQ(Selected, u"Alter Titel"_s);
  EXPECT_EQ(TextEingabe, nullptr);  // destroyed after use
  EXPECT_EQ(LiveWindows<TTextEingabe>(), 0);
}

TEST(InputTexts, CancelEscapeAndCloseBoxKeepTheTexts) {
  // Both fields are edited before each way out, so a text written back too early would be noticed.
  const std::function<void(QWidget*)> Ends[] = {
      [](QWidget* Dialog) { QTest::mouseClick(Form(Dialog)->CancelBtn, Qt::LeftButton); },
      [](QWidget* Dialog) { PressKey(Dialog, Qt::Key_Escape); },
      [](QWidget* Dialog) { Dialog->close(); },
  };
  for (const auto& End : Ends) {
    QString A = u"Titel"_s, B = u"Interpret"_s;
    // A new script for each pass, since the form that the previous one answered has been
    // destroyed.
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      Type(Dialog, u"weg damit"_s);
      PressKey(Dialog, Qt::Key_Tab);
      Type(Dialog, u"auch weg"_s);
      End(Dialog);
    });
    EXPECT_FALSE(InputTexts(QPoint(-1, -1), u"Datei"_s, u"Titel:"_s, u"Interpret:"_s, A, B));
    EXPECT_EQ(A, u"Titel"_s);
    EXPECT_EQ(B, u"Interpret"_s);
    EXPECT_EQ(TextEingabe, nullptr);  // created anew and destroyed again
  }
  EXPECT_EQ(LiveWindows<TTextEingabe>(), 0);
}

TEST(InputTexts, OneFieldSpansTheFrame) {
  QString A = u"eins"_s, B = u"unberührt"_s;
  int Width = 0;
  bool SecondShown = true, SecondLabelShown = true;
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    TTextEingabe* F = Form(Dialog);
    // Without a second description the first field takes the frame's width less 20 pixels: 371 -
    // 20 = 351.
    Width = F->TextFeld1->width();
    SecondShown = F->Textfeld2->isVisible();
    SecondLabelShown = F->Descriptor2->isVisible();
    Type(Dialog, u"zwei"_s);
    // This is the Enter key of the number pad, which has its own key code in Qt and must confirm
    // just as Return does.
    PressKey(Dialog, Qt::Key_Enter);
  });
  EXPECT_TRUE(InputTexts(QPoint(-1, -1), u"Frage"_s, u"Name:"_s, u""_s, A, B));
  EXPECT_EQ(Width, 351);
  EXPECT_FALSE(SecondShown);
  EXPECT_FALSE(SecondLabelShown);
  EXPECT_EQ(A, u"zwei"_s);
  // The hidden second field must not write anything back, so the caller's second text stays as it
  // was.
  EXPECT_EQ(B, u"unberührt"_s);
}

TEST(InputTexts, PlacedOrCentred) {
  struct Case {
    QPoint Pos;
    bool Centred;
  };
  // The form is centred only when both coordinates are -1. With {-1, 200} just y is taken over,
  // and x stays where the form already was.
  const Case cases[] = {{{-1, -1}, true}, {{-1, 200}, false}, {{120, 80}, false}};
  for (const Case& c : cases) {
    TextEingabe = new TTextEingabe();
    // Gives the form a known place beforehand, so that a kept x can be recognised as 150.
    TextEingabe->move(150, 30);
    QRect Outer;
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      Outer = Dialog->frameGeometry();
      PressKey(Dialog, Qt::Key_Escape);
    });
    QString A, B;
    InputTexts(c.Pos, u"Ort"_s, u"Titel:"_s, u"Interpret:"_s, A, B);
    const QRect Area = QGuiApplication::primaryScreen()->availableGeometry();
    if (c.Centred) {
      // Half of the free space goes to each side, counted from the corner of the available area,
      // which need not be at 0, 0. The size includes the window frame.
      EXPECT_EQ(Outer.topLeft(), QPoint(Area.x() + (Area.width() - Outer.width()) / 2,
                                        Area.y() + (Area.height() - Outer.height()) / 2));
    } else {
      EXPECT_EQ(Outer.topLeft(), QPoint(c.Pos.x() < 0 ? 150 : c.Pos.x(), c.Pos.y()));
    }
  }
}

TEST(TTextEingabe, SwitchModes) {
  struct Case {
    TSwitchMode In;
    bool Toggle;
    bool Confirm;
    TSwitchMode Out;
  };
  // The mode goes in as the state of the box and comes back changed only after OK: tsOff, ticked
  // and cancelled, remains tsOff. With tsNotVis there is no box to show, and the mode returns as
  // it was.
  const Case cases[] = {
      {tsOff, true, true, tsOn},   {tsOn, true, true, tsOff},         {tsOn, false, true, tsOn},
      {tsOff, true, false, tsOff}, {tsNotVis, false, true, tsNotVis},
  };
  for (const Case& c : cases) {
    TTextEingabe F;
    bool Shown = false, Ticked = false;
    QString SwitchText;
    TDialogScript Script;
    Script.Answer([&](QWidget* Dialog) {
      TTextEingabe* D = Form(Dialog);
      Shown = D->Switch->isVisible();
      Ticked = D->Switch->isChecked();
      SwitchText = D->Switch->text();
      if (c.Toggle)  // on the box itself
        QTest::mouseClick(D->Switch, Qt::LeftButton, {}, QPoint(6, D->Switch->height() / 2));
      // The buttons are clicked rather than using keys, because the click before may have moved
      // the focus to the check box.
      QTest::mouseClick(c.Confirm ? D->OKBtn : D->CancelBtn, Qt::LeftButton);
    });
    QString A = u"a"_s, B = u"b"_s;
    TSwitchMode Sw = c.In;
    EXPECT_EQ(F.Execute(QPoint(10, 10), u"T"_s, u"Eins:"_s, u"Zwei:"_s, u"Merken"_s, A, B, Sw),
              c.Confirm);
    EXPECT_EQ(Sw, c.Out) << c.In;
    EXPECT_EQ(Shown, c.In != tsNotVis) << c.In;
    if (c.In != tsNotVis) {
      EXPECT_EQ(Ticked, c.In == tsOn);
      EXPECT_EQ(SwitchText, u"Merken"_s);
    }
  }
}

}  // namespace

namespace {

// Runs with the 144-dpi offscreen monitor (see CMakeLists.txt).
TEST(TTextEingabe, LayoutAtHighDensity) {
  if (Screen().PixelDensityAt(QPoint(0, 0)) != 144) GTEST_SKIP() << "needs the 144-dpi monitor";
  TTextEingabe F;
  // The sizes are 1.5 times those at 96 dpi, rounded: 391 gives 587, 116 gives 174, and the
  // frame's 371 gives 557.
  EXPECT_EQ(F.size(), QSize(587, 174));
  EXPECT_EQ(F.Rahmen->geometry(), QRect(15, 15, 557, 92));
  QString A, B;
  TSwitchMode Sw = tsNotVis;
  int One = 0, Two = 0;
  TDialogScript Script;
  Script.Answer([&](QWidget* Dialog) {
    One = Form(Dialog)->TextFeld1->width();
    PressKey(Dialog, Qt::Key_Escape);
  });
  F.Execute(QPoint(-1, -1), u"T"_s, u"Eins:"_s, u""_s, u""_s, A, B, Sw);
  Script.Answer([&](QWidget* Dialog) {
    Two = Form(Dialog)->Textfeld2->width();
    PressKey(Dialog, Qt::Key_Escape);
  });
  // The same form runs again, now with two fields, so it must undo the layout for one field that
  // the first call left.
  F.Execute(QPoint(-1, -1), u"T"_s, u"Eins:"_s, u"Zwei:"_s, u""_s, A, B, Sw);
  EXPECT_EQ(One, 557 - 20);  // the frame less 20 pixels, not scaled
  EXPECT_EQ(Two, 166);       // a fixed width, not scaled
}

}  // namespace
