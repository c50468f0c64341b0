#include "main/Program.h"

#include <QApplication>
#include <QIcon>

#include <signal.h>

#include <memory>

#include "dialogs/TextDlg.h"
#include "main/StLameMain.h"
#include "platform/ApplicationTitle.h"
#include "platform/PlatformTexts.h"
#include "platform/SignalNotifier.h"
#include "shelldlg/ShellDirDlg.h"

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

namespace {

// A logout or a closed terminal ends the window as "Ja" to its close question.
std::unique_ptr<TSignalNotifier> SessionEnd;

}  // namespace

THauptForm* CreateForms() {
  // Every top-level window has a task-bar button of its own here.
  auto* main = new THauptForm;
  TextEingabe = new TTextEingabe;
  ShellDirDialog = new TShellDirDialog;
  SessionEnd = std::make_unique<TSignalNotifier>(std::initializer_list<int>{SIGTERM, SIGHUP},
                                                 [main](int) { main->EndSession(); });
  return main;
}

void DestroyForms(THauptForm* Main) {
  SessionEnd.reset();
  delete ShellDirDialog;
  ShellDirDialog = nullptr;
  delete TextEingabe;
  TextEingabe = nullptr;
  delete Main;
}
