/*
 * Builds a modal question from the caller's texts and turns the button pressed into a number.
 * ChoiceDialog gets hold of the form, has Execute run it and destroys it afterwards. Execute
 * places the form first, because all later measures depend on the density of the monitor it lands
 * on, then lays out caption, check box, icon and buttons from top to bottom. The answer travels
 * from a button's property through ButtonClick into Selection, which Execute reads once the modal
 * loop has ended.
 */
#include "dialogs/SelectDlg.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <cstdlib>
#include <memory>

#include "controls/WinUtils.h"
#include "dialogs/DialogKit.h"
#include "support/Translate.h"

TSelectDialog* SelectDialog = nullptr;

namespace {
// Key of the dynamic property in which a button carries its result: AddButton writes it,
// ButtonClick reads it.
const char* const TagProperty = "Tag";
const QString Domain = QStringLiteral("dialogs");
}  // namespace

// Creates the lasting children only; the answer buttons are made by Execute. The widgets must
// exist before ScaleFormLayout, which dereferences all three.
TSelectDialog::TSelectDialog(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("Dialog"));
  lbCaption = new QLabel(this);
  lbCaption->setWordWrap(true);
  lbCaption->setTextFormat(Qt::PlainText);
  lbCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  imgIcon = new QLabel(this);
  imgIcon->setAttribute(Qt::WA_TranslucentBackground);
  cbOption = new QCheckBox(this);
  // The order must follow TMsgDlgType, as Execute uses the type as index: mtError is 1 and gets
  // the second icon.
  ilIcons = {ThemeIcon("dialog-warning", QStyle::SP_MessageBoxWarning),
             ThemeIcon("dialog-error", QStyle::SP_MessageBoxCritical),
             ThemeIcon("dialog-information", QStyle::SP_MessageBoxInformation),
             ThemeIcon("dialog-question", QStyle::SP_MessageBoxQuestion)};
  ScaleFormLayout(Screen().PixelDensityAt(ActiveMonitorPoint()));
  FormCreate();
}

TSelectDialog::~TSelectDialog() {
  // Clears the global only when it points here, so the next ChoiceDialog creates a new form
  // instead of using a deleted one.
  if (SelectDialog == this) SelectDialog = nullptr;
}

void TSelectDialog::FormCreate() { TranslateFormTexts(this, Domain); }

// Works from the fixed base values, not from current sizes, so a second call for another density
// does not add up. Execute relies on the caption's top, the icon's size and the check box height
// set here, and replaces the remaining caption, check box and form sizes.
void TSelectDialog::ScaleFormLayout(int PixelDensity) {
  setFont(DialogFont(Scaled(11, PixelDensity)));
  lbCaption->setFont(DialogFont(Scaled(11, PixelDensity)));
  lbCaption->move(Scaled(50, PixelDensity), Scaled(10, PixelDensity));
  imgIcon->setGeometry(Scaled(5, PixelDensity), Scaled(15, PixelDensity), Scaled(32, PixelDensity),
                       Scaled(32, PixelDensity));
  cbOption->setGeometry(Scaled(50, PixelDensity), Scaled(50, PixelDensity),
                        Scaled(97, PixelDensity), Scaled(26, PixelDensity));
  setFixedSize(Scaled(385, PixelDensity), Scaled(145, PixelDensity));
}

// The cancel button comes through here as well and also ends in accept(), so the dialog code of
// exec() does not tell the answers apart; Selection does.
void TSelectDialog::ButtonClick(QPushButton* Sender) {
  Selection = Sender->property(TagProperty).toInt();
  accept();
}

void TSelectDialog::setVisible(bool Visible) {
  // The base class goes first: it picks the default button while showing, and the loop below has
  // to undo that choice.
  QDialog::setVisible(Visible);
  // Qt makes the first push button the default when none is; here none is,
  // and Enter presses the button that has the focus.
  if (Visible)
    for (QPushButton* B : Buttons) B->setDefault(false);
}

void TSelectDialog::keyPressEvent(QKeyEvent* Event) {
  // Enter on the numeric keypad arrives with the keypad modifier; masking it makes both Enter keys
  // count as unmodified.
  const auto Mods = Event->modifiers() & ~Qt::KeypadModifier;
  if (Event->key() == Qt::Key_Escape && Mods == Qt::NoModifier && !Buttons.isEmpty()) {
    // Cancel is appended last, so Escape takes the same path as a click on it and yields -1.
    Buttons.last()->click();
    return;
  }
  // No button is the default: Enter presses only a focused button (which
  // takes the key itself) and nothing elsewhere, though Qt's dialog would
  // press the first button that ever had the focus.
  if ((Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter) && Mods == Qt::NoModifier) {
    Event->accept();
    return;
  }
  QDialog::keyPressEvent(Event);
}

int TSelectDialog::Execute(QPoint APos, const QString& ATitle, const QString& ACaption,
                           TMsgDlgType DlgType, TFontStyles ACaptionFormat,
                           const QStringList& AButtons, const QString& AOption, int ButtonWidth,
                           int PreSelection, const QString& DefaultButton) {
  // Place, then take the density of the monitor the dialog appears on.
  PlaceForm(Screen(), *this, APos, false);
  setWindowTitle(ATitle);
  const int P = FormPixelDensity(*this);
  ScaleFormLayout(P);

  // ButtonWidth is given in the 96 dpi measure; 0 stands for 105.
  const int bw = Scaled(ButtonWidth == 0 ? 105 : ButtonWidth, P);
  int w = Scaled(70, P) + 3 * bw;
  const int L = Scaled(50, P);
  const int G = Scaled(10, P);

  // Caption measure; bold text runs about a quarter wider.
  int tw = MultiLineTextWidth(ACaption, fontMetrics());
  if (ACaptionFormat & fsBold) tw = MulDiv(tw, 5, 4);
  const int k = LineCount(ACaption);

  QFont CaptionFont = lbCaption->font();
  CaptionFont.setBold(ACaptionFormat & fsBold);
  CaptionFont.setItalic(ACaptionFormat & fsItalic);
  CaptionFont.setUnderline(ACaptionFormat & fsUnderline);
  CaptionFont.setStrikeOut(ACaptionFormat & fsStrikeOut);
  lbCaption->setFont(CaptionFont);
  const int FontHeight = std::abs(CaptionFont.pixelSize());
  const int h = MulDiv(FontHeight, 12, 10);
  int LabelWidth = w - L - G;
  // A caption wider than its column widens the form. With w = 385, L = 50 and G = 10 there is room
  // for 325; a text of 400 makes the label 400 and the form 460 wide.
  if (!(LabelWidth > tw)) {
    LabelWidth = tw;
    w = tw + L + G;
  }
  lbCaption->setGeometry(L, lbCaption->y(), LabelWidth, k * h);
  lbCaption->setText(QString(ACaption).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));

  // Running top and button height.
  int y = lbCaption->y() + lbCaption->height() + 15;
  // Button height and row step follow the font: 11 pixels give buttons 26 high and rows 30 apart.
  const int bh = MulDiv(FontHeight, 24, 10);
  const int RowStep = MulDiv(bh, 30, 26);

  // Reset even when the box stays hidden, since the result below asks only for the checked state.
  cbOption->setChecked(false);
  if (!AOption.isEmpty()) {
    cbOption->setGeometry(L, y - 5, w - L - 10, cbOption->height());
    y += cbOption->height();
    cbOption->setText(AOption);
    // The test for > 0 matters: -1 has bit 8 set too and would otherwise tick the box.
    if (PreSelection > 0) cbOption->setChecked(PreSelection & 256);
    cbOption->show();
  } else {
    cbOption->hide();
  }

  if (DlgType == mtCustom) {
    imgIcon->hide();
  } else {
    imgIcon->clear();
    imgIcon->setPixmap(ilIcons.value(DlgType).pixmap(imgIcon->size()));
    imgIcon->show();
  }

  // Buttons: full rows of answers, then the last row right-aligned with
  // the cancel button at its end.
  const int N = int(AButtons.size());
  // Cancel counts as a button, and the last row always has room for it. Four answers give n = 5, R
  // = 1, r = 2: a row of three, then answer 3 and cancel. Three answers leave cancel alone in the
  // last row.
  const int n = N + 1;
  const int R = N / 3;
  const int r = n - 3 * R;
  // Left edge of column 0, chosen so that column 2 ends 10 pixels before the form's right edge.
  const int x0 = w - 3 * (bw + 5) - 5;
  Buttons.clear();
  // Captures y by reference, so each row uses the top reached so far.
  const auto AddButton = [&](int Index, int Column) {
    const bool IsCancel = Index == n - 1;
    QString Caption = IsCancel ? DefaultButton : AButtons[Index];
    if (IsCancel && Caption.isEmpty())
      Caption = TranslateDomainText(Domain, QStringLiteral("Abbrechen"));
    auto* B = new QPushButton(Caption, this);
    B->setGeometry(x0 + Column * (bw + 5), y, bw, bh);
    B->setProperty(TagProperty, IsCancel ? -1 : Index);
    B->setFocusPolicy(Qt::StrongFocus);
    // Lets Enter press the button while it has the focus, even though setVisible takes the default
    // mark away.
    B->setAutoDefault(true);
    connect(B, &QPushButton::clicked, this, [this, B] { ButtonClick(B); });
    if (!Buttons.isEmpty()) setTabOrder(Buttons.last(), B);
    B->show();
    Buttons.append(B);
  };
  for (int Row = 0; Row < R; ++Row) {
    for (int c = 0; c < 3; ++c) AddButton(3 * Row + c, c);
    y += RowStep;
  }
  // Starts at column 3 - r, which puts cancel in column 2 whatever r is.
  for (int c = 0; c < r; ++c) AddButton(3 * R + c, 3 - r + c);

  setFixedSize(w, y + RowStep + 5);

  // Stays -1 when the dialog is closed without a button, which then counts as cancel.
  Selection = -1;
  int p = PreSelection;
  // Drops the check box bit: 258 focuses answer 2, and 256 the first one. An index beyond N falls
  // back to cancel.
  if (p > 0) p &= 255;
  if (p > N) p = -1;
  (p < 0 ? Buttons.last() : Buttons[p])->setFocus();

  // Shown modally; the answer is the pressed button, with the box as bit 8.
  exec();
  int Result = Selection;
  // Answer 2 with the box ticked returns 258; a cancel stays -1 whatever the box says.
  if (Result >= 0 && cbOption->isChecked()) Result += 256;

  // The buttons belong to this call only.
  for (int i = int(Buttons.size()) - 1; i >= 0; --i) delete Buttons[i];
  Buttons.clear();
  return Result;
}

int ChoiceDialog(const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
                 TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption,
                 int ButtonWidth, int PreSelection, const QString& DefaultButton) {
  if (!SelectDialog) SelectDialog = new TSelectDialog();
  // Destroyed after the call on every path.
  std::unique_ptr<TSelectDialog> Form(SelectDialog);
  return Form->Execute(DefaultDialogPosition, ATitle, ACaption, DlgType, ACaptionFormat, AButtons,
                       AOption, ButtonWidth, PreSelection, DefaultButton);
}
