#pragma once

#include <QIcon>
#include <QPoint>
#include <QString>
#include <QStyle>

#include "controls/Screen.h"

class QComboBox;
class QFontMetrics;
class QWidget;

using TPoint = QPoint;

// a * b / c in 64 bits, rounded half away from zero; -1 when c is 0.
int MulDiv(int a, int b, int c);
// Value, laid out for 96 dots per inch, at PixelDensity.
int Scaled(int Value, int PixelDensity);

// Moves X, Y so that a window of Width x Height lies inside the work area of
// the monitor at (X, Y), with margins of 20 (30 at the bottom).
void FitIntoWorkArea(const TScreen& screen, int& X, int& Y, int Width, int Height);
void FitFormIntoWorkArea(const TScreen& screen, QWidget& Form);
// FitFormIntoWorkArea, but only for a form that no part of would be seen:
// one outside the work area of the monitor nearest to it.
void FitUnseenFormIntoWorkArea(const TScreen& screen, QWidget& Form);
// Both coordinates negative centre the form each time it is shown (screen
// must then outlive the form); otherwise it goes to Pos (a negative
// coordinate keeps the form's own), fitted into the work area.
void PlaceForm(const TScreen& screen, QWidget& Form, TPoint Pos, bool Above);
// Top-right corner of Control in screen coordinates, moved by Offset.
TPoint PointBesideControl(const QWidget& Control, TPoint Offset = TPoint(0, 0));
// Width of the widest CR LF separated line, and the number of lines.
int MultiLineTextWidth(const QString& Text, const QFontMetrics& Canvas);
int LineCount(const QString& Text);

// True while PlaceForm has left Form to be centred when it is shown.
bool IsPlacedCentred(const QWidget& Form);
// Centres Form (with its frame) on the work area of the monitor at MonitorPoint.
void CentreFormAt(const TScreen& screen, QWidget& Form, QPoint MonitorPoint);
// Centres Form (with its frame) over the frame of Owner, fitted into the
// work area; without an Owner on the screen, CentreFormAt the monitor of the
// active window.
void CentreFormOver(const TScreen& screen, QWidget& Form, const QWidget* Owner);
// A point on the monitor of the active window, else on the primary monitor;
// the monitor on which centred dialogs appear.
QPoint ActiveMonitorPoint();

// The theme's icon Name, else the standard icon Fallback of Owner's style
// (the application's style without an Owner).
QIcon ThemeIcon(const char* Name, QStyle::StandardPixmap Fallback, const QWidget* Owner = nullptr);

// Shows or hides the arrow of a combo box; without it the edit field takes
// the whole inside, as in a simple-style Windows combo box. Whether the list
// opens is the combo box's own affair.
void ShowComboArrow(QComboBox& Combo, bool Shown);
// Narrows the arrow of a combo box, by a third of its width at most, so that
// its edit field holds TextRoom pixels; 0 gives the arrow its own width.
// Either setting keeps the other.
void NarrowComboArrow(QComboBox& Combo, int TextRoom);
