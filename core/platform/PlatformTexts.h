#pragma once

class QCoreApplication;

// Installs Qt's German texts (standard buttons, file dialog) into App.
// False when the translation file cannot be loaded; the texts stay English.
bool LoadPlatformTranslations(QCoreApplication& App);
