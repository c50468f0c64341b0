#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

#include "dialogs/MsgDialogs.h"

class QCheckBox;
class QLabel;
class QPushButton;

enum TFontStyle { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = int;

// A question with a grid of answer buttons, three to a row, and a cancel
// button last; laid out anew on every call from its texts.
class TSelectDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSelectDialog(QWidget* Owner = nullptr);
  ~TSelectDialog() override;

  // Result: the answer's index, + 256 when the check box was ticked; -1 cancel.
  // PreSelection: bits 0-7 the button with the focus (N: cancel), bit 8 ticks
  // the check box; 0 the first answer, negative the cancel button.
  int Execute(QPoint APos, const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
              TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption,
              int ButtonWidth, int PreSelection, const QString& DefaultButton);

  QLabel* lbCaption;
  QLabel* imgIcon;
  QCheckBox* cbOption;
  QList<QIcon> ilIcons;  // by dialog type: warning, error, information, confirmation
  QList<QPushButton*> Buttons;
  int Selection = -1;

  void setVisible(bool Visible) override;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void FormCreate();
  void ButtonClick(QPushButton* Sender);
  // The form's fixed sizes, given at 96 dpi, for the monitor's density.
  void ScaleFormLayout(int PixelDensity);
};

// The unit's form variable; set only while ChoiceDialog runs.
extern TSelectDialog* SelectDialog;

// Asks a question with a row of answer buttons and a cancel button.
// Result: the answer's index, + 256 when the check box was ticked; -1 cancel.
int ChoiceDialog(const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
                 TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption,
                 int ButtonWidth, int PreSelection, const QString& DefaultButton);
