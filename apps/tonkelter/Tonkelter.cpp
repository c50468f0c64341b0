/*
 * Runs the GUI; the forms are created after SetUpApplication and destroyed while the QApplication
 * still lives.
 */
#include <QApplication>

#include "main/Program.h"
#include "main/StLameMain.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  SetUpApplication(app);
  THauptForm* main = CreateForms();
  main->show();
  const int result = app.exec();
  DestroyForms(main);
  return result;
}
