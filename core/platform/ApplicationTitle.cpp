/*
 * Keeps the title as a dynamic property of the QCoreApplication instance, so a title set before
 * that object exists is dropped and the application name serves instead.
 */
#include "platform/ApplicationTitle.h"

#include <QCoreApplication>
#include <QVariant>

namespace {
constexpr char TitleProperty[] = "tonkelterApplicationTitle";
}

void SetApplicationTitle(const QString& Title) {
  if (auto* app = QCoreApplication::instance()) app->setProperty(TitleProperty, Title);
}

QString ApplicationTitle() {
  const auto* app = QCoreApplication::instance();
  const QString title = app ? app->property(TitleProperty).toString() : QString();
  return title.isEmpty() ? QCoreApplication::applicationName() : title;
}
