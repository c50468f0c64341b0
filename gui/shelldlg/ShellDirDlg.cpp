/*
 * Lets the user pick a folder from a tree, beside an optional list of the folder's files and above
 * a combo box of earlier choices. Execute creates the models on first use, goes to the starting
 * folder, runs the dialog modally and hands back the combo box's text. The tree's current folder
 * leads: while the dialog is up, a change of it flows into the text, the OK button and the file
 * list. Buttons and the combo box's list move the tree through SetTreeRoot and SetTreePath.
 * LoadFromIni names the settings section that the destructor writes, so without it nothing is
 * saved.
 */
#include "shelldlg/ShellDirDlg.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

#include "controls/WinUtils.h"
#include "dialogs/MsgDialogs.h"
#include "dialogs/SelectDlg.h"
#include "history/HListBox.h"
#include "platform/MountPoint.h"
#include "platform/TIniFile.h"
#include "platform/WmiUtils.h"
#include "shelldlg/WinShell.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"
#include "support/Translate.h"

// The destructor sets this back to null when the dialog it points to goes away.
TShellDirDialog* ShellDirDialog = nullptr;

// These are names of roots, not paths: SetTreeRoot compares its argument with them first and takes
// any other text as a folder.
const QString TShellDirDialog::rfDesktop = QStringLiteral("rfDesktop");
const QString TShellDirDialog::rfPersonal = QStringLiteral("rfPersonal");
const QString TShellDirDialog::rfMyComputer = QStringLiteral("rfMyComputer");
const QString TShellDirDialog::rfNetwork = QStringLiteral("rfNetwork");

namespace {

const QString Domain = QStringLiteral("dialogs");

// Settings keys of the dialog's section.
const QString KeyTop = QStringLiteral("Top");
const QString KeyLeft = QStringLiteral("Left");
const QString KeyHeight = QStringLiteral("Height");
const QString KeyDirWidth = QStringLiteral("DirWidth");
const QString KeyFileWidth = QStringLiteral("FileWidth");
const QString KeyFileview = QStringLiteral("Fileview");
// Limits what LoadFromIni asks for; SaveToIni hands over the whole list of the combo box.
constexpr int MaxIniHistory = 15;

// How long opening a folder may wait for the tree.
constexpr int FolderWaitMs = 500;
// Narrowest first column of the file list, in characters.
constexpr int MinNameColumn = 10;

QString Dlg(const char* Text) { return TranslateDomainText(Domain, QString::fromUtf8(Text)); }

// Two delimiters at the start make a network path, so "//nas/music" is one and "/home/anna" is
// not.
bool IsNetworkPath(const QString& Path) { return Path.startsWith(QString(2, PathDelimiter())); }

// Shares are browsed as folders below the GVFS mount folder.
QString NetworkFolder() {
  // Without the variable the result is empty, which the callers take as "no network here": the
  // tree stays empty and network paths count as not mounted.
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return runtime.isEmpty() ? QString() : runtime + QStringLiteral("/gvfs");
}

// The local folder a path names. A network path "//host/share/rest" is the
// share's mount below the network folder, or empty when it is not mounted; it
// is never taken as a local path (Linux reads "//x" as "/x").
QString LocalFolderOf(const QString& Path) {
  if (NativePathStyle == PathStyle::Windows || !IsNetworkPath(Path)) return Path;
  // The two leading slashes go and empty parts are skipped, so "//nas/music/cd1" gives nas, music
  // and cd1. A host alone is not enough to find a mount, hence the test for two parts below.
  const QStringList parts = Path.mid(2).split(u'/', Qt::SkipEmptyParts);
  const QString net = NetworkFolder();
  if (parts.size() < 2 || net.isEmpty()) return QString();
  const QStringList mounts = QDir(net).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& mount : mounts) {
    if (!mount.startsWith(QStringLiteral("smb-share:"))) continue;
    // A mount folder is named like "smb-share:server=nas,share=music". The prefix is 10 characters
    // long; the rest is split at commas into pairs, and each pair at its first "=", so a value
    // that holds "=" itself stays whole.
    QString server, share;
    for (const QString& pair : mount.mid(10).split(u',')) {
      const QString key = pair.section(u'=', 0, 0), value = pair.section(u'=', 1);
      if (key == QStringLiteral("server")) server = value;
      if (key == QStringLiteral("share")) share = value;
    }
    if (server.compare(parts[0], Qt::CaseInsensitive) == 0 &&
        share.compare(parts[1], Qt::CaseInsensitive) == 0) {
      // The parts after host and share are appended to the mount: with the runtime folder
      // /run/user/1000, "//nas/music/cd1" becomes
      // "/run/user/1000/gvfs/smb-share:server=nas,share=music/cd1".
      QStringList local{net, mount};
      local += parts.mid(2);
      return local.join(u'/');
    }
  }
  return QString();
}

bool IsExistingDir(const QString& Path) {
  // A share that is not mounted has no local folder and so counts as missing, just like a path
  // that names a file.
  const QString local = LocalFolderOf(Path);
  return !local.isEmpty() && QFileInfo(local).isDir();
}

QString CleanFolder(const QString& Path) {
  // Gives folders one spelling, for example "/home/anna/../ben/" becomes "/home/ben", because
  // IsInside and FLoading compare plain text. Symbolic links are not resolved. An empty path stays
  // empty, as it means "no folder" to the callers.
  return Path.isEmpty() ? Path : QDir::cleanPath(QFileInfo(Path).absoluteFilePath());
}

// Folder, or Folder lies below Parent.
bool IsInside(const QString& Folder, const QString& Parent) {
  if (Parent.isEmpty()) return false;
  if (Folder == Parent) return true;
  // The slash at the end keeps "/home/anna" from counting as inside "/home/ann". The root "/"
  // already ends in one; a second would give "//", which no cleaned path starts with.
  const QString prefix = Parent.endsWith(u'/') ? Parent : Parent + u'/';
  return Folder.startsWith(prefix);
}

QString ParentFolder(const QString& Folder) {
  const QFileInfo info(Folder);
  // The root has no parent and gives an empty string, which SetTreeRoot turns into the invalid
  // index at the top of the model.
  return info.isRoot() ? QString() : CleanFolder(info.path());
}

bool HasHiddenPart(const QString& Path) {
  // Looks at every part, not just the last: "/home/anna/.config/app" is hidden through ".config".
  const QStringList parts = Path.split(u'/', Qt::SkipEmptyParts);
  return std::any_of(parts.begin(), parts.end(),
                     [](const QString& p) { return p.startsWith(u'.'); });
}

}  // namespace

// The folders of the tree: the root folder as the one top node, hidden
// folders only when asked for or when they lie on the way to the folder shown.
class TFolderFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;

  void SetRoot(const QString& Folder, const QModelIndex& SourceParent) {
    FRoot = Folder;
    // Kept as a persistent index, since the model goes on inserting and sorting rows while folders
    // load and a plain index would go stale. An empty Folder lets no row pass at this level, which
    // gives an empty tree.
    FRootParent = SourceParent;
    invalidateFilter();
  }
  void SetShowHidden(bool Show) {
    if (Show == FShowHidden) return;
    FShowHidden = Show;
    invalidateFilter();
  }
  void SetPinned(const QString& Folder) {
    if (Folder == FPinned) return;
    // The pinned folder changes the filter's answer just for dot folders while hidden ones are
    // off, so other moves skip the costly filtering. Both the old and the new folder count: going
    // from "/home/anna/.config" to "/home/anna/Musik" must take ".config" out again. The old value
    // is therefore tested before it is overwritten.
    const bool refilter = !FShowHidden && (HasHiddenPart(FPinned) || HasHiddenPart(Folder));
    FPinned = Folder;
    if (refilter) invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override {
    const auto* model = static_cast<const QFileSystemModel*>(sourceModel());
    const QModelIndex index = model->index(Row, 0, Parent);
    // At the level of the root folder its siblings are refused: with the root "/home/anna" only
    // that one row below "/home" passes. This makes the root the single top node.
    if (Parent == QModelIndex(FRootParent))
      return !FRoot.isEmpty() && model->filePath(index) == FRoot;
    if (FShowHidden || !model->fileName(index).startsWith(u'.')) return true;
    // With "/home/anna/.config/app" pinned, ".config" passes because the pinned folder lies inside
    // it, while ".cache" beside it stays out.
    return IsInside(FPinned, model->filePath(index));
  }

 private:
  QString FRoot;
  QPersistentModelIndex FRootParent;
  QString FPinned;
  bool FShowHidden = false;
};

// The tree view; opens the context menu from the mouse (right click selects)
// and from the keyboard (Menu key, Shift+F10) on the selected folder.
class TShellTreeView : public QTreeView {
  Q_OBJECT
 public:
  using QTreeView::QTreeView;

 signals:
  void ContextMenuAt(const QPoint& GlobalPos);

 protected:
  void contextMenuEvent(QContextMenuEvent* Event) override {
    if (Event->reason() == QContextMenuEvent::Mouse) {
      // The event's position is global, while indexAt expects viewport coordinates. A right click
      // on empty space finds no index and leaves the selection, so the menu then acts on the
      // folder already selected.
      const QModelIndex index = indexAt(viewport()->mapFromGlobal(Event->globalPos()));
      if (index.isValid()) setCurrentIndex(index);
      emit ContextMenuAt(Event->globalPos());
    } else {
      emit ContextMenuAt(SelectedPoint());
    }
    Event->accept();
  }
  void keyPressEvent(QKeyEvent* Event) override {
    if (Event->key() == Qt::Key_Menu ||
        (Event->key() == Qt::Key_F10 && Event->modifiers() == Qt::ShiftModifier)) {
      emit ContextMenuAt(SelectedPoint());
      Event->accept();
      return;
    }
    QTreeView::keyPressEvent(Event);
  }

 private:
  QPoint SelectedPoint() const {
    QRect r = visualRect(currentIndex());
    // Without a current folder, or when it is scrolled out of sight, the menu opens at the top
    // left corner of the viewport instead of somewhere outside the tree.
    if (!r.isValid() || !viewport()->rect().intersects(r)) r = QRect(0, 0, 1, 1);
    // One row height in from the item's left edge and on its last pixel line: an item at left 38,
    // top 40 and 20 high gives (58, 59).
    return viewport()->mapToGlobal(QPoint(r.left() + r.height(), r.bottom()));
  }
};

// The folder combo box: drop-down style with a list, simple style (no button,
// no list) without one; reports when its list closed.
class TDirCombo : public QComboBox {
  Q_OBJECT
 public:
  explicit TDirCombo(QWidget* Parent) : QComboBox(Parent) {
    setEditable(true);
    // Enter in the field would otherwise add the typed text to the list; entries come from
    // LoadFromIni and AddHistoryEntry. The completer is taken out so that typing a path is not
    // completed from the history.
    setInsertPolicy(QComboBox::NoInsert);
    setCompleter(nullptr);
  }
  void SetSimple(bool Simple) {
    if (Simple == FSimple) return;
    FSimple = Simple;
    ShowComboArrow(*this, !Simple);
  }
  bool IsSimple() const { return FSimple; }
  void showPopup() override {
    // Hiding the arrow is not enough, because Qt also opens the list from the keyboard, so the
    // simple style refuses it here.
    if (!FSimple) QComboBox::showPopup();
  }
  void hidePopup() override {
    // Qt also calls this when the combo box is hidden; only a list that was
    // open closes up.
    const bool open = view() && view()->isVisible();
    // The visibility had to be read before this call, which hides the list.
    QComboBox::hidePopup();
    // After the combo box has taken the chosen entry.
    if (open) QMetaObject::invokeMethod(this, &TDirCombo::CloseUp, Qt::QueuedConnection);
  }

 signals:
  void CloseUp();

 private:
  bool FSimple = false;
};

TShellDirDialog::TShellDirDialog(QWidget* AOwner) : QDialog(AOwner) {
  setObjectName(QStringLiteral("ShellDirDialog"));
  CreateControls();
  // Runs after CreateControls, since the texts to translate are those of the controls just made.
  TranslateFormTexts(this, Domain);
  const int dpi = logicalDpiX();
  resize(Scaled(801, dpi), Scaled(406, dpi));
  if (layout()) layout()->activate();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect all = screen->geometry();
    // Half of the room left over on each side: 801 by 406 on a screen of 1920 by 1080 gives (559,
    // 337). A position read by LoadFromIni later replaces this one.
    move((all.width() - width()) / 2, (all.height() - height()) / 2);
  }
  // Asked once; the answer holds for the whole run.
  spbNetwork->setHidden(!IsSmb1ClientInstalled());
}

TShellDirDialog::~TShellDirDialog() {
  // The combo box and the panels still exist here, as QObject deletes the children after this
  // body; the history and the widths are read from them.
  SaveToIni();
  if (ShellDirDialog == this) ShellDirDialog = nullptr;
}

// Builds and connects the widgets but leaves both views without a model until CreateModels runs in
// the first Execute. The widths set here are starting values which LoadFromIni may replace.
void TShellDirDialog::CreateControls() {
  const int dpi = logicalDpiX();
  setWindowTitle(QStringLiteral("Verzeichnis auswählen"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setSizeGripEnabled(true);

  auto* formLayout = new QVBoxLayout(this);
  formLayout->setContentsMargins(0, 0, 0, 0);
  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  // Neither panel can be dragged shut with the splitter; the file list disappears through
  // ShowFileView alone, which also adjusts the window's width.
  Splitter->setChildrenCollapsible(false);
  formLayout->addWidget(Splitter);

  PanelLeft = new QWidget(Splitter);
  PanelLeft->setObjectName(QStringLiteral("PanelLeft"));
  PanelLeft->setMinimumWidth(1);
  auto* leftLayout = new QVBoxLayout(PanelLeft);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->setSpacing(0);
  auto* treeRow = new QHBoxLayout;
  treeRow->setSpacing(0);
  leftLayout->addLayout(treeRow, 1);

  auto* rootFrame = new QFrame(PanelLeft);
  panRoot = rootFrame;
  panRoot->setObjectName(QStringLiteral("panRoot"));
  rootFrame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  rootFrame->setAutoFillBackground(true);
  rootFrame->setFixedWidth(Scaled(96, dpi));
  auto* rootLayout = new QVBoxLayout(panRoot);
  rootLayout->setContentsMargins(Scaled(2, dpi), Scaled(2, dpi), 0, Scaled(2, dpi));
  rootLayout->setSpacing(Scaled(4, dpi));
  auto quickButton = [&](const char* Name, const char* Caption, const char* Icon,
                         QStyle::StandardPixmap Fallback) {
    auto* b = new QToolButton(panRoot);
    b->setObjectName(QString::fromLatin1(Name));
    b->setText(QString::fromUtf8(Caption));
    b->setIcon(ThemeIcon(Icon, Fallback));
    b->setIconSize(QSize(Scaled(32, dpi), Scaled(32, dpi)));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setFixedSize(Scaled(94, dpi) - Scaled(4, dpi), Scaled(71, dpi));
    // The captions were measured for a narrower font than most Linux
    // desktops have: a caption that would be cut gets a smaller font.
    const int room = b->width() - Scaled(8, dpi);
    if (b->fontMetrics().horizontalAdvance(b->text()) > room) {
      QFont font = b->font();
      // A font set in points reports a pixel size of -1, so the size in real use is fixed in
      // pixels first; the loop below needs a number it can count down.
      font.setPixelSize(QFontInfo(font).pixelSize());
      // Goes down one pixel at a time until the caption fits, and stops at 8 pixels even if it is
      // still too wide. At 96 dpi the room is 94 - 4 - 8 = 82 pixels.
      while (QFontMetrics(font).horizontalAdvance(b->text()) > room && font.pixelSize() > 8)
        font.setPixelSize(font.pixelSize() - 1);
      b->setFont(font);
    }
    rootLayout->addWidget(b);
    return b;
  };
  spbDesktop = quickButton("spbDesktop", "Desktop", "user-desktop", QStyle::SP_DesktopIcon);
  spbMyFiles =
      quickButton("spbMyFiles", "Eigene Dokumente", "folder-documents", QStyle::SP_DirHomeIcon);
  spbComputer = quickButton("spbComputer", "Computer", "computer", QStyle::SP_ComputerIcon);
  spbNetwork = quickButton("spbNetwork", "Netzwerk", "network-workgroup", QStyle::SP_DriveNetIcon);
  rootLayout->addStretch(1);
  treeRow->addWidget(panRoot);

  ShellTreeView = new TShellTreeView(PanelLeft);
  ShellTreeView->setObjectName(QStringLiteral("ShellTreeView"));
  ShellTreeView->setHeaderHidden(true);
  ShellTreeView->setIndentation(Scaled(19, dpi));
  ShellTreeView->setRootIsDecorated(false);
  ShellTreeView->setUniformRowHeights(true);
  ShellTreeView->setSelectionMode(QAbstractItemView::SingleSelection);
  ShellTreeView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  treeRow->addWidget(ShellTreeView, 1);

  Panel1 = new QWidget(PanelLeft);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedHeight(Scaled(91, dpi));
  leftLayout->addWidget(Panel1);
  auto* grid = new QGridLayout(Panel1);
  grid->setContentsMargins(Scaled(5, dpi), Scaled(3, dpi), Scaled(5, dpi), Scaled(5, dpi));
  grid->setHorizontalSpacing(Scaled(4, dpi));
  grid->setVerticalSpacing(Scaled(4, dpi));
  Label1 = new QLabel(QStringLiteral("Verzeichnis:"), Panel1);
  Label1->setObjectName(QStringLiteral("Label1"));
  cbxFiles = new QCheckBox(QStringLiteral("Dateien anzeigen"), Panel1);
  cbxFiles->setObjectName(QStringLiteral("cbxFiles"));
  auto smallButton = [&](const char* Name, const char* Hint, const char* Icon,
                         QStyle::StandardPixmap Fallback) {
    auto* b = new QToolButton(Panel1);
    b->setObjectName(QString::fromLatin1(Name));
    b->setToolTip(QString::fromUtf8(Hint));
    b->setAccessibleName(QString::fromUtf8(Hint));
    b->setIcon(ThemeIcon(Icon, Fallback));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setFixedSize(Scaled(21, dpi), Scaled(21, dpi));
    return b;
  };
  spbHome = smallButton("spbHome", "Standardverzeichnis", "go-home", QStyle::SP_DirHomeIcon);
  spbUp = smallButton("spbUp", "Eine Ebene nach oben", "go-up", QStyle::SP_FileDialogToParent);
  spbNew = smallButton("spbNew", "Neues Verzeichnis erstellen", "folder-new",
                       QStyle::SP_FileDialogNewFolder);
  auto* topRow = new QHBoxLayout;
  topRow->addWidget(Label1);
  topRow->addSpacing(Scaled(20, dpi));
  topRow->addWidget(cbxFiles, 1);
  topRow->addWidget(spbHome);
  topRow->addWidget(spbUp);
  topRow->addWidget(spbNew);
  grid->addLayout(topRow, 0, 0, 1, 3);
  cbxSelectedDir = new TDirCombo(Panel1);
  cbxSelectedDir->setObjectName(QStringLiteral("cbxSelectedDir"));
  Label1->setBuddy(cbxSelectedDir);
  grid->addWidget(cbxSelectedDir, 1, 0, 1, 3);
  btbOK = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"),
                          Panel1);
  btbOK->setObjectName(QStringLiteral("btbOK"));
  btbOK->setDefault(true);
  btbOK->setFixedSize(Scaled(71, dpi), Scaled(31, dpi));
  btbCancel = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Abbrechen"), Panel1);
  btbCancel->setObjectName(QStringLiteral("btbCancel"));
  btbCancel->setFixedSize(Scaled(101, dpi), Scaled(31, dpi));
  grid->addWidget(btbOK, 2, 1);
  grid->addWidget(btbCancel, 2, 2);
  grid->setColumnStretch(0, 1);

  PanelRight = new QWidget(Splitter);
  PanelRight->setObjectName(QStringLiteral("PanelRight"));
  PanelRight->setMinimumWidth(1);
  auto* rightLayout = new QVBoxLayout(PanelRight);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  ShellListView = new QTreeView(PanelRight);
  ShellListView->setObjectName(QStringLiteral("ShellListView"));
  ShellListView->setRootIsDecorated(false);
  ShellListView->setItemsExpandable(false);
  ShellListView->setUniformRowHeights(true);
  ShellListView->setSortingEnabled(true);
  ShellListView->sortByColumn(0, Qt::AscendingOrder);
  // A name in the list can be renamed in place. This relies on CreateModels leaving the list's
  // model writable, and eventFilter leaves the editor's keys alone.
  ShellListView->setEditTriggers(QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::SelectedClicked);
  rightLayout->addWidget(ShellListView);

  Splitter->addWidget(PanelLeft);
  Splitter->addWidget(PanelRight);
  // When the window grows, the tree takes the extra width and the file list keeps its own.
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 0);
  Splitter->setSizes({Scaled(408, dpi), Scaled(390, dpi)});
  FLeftWidth = Scaled(408, dpi);
  FRightWidth = Scaled(390, dpi);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  itmCreate = PopupMenu->addAction(QStringLiteral("Verzeichnis erstellen"));
  itmCreate->setObjectName(QStringLiteral("itmCreate"));
  itmDelete = PopupMenu->addAction(QStringLiteral("Verzeichnis löschen"));
  itmDelete->setObjectName(QStringLiteral("itmDelete"));
  N1 = PopupMenu->addSeparator();
  N1->setObjectName(QStringLiteral("N1"));
  itmUpdate = PopupMenu->addAction(QStringLiteral("Aktualisieren"));
  itmUpdate->setObjectName(QStringLiteral("itmUpdate"));
  cancel1 = PopupMenu->addAction(QStringLiteral("Abbrechen"));
  cancel1->setObjectName(QStringLiteral("cancel1"));

  // Tab order: left to right, top to bottom.
  QWidget* order[] = {spbDesktop,     spbMyFiles, spbComputer, spbNetwork, ShellTreeView,
                      ShellListView,  cbxFiles,   spbHome,     spbUp,      spbNew,
                      cbxSelectedDir, btbOK,      btbCancel};
  // Each call places the second widget right after the first, so the pairs have to be linked from
  // the front: 0 to 1, then 1 to 2, and so on.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  connect(Splitter, &QSplitter::splitterMoved, this, [this] { FormResize(); });
  connect(ShellTreeView, &TShellTreeView::ContextMenuAt, this, &TShellDirDialog::ShowPopupMenu);
  connect(spbDesktop, &QToolButton::clicked, this, [this] { spbDesktopClick(); });
  connect(spbMyFiles, &QToolButton::clicked, this, [this] { spbMyFilesClick(); });
  connect(spbComputer, &QToolButton::clicked, this, [this] { spbComputerClick(); });
  connect(spbNetwork, &QToolButton::clicked, this, [this] { spbNetworkClick(); });
  connect(spbHome, &QToolButton::clicked, this, [this] { spbHomeClick(); });
  connect(spbUp, &QToolButton::clicked, this, [this] { spbUpClick(); });
  connect(spbNew, &QToolButton::clicked, this, [this] { spbNewClick(); });
  // The clicked signal comes from the user alone, so setChecked in LoadFromIni does not open the
  // file list. The text field below differs: editTextChanged also reports changes made by code,
  // which is why many places block its signals.
  connect(cbxFiles, &QCheckBox::clicked, this, [this] { cbxFilesClick(); });
  connect(cbxSelectedDir, &QComboBox::editTextChanged, this, [this] { cbxSelectedDirChange(); });
  connect(cbxSelectedDir, &TDirCombo::CloseUp, this, [this] { cbxSelectedDirCloseUp(); });
  connect(btbOK, &QPushButton::clicked, this, [this] { btbOKClick(); });
  connect(btbCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(PopupMenu, &QMenu::aboutToShow, this, [this] { PopupMenuPopup(); });
  connect(itmCreate, &QAction::triggered, this, [this] { spbNewClick(); });
  connect(itmDelete, &QAction::triggered, this, [this] { itmDeleteClick(); });
  connect(itmUpdate, &QAction::triggered, this, [this] { itmUpdateClick(); });
}

void TShellDirDialog::CreateModels() {
  // Execute calls this each time; the models of the first call stay for the dialog's lifetime and
  // keep the folders they have read.
  if (FTreeModel) return;
  FTreeModel = new QFileSystemModel(this);
  // The source model always includes hidden folders and TFolderFilter sorts them out. Left out
  // here, a hidden folder on the way to the one shown could not be let through.
  FTreeModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
  FTreeModel->setReadOnly(true);
  FTreeFilter = new TFolderFilter(this);
  FTreeFilter->setSourceModel(FTreeModel);
  ShellTreeView->setModel(FTreeFilter);
  // Leaves just the name column. The columns can be counted and hidden only once the view has its
  // model; the same goes for the selection model connected next, which setModel creates.
  for (int c = 1; c < FTreeFilter->columnCount(); ++c) ShellTreeView->hideColumn(c);
  connect(ShellTreeView->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { ShellTreeViewChange(); });
  connect(FTreeModel, &QFileSystemModel::directoryLoaded, this, [this](const QString& Path) {
    // The folder is taken out of the waiting set at once, before the queued check in
    // WaitForFolders looks whether the set is empty.
    FLoading.remove(CleanFolder(Path));
    KeepShownFolderInView();
  });
  // Siblings that come in later and the model's sorting move the folder.
  connect(FTreeFilter, &QAbstractItemModel::layoutChanged, this,
          [this] { KeepShownFolderInView(); });

  FListModel = new QFileSystemModel(this);
  FListModel->setFilter(QDir::Files);
  FListModel->setReadOnly(false);
  ShellListView->setModel(FListModel);
  ShellListView->setRootIndex(QModelIndex());
  ShellListView->setRowHidden(0, QModelIndex(), true);
  // The column widths are set at this point because FormResize skips them as long as there is no
  // list model.
  FormResize();
}

void TShellDirDialog::SaveToIni() {
  // Without a call of LoadFromIni there is no place to save to, and the destructor then writes
  // nothing.
  if (FIniName.isEmpty() || FIniSection.isEmpty()) return;
  try {
    TIniFile ini(FIniName);
    ini.BeginUpdate();
    // The whole section is emptied first, since a history of 3 entries written over one of 10
    // would leave old ones behind. Everything the dialog keeps there is written again below.
    ini.EraseSection(FIniSection);
    QStringList folders;
    for (int i = 0; i < cbxSelectedDir->count(); ++i) folders.append(cbxSelectedDir->itemText(i));
    THistoryList::WriteEntries(ini, FIniSection, folders);
    ini.WriteInteger(FIniSection, KeyTop, y());
    ini.WriteInteger(FIniSection, KeyLeft, x());
    // The height includes the window frame; LoadFromIni takes the frame off again before it
    // resizes.
    ini.WriteInteger(FIniSection, KeyHeight, frameGeometry().height());
    ini.WriteInteger(FIniSection, KeyDirWidth, LeftWidth());
    ini.WriteInteger(FIniSection, KeyFileWidth, RightWidth());
    ini.WriteBool(FIniSection, KeyFileview, cbxFiles->isChecked());
    ini.EndUpdate();
  } catch (const EIniFileException& e) {
    // The dialog may be destroyed after the application object, and a message box cannot be shown
    // then, so the failure is passed over silently.
    if (qApp) ErrorDialog(QString::fromUtf8(e.what()));
  }
}

// Dir is the starting folder on entry. After OK it holds the chosen folder with a trailing
// delimiter; when the result is false it is unchanged.
bool TShellDirDialog::Execute(const QString& ATitle, bool Hidden, bool FileView, bool ZipAsFiles,
                              const QString& HomeDir, QString& Dir) {
  // A second call while the dialog is open (a double click on the caller's
  // button) is refused.
  if (isVisible()) return false;
  CreateModels();
  setWindowTitle(ATitle);
  // Set before GoToFolder, which falls back to this folder when the wanted one does not exist.
  FDefaultDir = HomeDir;
  FTreeFilter->SetShowHidden(Hidden);
  // Archives are files here: the tree has no archive folders to show, and
  // the list shows them like any other file.
  Q_UNUSED(ZipAsFiles);
  // The network button is hidden when the constructor found no client for shares. A network path
  // cannot be browsed then, so the user is told and the dialog starts at HomeDir.
  if (IsNetworkPath(Dir) && spbNetwork->isHidden()) {
    ErrorDialog(TranslateText(QStringLiteral(
        "Das Durchsuchen der Netzwerkumgebung wird von diesem System nicht unterstützt!")));
    GoToFolder(HomeDir);
  } else {
    GoToFolder(Dir);
  }
  FListModel->setFilter(Hidden ? QDir::Files | QDir::Hidden | QDir::System : QDir::Files);
  {
    // The change handler is kept quiet here, as ShowFileView below sets the OK button for the
    // final text.
    const QSignalBlocker block(cbxSelectedDir);
    cbxSelectedDir->setEditText(TreePath());
  }
  cbxFiles->setVisible(FileView);
  // Called in both cases, so that a list left open by an earlier call is closed when this caller
  // does not want files shown.
  ShowFileView(FileView && cbxFiles->isChecked());
  if (exec() != QDialog::Accepted) return false;
  // The result is the field's text, not the tree's folder. The two differ when the user typed a
  // path or when the selected folder is a link whose target the field shows.
  Dir = WithTrailingDelimiter(cbxSelectedDir->currentText());
  return true;
}

void TShellDirDialog::LoadFromIni(const QString& IniName, const QString& Section) {
  // The names are kept before the checks below, so SaveToIni has its target even when the file
  // does not exist yet.
  FIniName = IniName;
  FIniSection = Section;
  cbxSelectedDir->clear();
  if (!QFileInfo::exists(IniName) || Section.isEmpty()) return;
  const TIniFile ini(IniName);
  cbxSelectedDir->addItems(THistoryList::ReadEntries(ini, Section, MaxIniHistory));
  // The height of title bar and borders. With a saved outer height of 450 and a frame of 30, the
  // dialog is resized to 420.
  const int frameHeight = frameGeometry().height() - height();
  // A missing top is read as 0, which the end of this method takes as "no saved position".
  move(ini.ReadInteger(Section, KeyLeft, x()), ini.ReadInteger(Section, KeyTop, 0));
  const int outer = ini.ReadInteger(Section, KeyHeight, frameGeometry().height());
  // A width of 0 or less in the file becomes 1, so the sizes given to the window and the splitter
  // stay positive.
  FLeftWidth = std::max(1, ini.ReadInteger(Section, KeyDirWidth, LeftWidth()));
  FRightWidth = std::max(1, ini.ReadInteger(Section, KeyFileWidth, RightWidth()));
  const bool right = !PanelRight->isHidden();
  // While this is set, FormResize does not take the passing widths of the resize below for widths
  // the user chose.
  FAdjusting = true;
  resize(FLeftWidth + (right ? Splitter->handleWidth() + FRightWidth : 0),
         std::max(1, outer - frameHeight));
  if (right) Splitter->setSizes({FLeftWidth, FRightWidth});
  FAdjusting = false;
  cbxFiles->setChecked(ini.ReadBool(Section, KeyFileview, false));
  // Centres the dialog when no position was saved. A saved top of exactly 0 cannot be told from
  // that and is centred as well.
  if (y() == 0) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect all = screen->geometry();
      const QSize outerSize = frameGeometry().size();
      move((all.width() - outerSize.width()) / 2, (all.height() - outerSize.height()) / 2);
    }
  }
}

void TShellDirDialog::ResetPosition() { move(50, 50); }

void TShellDirDialog::AddHistoryEntry(const QString& Folder) {
  // MatchFixedString compares without regard to case, so a folder that differs from an entry only
  // in case is not added.
  if (cbxSelectedDir->findText(Folder, Qt::MatchFixedString) >= 0) return;
  const QSignalBlocker block(cbxSelectedDir);
  // The first item added to an empty combo box becomes current and replaces the text. The text is
  // therefore saved and put back, with the signals blocked so that the OK button does not react in
  // between.
  const QString text = cbxSelectedDir->currentText();
  cbxSelectedDir->addItem(Folder);
  cbxSelectedDir->setEditText(text);
}

// Does nothing to the list when the folder is not in it. The field then shows the first remaining
// entry, and since signals are not blocked here, a changed text also updates the OK button.
void TShellDirDialog::RemoveHistoryEntry(const QString& Folder) {
  const int index = cbxSelectedDir->findText(Folder, Qt::MatchFixedString);
  if (index >= 0) cbxSelectedDir->removeItem(index);
  cbxSelectedDir->setCurrentIndex(0);
  if (cbxSelectedDir->count() > 0) cbxSelectedDir->setEditText(cbxSelectedDir->itemText(0));
}

// Before the dialog is shown the panels have no settled sizes, so the remembered width stands in
// for the real one.
int TShellDirDialog::LeftWidth() const { return isVisible() ? PanelLeft->width() : FLeftWidth; }

int TShellDirDialog::RightWidth() const {
  // A panel that ShowFileView has hidden counts the same way: its last width is kept for the next
  // time it opens.
  return isVisible() && !PanelRight->isHidden() ? PanelRight->width() : FRightWidth;
}

void TShellDirDialog::ShowFileView(bool Show) {
  // Both widths are taken before anything is shown or hidden. The tree keeps its width and the
  // window changes instead: with 408 for the tree, 5 for the handle and 390 for the list it goes
  // from 408 to 803, and back when the list closes.
  const int left = LeftWidth();
  FRightWidth = RightWidth();
  FAdjusting = true;
  if (Show) {
    PanelRight->show();
    resize(left + Splitter->handleWidth() + FRightWidth, height());
    Splitter->setSizes({left, FRightWidth});
  } else {
    PanelRight->hide();
    resize(left, height());
  }
  FAdjusting = false;
  AttachFileList(Show);
  if (Show) {
    // A path that was typed but not yet gone to moves the tree, so that the list opens on the
    // folder the field names.
    const QString text = cbxSelectedDir->currentText();
    if (!text.isEmpty() && IsExistingDir(text)) SetTreePath(text);
  }
  const QSignalBlocker block(cbxSelectedDir);
  // The field goes back to the tree's folder, which also replaces a typed text that names no
  // folder.
  cbxSelectedDir->setEditText(TreePath());
  btbOK->setEnabled(IsExistingDir(cbxSelectedDir->currentText()));
}

void TShellDirDialog::GoToFolder(const QString& Folder) {
  QString s = Folder;
  // The order is the wanted folder, the default folder, the documents folder, the current
  // directory and at last the root of the file system. Each is tried only when the one before is
  // empty or does not exist.
  if (s.isEmpty() || !IsExistingDir(s)) s = FDefaultDir;
  QString root;
  if (s.isEmpty() || !IsExistingDir(s)) {
    s = SpecialFolderPath(CSIDL_PERSONAL);
    root = rfMyComputer;
    // A documents folder that was never created counts as none.
    if (s.isEmpty() || !IsExistingDir(s)) s = QDir::currentPath();
    // Even the current directory may be gone, for example deleted while the program runs.
    if (!IsExistingDir(s)) s = QDir::rootPath();
  } else {
    root = IsNetworkPath(s) ? rfNetwork : rfMyComputer;
  }
  // The root comes first, because WaitForFolders skips folders that lie outside it.
  SetTreeRoot(root);
  // Instead of a fixed pause: until the tree has read the folder, at most
  // 500 ms. Its siblings come in afterwards while the dialog is up; the
  // folder stays in view meanwhile.
  const QString local = CleanFolder(LocalFolderOf(s));
  WaitForFolders({local}, FolderWaitMs);
  SetTreePath(s);
  const QModelIndex current = ShellTreeView->currentIndex();
  if (current.isValid()) ShellTreeView->expand(current);
}

void TShellDirDialog::WaitForFolders(const QStringList& Folders, int MaxMs) {
  for (const QString& folder : Folders) {
    // A folder outside the present root is not shown, so waiting for it would only cost time.
    if (folder.isEmpty() || !IsInside(folder, FRootFolder)) continue;
    const QModelIndex index = FTreeModel->index(folder);
    // A folder already read has nothing more to fetch and would send no directoryLoaded, so it
    // must not enter the set. The name goes in before the reading starts.
    if (index.isValid() && FTreeModel->canFetchMore(index)) {
      FLoading.insert(folder);
      FTreeModel->fetchMore(index);
    }
  }
  // The set may also hold the root folder, which SetTreeRoot enters when it begins to read it; the
  // loop waits for that too.
  if (FLoading.isEmpty()) return;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  // Queued, so the check runs after the handler from CreateModels has removed the loaded folder
  // from FLoading, and inside the running loop where quit takes effect.
  auto done = connect(
      FTreeModel, &QFileSystemModel::directoryLoaded, &loop,
      [this, &loop] {
        if (FLoading.isEmpty()) loop.quit();
      },
      Qt::QueuedConnection);
  timer.start(MaxMs);
  // User input waits until the folder is shown, so no command can run in
  // between (such as a second Execute).
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  disconnect(done);
  // Folders that were not ready in time are dropped, so the next wait does not depend on them.
  FLoading.clear();
}

void TShellDirDialog::SetTreeRoot(const QString& Root) {
  // Choosing the root already in use changes nothing: with the computer as root, its button leaves
  // the selected folder as it is.
  if (!FTreeModel || Root.compare(FRoot, Qt::CaseInsensitive) == 0) return;
  FRoot = Root;
  QString folder;
  if (Root == rfDesktop)
    folder = SpecialFolderPath(CSIDL_DESKTOP);
  else if (Root == rfPersonal)
    folder = SpecialFolderPath(CSIDL_PERSONAL);
  else if (Root == rfMyComputer)
    folder = QDir::rootPath();
  else if (Root == rfNetwork)
    folder = NetworkFolder();
  else
    folder = LocalFolderOf(Root);
  folder = CleanFolder(folder);
  // A root that names no existing folder is treated like one that has none, and both end in the
  // empty tree below. FRoot keeps the chosen name all the same.
  if (!folder.isEmpty() && !QFileInfo(folder).isDir()) folder.clear();
  FRootFolder = folder;
  if (folder.isEmpty()) {
    // No such folder here (no desktop folder, no network): an empty tree.
    FTreeFilter->SetRoot(QString(), QModelIndex());
    ShellTreeView->setRootIndex(QModelIndex());
    ShellTreeView->setCurrentIndex(QModelIndex());
    return;
  }
  const QModelIndex source = FTreeModel->index(folder);
  // Asked before setRootPath, which starts the reading itself; afterwards the model would report
  // nothing left to fetch and the wait would miss the folder.
  if (FTreeModel->canFetchMore(source)) FLoading.insert(folder);
  FTreeModel->setRootPath(folder);
  // The view is rooted one level above the folder, so that the folder itself appears as a node.
  // For "/home/anna" the view's root is "/home"; for "/" it is the invalid index at the model's
  // top.
  const QString parent = ParentFolder(folder);
  const QModelIndex sourceParent = parent.isEmpty() ? QModelIndex() : FTreeModel->index(parent);
  // Pinned before the filter gets its new root, because a root below a dot folder would otherwise
  // be filtered out and its index could not be mapped into the view.
  FTreeFilter->SetPinned(folder);
  FTreeFilter->SetRoot(folder, sourceParent);
  ShellTreeView->setRootIndex(FTreeFilter->mapFromSource(sourceParent));
  const QModelIndex rootNode = FTreeFilter->mapFromSource(FTreeModel->index(folder));
  ShellTreeView->expand(rootNode);
  ShellTreeView->setCurrentIndex(rootNode);
}

QString TShellDirDialog::TreePath() const {
  if (!FTreeModel) return QString();
  const QModelIndex current = ShellTreeView->currentIndex();
  // The view's indexes belong to the filter, so they are mapped back before the file system model
  // is asked. Empty means that no folder is selected.
  return current.isValid() ? FTreeModel->filePath(FTreeFilter->mapToSource(current)) : QString();
}

// False means that the path is no existing folder or has no node in the tree; by then the root may
// already have been switched to the computer.
bool TShellDirDialog::SetTreePath(const QString& Path) {
  if (!FTreeModel || !IsExistingDir(Path)) return false;
  const QString folder = CleanFolder(LocalFolderOf(Path));
  // A folder outside the current root is shown under the computer.
  if (!IsInside(folder, FRootFolder)) SetTreeRoot(rfMyComputer);
  if (!IsInside(folder, FRootFolder)) return false;
  // Must come before the mapping: with hidden folders off, a folder below ".config" has no row in
  // the filter until it is pinned.
  FTreeFilter->SetPinned(folder);
  const QModelIndex index = FTreeFilter->mapFromSource(FTreeModel->index(folder));
  if (!index.isValid()) return false;
  QList<QModelIndex> above;
  // Collects the nodes from the folder up to the one below the view's root, each put in front, so
  // they are opened from the top down. For "/home/anna/Musik" under the computer these are "/",
  // "/home" and "/home/anna".
  for (QModelIndex p = index.parent(); p.isValid() && p != ShellTreeView->rootIndex();
       p = p.parent())
    above.prepend(p);
  for (const QModelIndex& p : above) ShellTreeView->expand(p);
  ShellTreeView->setCurrentIndex(index);
  ShellTreeView->scrollTo(index);
  // Remembers the folder so that rows arriving later do not push it out of view; a click, wheel
  // turn or key in the tree ends this in eventFilter.
  FFollow = folder;
  return true;
}

void TShellDirDialog::KeepShownFolderInView() {
  // Scrolls just while the selected folder is the one SetTreePath last showed, so a folder chosen
  // since then is not scrolled to.
  if (!FFollow.isEmpty() && FFollow == TreePath())
    ShellTreeView->scrollTo(ShellTreeView->currentIndex());
}

void TShellDirDialog::MakeSelectedVisible() {
  const QModelIndex current = ShellTreeView->currentIndex();
  if (current.isValid()) ShellTreeView->scrollTo(current);
}

void TShellDirDialog::RefreshFolder(const QString& Path) {
  // The model reads a folder anew only when its watched root moves away from
  // the folder and back.
  auto reread = [&Path](QFileSystemModel* Model) {
    const QString keep = Model->rootPath();
    // The detour needs a path other than the present one. With "/" watched, "/home/anna" is
    // visited and left again; when the watched folder itself is to be read, its parent serves
    // instead.
    Model->setRootPath(Path == keep ? ParentFolder(Path) : Path);
    Model->setRootPath(keep);
    const QModelIndex index = Model->index(Path);
    if (index.isValid() && Model->canFetchMore(index)) Model->fetchMore(index);
  };
  if (!FTreeModel || Path.isEmpty()) return;
  reread(FTreeModel);
  // The file list has a model of its own and is read anew only when it is attached and shows this
  // same folder.
  if (FListAttached && CleanFolder(FListModel->rootPath()) == CleanFolder(Path)) reread(FListModel);
}

void TShellDirDialog::RefreshSelected() { RefreshFolder(TreePath()); }

void TShellDirDialog::AttachFileList(bool Attach) {
  // Kept even when there is no model or no folder yet: ShellTreeViewChange uses it to decide
  // whether the list follows the tree.
  FListAttached = Attach;
  if (!FListModel) return;
  const QString folder = Attach ? TreePath() : QString();
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    // Nothing to list: the top of the model holds only the file-system root.
    ShellListView->setRootIndex(QModelIndex());
    ShellListView->setRowHidden(0, QModelIndex(), true);
    return;
  }
  // The model's root path makes it read and watch the folder, while the view's root index limits
  // the display to it; both are needed.
  FListModel->setRootPath(folder);
  ShellListView->setRootIndex(FListModel->index(folder));
}

bool TShellDirDialog::SelectedIsDeletable() const {
  const QString path = TreePath();
  // The computer and the network neighbourhood are no folders one deletes.
  return !path.isEmpty() && !QFileInfo(path).isRoot() &&
         CleanFolder(path) != CleanFolder(NetworkFolder());
}

void TShellDirDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous event comes from the window system, for example when a minimised window returns;
  // the setup must not run again then.
  if (!event->spontaneous()) FormShow();
}

void TShellDirDialog::FormShow() {
  FitFormIntoWorkArea(Screen(), *this);
  spbHome->setVisible(!FDefaultDir.isEmpty());
  spbHome->setToolTip(TranslateDomainText(Domain, QStringLiteral("Standard: ")) + FDefaultDir);
  // With no earlier folders there is no list to drop down, so the field becomes a plain one.
  cbxSelectedDir->SetSimple(cbxSelectedDir->count() == 0);
  SetTreePath(cbxSelectedDir->currentText());
  // Installed on the application, since keys go to the focused child and not to the dialog. It is
  // removed when the dialog hides, so the filter runs only while the dialog is up.
  qApp->installEventFilter(this);
}

void TShellDirDialog::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  // The event comes both when the window gains the activation and when it loses it; the second
  // test picks the gain.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void TShellDirDialog::FormActivate() {
  MakeSelectedVisible();
  ShellTreeView->setFocus();
}

void TShellDirDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

void TShellDirDialog::FormResize() {
  // Remembers widths only when they come from the user's dragging or resizing, not while the
  // dialog is hidden or the code itself changes the sizes.
  if (isVisible() && !FAdjusting) {
    FLeftWidth = PanelLeft->width();
    if (!PanelRight->isHidden()) FRightWidth = PanelRight->width();
  }
  if (!FListModel) return;
  const int charWidth = std::max(1, fontMetrics().horizontalAdvance(u'X'));
  const int units = ShellListView->width() / charWidth;
  // Widths in characters. The last three columns take 12 + 15 + 17 = 44, and the name gets what is
  // left after 48, but at least 10. With 8 pixels per character, a list of 800 pixels has 100
  // units and a name column of 52; one of 390 pixels has 48 and falls back to 10.
  const quint16 widths[] = {quint16(std::max(units - 48, MinNameColumn)), 12, 15, 17};
  for (int c = 0; c < 4; ++c) ShellListView->setColumnWidth(c, widths[c] * charWidth);
}

bool TShellDirDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Hide && watched == this) qApp->removeEventFilter(this);
  if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Wheel ||
       event->type() == QEvent::KeyPress) &&
      (watched == ShellTreeView || ShellTreeView->isAncestorOf(qobject_cast<QWidget*>(watched))))
    FFollow.clear();  // the user moves the tree now
  if (event->type() != QEvent::KeyPress || !isVisible())
    return QDialog::eventFilter(watched, event);
  auto* widget = qobject_cast<QWidget*>(watched);
  // Keys for other windows, such as a question box over the dialog, pass through untouched.
  if (!widget || widget->window() != this) return false;
  // The form sees a key once, at the widget that receives it first.
  QWidget* focus = QApplication::focusWidget();
  if (widget != ((focus && focus->window() == this) ? focus : this)) return false;
  // Renaming a file in the list keeps its own keys.
  if (ShellListView->viewport()->isAncestorOf(widget)) return false;
  bool handled = false;
  FormKeyDown(static_cast<QKeyEvent*>(event), handled);
  return handled;
}

void TShellDirDialog::FormKeyDown(QKeyEvent* Key, bool& Handled) {
  // Other flags are masked out: Enter on the number pad carries the keypad flag and would
  // otherwise not count as a key without modifiers.
  const Qt::KeyboardModifiers mods =
      Key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
  if (Key->key() == Qt::Key_F5 && mods == Qt::NoModifier) {
    // Handled stays false, so the focused widget receives F5 as well.
    RefreshSelected();
  } else if (Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter) {
    // A focused push button takes Enter itself.
    if (qobject_cast<QPushButton*>(QApplication::focusWidget()) && mods == Qt::NoModifier) return;
    // The key ends here; passed on, QDialog would press its default button for the same Enter.
    Handled = true;
    if (mods == Qt::NoModifier && btbOK->isEnabled())
      btbOK->click();
    else
      done(QDialog::Accepted);
  }
}

void TShellDirDialog::ShellTreeViewChange() {
  // Not while Execute prepares the dialog. Once it is up, the field follows
  // the tree also while the activation has not come back from a question of
  // ours, or while the tree's file watcher takes out a deleted folder.
  if (!isVisible()) return;
  const QString path = TreePath();
  const QFileInfo info(path);
  btbOK->setEnabled(!path.isEmpty() && info.isDir());
  QString text = path;
  if (info.isSymLink()) {
    // For a symbolic link the field shows the real folder while the tree stays on the link. A link
    // to nothing has no canonical path and leaves the field empty.
    text = info.canonicalFilePath();
  } else if (!path.isEmpty()) {
    // A folder shortcut as Windows makes it: a folder with desktop.ini and target.lnk.
    const QString folder = WithTrailingDelimiter(path);
    const QString link = folder + QStringLiteral("target.lnk");
    if (QFileInfo::exists(folder + QStringLiteral("desktop.ini")) && QFileInfo::exists(link)) {
      QString target, arguments, workingDir, description;
      ReadShortcut(link, target, arguments, workingDir, description);
      text = target;
    }
  }
  // Unblocked, the new text would run cbxSelectedDirChange, which would replace the OK state just
  // set from the tree's folder by one for the link's target.
  const QSignalBlocker block(cbxSelectedDir);
  cbxSelectedDir->setEditText(text);
  if (FListAttached) AttachFileList(true);
}

void TShellDirDialog::spbDesktopClick() { SetTreeRoot(rfDesktop); }
void TShellDirDialog::spbMyFilesClick() { SetTreeRoot(rfPersonal); }
void TShellDirDialog::spbComputerClick() { SetTreeRoot(rfMyComputer); }
void TShellDirDialog::spbNetworkClick() { SetTreeRoot(rfNetwork); }

void TShellDirDialog::spbUpClick() {
  const QModelIndex current = ShellTreeView->currentIndex();
  // With nothing selected, or at the top node already, going up leads to the computer as root.
  if (!current.isValid() || current.parent() == ShellTreeView->rootIndex()) {
    SetTreeRoot(rfMyComputer);
  } else {
    const QModelIndex parent = current.parent();
    // The parent's level is above 0 when it is not the root node.
    if (parent.parent() != ShellTreeView->rootIndex())
      SetTreePath(FTreeModel->filePath(FTreeFilter->mapToSource(parent)));
  }
  MakeSelectedVisible();
  ShellTreeView->setFocus();
}

void TShellDirDialog::spbHomeClick() {
  const QString local = LocalFolderOf(FDefaultDir);
  // Doubles as the test whether the folder can be entered; on success it also becomes the current
  // directory of the whole process.
  if (!local.isEmpty() && QDir::setCurrent(local)) {
    // Recognises a bare drive such as "C:\", three characters long.
    const bool driveRoot =
        FDefaultDir.length() == 3 && FDefaultDir[1] == u':' && FDefaultDir[2] == u'\\';
    if (FRoot == rfNetwork || driveRoot) {
      // Here the default folder becomes the root of the tree itself; in the other case it is
      // selected below the computer.
      SetTreeRoot(FDefaultDir);
    } else {
      SetTreeRoot(rfMyComputer);
      SetTreePath(FDefaultDir);
      MakeSelectedVisible();
    }
  } else {
    ErrorDialog(SafeFormat(Dlg("Verzeichnis nicht gefunden:\r\n%s!"), {FDefaultDir}));
    // A default folder that cannot be reached also leaves the history, so it is not offered again.
    RemoveHistoryEntry(FDefaultDir);
  }
  ShellTreeView->setFocus();
}

void TShellDirDialog::spbNewClick() {
  const QString p = TreePath();
  // Without a selected folder the name would land in the current directory.
  if (!p.isEmpty()) {
    bool ok = false;
    const QString name = QInputDialog::getText(this, p, Dlg("Neues Unterverzeichnis:"),
                                               QLineEdit::Normal, QString(), &ok);
    if (ok) {
      const QString n = WithTrailingDelimiter(p) + name;
      // mkpath creates missing levels too, so the name "a/b" makes two folders, and it succeeds
      // for a folder that already exists, which is then simply selected. A null character in the
      // name is refused before the file system is asked.
      if (!name.contains(QChar(0)) && QDir().mkpath(n) && QFileInfo(n).isDir()) {
        SetTreeRoot(rfMyComputer);
        SetTreePath(n);
        MakeSelectedVisible();
      } else {
        ErrorDialog(SafeFormat(Dlg("Verzeichnis:\r\n%s\r\nkonnte nicht erstellt werden!"), {n}));
      }
    }
  }
  ShellTreeView->setFocus();
}

void TShellDirDialog::itmDeleteClick() {
  const QString p = TreePath();
  // No folder selected (or the computer itself): nothing to delete.
  if (!SelectedIsDeletable()) return;
  // A drive or bind mount holds another file system, which neither way may
  // delete: nothing is asked.
  if (IsMountPoint(p)) {
    ErrorDialog(SafeFormat(
        Dlg("Verzeichnis:\r\n%s\r\nist ein eingehängtes Laufwerk (Einhängepunkt) und wird nicht gelöscht!"),
        {p}));
    return;
  }
  // The answer is the index of the button: 0 deletes for good, 1 moves to the trash, and a
  // negative value means cancelled.
  const int answer = ChoiceDialog(Dlg("Verzeichnis löschen"), SafeFormat(Dlg("Lösche \"%s\""), {p}),
                                  mtConfirmation, fsBold, {Dlg("Endgültig"), Dlg("In Papierkorb")},
                                  QString(), 0, -1, QString());
  if (answer < 0) return;
  spbUpClick();
  bool error = false;
  if (answer == 0) {
    quint32 folders = 0, files = 0, failures = 0;
    // Counts what it deleted for the message below; a single failure is enough to report an error
    // instead.
    DeleteFolderTree(p, QString(), true, folders, files, failures);
    error = failures > 0;
    if (!error)
      InfoDialog(SafeFormat(Dlg("%u Verzeichnisse mit %u Dateien gelöscht!"), {folders, files}));
  } else {
    error = ShellDeleteFolder(this, WithTrailingDelimiter(p), true, false) != 0;
    if (!error) InfoDialog(SafeFormat(Dlg("%s wurde in den Papierkorb verschoben!"), {p}));
  }
  if (error) ErrorDialog(SafeFormat(Dlg("Fehler beim Löschen des Verzeichnisses:\r\n%s!"), {p}));
  // Runs after a failure too, since part of the folder may be gone by then.
  itmUpdateClick();
}

void TShellDirDialog::itmUpdateClick() { RefreshSelected(); }

void TShellDirDialog::PopupMenuPopup() {
  RefreshSelected();
  // The entries act on the selected folder, so their state is set anew at each opening, whether by
  // mouse or by keyboard.
  itmCreate->setEnabled(!TreePath().isEmpty());
  itmDelete->setEnabled(SelectedIsDeletable());
}

void TShellDirDialog::ShowPopupMenu(const QPoint& GlobalPos) { PopupMenu->popup(GlobalPos); }

void TShellDirDialog::cbxFilesClick() {
  // While the dialog is hidden the box has no effect here; Execute reads it when it opens the
  // dialog.
  if (isVisible()) ShowFileView(cbxFiles->isChecked());
}

void TShellDirDialog::cbxSelectedDirChange() {
  // Runs with each change of the text, so OK is available only while the text names an existing
  // folder; a share that is not mounted disables it.
  btbOK->setEnabled(IsExistingDir(cbxSelectedDir->currentText()));
}

void TShellDirDialog::cbxSelectedDirCloseUp() {
  const int index = cbxSelectedDir->currentIndex();
  // Without a current entry the empty path sends GoToFolder to the default folder.
  GoToFolder(index >= 0 ? cbxSelectedDir->itemText(index) : QString());
}

void TShellDirDialog::btbOKClick() {
  // Entered before the dialog closes. AddHistoryEntry leaves the field's text as it was, so
  // Execute still reads the chosen folder from it afterwards.
  AddHistoryEntry(cbxSelectedDir->currentText());
  accept();
}

#include "ShellDirDlg.moc"
