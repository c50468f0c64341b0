#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPoint>
#include <QString>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

enum TSwitchMode { tsNotVis, tsOff, tsOn };

// An edit field that can select its whole text whenever it gains the focus.
class TAutoSelectEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  bool AutoSelect = false;

 protected:
  void focusInEvent(QFocusEvent* Event) override;
};

// Asks for one or two lines of text, each under a description, with an
// optional check box. Laid out at 96 dpi, scaled to the monitor it opens on.
class TTextEingabe : public QDialog {
  Q_OBJECT

 public:
  explicit TTextEingabe(QWidget* Owner = nullptr);
  ~TTextEingabe() override;

  // True on OK; then AText (and BText when Desc2 is given) hold the edited
  // texts and TSw the check box state (when it was shown). Otherwise the
  // caller's values stay as they were.
  bool Execute(QPoint APos, const QString& Titel, const QString& Desc1, const QString& Desc2,
               const QString& SwDesc, QString& AText, QString& BText, TSwitchMode& TSw);

  QFrame* Rahmen;
  QLabel* Descriptor1;
  QLabel* Descriptor2;
  TAutoSelectEdit* TextFeld1;
  TAutoSelectEdit* Textfeld2;
  QCheckBox* Switch;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

 private:
  void FormCreate();
  int Scaled(int Value) const;

  int FPixelDensity = 96;
};

// The unit's form variable: created at start, destroyed after each use of
// InputTexts and created anew on demand.
extern TTextEingabe* TextEingabe;

// Asks for two texts at APos without the check box; true on OK, and then
// AText and BText hold the edited texts.
bool InputTexts(QPoint APos, const QString& Titel, const QString& Desc1, const QString& Desc2,
                QString& AText, QString& BText);
