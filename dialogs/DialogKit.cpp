/*
 * Supplies dialogs with a pixel-sized font, themed pictures and the density their layout is scaled
 * by.
 */
#include "DialogKit.h"

#include <QFontDatabase>
#include <QWidget>

#include "WinUtils.h"

QFont DialogFont(int PixelHeight) {
  QFont Font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  Font.setStyleHint(QFont::SansSerif);
  Font.setPixelSize(PixelHeight);
  return Font;
}

QIcon ThemePicture(const char* ThemeName, QStyle::StandardPixmap Fallback) {
  return ThemeIcon(ThemeName, Fallback);
}

int FormPixelDensity(const QWidget& Form) {
  // A centred form is moved only when shown, so its current frame may still lie on another
  // monitor.
  const QPoint At = IsPlacedCentred(Form) ? ActiveMonitorPoint() : Form.frameGeometry().center();
  return Screen().PixelDensityAt(At);
}
