/*
 * Tests the layout and the painting of a progress bar whose text has a place of its own beside the
 * bar. The rectangles from BarRect and TextRect are checked first, then used to sort the pixels of
 * a grabbed image, so a bar painted outside its rectangle shows up as highlight colour in the
 * text.
 */
#include "main/ProgressBar.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "common/TestKit.h"

namespace {

// Adds up the differences of red, green and blue, so smoothed edges still count: (0,0,0) and
// (19,20,20) differ by 59 and are near, one step more is not. Alpha is ignored.
bool Near(QColor A, QColor B) {
  return std::abs(A.red() - B.red()) + std::abs(A.green() - B.green()) +
             std::abs(A.blue() - B.blue()) <
         60;
}

// The text stands beside the bar in one colour, whatever the bar shows.
TEST(TProgressBar, TheTextStandsBesideTheBarInTheTextColour) {
  TProgressBar bar;
  bar.resize(140, 16);
  bar.setRange(0, 2);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  const QColor highlight = bar.palette().color(QPalette::Highlight);
  const QColor ink = bar.palette().color(QPalette::WindowText);
  for (int done = 0; done <= 2; ++done) {
    bar.setValue(done);
    bar.setFormat(QStringLiteral("%1 / %2").arg(done).arg(2));
    const QRect barRect = bar.BarRect(), textRect = bar.TextRect();
    ASSERT_FALSE(textRect.isEmpty());
    EXPECT_FALSE(barRect.intersects(textRect)) << done;
    EXPECT_GE(textRect.width(), bar.fontMetrics().horizontalAdvance(bar.text())) << done;
    EXPECT_EQ(barRect.left(), 0);
    EXPECT_GT(barRect.width(), 140 / 2);

    const QImage image = bar.grab().toImage();
    int inkPixels = 0, highlightInText = 0, highlightInBar = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (textRect.contains(x, y)) {
          inkPixels += Near(c, ink);
          highlightInText += Near(c, highlight);
        } else if (barRect.contains(x, y)) {
          highlightInBar += Near(c, highlight);
        }
      }
    }
    // A few pixels are enough, since the strokes of the text cover little of its rectangle.
    EXPECT_GT(inkPixels, 10) << done;
    EXPECT_EQ(highlightInText, 0) << done;
    // At 0 of 2 the bar must show no highlight at all, at 1 and 2 some.
    EXPECT_EQ(highlightInBar > 0, done > 0) << done;
  }
}

TEST(TProgressBar, WithoutTextTheBarTakesTheWholeWidth) {
  TProgressBar bar;
  bar.resize(120, 16);
  bar.setTextVisible(false);
  EXPECT_EQ(bar.BarRect(), bar.rect());
  EXPECT_TRUE(bar.TextRect().isEmpty());
  // The text's room grows with the count, so the bar holds still meanwhile.
  bar.setTextVisible(true);
  bar.setRange(0, 12);
  bar.setFormat(QStringLiteral("1 / 12"));
  const int shortBar = bar.BarRect().width();
  bar.setFormat(QStringLiteral("9 / 12"));
  // Both texts have the same number of digits; the bar's width must not depend on which digit is
  // shown.
  EXPECT_EQ(bar.BarRect().width(), shortBar);
}

}  // namespace
