#include "Program.h"

#include <QApplication>
#include <QIcon>

#include "ApplicationTitle.h"
#include "PlatformTexts.h"
#include "ShellDirDlg.h"
#include "StLameMain.h"
#include "TextDlg.h"

void SetUpApplication(QApplication& App) {
  // The icon lives in this library's resources; a static library must ask
  // for them to be linked in.
  Q_INIT_RESOURCE(tonkelter);
  // The name gives the settings file its name, Tonkelter.ini.
  QApplication::setApplicationName(QStringLiteral("Tonkelter"));
  QApplication::setOrganizationName(QStringLiteral("Orvendel"));
  SetApplicationTitle(QStringLiteral("Erzeuge MP3 mit Lame"));
  QApplication::setDesktopFileName(QStringLiteral("tonkelter"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/tonkelter/tonkelter.svg")));
  LoadPlatformTranslations(App);
}

THauptForm* CreateForms() {
  // Every top-level window has a task-bar button of its own here.
  auto* main = new THauptForm;
  TextEingabe = new TTextEingabe;
  ShellDirDialog = new TShellDirDialog;
  return main;
}

void DestroyForms(THauptForm* Main) {
  delete ShellDirDialog;
  ShellDirDialog = nullptr;
  delete TextEingabe;
  TextEingabe = nullptr;
  delete Main;
}
