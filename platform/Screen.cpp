/*
 * Answers which work area and pixel density apply at a point, by way of the monitor nearest to it.
 * A point off the desktop therefore still gets a monitor; with no monitor at all the answers are
 * an empty rectangle and 96.
 */
#include "Screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <cstdint>
#include <limits>

namespace {

// Squared distance from P to the nearest pixel of R (0 inside).
std::int64_t DistanceSquared(QPoint P, const QRect& R) {
  // right() is the last pixel inside: x = 1925 against right() = 1919 gives 6.
  const std::int64_t Dx = P.x() < R.left() ? R.left() - P.x() : P.x() > R.right() ? P.x() - R.right() : 0;
  const std::int64_t Dy = P.y() < R.top() ? R.top() - P.y() : P.y() > R.bottom() ? P.y() - R.bottom() : 0;
  return Dx * Dx + Dy * Dy;
}

const QScreen* MonitorAt(QPoint Point) {
  const QScreen* Nearest = nullptr;
  std::int64_t Best = std::numeric_limits<std::int64_t>::max();
  for (const QScreen* S : QGuiApplication::screens()) {
    const std::int64_t D = DistanceSquared(Point, S->geometry());
    // On a tie the monitor listed first stays.
    if (D < Best) {
      Best = D;
      Nearest = S;
    }
  }
  return Nearest;
}

class TQtScreen : public TScreen {
 public:
  QRect WorkAreaAt(QPoint Point) const override {
    const QScreen* S = MonitorAt(Point);
    return S ? S->availableGeometry() : QRect();
  }
  int PixelDensityAt(QPoint Point) const override {
    const QScreen* S = MonitorAt(Point);
    return S ? qRound(S->logicalDotsPerInch()) : 96;
  }
};

}  // namespace

const TScreen& Screen() {
  static const TQtScreen Real;
  return Real;
}
