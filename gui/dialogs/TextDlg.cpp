/*
 * Asks for one or two lines of text in a modal form and hands them back through the caller's
 * references, but only after OK. The constructor builds the whole form once for the density of the
 * active monitor; Execute then fills it, hides what the call does not need and runs it. InputTexts
 * wraps this for a single use: it takes the form in the global pointer or makes one, and destroys
 * it afterwards, whereupon the destructor resets the pointer.
 */
#include "dialogs/TextDlg.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "controls/WinUtils.h"
#include "dialogs/DialogKit.h"
#include "support/Translate.h"

TTextEingabe* TextEingabe = nullptr;

void TAutoSelectEdit::focusInEvent(QFocusEvent* Event) {
  // The base class handles the event first, so that the selection made afterwards is the one that
  // stays. AutoSelect is off until Execute turns it on.
  QLineEdit::focusInEvent(Event);
  // A click places the caret itself.
  if (AutoSelect && Event->reason() != Qt::MouseFocusReason) selectAll();
}

TTextEingabe::TTextEingabe(QWidget* Owner)
    : QDialog(Owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  // Must come before the first Scaled() call, which reads this field; until then it holds 96.
  FPixelDensity = Screen().PixelDensityAt(ActiveMonitorPoint());
  setWindowTitle(QStringLiteral("Dialog"));
  setFont(DialogFont(Scaled(11)));
  setFixedSize(Scaled(391), Scaled(116));

  Rahmen = new QFrame(this);
  Rahmen->setFrameShape(QFrame::Box);
  Rahmen->setFrameShadow(QFrame::Sunken);
  Rahmen->setGeometry(Scaled(10), Scaled(10), Scaled(371), Scaled(61));
  Descriptor1 = new QLabel(QStringLiteral("Descriptor"), this);
  Descriptor1->setGeometry(Scaled(20), Scaled(20), Scaled(49), Scaled(13));
  Descriptor2 = new QLabel(QStringLiteral("Descriptor"), this);
  Descriptor2->setGeometry(Scaled(200), Scaled(20), Scaled(49), Scaled(13));
  TextFeld1 = new TAutoSelectEdit(this);
  TextFeld1->setGeometry(Scaled(20), Scaled(40), Scaled(166), Scaled(21));
  Textfeld2 = new TAutoSelectEdit(this);
  Textfeld2->setGeometry(Scaled(200), Scaled(40), Scaled(171), Scaled(21));
  Switch = new QCheckBox(this);
  Switch->setGeometry(Scaled(10), Scaled(80), Scaled(161), Scaled(26));
  OKBtn = new QPushButton(ThemeIcon("dialog-ok", QStyle::SP_DialogOkButton), QStringLiteral("OK"),
                          this);
  OKBtn->setGeometry(Scaled(200), Scaled(80), Scaled(76), Scaled(31));
  // Enter in a text field presses OK.
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(ThemeIcon("dialog-cancel", QStyle::SP_DialogCancelButton),
                              QStringLiteral("Abbrechen"), this);
  CancelBtn->setGeometry(Scaled(285), Scaled(80), Scaled(96), Scaled(31));
  // Escape and the close box reject the dialog as Cancel does.
  connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  // Chains the focus order pairwise from the first field to Cancel. Qt passes over hidden widgets,
  // so the chain also holds when Execute hides the second field or the check box.
  setTabOrder(TextFeld1, Textfeld2);
  setTabOrder(Textfeld2, Switch);
  setTabOrder(Switch, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  TextFeld1->setFocus();

  // Without an owning window the form goes when the program's event loop
  // ends (deferred deletions run right after aboutToQuit).
  if (!Owner)
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &QObject::deleteLater);
  FormCreate();
}

TTextEingabe::~TTextEingabe() {
  // Also covers the deferred deletion at program end: whoever deletes the form, the global does
  // not keep a dead address.
  if (TextEingabe == this) TextEingabe = nullptr;
}

void TTextEingabe::FormCreate() { TranslateFormTexts(this, QStringLiteral("dialogs")); }

// The leading :: is needed because the member hides the free function of the same name inside the
// class.
int TTextEingabe::Scaled(int Value) const { return ::Scaled(Value, FPixelDensity); }

// Desc2 decides between the layouts: when it is empty, the second field and its label are hidden
// and BText is neither read nor written. TSw does the same for the check box, with tsNotVis hiding
// it.
bool TTextEingabe::Execute(QPoint APos, const QString& Titel, const QString& Desc1,
                           const QString& Desc2, const QString& SwDesc, QString& AText,
                           QString& BText, TSwitchMode& TSw) {
  PlaceForm(Screen(), *this, APos, false);
  setWindowTitle(Titel);

  if (TSw == tsNotVis) {
    Switch->hide();
  } else {
    Switch->show();
    Switch->setChecked(TSw == tsOn);
    Switch->setText(SwDesc);
  }

  const auto Describe = [](QLabel* Label, const QString& Text) {
    // The labels size themselves to their text.
    Label->setText(Text);
    // The size hint depends on the text, so this has to follow setText; only the width changes.
    Label->resize(Label->sizeHint().width(), Label->height());
  };
  if (!Desc2.isEmpty()) {
    Textfeld2->show();
    Descriptor2->show();
    Describe(Descriptor2, Desc2);
    TextFeld1->setText(AText);
    Textfeld2->setText(BText);
    TextFeld1->resize(166, TextFeld1->height());
    Textfeld2->resize(166, Textfeld2->height());
    TextFeld1->AutoSelect = true;
    Textfeld2->AutoSelect = true;
  } else {
    Textfeld2->hide();
    Descriptor2->hide();
    TextFeld1->setText(AText);
    TextFeld1->resize(Rahmen->width() - 20, TextFeld1->height());
    TextFeld1->AutoSelect = true;
  }
  Describe(Descriptor1, Desc1);

  TextFeld1->setFocus();
  // Selects directly rather than relying on the focus event, which a form not yet on screen does
  // not receive.
  TextFeld1->selectAll();
  // Returns before the first assignment, so Cancel, Escape and the close box leave all three
  // references untouched.
  if (exec() != QDialog::Accepted) return false;
  AText = TextFeld1->text();
  if (!Desc2.isEmpty()) BText = Textfeld2->text();
  // Asks TSw rather than the widget's visibility: after exec() the dialog is hidden and its check
  // box no longer counts as visible.
  if (TSw != tsNotVis) TSw = Switch->isChecked() ? tsOn : tsOff;
  return true;
}

bool InputTexts(QPoint APos, const QString& Titel, const QString& Desc1, const QString& Desc2,
                QString& AText, QString& BText) {
  // An existing form is used up by this call; the next call finds the pointer null and builds a
  // fresh one for the monitor active then.
  if (!TextEingabe) TextEingabe = new TTextEingabe();
  // Destroyed after every use, also when the dialog throws.
  std::unique_ptr<TTextEingabe> Form(TextEingabe);
  // Execute needs a variable to refer to; tsNotVis hides the check box, so the empty description
  // is not used and Sw comes back unchanged.
  TSwitchMode Sw = tsNotVis;
  return Form->Execute(APos, Titel, Desc1, Desc2, QString(), AText, BText, Sw);
}
