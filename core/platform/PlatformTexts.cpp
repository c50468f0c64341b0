#include "platform/PlatformTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool LoadPlatformTranslations(QCoreApplication& App) {
  // Owned by the application, so it lives as long as the texts are used.
  auto* Translator = new QTranslator(&App);
  if (!Translator->load(QStringLiteral("qtbase_de"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete Translator;
    return false;
  }
  return App.installTranslator(Translator);
}
