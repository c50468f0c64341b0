#pragma once

#include <QString>
#include <QStringList>

#include "MsgDialogs.h"

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = int;

// Asks a question with a row of answer buttons and a cancel button.
// Result: the answer's index, + 256 when the check box was ticked; -1 cancel.
int ChoiceDialog(const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
                 TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption,
                 int ButtonWidth, int PreSelection, const QString& DefaultButton);
