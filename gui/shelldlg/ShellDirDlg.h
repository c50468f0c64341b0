#pragma once

#include <QDialog>
#include <QSet>
#include <QString>

class QAction;
class QCheckBox;
class QFileSystemModel;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;
class QWidget;
class TDirCombo;
class TFolderFilter;
class TShellTreeView;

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

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Root names of the tree besides folder paths.
  static const QString rfDesktop, rfPersonal, rfMyComputer, rfNetwork;

  void CreateControls();
  void CreateModels();
  void SaveToIni();

  void AddHistoryEntry(const QString& Folder);
  void RemoveHistoryEntry(const QString& Folder);
  void ShowFileView(bool Show);
  // Panel widths, also while the dialog is hidden (and not laid out).
  int LeftWidth() const;
  int RightWidth() const;
  void GoToFolder(const QString& Folder);

  // The tree over the file system.
  QString TreeRoot() const { return FRoot; }
  void SetTreeRoot(const QString& Root);
  QString TreePath() const;
  // False when the folder cannot be shown (missing, outside every root).
  bool SetTreePath(const QString& Path);
  void MakeSelectedVisible();
  // Scrolls back to the folder last shown by program while the user has not
  // moved the tree himself.
  void KeepShownFolderInView();
  void RefreshSelected();
  void RefreshFolder(const QString& Path);
  // Waits, handling pending events but holding back user input, until the
  // tree has read the folders or MaxMs have passed.
  void WaitForFolders(const QStringList& Folders, int MaxMs);
  void AttachFileList(bool Attach);
  bool SelectedIsDeletable() const;

  void FormShow();
  void FormActivate();
  void FormResize();
  void FormKeyDown(QKeyEvent* Key, bool& Handled);
  void ShellTreeViewChange();
  void spbDesktopClick();
  void spbMyFilesClick();
  void spbComputerClick();
  void spbNetworkClick();
  void spbUpClick();
  void spbHomeClick();
  void spbNewClick();
  void itmDeleteClick();
  void itmUpdateClick();
  void PopupMenuPopup();
  void ShowPopupMenu(const QPoint& GlobalPos);
  void cbxFilesClick();
  void cbxSelectedDirChange();
  void cbxSelectedDirCloseUp();
  void btbOKClick();

  // Controls, named as on the form.
  QSplitter* Splitter = nullptr;
  QWidget* PanelLeft = nullptr;
  TShellTreeView* ShellTreeView = nullptr;
  QWidget* panRoot = nullptr;
  QToolButton* spbDesktop = nullptr;
  QToolButton* spbMyFiles = nullptr;
  QToolButton* spbComputer = nullptr;
  QToolButton* spbNetwork = nullptr;
  QWidget* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QCheckBox* cbxFiles = nullptr;
  QToolButton* spbHome = nullptr;
  QToolButton* spbUp = nullptr;
  QToolButton* spbNew = nullptr;
  TDirCombo* cbxSelectedDir = nullptr;
  QPushButton* btbOK = nullptr;
  QPushButton* btbCancel = nullptr;
  QWidget* PanelRight = nullptr;
  QTreeView* ShellListView = nullptr;
  QMenu* PopupMenu = nullptr;
  QAction* itmCreate = nullptr;
  QAction* itmDelete = nullptr;
  QAction* N1 = nullptr;
  QAction* itmUpdate = nullptr;
  QAction* cancel1 = nullptr;

  QString FDefaultDir;
  QString FIniName;
  QString FIniSection;

  // Created at the first Execute, so that start-up reads no folder.
  QFileSystemModel* FTreeModel = nullptr;
  TFolderFilter* FTreeFilter = nullptr;
  QFileSystemModel* FListModel = nullptr;
  QString FRoot;        // a root name or a folder path
  QString FRootFolder;  // the folder the root stands for
  bool FListAttached = false;
  int FRightWidth = 390;  // panel widths as last laid out or read
  int FLeftWidth = 408;
  bool FAdjusting = false;  // the dialog itself is changing the widths
  QSet<QString> FLoading;   // folders the wait is waiting for
  QString FFollow;          // the folder kept in view, see KeepShownFolderInView
};

// The one instance, created at program start.
extern TShellDirDialog* ShellDirDialog;
