#pragma once

class QApplication;
class THauptForm;

// The program's names, title, icon and Qt's German texts.
void SetUpApplication(QApplication& App);

// The forms in their order: the main window (reading the settings), the
// text input dialog and the folder browser; the two dialogs stay hidden.
// From then on SIGTERM and SIGHUP end the main window as "Ja" to its close
// question does (THauptForm::EndSession).
THauptForm* CreateForms();
// In reverse order; the main window writes the settings as it goes.
void DestroyForms(THauptForm* Main);
