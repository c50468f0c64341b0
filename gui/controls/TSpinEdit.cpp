/*
 * Judges text while it is typed and repairs it afterwards, both through one strict integer parser.
 * Numbers beyond the range stay Intermediate, so they can be typed; fixup then clamps them. With a
 * range of 1 to 50, "120" becomes "50".
 */
#include "controls/TSpinEdit.h"

#include <algorithm>

namespace {

bool IsLoneSign(const QString& Text) { return Text == u"-" || Text == u"+"; }

// An optional sign and decimal digits that fit an int.
bool ReadInteger(const QString& Text, int& Value) {
  if (Text.isEmpty()) return false;
  // Checked by hand because toInt alone would also accept surrounding white space.
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const QChar c = Text[i];
    const bool sign = i == 0 && (c == u'-' || c == u'+');
    if (!sign && (c < u'0' || c > u'9')) return false;
  }
  bool ok = false;
  Value = Text.toInt(&ok, 10);
  return ok;
}

}  // namespace

TSpinEdit::TSpinEdit(QWidget* Parent) : QSpinBox(Parent) {}

QValidator::State TSpinEdit::validate(QString& Input, int& /*Pos*/) const {
  if (Input.isEmpty() || IsLoneSign(Input)) return QValidator::Intermediate;
  int value = 0;
  if (!ReadInteger(Input, value)) return QValidator::Invalid;
  return value >= minimum() && value <= maximum() ? QValidator::Acceptable
                                                  : QValidator::Intermediate;
}

void TSpinEdit::fixup(QString& Input) const {
  int value = minimum();
  if (ReadInteger(Input, value)) value = std::clamp(value, minimum(), maximum());
  Input = QString::number(value);
}
