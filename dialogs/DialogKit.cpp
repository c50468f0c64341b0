#include "DialogKit.h"

#include <QApplication>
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
  return QIcon::fromTheme(QString::fromLatin1(ThemeName),
                          QApplication::style()->standardIcon(Fallback));
}

int FormPixelDensity(const QWidget& Form) {
  const QPoint At = IsPlacedCentred(Form) ? ActiveMonitorPoint() : Form.frameGeometry().center();
  return Screen().PixelDensityAt(At);
}
