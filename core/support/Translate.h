#pragma once

#include <QString>

class QWidget;

// Translation hooks: the texts are German and fixed, so these change nothing.
void TranslateFormTexts(QWidget* Form, const QString& Domain);
QString TranslateText(const QString& Text);
QString TranslateDomainText(const QString& Domain, const QString& Text);
