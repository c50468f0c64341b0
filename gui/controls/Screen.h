#pragma once

#include <QPoint>
#include <QRect>

// The screen object: the monitors and their work areas. The placement
// helpers take it as a parameter so tests can give them a fake.
class TScreen {
 public:
  virtual ~TScreen() = default;
  // Work area (without task bars and docks) of the monitor that contains
  // Point, or of the nearest monitor when none contains it.
  virtual QRect WorkAreaAt(QPoint Point) const = 0;
  // Logical dots per inch of the monitor that contains Point, or the nearest.
  virtual int PixelDensityAt(QPoint Point) const = 0;
};

// The real monitors, over QGuiApplication::screens().
const TScreen& Screen();
