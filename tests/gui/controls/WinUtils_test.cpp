/*
 * Checks scaling arithmetic, window placement, text measuring, combo box arrows, theme icons and
 * monitor lookup, largely with tables of inputs and expected results. Placement code asks a
 * TScreen for the work area, so FakeScreen makes its results exact: 800 by 600, with margins of 20
 * at the left, top and right and 30 at the bottom. The Placement tests share a form that starts
 * hidden and is moved on step by step, so the order of calls inside a test matters. The last tests
 * use the real monitors and skip themselves when the number of monitors does not suit.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <climits>

#include "common/TestKit.h"
#include "controls/WinUtils.h"

namespace {

// One monitor whose work area is (0, 0) to (800, 600).
class FakeScreen : public TScreen {
 public:
  // The point is ignored: wherever a window is proposed, it is fitted into this one area.
  QRect WorkAreaAt(QPoint) const override { return QRect(0, 0, 800, 600); }
  int PixelDensityAt(QPoint) const override { return 96; }
};

// The product is formed before the division and must not be cut to 32 bits: INT_MAX * INT_MAX /
// INT_MAX has to come back as INT_MAX. Halves move away from zero, so 105 * 144 / 96 = 157.5 gives
// 158 and its negative -158. A divisor of 0 gives -1, which is therefore also the answer for an
// error.
TEST(MulDiv, RoundsHalfAwayFromZeroInSixtyFourBits) {
  struct Case {
    int a, b, c, expected;
  };
  const Case cases[] = {
      {11, 12, 10, 13},
      {11, 24, 10, 26},
      {26, 30, 26, 30},
      {105, 144, 96, 158},
      {-105, 144, 96, -158},
      {105, -144, 96, -158},
      {105, 144, -96, -158},
      {-105, -144, 96, 158},
      {5, 1, 2, 3},
      {-5, 1, 2, -3},
      {7, 1, 3, 2},
      {8, 1, 3, 3},
      {0, 5, 7, 0},
      {7, 1, 0, -1},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
      {INT_MIN, 1, 1, INT_MIN},
      {1 << 30, 4, 1, -1},  // a result beyond 32 bits gives -1
  };
  for (const Case& c : cases)
    EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
}

// The value is multiplied by the density and divided by 96: 5 at 48 gives 2.5 and so 3, while 105
// at 96 stays as it is.
TEST(Scaled, FromNinetySixDotsPerInchRoundingHalfUp) {
  EXPECT_EQ(Scaled(105, 96), 105);
  EXPECT_EQ(Scaled(105, 144), 158);
  EXPECT_EQ(Scaled(5, 48), 3);
}

// A margin applies only once an edge is crossed. A left edge of 400 with a width of 400 ends at
// 800 and stays, but 500 would end at 900 and moves to 380. The left and top edges have the last
// word: with a width of 900 the right edge asks for 800 - 900 - 20 = -120, which is then raised to
// 20.
TEST(FitIntoWorkArea, KeepsTheWindowInsideWithMargins) {
  struct Case {
    int x, y, width, expectedX, expectedY;
  };
  const Case cases[] = {
      {100, 100, 400, 100, 100},          // fits
      {500, 100, 400, 380, 100},          // out on the right: 800 - 400 - 20
      {400, 100, 400, 400, 100},          // ends exactly on the right edge
      {-50, 100, 400, 20, 100},           // out on the left
      {100, 400, 400, 100, 270},          // out at the bottom: 600 - 300 - 30
      {100, -10, 400, 100, 20},           // out at the top
      {100, 300, 400, 100, 300},          // ends exactly on the bottom edge
      {0, 0, 900, 20, 0},                 // wider than the area: the left margin wins
      {INT_MAX, INT_MAX, 400, 380, 270},  // the far ends of int overflow nothing
      {INT_MIN, INT_MIN, 400, 20, 20},
      {INT_MAX - 100, 100, 400, 380, 100},
  };
  const FakeScreen screen;
  for (const Case& c : cases) {
    // FitIntoWorkArea changes x and y in place, so each case works on copies and the message can
    // still print the proposed point.
    int x = c.x, y = c.y;
    FitIntoWorkArea(screen, x, y, c.width, 300);
    EXPECT_EQ(QPoint(x, y), QPoint(c.expectedX, c.expectedY)) << c.x << ", " << c.y;
  }
  // The bottom edge asks for 600 - 700 - 30 = -130, which the top margin replaces with 20.
  int x = 0, y = 0;
  FitIntoWorkArea(screen, x, y, 400, 700);  // taller than the area: the top margin wins
  EXPECT_EQ(y, 20);
}

// Holds a hidden form of 400 by 300 at (500, 50). It sticks out on the right from the start, since
// 500 + 400 is 900, and tests that keep the form's own Left rely on that.
class Placement : public ::testing::Test {
 protected:
  void SetUp() override {
    form.move(500, 50);
    form.resize(400, 300);
  }
  const FakeScreen screen;
  QWidget form;
};

TEST_F(Placement, FitFormMovesTheFormItself) {
  // Both edges are crossed: 500 + 400 is 900 and 400 + 300 is 700, so the form goes to 800 - 400 -
  // 20 and 600 - 300 - 30.
  form.move(500, 400);
  FitFormIntoWorkArea(screen, form);
  EXPECT_EQ(form.pos(), QPoint(380, 270));
}

TEST_F(Placement, AFormNoOneWouldSeeIsFittedInOneStickingInIsLeft) {
  // Each of these points leaves no part of the form inside the area: (900, 50) begins beyond the
  // right edge, (100, 700) below the bottom one.
  for (const QPoint far : {QPoint(-5000, -5000), QPoint(900, 50), QPoint(100, 700)}) {
    form.move(far);
    FitUnseenFormIntoWorkArea(screen, form);
    EXPECT_TRUE(QRect(0, 0, 800, 600).contains(form.frameGeometry())) << far.x() << ", " << far.y();
  }
  // At -350 a strip 50 wide is still visible, and at (700, 500) a corner of 100 by 100. That is
  // enough for the form to keep its exact position, although it crosses the edges.
  for (const QPoint partly : {QPoint(-350, 100), QPoint(700, 500)}) {
    form.move(partly);
    FitUnseenFormIntoWorkArea(screen, form);
    EXPECT_EQ(form.pos(), partly);
  }
}

// Centring is only noted by PlaceForm and carried out on showing. The expected point is computed
// from the frame after show(), because a window frame may add to the size of the form.
TEST_F(Placement, BothCoordinatesNegativeCentresWhenShown) {
  PlaceForm(screen, form, QPoint(-1, -1), false);
  EXPECT_EQ(form.pos(), QPoint(500, 50));  // Left and Top untouched until shown
  EXPECT_TRUE(IsPlacedCentred(form));
  form.show();
  const QRect outer = form.frameGeometry();
  EXPECT_EQ(outer.topLeft(), QPoint((800 - outer.width()) / 2, (600 - outer.height()) / 2));
}

TEST_F(Placement, NegativeCoordinateKeepsTheFormsOwn) {
  // Only the negative coordinate falls back to the form's own. Left is 500, which would end at
  // 900, so fitting makes it 380; the given 200 fits as it is.
  PlaceForm(screen, form, QPoint(-1, 200), false);
  EXPECT_EQ(form.pos(), QPoint(380, 200));  // own Left 500, fitted
  // Depends on the call before: the Top that is kept is the 200 set there, not the 50 of the
  // fixture.
  PlaceForm(screen, form, QPoint(150, -1), false);
  EXPECT_EQ(form.pos(), QPoint(150, 200));
}

TEST_F(Placement, ExplicitPointEndsCentring) {
  PlaceForm(screen, form, QPoint(-1, -1), false);
  // A real point must also take back the centring noted by the first call, otherwise show() would
  // move the form away from (10, 10).
  PlaceForm(screen, form, QPoint(10, 10), false);
  EXPECT_FALSE(IsPlacedCentred(form));
  form.show();
  EXPECT_EQ(form.pos(), QPoint(10, 10));
}

TEST_F(Placement, AbovePutsTheBottomEdgeAtThePoint) {
  form.resize(391, 116);
  // The bottom edge lands on 600, so the top is 600 - 116 = 484. This touches the area's edge
  // without crossing it and no bottom margin is applied. On the right 500 + 391 = 891 goes too
  // far, which gives 389.
  PlaceForm(screen, form, QPoint(500, 600), true);
  EXPECT_EQ(form.pos(), QPoint(800 - 391 - 20, 484));
}

TEST_F(Placement, CentredOverItsOwnerInsideTheWorkArea) {
  QWidget owner;
  owner.setGeometry(100, 100, 300, 200);
  // The owner has to be visible, since a hidden one counts as no owner at all.
  owner.show();
  const QPoint centre = owner.frameGeometry().center();
  form.resize(200, 100);
  CentreFormOver(screen, form, &owner);
  const QRect outer = form.frameGeometry();
  EXPECT_EQ(form.pos(), QPoint(centre.x() - outer.width() / 2, centre.y() - outer.height() / 2));
  // Near the edge: fitted in.
  owner.move(650, 500);
  // The owner's centre is now near the corner (800, 600), so a form of 400 by 300 centred there
  // would reach far outside and the right and bottom margins decide.
  form.resize(400, 300);
  CentreFormOver(screen, form, &owner);
  const QSize size = form.frameGeometry().size();
  EXPECT_EQ(form.pos(), QPoint(800 - size.width() - 20, 600 - size.height() - 30));
  // An owner not on the screen, or none: the centre of the work area.
  const QPoint middle((800 - size.width()) / 2, (600 - size.height()) / 2);
  owner.hide();
  CentreFormOver(screen, form, &owner);
  EXPECT_EQ(form.pos(), middle);
  // Moves the form away first; otherwise the position left by the hidden owner's case would
  // satisfy the last check even if nothing happened.
  form.move(0, 0);
  CentreFormOver(screen, form, nullptr);
  EXPECT_EQ(form.pos(), middle);
}

// The x is the control's left edge plus its full width: 400 + 5 + 141 = 546, and the y is 300 + 48
// = 348. An offset is added to that corner.
TEST(PointBesideControl, TopRightCornerInScreenCoordinates) {
  QWidget panel;
  panel.setGeometry(400, 300, 300, 200);  // client area at (400, 300)
  QPushButton button(&panel);
  button.setGeometry(5, 48, 141, 25);
  panel.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  EXPECT_EQ(PointBesideControl(button), QPoint(546, 348));
  EXPECT_EQ(PointBesideControl(button, QPoint(10, 5)), QPoint(556, 353));
  // A window has its edges in screen coordinates already.
  const QRect outer = panel.frameGeometry();
  // For a window the frame counts, not the client area, so the result lies outside any title bar
  // or border.
  EXPECT_EQ(PointBesideControl(panel), QPoint(outer.x() + outer.width(), outer.y()));
}

// The count is the number of CR LF pairs plus one. A trailing pair therefore opens another, empty
// line, and an empty text still has one line.
TEST(LineCount, CountsCrLfPairsOnly) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"", 1},         {"eine Zeile", 1},       {"eins\r\nzwei", 2}, {"eins\r\n", 2},
      {"\r\n\r\n", 3}, {"eins\rzwei\nnoch", 1}, {"\n\r", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(LineCount(QString::fromUtf8(c.text)), c.expected) << c.text;
}

// Expected widths are measured with the same font metrics that are passed in, because the glyph
// widths depend on the fonts installed.
TEST(MultiLineTextWidth, WidestLineInTheCanvasFont) {
  QFont font = QApplication::font();
  font.setPixelSize(11);
  const QFontMetrics canvas(font);
  const auto width = [&](const char* s) { return canvas.horizontalAdvance(QString::fromUtf8(s)); };
  // Without this difference the case "i\r\nW" could not tell whether the last line was measured.
  ASSERT_GT(width("W"), width("i"));
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {
      {"", 0},
      {"ohne Umbruch", width("ohne Umbruch")},
      {"i\r\nW", width("W")},  // the last line, a single character, counts too
      {"lange Zeile\r\nkurz", width("lange Zeile")},
      {"kurz\r\n", width("kurz")},
      {"ab\rcd", width("ab\rcd")},  // a lone CR belongs to its line
  };
  for (const Case& c : cases)
    EXPECT_EQ(MultiLineTextWidth(QString::fromUtf8(c.text), canvas), c.expected) << c.text;
}

// Asks the combo's current style where Part lies. The option is filled by hand because QComboBox
// keeps its own initStyleOption protected. Going through style() means that a style set by
// NarrowComboArrow or ShowComboArrow takes part in the answer.
QRect ComboPart(const QComboBox& Combo, QStyle::SubControl Part) {
  QStyleOptionComboBox option;
  option.initFrom(&Combo);
  option.editable = Combo.isEditable();
  option.subControls = QStyle::SC_All;
  return Combo.style()->subControlRect(QStyle::CC_ComboBox, &option, Part, &Combo);
}

// One combo box may have its arrow narrowed and hidden in turn: neither
// setting undoes the other.
TEST(ComboArrow, NarrowedAndHiddenInTurn) {
  QComboBox combo;
  combo.addItems({QStringLiteral("128"), QStringLiteral("320")});
  combo.resize(46, 21);
  // The natural rectangles, taken before any change; the last two checks of the test expect
  // exactly these back.
  const QRect field = ComboPart(combo, QStyle::SC_ComboBoxEditField);
  const QRect arrow = ComboPart(combo, QStyle::SC_ComboBoxArrow);
  ASSERT_FALSE(arrow.isEmpty());
  NarrowComboArrow(combo, field.width() + 4);
  const QRect narrowField = ComboPart(combo, QStyle::SC_ComboBoxEditField);
  const QRect narrowArrow = ComboPart(combo, QStyle::SC_ComboBoxArrow);
  // The field asks for 4 more, but the arrow gives up at most a third of its width. An arrow of 16
  // can spare 5 and so gives 4; one of 9 gives only 3.
  const int taken = std::min(4, arrow.width() / 3);
  EXPECT_EQ(narrowField.width(), field.width() + taken);
  EXPECT_EQ(narrowArrow.width(), arrow.width() - taken);
  // Kept to prove that showing the arrow again brings back this very style object, with its
  // narrowing, and not merely a similar one.
  QStyle* style = combo.style();

  ShowComboArrow(combo, false);
  EXPECT_TRUE(ComboPart(combo, QStyle::SC_ComboBoxArrow).isEmpty());
  EXPECT_GT(ComboPart(combo, QStyle::SC_ComboBoxEditField).width(), narrowField.width());
  ShowComboArrow(combo, true);
  EXPECT_EQ(combo.style(), style);
  EXPECT_EQ(ComboPart(combo, QStyle::SC_ComboBoxEditField), narrowField);
  EXPECT_EQ(ComboPart(combo, QStyle::SC_ComboBoxArrow), narrowArrow);
  // A wanted width of 0 is less than the field has by nature, so the narrowing ends and the
  // natural parts return.
  NarrowComboArrow(combo, 0);
  EXPECT_EQ(ComboPart(combo, QStyle::SC_ComboBoxEditField), field);
  EXPECT_EQ(ComboPart(combo, QStyle::SC_ComboBoxArrow), arrow);
}

// The real monitors. The two-monitor cases run when the test is started
// with the offscreen configuration of two screens (see CMakeLists.txt).
// Draws every standard icon in one colour, to tell its icons apart.
class TPlainIconStyle : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap, const QStyleOption* = nullptr,
                     const QWidget* = nullptr) const override {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    return QIcon(pixmap);
  }
};

TEST(ThemeIcon, UnknownNameFallsBackToTheStyleOfTheOwner) {
  // QIcon has no comparison operator, so one pixel stands for the whole icon.
  const auto colour = [](const QIcon& Icon) { return Icon.pixmap(16, 16).toImage().pixel(0, 0); };
  // Declared before the owner so that it is destroyed after it: setStyle does not take ownership,
  // and the widget must not outlive its style.
  TPlainIconStyle style;
  QWidget owner;
  owner.setStyle(&style);
  const QIcon own = ThemeIcon("tk-no-such-icon", QStyle::SP_DirOpenIcon, &owner);
  ASSERT_FALSE(own.isNull());
  EXPECT_EQ(colour(own), QColor(Qt::red).rgb());
  // Without an owner the application's style supplies the icon, even though a widget with another
  // style exists.
  const QIcon application = ThemeIcon("tk-no-such-icon", QStyle::SP_DirOpenIcon);
  ASSERT_FALSE(application.isNull());
  EXPECT_EQ(colour(application),
            colour(QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon)));
}

TEST(RealScreen, OneOffscreenMonitor) {
  if (QGuiApplication::screens().size() != 1) GTEST_SKIP() << "one monitor only";
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(Screen().WorkAreaAt(QPoint(10, 10)), area);
  // A point outside the monitor still gets an area, so a position saved for a monitor that is gone
  // remains usable.
  EXPECT_EQ(Screen().WorkAreaAt(QPoint(-5000, 9000)), area);  // the nearest
  EXPECT_EQ(Screen().PixelDensityAt(QPoint(10, 10)), 96);
}

TEST(RealScreen, TwoMonitorsSideBySide) {
  if (QGuiApplication::screens().size() != 2) GTEST_SKIP() << "needs the two-monitor configuration";
  // The areas meet at x = 1024, which already belongs to the right one. The point (500, 900) is
  // 133 below the left area's last row but 524 away from the right area, so the left one is
  // nearer.
  const QRect left(0, 0, 1024, 768), right(1024, 0, 1280, 1024);
  struct Case {
    QPoint point;
    QRect area;
    int dpi;
  };
  const Case cases[] = {
      {{10, 10}, left, 96},
      {{1023, 767}, left, 96},
      {{1024, 0}, right, 144},
      {{2000, 900}, right, 144},
      {{-300, 100}, left, 96},
      {{5000, 100}, right, 144},
      {{500, 900}, left, 96},  // below the left one, nearer to it than to the right one
      // The far ends of int: the nearest still, with no overflow on the way.
      {{INT_MIN, 100}, left, 96},
      {{INT_MAX, 100}, right, 144},
      {{INT_MIN, INT_MIN}, left, 96},
      {{INT_MAX, INT_MAX}, right, 144},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Screen().WorkAreaAt(c.point), c.area) << c.point.x() << ", " << c.point.y();
    EXPECT_EQ(Screen().PixelDensityAt(c.point), c.dpi) << c.point.x() << ", " << c.point.y();
  }
  // Fitting takes the monitor of the proposed point.
  int x = 2200, y = 10;
  // The right monitor ends at 1024 + 1280 = 2304 and 2200 + 200 goes past it, so x becomes 2084.
  // Fitting into the left monitor would have given 804.
  FitIntoWorkArea(Screen(), x, y, 200, 100);
  EXPECT_EQ(x, 2304 - 200 - 20);
}

}  // namespace
