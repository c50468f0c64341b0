/*
 * Divides the widget into the bar and a strip for its text. TextWidth decides the split, and the
 * size hints add the same width, so what is asked for in the layout matches what paintEvent draws.
 */
#include "main/ProgressBar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

#include <algorithm>

namespace {

constexpr int TextGap = 6;

}  // namespace

TProgressBar::TProgressBar(QWidget* Parent) : QProgressBar(Parent) {}

int TProgressBar::TextWidth() const {
  const QString shown = text();
  if (!isTextVisible() || shown.isEmpty()) return 0;
  // Room for one digit more than shown, so the bar keeps its length while
  // the count grows.
  QString widest = shown + u'0';
  // Digits differ in width in some fonts. Measured as zeros, "11%" and "42%" both reserve the
  // width of "00%0" plus the gap.
  for (QChar& c : widest)
    if (c.isDigit()) c = u'0';
  return fontMetrics().horizontalAdvance(widest) + TextGap;
}

QRect TProgressBar::BarRect() const {
  QRect bar = rect();
  bar.setWidth(std::max(0, width() - TextWidth()));
  return QStyle::visualRect(layoutDirection(), rect(), bar);
}

QRect TProgressBar::TextRect() const {
  const int textWidth = TextWidth();
  if (textWidth == 0) return QRect();
  QRect area = rect();
  // The gap falls between bar and text: at width 200 and TextWidth 46 the bar takes 0 to 153 and
  // the text starts at 160.
  area.setLeft(std::max(0, width() - textWidth) + TextGap);
  return QStyle::visualRect(layoutDirection(), rect(), area);
}

QSize TProgressBar::sizeHint() const { return QProgressBar::sizeHint() + QSize(TextWidth(), 0); }

QSize TProgressBar::minimumSizeHint() const {
  return QProgressBar::minimumSizeHint() + QSize(TextWidth(), 0);
}

void TProgressBar::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  const QString shown = option.text;
  // Otherwise the style would draw the text on the bar as well.
  option.textVisible = false;
  option.rect = BarRect();
  painter.drawControl(QStyle::CE_ProgressBar, option);
  const QRect textRect = TextRect();
  if (textRect.isEmpty()) return;
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading, shown);
}
