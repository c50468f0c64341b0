#include "support/Translate.h"

// The program speaks German only; the hooks stay so that a translation can
// be plugged in later without touching the dialogs.
void TranslateFormTexts(QWidget* Form, const QString& Domain) {
  Q_UNUSED(Form);
  Q_UNUSED(Domain);
}

QString TranslateText(const QString& Text) { return Text; }

QString TranslateDomainText(const QString& Domain, const QString& Text) {
  Q_UNUSED(Domain);
  return Text;
}
