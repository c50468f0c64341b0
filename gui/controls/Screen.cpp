#include "controls/Screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <limits>

namespace {

// Distance from V to Low..High along one axis (0 inside). In doubles: a
// point anywhere in the range of int, squared, overflows no integer type.
double AxisDistance(double V, double Low, double High) {
  return V < Low ? Low - V : V > High ? V - High : 0;
}

// Squared distance from P to the nearest pixel of R (0 inside).
double DistanceSquared(QPoint P, const QRect& R) {
  const double Dx = AxisDistance(P.x(), R.left(), R.right());
  const double Dy = AxisDistance(P.y(), R.top(), R.bottom());
  return Dx * Dx + Dy * Dy;
}

const QScreen* MonitorAt(QPoint Point) {
  const QScreen* Nearest = nullptr;
  double Best = std::numeric_limits<double>::infinity();
  for (const QScreen* S : QGuiApplication::screens()) {
    const double D = DistanceSquared(Point, S->geometry());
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
