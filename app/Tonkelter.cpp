#include <QApplication>
#include <QLabel>

// Placeholder entry until the main window exists.
int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tonkelter");
  QLabel window("Erzeuge MP3 mit Lame");
  window.setWindowTitle("Erzeuge MP3 mit Lame");
  window.resize(491, 366);
  window.show();
  return app.exec();
}
