#pragma once

#include <QString>

class QWidget;

// Translation hooks. The program speaks German only, so they change
// nothing; the dialogs call them so that a translation can be plugged in
// here later without touching the dialogs.
inline void TranslateFormTexts(QWidget* /*Form*/, const QString& /*Domain*/) {}
inline QString TranslateText(const QString& Text) { return Text; }
inline QString TranslateDomainText(const QString& /*Domain*/, const QString& Text) { return Text; }
