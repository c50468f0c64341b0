#pragma once

#include <QSpinBox>

// A spin edit as Windows has it: its value is its text, so a number typed
// beyond the range counts as typed while it stands in the field; leaving the
// field pulls it back into the range. A text that is no number stands for
// the minimum. Only an integer text can be typed.
class TSpinEdit : public QSpinBox {
  Q_OBJECT
 public:
  explicit TSpinEdit(QWidget* Parent = nullptr);

 protected:
  // Acceptable within the range, Intermediate beyond it and for an empty
  // text or a lone sign, Invalid for anything that is no integer.
  QValidator::State validate(QString& Input, int& Pos) const override;
  // A number beyond the range becomes the nearer limit, no number the minimum.
  void fixup(QString& Input) const override;
};
