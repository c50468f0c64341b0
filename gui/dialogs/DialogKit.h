#pragma once

#include <QFont>

class QWidget;

// Shared by the dialogs that lay themselves out from sizes at 96 dpi.

// The system's sans-serif font, PixelHeight pixels high.
QFont DialogFont(int PixelHeight);
// Pixel density of the monitor the form appears on: the one it is centred
// on when placed centred, else the one at its position.
int FormPixelDensity(const QWidget& Form);
