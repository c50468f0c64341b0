#pragma once

#include <QFont>
#include <QIcon>
#include <QStyle>

class QWidget;

// Shared by the dialogs that lay themselves out from sizes at 96 dpi.

// The system's sans-serif font, PixelHeight pixels high.
QFont DialogFont(int PixelHeight);
// A button or dialog picture from the icon theme, else the style's own.
QIcon ThemePicture(const char* ThemeName, QStyle::StandardPixmap Fallback);
// Pixel density of the monitor the form appears on: the one it is centred
// on when placed centred, else the one at its position.
int FormPixelDensity(const QWidget& Form);
