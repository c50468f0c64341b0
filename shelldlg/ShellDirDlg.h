#pragma once

#include <QDialog>
#include <QString>

// The folder browser.
class TShellDirDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TShellDirDialog(QWidget* AOwner = nullptr);
  ~TShellDirDialog() override;

  // Shows the dialog modally. Dir is the folder shown first and, on true,
  // receives the chosen folder with a trailing delimiter.
  bool Execute(const QString& ATitle, bool Hidden, bool FileView, bool ZipAsFiles,
               const QString& HomeDir, QString& Dir);
  void LoadFromIni(const QString& IniName, const QString& Section);
  void ResetPosition();
};

// The one instance, created at program start.
extern TShellDirDialog* ShellDirDialog;
