#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>

enum TSwitchMode { tsNotVis, tsOff, tsOn };

class TTextEingabe;

// The unit's form variable: created at start, destroyed after each use of
// InputTexts and created anew on demand.
extern TTextEingabe* TextEingabe;

// Asks for two texts at APos without the check box; true on OK, and then
// AText and BText hold the edited texts.
bool InputTexts(QPoint APos, const QString& Titel, const QString& Desc1, const QString& Desc2,
                QString& AText, QString& BText);
