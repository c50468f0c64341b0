/*
 * Supplies dialogs with a pixel-sized font and the density their layout is scaled by.
 */
#include "dialogs/DialogKit.h"

#include <QFontDatabase>
#include <QWidget>

#include "controls/WinUtils.h"

QFont DialogFont(int PixelHeight) {
  QFont Font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  Font.setStyleHint(QFont::SansSerif);
  Font.setPixelSize(PixelHeight);
  return Font;
}

int FormPixelDensity(const QWidget& Form) {
  // Until a centred form is shown, its own frame does not tell its monitor.
  const QPoint At = IsPlacedCentred(Form) ? ActiveMonitorPoint() : Form.frameGeometry().center();
  return Screen().PixelDensityAt(At);
}
