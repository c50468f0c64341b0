/*
 * Drives a modal folder-choosing dialog with simulated keys and clicks and checks what it shows,
 * what it hands back and what it does to the disk. A test lays out folders below a temporary root,
 * queues steps in a TDialogScript and then calls Run, which stays inside Execute until a step ends
 * the dialog. Each step pairs a ready condition with an action, so the steps must be queued before
 * Run and in the order in which the windows come up. The fixture creates the dialog on first use
 * and keeps it, so the folder list and the check box state carry over from one Run to the next
 * within a test. The delete tests build on the same fixture and add the steps for the context menu
 * and the choice dialog.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <memory>

#include "common/DialogScript.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "platform/TIniFile.h"
#include "shelldlg/ShellDirDlg.h"

using namespace Qt::StringLiterals;

namespace {

// Reads a message through its nested labels, so it needs no knowledge of the message's class. The
// tests look for parts of the result with contains(), which leaves them independent of how many
// labels there are.
QString AllText(QWidget* W) {
  QStringList texts;
  for (auto* label : W->findChildren<QLabel*>()) texts << label->text();
  return texts.join(u'\n');
}

// Waits (handling events) until Cond holds; false after a generous time.
bool WaitFor(const std::function<bool()>& Cond) {
  // The condition is asked before the clock, so one that already holds returns at once without
  // handling an event. QFileSystemModel reads folders in a thread of its own and delivers rows
  // through the event loop, so a plain sleep here would never see them arrive.
  QElapsedTimer t;
  t.start();
  while (!Cond()) {
    if (t.elapsed() > 10000) return false;
    QTest::qWait(5);
  }
  return true;
}

// The mnemonic marker is removed before comparing: a button labelled "&Abbrechen" is found as
// "Abbrechen". The result is null when no button has the text.
QAbstractButton* ButtonWithText(QWidget* W, const QString& Text) {
  for (auto* b : W->findChildren<QAbstractButton*>())
    if (b->text().remove(u'&') == Text) return b;
  return nullptr;
}

// Gives each test its own home, runtime folder and dialog below one temporary root, so neither the
// user's folders nor another test's list can influence the result.
class ShellDirDlgTest : public ::testing::Test {
 protected:
  using Ready = TDialogScript::TReady;

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. Without that, an empty root_
    // would make Make() create its folders directly below "/".
    ASSERT_TRUE(tmp_.isValid());
    // The tests compare paths as plain text, so the root must be in the normalised form that Qt
    // reports.
    root_ = QDir::cleanPath(tmp_.path());
    home_ = Make(u"home"_s);
    Make(u"run"_s);
    // Qt expects the runtime folder to be accessible to its owner alone (mode 0700) and complains
    // about wider permissions.
    QFile::setPermissions(root_ + u"/run"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Set before any Dlg() call, so that the dialog already finds the temporary folders while it
    // is being constructed.
    env_.emplace_back(new ScopedEnv("HOME", home_));
    env_.emplace_back(new ScopedEnv("XDG_CONFIG_HOME", home_ + u"/.config"_s));
    env_.emplace_back(new ScopedEnv("XDG_DATA_HOME", home_ + u"/.local/share"_s));
    env_.emplace_back(new ScopedEnv("XDG_CACHE_HOME", home_ + u"/.cache"_s));
    env_.emplace_back(new ScopedEnv("XDG_RUNTIME_DIR", root_ + u"/run"_s));
    // The working folder belongs to the whole process and the dialog changes it, as
    // HomeButtonGoesHome checks. It is put back in TearDown, before the temporary folder
    // disappears under it.
    savedCwd_ = QDir::currentPath();
  }
  void TearDown() override {
    // The destructor may write the INI file, so the dialog goes while the temporary folder and the
    // environment are still in place.
    dlg_.reset();
    QDir::setCurrent(savedCwd_);
  }

  // Creates the folder below the temporary root and returns its path.
  QString Make(const QString& Rel) {
    // mkpath creates missing parents and also succeeds for a folder that exists, so Make("a/b")
    // needs no Make("a") and repeated calls do no harm. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    const QString path = root_ + u'/' + Rel;
    EXPECT_TRUE(QDir().mkpath(path)) << path.toStdString();
    return path;
  }
  void Write(const QString& Path, const QByteArray& Bytes = "x") {
    // The parent folder must exist already. A failed ASSERT leaves just this helper, not the test
    // that called it; the file is closed when f goes out of scope.
    QFile f(Path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << Path.toStdString();
    f.write(Bytes);
  }

  TShellDirDialog& Dlg() {
    // Creation waits for the first call so that a test can prepare the disk beforehand.
    // MountedShareOpensUnderTheNetworkRoot depends on this, since the network button is decided at
    // creation. After dlg_.reset() another call would build a new dialog with an empty state.
    if (!dlg_) dlg_ = std::make_unique<TShellDirDialog>();
    return *dlg_;
  }
  template <typename T>
  T* Child(const char* Name) {
    // Widgets are looked up by object name at run time, so renaming one in the dialog breaks these
    // tests without a build error.
    auto* c = Dlg().findChild<T*>(QString::fromLatin1(Name));
    EXPECT_NE(c, nullptr) << Name;
    return c;
  }
  QTreeView* Tree() { return Child<QTreeView>("ShellTreeView"); }
  QComboBox* Combo() { return Child<QComboBox>("cbxSelectedDir"); }
  QPushButton* Ok() { return Child<QPushButton>("btbOK"); }

  static QString PathOf(const QModelIndex& I) {
    // The proxy passes the role on to the file system model. An invalid index yields an empty
    // string, which the tests read as "nothing selected".
    return I.data(QFileSystemModel::FilePathRole).toString();
  }
  QString TreePath() { return PathOf(Tree()->currentIndex()); }
  // The one top node: the folder the root stands for.
  QString TopNode() { return PathOf(Tree()->model()->index(0, 0, Tree()->rootIndex())); }
  QModelIndex NodeOf(const QString& Path) {
    // Paths can be looked up in the source model alone, so the index found there is mapped back
    // through the proxy. A folder that the proxy filters out or that no longer exists gives an
    // invalid index, and the tests use this to tell whether a folder is listed.
    auto* proxy = qobject_cast<QSortFilterProxyModel*>(Tree()->model());
    auto* model = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
    return proxy->mapFromSource(model->index(Path));
  }
  QStringList History() {
    QStringList items;
    for (int i = 0; i < Combo()->count(); ++i) items << Combo()->itemText(i);
    return items;
  }

  // Ready conditions of the script.
  // The dialog is up and active again (offscreen, no window manager gives
  // the activation back when a nested dialog closes).
  Ready Shown() {
    // The activation matters because Key() sends to QApplication::focusWidget(), which is null
    // while no window of the program is active. Activation may take effect later, so the state is
    // asked again after the request instead of being assumed.
    return [this](QWidget* m) {
      if (m != &Dlg()) return false;
      if (!Dlg().isActiveWindow()) Dlg().activateWindow();
      return Dlg().isActiveWindow();
    };
  }
  static TDialogScript::TReady Other() {
    // Decides by type and not by instance, so it can be static. The null check covers moments
    // without a modal widget.
    return [](QWidget* m) { return m && !qobject_cast<TShellDirDialog*>(m); };
  }

  // A step that reads the next message and closes it.
  static void TakeMessage(TDialogScript& S, QString& Into) {
    // Into is captured by reference and filled during Run, so the variable must outlive the
    // script. accept() ends the message as its OK button would, which lets the dialog below
    // continue.
    S.Then(Other(), [&Into](QWidget* m) {
      Into = AllText(m);
      qobject_cast<QDialog*>(m)->accept();
    });
  }
  static void TakeMessage(TDialogScript& S, QStringList& Into) {
    // Appends instead of replacing, so the caller can also check how many messages were taken.
    S.Then(Other(), [&Into](QWidget* m) {
      Into << AllText(m);
      qobject_cast<QDialog*>(m)->accept();
    });
  }

  // A key as the user types it: to the widget that has the focus.
  void Key(Qt::Key K, Qt::KeyboardModifiers Mods = Qt::NoModifier) {
    // With no focus widget the key goes to the dialog itself, so Escape and Return still reach it.
    QWidget* target = QApplication::focusWidget();
    QTest::keyClick(target ? target : &Dlg(), K, Mods);
  }
  // Waits until the node is laid out in view (its folder may still be read)
  // and returns where it is.
  QPoint NodePoint(const QString& Path) {
    // The point is in viewport coordinates, ready for events sent to the viewport. If the wait
    // fails, the last point tried comes back along with a reported failure.
    QPoint at;
    const bool shown = WaitFor([&] {
      const QModelIndex index = NodeOf(Path);  // anew: rows move while they come in
      if (!index.isValid()) return false;
      Tree()->scrollTo(index);
      at = Tree()->visualRect(index).center();
      return Tree()->viewport()->rect().contains(at);
    });
    EXPECT_TRUE(shown) << Path.toStdString();
    return at;
  }
  void ClickNode(const QString& Path) {
    // The position is worked out first, which may handle events and scroll; the click then follows
    // at once, before further rows can shift the node.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, NodePoint(Path));
  }
  void TypeInCombo(const QString& Text) {
    // Sends real key events instead of setting the text, so the line edit emits the same signals
    // as for a user, once per character. What the tests check afterwards is the state after the
    // last character.
    Combo()->setFocus();
    Combo()->lineEdit()->selectAll();
    QTest::keyClick(Combo()->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(Combo()->lineEdit(), Text);
  }
  // Runs Execute with the usual arguments of the program.
  bool Run(const QString& Home, QString& Dir, bool FileView = true, bool Hidden = false) {
    // Blocks until the dialog ends. Dir goes in as the start folder; on true it comes back as the
    // chosen folder with a slash at the end, on false it keeps its old value.
    return Dlg().Execute(u"Quelle"_s, Hidden, FileView, true, Home, Dir);
  }

  // Members are destroyed in reverse order, so tmp_ stands first: its folder is removed after the
  // dialog and the environment settings are gone.
  QTemporaryDir tmp_;
  QString root_, home_, savedCwd_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<TShellDirDialog> dlg_;
};

// With neither a home nor a start folder given, the dialog falls back to Documents below the
// temporary home. The home button has no target then and is hidden.
TEST_F(ShellDirDlgTest, EmptyFoldersOpenTheDocumentsFolderWithoutHomeButton) {
  const QString docs = Make(u"home/Documents"_s);
  QString dir;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_EQ(TreePath(), docs);
    EXPECT_EQ(TopNode(), QDir::rootPath());
    EXPECT_EQ(Combo()->currentText(), docs);
    EXPECT_FALSE(Child<QToolButton>("spbHome")->isVisible());
    EXPECT_TRUE(Ok()->isEnabled());
    EXPECT_EQ(Dlg().windowTitle(), u"Quelle"_s);
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
  EXPECT_EQ(dir, u""_s);
}

TEST_F(ShellDirDlgTest, WithoutDocumentsFolderTheCurrentFolderIsShown) {
  // No Documents folder is made here and both arguments name missing folders, which leaves the
  // working folder as the last choice. It must be set before Run, as the start folder is settled
  // there.
  const QString cwd = Make(u"work"_s);
  QDir::setCurrent(cwd);
  QString dir = root_ + u"/missing"_s;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_EQ(TreePath(), cwd);
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(root_ + u"/also-missing"_s, dir));
  // The missing path comes back untouched: cancelling does not replace it by the fallback that was
  // shown.
  EXPECT_EQ(dir, root_ + u"/missing"_s);
}

// A home folder that exists takes precedence over the other fallbacks when the start folder is
// gone. Return then accepts that fallback, so dir changes from the missing path to the home folder
// with a slash.
TEST_F(ShellDirDlgTest, MissingStartFolderOpensTheHomeFolder) {
  const QString music = Make(u"home/Music"_s);
  QString dir = root_ + u"/gone/away"_s;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_EQ(TreePath(), music);
    auto* home = Child<QToolButton>("spbHome");
    EXPECT_TRUE(home->isVisible());
    EXPECT_EQ(home->toolTip(), u"Standard: "_s + music);
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(Run(music, dir));
  EXPECT_EQ(dir, music + u"/"_s);
}

TEST_F(ShellDirDlgTest, NetworkStartFolderWithoutNetworkBrowsingShowsTheMessage) {
  const QString music = Make(u"home/Music"_s);
  // No GVFS folder: the network button is hidden from creation on.
  EXPECT_TRUE(Child<QToolButton>("spbNetwork")->isHidden());
  QString dir = u"//server/share/Musik"_s;
  QString message;
  TDialogScript s;
  // Queued before the Shown() step because the message comes up before the dialog can be used.
  TakeMessage(s, message);
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_EQ(TreePath(), music);
    Key(Qt::Key_Escape);
  });
  // The dialog falls back to the home folder after the message, yet Escape still leaves the
  // share's path in dir.
  EXPECT_FALSE(Run(music, dir));
  EXPECT_TRUE(message.contains(
      u"Das Durchsuchen der Netzwerkumgebung wird von diesem System nicht unterstützt!"_s))
      << message.toStdString();
  EXPECT_EQ(dir, u"//server/share/Musik"_s);
}

TEST_F(ShellDirDlgTest, MountedShareOpensUnderTheNetworkRoot) {
  // Made before the first Child() call, which constructs the dialog and settles whether the
  // network button shows. The start path "//NAS/Musik/Alben" has to find server "nas" and share
  // "musik" despite the different letter case, with "Alben" as the folder inside the share.
  const QString share = Make(u"run/gvfs/smb-share:server=nas,share=musik/Alben"_s);
  ASSERT_FALSE(Child<QToolButton>("spbNetwork")->isHidden());
  QString dir = u"//NAS/Musik/Alben"_s;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_EQ(TreePath(), share);
    EXPECT_EQ(TopNode(), root_ + u"/run/gvfs"_s);
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(Run(Make(u"home/Music"_s), dir));
  // The result is the local path of the mounted folder, not the "//server/share" form that went
  // in.
  EXPECT_EQ(dir, share + u"/"_s);
}

TEST_F(ShellDirDlgTest, OkAddsTheFolderOnceWhateverTheLetterCase) {
  // Two distinct folders on a case-sensitive file system. The list treats them as one entry, while
  // the result keeps the exact spelling of the folder chosen.
  const QString upper = Make(u"Daten"_s), lower = Make(u"daten"_s);
  QString dir = upper;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) { QTest::mouseClick(Ok(), Qt::LeftButton); });
  EXPECT_TRUE(Run(u""_s, dir));
  EXPECT_EQ(dir, upper + u"/"_s);
  EXPECT_EQ(History(), QStringList{upper});

  dir = lower;
  // The script is used again for a second Run on the same dialog, so the list still holds the
  // first entry. Accepting "daten" must neither add a second entry nor rewrite "Daten".
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_EQ(Combo()->currentText(), lower);
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(Run(u""_s, dir));
  EXPECT_EQ(dir, lower + u"/"_s);
  EXPECT_EQ(History(), QStringList{upper});
}

TEST_F(ShellDirDlgTest, CancelEscapeAndCloseBoxLeaveDirAlone) {
  const QString start = Make(u"start"_s);
  // Three ways to leave without OK, run one after the other on the same dialog. An entry wrongly
  // added by one round would also show up in the rounds after it.
  const std::function<void()> ends[] = {
      [&] { QTest::mouseClick(Child<QPushButton>("btbCancel"), Qt::LeftButton); },
      [&] { Key(Qt::Key_Escape); },
      [&] { Dlg().close(); },
  };
  for (const auto& end : ends) {
    QString dir = start;
    TDialogScript s;
    s.Then(Shown(), [&](QWidget*) {
      // Selects the parent first, so that an unchanged dir shows that the new choice was dropped
      // and not merely that nothing had been chosen.
      ClickNode(QFileInfo(start).path());
      end();
    });
    EXPECT_FALSE(Run(u""_s, dir));
    EXPECT_EQ(dir, start);
    EXPECT_TRUE(History().isEmpty());
  }
}

TEST_F(ShellDirDlgTest, ASecondExecuteWhileOpenIsRefused) {
  const QString start = Make(u"start"_s);
  QString dir = start, nested = u"unberührt"_s;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    // Called from inside the running Execute. It must return false at once and leave its own
    // argument alone; a second modal loop would keep this step from ever reaching the Escape that
    // ends the first one.
    EXPECT_FALSE(Run(u""_s, nested));
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
  EXPECT_EQ(nested, u"unberührt"_s);
}

TEST_F(ShellDirDlgTest, EnterWithOkDisabledEndsWithTheTypedTextAndNoHistory) {
  const QString start = Make(u"start"_s);
  QString dir = start;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    // The typed path does not exist, which disables OK, but Return still ends the dialog with
    // true. The text is handed back with a slash added, although the tree still has the start
    // folder selected.
    TypeInCombo(root_ + u"/nirgends"_s);
    EXPECT_FALSE(Ok()->isEnabled());
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(Run(u""_s, dir));
  EXPECT_EQ(dir, root_ + u"/nirgends/"_s);
  EXPECT_TRUE(History().isEmpty());

  // A modifier ends with OK too, without touching the list.
  dir = start;
  // OK is enabled this time and the folder exists, so the Shift key is the one difference from a
  // plain Return, which would add the folder to the list.
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_TRUE(Ok()->isEnabled());
    Key(Qt::Key_Return, Qt::ShiftModifier);
  });
  EXPECT_TRUE(Run(u""_s, dir));
  EXPECT_EQ(dir, start + u"/"_s);
  EXPECT_TRUE(History().isEmpty());
}

TEST_F(ShellDirDlgTest, FileViewFalseHidesTheCheckBoxAndTheList) {
  const QString start = Make(u"start"_s);
  // Written in reverse order so that a sorted list cannot come from the order of creation. With
  // the subfolder there are three entries, of which two may appear.
  Write(start + u"/b.wav"_s);
  Write(start + u"/a.wav"_s);
  Make(u"start/sub"_s);
  QString dir = start;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    auto* files = Child<QCheckBox>("cbxFiles");
    EXPECT_TRUE(files->isVisible());
    files->setFocus();
    Key(Qt::Key_Space);
    auto* list = Child<QTreeView>("ShellListView");
    ASSERT_TRUE(list->isVisible());
    // Files only, sorted.
    auto row = [list](int r) {
      return list->model()->index(r, 0, list->rootIndex()).data().toString();
    };
    // The rows come in from the background, so count and order are waited for together. The count
    // is tested first, since row(1) has no text before the second file has arrived.
    EXPECT_TRUE(WaitFor([&] {
      return list->model()->rowCount(list->rootIndex()) == 2 && row(0) == u"a.wav"_s &&
             row(1) == u"b.wav"_s;
    }));
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
  // The tick survives the end of the dialog. The second Run therefore shows that FileView = false
  // hides the list even though the box is still ticked.
  ASSERT_TRUE(Child<QCheckBox>("cbxFiles")->isChecked());

  s.Then(Shown(), [&](QWidget*) {
    EXPECT_FALSE(Child<QCheckBox>("cbxFiles")->isVisible());
    EXPECT_FALSE(Child<QTreeView>("ShellListView")->isVisible());
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir, false));
}

TEST_F(ShellDirDlgTest, HiddenFoldersOnlyWhenAskedForOrOnTheWay) {
  const QString start = Make(u"start"_s);
  const QString hidden = Make(u"start/.versteckt"_s), inner = Make(u"start/.versteckt/innen"_s);
  Make(u"start/sichtbar"_s);
  struct {
    bool hidden;
    QString dir;
    // The third case starts inside .versteckt without asking for hidden folders. The tree has to
    // list .versteckt all the same, as it lies on the way to the start folder.
    bool listed;  // .versteckt among start's folders
  } cases[] = {{false, start, false}, {true, start, true}, {false, inner, true}};
  for (const auto& c : cases) {
    QString dir = c.dir;
    TDialogScript s;
    s.Then(Shown(), [&](QWidget*) {
      EXPECT_EQ(TreePath(), c.dir);
      // Waits for the visible neighbour first. Once it is there, start's folders have come in, so
      // a missing .versteckt means filtered out and not simply unread.
      ASSERT_TRUE(WaitFor([&] { return NodeOf(start + u"/sichtbar"_s).isValid(); }));
      EXPECT_EQ(NodeOf(hidden).isValid(), c.listed) << c.dir.toStdString() << " " << c.hidden;
      Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(Run(u""_s, dir, true, c.hidden));
  }
}

TEST_F(ShellDirDlgTest, FileNamesAreRenamedInPlaceWithoutEndingTheDialog) {
  const QString start = Make(u"start"_s);
  Write(start + u"/alt.wav"_s);
  QString dir = start;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    Child<QCheckBox>("cbxFiles")->setFocus();
    Key(Qt::Key_Space);
    auto* list = Child<QTreeView>("ShellListView");
    ASSERT_TRUE(WaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 1; }));
    list->setFocus();
    // F2 edits the current row, so one must be current. The focus alone would not be enough for a
    // name to open.
    list->setCurrentIndex(list->model()->index(0, 0, list->rootIndex()));
    Key(Qt::Key_F2);
    // Item views create their editors as children of the viewport, so the line edit is looked for
    // there and not in the dialog, which has one of its own in the combo box.
    auto* editor = list->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, u"neu.wav"_s);
    // Return is meant for the editor. It has to commit the name and stop there, which is why the
    // dialog's visibility is checked afterwards.
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(WaitFor([&] { return QFileInfo::exists(start + u"/neu.wav"_s); }));
    EXPECT_TRUE(Dlg().isVisible());
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
  EXPECT_FALSE(QFileInfo::exists(start + u"/alt.wav"_s));
}

// A Shell Link file whose link info names Target as its local path.
QByteArray LnkTo(const QString& Target) {
  // Appends a number with its lowest byte first, as the format requires: 0x1234 becomes the bytes
  // 34 12 00 00.
  auto u32 = [](QByteArray& b, quint32 v) {
    for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xff));
  };
  // The header has a fixed length of 76 bytes and begins with that length, which is the 0x4c
  // below. Fields not set here stay zero.
  QByteArray header(76, '\0');
  header[0] = 0x4c;
  const unsigned char clsid[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0, 0, 0, 0x46};
  for (int i = 0; i < 16; ++i) header[4 + i] = char(clsid[i]);
  header[20] = 0x02;  // HasLinkInfo
  header[60] = 0x01;  // normal window
  // The base path ends with a zero byte. Its size is counted in bytes after the UTF-8 conversion,
  // so an umlaut adds two to the offsets below.
  const QByteArray base = Target.toUtf8() + '\0';
  const quint32 volumeSize = 17, headerSize = 0x1c;
  // Offsets count from the start of the link info: 28 header bytes, 17 volume bytes, the path,
  // then an empty suffix. For the path "/t", base has 3 bytes, so baseAt is 45, suffixAt is 48 and
  // the whole block is 49 bytes long.
  const quint32 baseAt = headerSize + volumeSize, suffixAt = baseAt + quint32(base.size());
  QByteArray info;
  // The total size comes first. The one extra byte is the zero that forms the empty suffix at the
  // very end.
  u32(info, suffixAt + 1);
  u32(info, headerSize);
  u32(info, 1);  // VolumeIDAndLocalBasePath
  // The volume data follows the header directly, so its offset equals the header size.
  u32(info, headerSize);
  u32(info, baseAt);
  u32(info, 0);
  u32(info, suffixAt);
  // Volume data: four numbers of 4 bytes and one zero byte make up the 17 bytes of volumeSize. The
  // fourth number, 0x10, is the offset of the label and points at that zero byte, so the label is
  // empty.
  u32(info, volumeSize);
  u32(info, 3);  // fixed drive
  u32(info, 0x1234);
  u32(info, 0x10);
  info.append('\0');
  info.append(base);
  info.append('\0');
  QByteArray end;
  // A block size of zero ends the list of extra data and with it the file.
  u32(end, 0);
  return header + info + end;
}

TEST_F(ShellDirDlgTest, WindowsFolderShortcutsShowTheTargetOfTheirLink) {
  const QString target = Make(u"ziel"_s);
  // A Windows folder shortcut is an ordinary folder holding desktop.ini and target.lnk. The tree
  // keeps the folder's own path while the folder field shows where the link leads.
  const QString links = Make(u"links"_s), shortcut = Make(u"links/Verknuepfung"_s);
  Write(shortcut + u"/desktop.ini"_s, "[.ShellClassInfo]\r\n");
  Write(shortcut + u"/target.lnk"_s, LnkTo(target));
  QString dir = links;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    ClickNode(shortcut);
    EXPECT_EQ(TreePath(), shortcut);
    EXPECT_EQ(Combo()->currentText(), target);
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
}

TEST_F(ShellDirDlgTest, FolderShortcutsShowTheirTarget) {
  const QString target = Make(u"ziel"_s);
  const QString links = Make(u"links"_s);
  // Here the file system itself provides the link. The tree stays on the link's path, but both the
  // folder field and the result of OK name the target.
  ASSERT_TRUE(QFile::link(target, links + u"/verweis"_s));
  QString dir = links;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    ASSERT_TRUE(WaitFor([&] { return NodeOf(links + u"/verweis"_s).isValid(); }));
    ClickNode(links + u"/verweis"_s);
    EXPECT_EQ(TreePath(), links + u"/verweis"_s);
    EXPECT_EQ(Combo()->currentText(), target);
    Key(Qt::Key_Return);
  });
  EXPECT_TRUE(Run(u""_s, dir));
  EXPECT_EQ(dir, target + u"/"_s);
}

TEST_F(ShellDirDlgTest, HomeButtonOnADeletedHomeShowsTheMessageAndDropsTheEntry) {
  // The folder used as home also has to be in the list, so both are accepted with OK once. The
  // checks below can then show that one entry goes and the other stays.
  const QString first = Make(u"erster"_s), home = Make(u"heim"_s);
  // Put both folders into the list.
  for (const QString& folder : {first, home}) {
    QString dir = folder;
    TDialogScript s;
    s.Then(Shown(), [&](QWidget*) { QTest::mouseClick(Ok(), Qt::LeftButton); });
    ASSERT_TRUE(Run(u""_s, dir));
  }
  ASSERT_EQ(History(), (QStringList{first, home}));
  // Gone before the dialog opens: removed while shown, the tree would also
  // notice it at a moment of its own and move the selection.
  ASSERT_TRUE(QDir(home).removeRecursively());
  QString dir = home;
  QString message;
  TDialogScript s;
  s.Then(Shown(),
         [&](QWidget*) { QTest::mouseClick(Child<QToolButton>("spbHome"), Qt::LeftButton); });
  // The message belongs to the click on the home button, so its step stands between the click and
  // the check of the list.
  TakeMessage(s, message);
  s.Then(Shown(), [&](QWidget*) {
    // The failed jump removes the deleted folder from the list, and the folder field shows the
    // entry that is left.
    EXPECT_EQ(History(), QStringList{first});
    EXPECT_EQ(Combo()->currentText(), first);
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(home, dir));
  EXPECT_TRUE(message.contains(u"Verzeichnis nicht gefunden:"_s)) << message.toStdString();
  EXPECT_TRUE(message.contains(home + u"!"_s)) << message.toStdString();
}

TEST_F(ShellDirDlgTest, HomeButtonGoesHome) {
  // The start folder lies in another branch of the tree, so the button really has to move the
  // selection. It also changes the working folder of the process and gives the focus to the tree.
  const QString home = Make(u"heim"_s), other = Make(u"anders/tief"_s);
  QString dir = other;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    QTest::mouseClick(Child<QToolButton>("spbHome"), Qt::LeftButton);
    EXPECT_EQ(TreePath(), home);
    EXPECT_EQ(Combo()->currentText(), home);
    EXPECT_EQ(QDir::currentPath(), home);
    EXPECT_TRUE(Tree()->hasFocus());
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(home, dir));
}

TEST_F(ShellDirDlgTest, UpMovesToTheParentButNotOntoTheRootNode) {
  const QString deep = Make(u"a/b"_s);
  // Section 0 is the empty text before the leading slash, so section 1 is the first folder: a root
  // of "/tmp/x" gives "/tmp". Its parent is the top node, where Up must not go.
  const QString firstLevel = u"/"_s + QDir::cleanPath(root_).section(u'/', 1, 1);
  QString dir = deep;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    auto* up = Child<QToolButton>("spbUp");
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(TreePath(), root_ + u"/a"_s);
    EXPECT_EQ(Combo()->currentText(), root_ + u"/a"_s);
    ClickNode(firstLevel);
    // Up has nowhere to go from the first level, so the selection is expected to stay where the
    // click put it.
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(TreePath(), firstLevel);
    // The root node itself: the root stays the computer.
    ClickNode(QDir::rootPath());
    QTest::mouseClick(up, Qt::LeftButton);
    EXPECT_EQ(TreePath(), QDir::rootPath());
    EXPECT_EQ(TopNode(), QDir::rootPath());
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
}

TEST_F(ShellDirDlgTest, QuickButtonsSetTheRoot) {
  // The start folder lies one level below Documents, so the top node changing to Documents itself
  // can be told from a mere selection of the start folder.
  const QString docs = Make(u"home/Documents/Briefe"_s), desk = Make(u"home/Desktop"_s);
  QString dir = docs;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    QTest::mouseClick(Child<QToolButton>("spbMyFiles"), Qt::LeftButton);
    EXPECT_EQ(TopNode(), home_ + u"/Documents"_s);
    EXPECT_EQ(Combo()->currentText(), home_ + u"/Documents"_s);
    QTest::mouseClick(Child<QToolButton>("spbDesktop"), Qt::LeftButton);
    EXPECT_EQ(TopNode(), desk);
    QTest::mouseClick(Child<QToolButton>("spbComputer"), Qt::LeftButton);
    EXPECT_EQ(TopNode(), QDir::rootPath());
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
}

TEST_F(ShellDirDlgTest, ChoosingFromTheFolderListOpensThatFolder) {
  const QString one = Make(u"eins"_s), two = Make(u"zwei"_s);
  // Fills the list in a known order, so index 0 below is "eins" while the dialog opens on "zwei".
  for (const QString& folder : {one, two}) {
    QString dir = folder;
    TDialogScript s;
    s.Then(Shown(), [&](QWidget*) { Key(Qt::Key_Return); });
    ASSERT_TRUE(Run(u""_s, dir));
  }
  QString dir = two;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    Combo()->setFocus();
    Combo()->showPopup();
  });
  // Accepts whatever widget is current, because an open popup stands in front of the dialog.
  s.Then([](QWidget*) { return true; },
         [&](QWidget*) {
           Combo()->setCurrentIndex(0);
           Combo()->hidePopup();
         });
  // Waits for the tree to reach the folder instead of checking at once, so it does not matter
  // whether the jump happens while the popup closes or later.
  s.Then([&](QWidget*) { return TreePath() == one; },
         [&](QWidget*) {
           EXPECT_EQ(Combo()->currentText(), one);
           Key(Qt::Key_Return);
         });
  EXPECT_TRUE(Run(u""_s, dir));
  EXPECT_EQ(dir, one + u"/"_s);
}

TEST_F(ShellDirDlgTest, LoadFromIniReadsFifteenEntriesAndDestructionRewritesTheSection) {
  const QString ini = home_ + u"/dlg.ini"_s;
  {
    QByteArray text = "[Andere]\nHistory0=bleibt\n[Browser]\n";
    // Twenty entries are written, of which History0 to History14 may be read. The second, empty
    // History7 comes after the first one and must not replace "/ort7", so the first of two equal
    // keys counts.
    for (int i = 0; i < 20; ++i)
      text += "History" + QByteArray::number(i) + "=/ort" + QByteArray::number(i) + "\n";
    text += "History7=\nTop=30\nLeft=40\nHeight=300\nFileview=1\nFremd=weg\n";
    Write(ini, text);
  }
  Dlg().LoadFromIni(ini, u"Browser"_s);
  QStringList expected;
  for (int i = 0; i < 15; ++i) expected << u"/ort"_s + QString::number(i);
  EXPECT_EQ(History(), expected);
  EXPECT_TRUE(Child<QCheckBox>("cbxFiles")->isChecked());
  EXPECT_EQ(Dlg().x(), 40);
  // Destroying the dialog is what writes the section back, so the file is opened again only after
  // this.
  dlg_.reset();

  const TIniFile file(ini);
  EXPECT_EQ(file.ReadString(u"Andere"_s, u"History0"_s, u""_s), u"bleibt"_s);
  EXPECT_EQ(file.ReadString(u"Browser"_s, u"History14"_s, u""_s), u"/ort14"_s);
  // The default "fehlt" tells a missing key from an empty one. Entry 15 and the unknown key must
  // be gone because the section is written anew, while the other section is kept.
  EXPECT_EQ(file.ReadString(u"Browser"_s, u"History15"_s, u"fehlt"_s), u"fehlt"_s);
  EXPECT_EQ(file.ReadString(u"Browser"_s, u"Fremd"_s, u"fehlt"_s), u"fehlt"_s);
  EXPECT_EQ(file.ReadString(u"Browser"_s, u"Left"_s, u""_s), u"40"_s);
  EXPECT_EQ(file.ReadString(u"Browser"_s, u"Fileview"_s, u""_s), u"1"_s);
  // DirWidth and FileWidth were not in the file that was read, so the dialog has to supply them
  // itself. The empty default makes a missing key and an empty value fail alike.
  for (const char* key : {"Top", "Height", "DirWidth", "FileWidth"})
    EXPECT_FALSE(file.ReadString(u"Browser"_s, QString::fromUtf8(key), u""_s).isEmpty()) << key;
}

TEST_F(ShellDirDlgTest, LoadFromIniWithoutFileEmptiesTheListAndWritesNothingBack) {
  // One entry is added first, so that the empty list is an effect of the loading and not just the
  // initial state.
  const QString one = Make(u"eins"_s);
  QString dir = one;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) { Key(Qt::Key_Return); });
  ASSERT_TRUE(Run(u""_s, dir));
  Dlg().LoadFromIni(home_ + u"/fehlt.ini"_s, u""_s);
  EXPECT_TRUE(History().isEmpty());
  dlg_.reset();
  EXPECT_FALSE(QFileInfo::exists(home_ + u"/fehlt.ini"_s));
}

// Creation: the input box's text below the selected folder.
struct CreateCase {
  const char* typed;
  const char* created;  // relative to the start folder
};

TEST_F(ShellDirDlgTest, NewFolderCreatesNestedFoldersAndSelectsThem) {
  const QString start = Make(u"daten"_s);
  Make(u"daten/Da"_s);
  // "A/B" needs two levels created at once. "Da" exists already, which counts as success: it is
  // selected like a new folder and no message appears.
  const CreateCase cases[] = {{"Neu", "Neu"}, {"A/B", "A/B"}, {"Da", "Da"}};
  for (const auto& c : cases) {
    QString dir = start;
    QString caption;
    int others = 0;
    TDialogScript s;
    s.Then(Shown(),
           [&](QWidget*) { QTest::mouseClick(Child<QToolButton>("spbNew"), Qt::LeftButton); });
    s.Then(Other(), [&](QWidget* m) {
      caption = m->windowTitle();
      EXPECT_TRUE(AllText(m).contains(u"Neues Unterverzeichnis:"_s));
      auto* edit = m->findChild<QLineEdit*>();
      QTest::keyClicks(edit, QString::fromUtf8(c.typed));
      QTest::keyClick(edit, Qt::Key_Return);
    });
    // Counts the times another widget is current before the dialog is back. A message box after
    // the input box would raise the count above 0 and fail the check at the end.
    s.Then(
        [&](QWidget* m) {
          others += m != &Dlg();
          return m == &Dlg();
        },
        [&](QWidget*) {
          EXPECT_EQ(TreePath(), start + u"/"_s + QString::fromUtf8(c.created)) << c.typed;
          EXPECT_EQ(TopNode(), QDir::rootPath());
          // Asks the dialog for its own focus widget, which is known even while the window is not
          // active; QApplication::focusWidget() would be null then.
          EXPECT_EQ(Dlg().focusWidget(), Tree());
          // What OK hands back follows the new folder.
          EXPECT_EQ(Combo()->currentText(), start + u"/"_s + QString::fromUtf8(c.created))
              << c.typed;
          Key(Qt::Key_Return);
        });
    EXPECT_TRUE(Run(u""_s, dir));
    EXPECT_EQ(dir, start + u"/"_s + QString::fromUtf8(c.created) + u"/"_s) << c.typed;
    EXPECT_EQ(caption, start);
    EXPECT_TRUE(QFileInfo(start + u"/"_s + QString::fromUtf8(c.created)).isDir()) << c.typed;
    EXPECT_EQ(others, 0) << "no message for " << c.typed;
  }
}

TEST_F(ShellDirDlgTest, NewFolderCancelledOrRefusedChangesNothing) {
  const QString start = Make(u"daten"_s);
  // 300 characters exceed the limit of 255 bytes per name on the usual Linux file systems, so
  // creating the folder fails even for root.
  const QString tooLong(300, u'n');
  struct {
    QString typed;  // empty: cancel the input box
    bool message;
  } cases[] = {{QString(), false}, {tooLong, true}};
  for (const auto& c : cases) {
    QString dir = start, message;
    TDialogScript s;
    s.Then(Shown(),
           [&](QWidget*) { QTest::mouseClick(Child<QToolButton>("spbNew"), Qt::LeftButton); });
    s.Then(Other(), [&](QWidget* m) {
      auto* edit = m->findChild<QLineEdit*>();
      if (c.typed.isEmpty()) {
        QTest::keyClick(edit, Qt::Key_Escape);
      } else {
        edit->setText(c.typed);
        QTest::keyClick(edit, Qt::Key_Return);
      }
    });
    // The step is queued just for the case that brings a message. When cancelled, the dialog
    // itself has to be next, and a message step would wait for a window that never comes.
    if (c.message) TakeMessage(s, message);
    s.Then(Shown(), [&](QWidget*) {
      EXPECT_EQ(TreePath(), start);
      Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(Run(u""_s, dir));
    // Shows that the refused name left nothing behind in the folder, neither a file nor a folder.
    EXPECT_EQ(QDir(start).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (c.message) {
      EXPECT_TRUE(message.contains(u"Verzeichnis:"_s)) << message.toStdString();
      EXPECT_TRUE(message.contains(start + u"/"_s + tooLong)) << message.toStdString();
      EXPECT_TRUE(message.contains(u"konnte nicht erstellt werden!"_s)) << message.toStdString();
    }
  }
}

// Opens the context menu on the selected folder with the keyboard and picks
// "Verzeichnis löschen" there, then answers the choice dialog.
class ShellDirDlgDeleteTest : public ShellDirDlgTest {
 protected:
  // Answer: "Endgültig", "In Papierkorb" or "Abbrechen". Returns the texts of
  // the messages shown after the choice.
  QStringList DeleteSelected(const QString& Folder, const QString& Answer,
                             QString* Selected = nullptr) {
    // Runs the dialog once from start to end: Folder is the start folder and so the selection,
    // then come the menu, the choice, a message if one is due, and Escape. The list returned has
    // one entry after a deletion and none after "Abbrechen".
    QStringList messages;
    QString dir = Folder;
    TDialogScript s;
    PickDelete(s, Folder);
    s.Then(Other(), [&](QWidget* m) {
      EXPECT_TRUE(AllText(m).contains(u"Lösche \""_s + Folder + u"\""_s))
          << AllText(m).toStdString();
      auto* b = ButtonWithText(m, Answer);
      ASSERT_NE(b, nullptr) << Answer.toStdString();
      QTest::mouseClick(b, Qt::LeftButton);
    });
    // Cancelling shows no message, so a step for one would hold up the script.
    if (Answer != u"Abbrechen"_s) TakeMessage(s, messages);
    s.Then(Shown(), [&](QWidget*) {
      if (Selected) *Selected = TreePath();
      // The folder OK would hand back is the one selected, never the deleted one.
      EXPECT_EQ(Combo()->currentText(), TreePath());
      // OK must be enabled exactly when the folder in the field exists, which also covers a
      // selection that moved because of the deletion.
      EXPECT_EQ(Ok()->isEnabled(), QFileInfo(Combo()->currentText()).isDir());
      Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(Run(u""_s, dir));
    return messages;
  }

  // Steps that open the context menu on the selected folder and pick
  // "Verzeichnis löschen"; with Folder, once the tree has selected it (on a
  // busy machine the tree reads a folder later than the dialog shows).
  void PickDelete(TDialogScript& S, const QString& Folder = QString()) {
    // Copied into the condition below, as is Folder: the script calls the condition during Run,
    // long after this function has returned.
    const Ready shown = Shown();
    const Ready selected = [this, shown, Folder](QWidget* m) {
      return shown(m) &&
             (Folder.isEmpty() || QDir::cleanPath(TreePath()) == QDir::cleanPath(Folder));
    };
    S.Then(selected, [this](QWidget*) {
      // Shift+F10 is the keyboard's way to the context menu. The key goes to the focus widget, so
      // the tree needs the focus first.
      Tree()->setFocus();
      Key(Qt::Key_F10, Qt::ShiftModifier);
    });
    // A menu is a popup and not a modal widget, so the widget handed in is ignored and the
    // application is asked for its active popup.
    S.Then([](QWidget*) { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
           [](QWidget*) {
             auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
             QAction* del = nullptr;
             for (auto* a : menu->actions())
               if (a->text() == u"Verzeichnis löschen"_s) del = a;
             ASSERT_NE(del, nullptr);
             EXPECT_TRUE(del->isEnabled());
             // Return triggers the active entry, so the entry found by its text is made active
             // first, as the arrow keys would do.
             menu->setActiveAction(del);
             QTest::keyClick(menu, Qt::Key_Return);
           });
  }
};

TEST_F(ShellDirDlgDeleteTest, ForGoodReportsTheCounts) {
  const QString victim = Make(u"eltern/opfer"_s);
  Make(u"eltern/opfer/leer"_s);
  // The counts include the selected folder itself and hidden files: "opfer" and "leer" make 2
  // folders, "a", "b" and ".c" make 3 files.
  for (const char* f : {"a", "b", ".c"}) Write(victim + u"/"_s + QString::fromUtf8(f));
  QString selected;
  const QStringList messages = DeleteSelected(victim, u"Endgültig"_s, &selected);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(u"2 Verzeichnisse mit 3 Dateien gelöscht!"_s))
      << messages[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(victim));
  // After the deletion the selection moves up to the parent, which still exists and can be handed
  // back.
  EXPECT_EQ(selected, root_ + u"/eltern"_s);
  // The refresh took the folder out of the tree.
  EXPECT_TRUE(WaitFor([&] { return !NodeOf(victim).isValid(); }));
}

TEST_F(ShellDirDlgDeleteTest, AFolderRightBelowTheRootNodeLeavesTheFolderField) {
  // Up cannot move away from it: it stays selected until the tree sees it go.
  const QString desk = Make(u"home/Desktop"_s), victim = Make(u"home/Desktop/opfer"_s);
  QString dir = desk, message;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    // Makes the desktop folder the top node, so the victim lies directly below it. The whole way
    // to the menu is done here because PickDelete expects the folder to be selected already.
    QTest::mouseClick(Child<QToolButton>("spbDesktop"), Qt::LeftButton);
    ClickNode(victim);
    ASSERT_EQ(Combo()->currentText(), victim);
    Key(Qt::Key_F10, Qt::ShiftModifier);
  });
  s.Then([](QWidget*) { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
         [&](QWidget*) {
           auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
           for (auto* a : menu->actions())
             if (a->text() == u"Verzeichnis löschen"_s) menu->setActiveAction(a);
           QTest::keyClick(menu, Qt::Key_Return);
         });
  s.Then(Other(),
         [&](QWidget* m) { QTest::mouseClick(ButtonWithText(m, u"Endgültig"_s), Qt::LeftButton); });
  // The user reads the message while the tree notices the folder is gone.
  s.Then([&](QWidget* m) { return m != &Dlg() && !NodeOf(victim).isValid(); },
         [&](QWidget* m) {
           message = AllText(m);
           qobject_cast<QDialog*>(m)->accept();
         });
  s.Then(Shown(), [&](QWidget*) {
    // Which folder is selected now is left open. What counts is that it is not the deleted one and
    // that the folder field agrees with the tree.
    EXPECT_NE(TreePath(), victim);
    EXPECT_EQ(Combo()->currentText(), TreePath());
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
  // The victim is empty: it counts as the one folder, and there are no files.
  EXPECT_TRUE(message.contains(u"1 Verzeichnisse mit 0 Dateien gelöscht!"_s))
      << message.toStdString();
  EXPECT_FALSE(QFileInfo::exists(victim));
}

TEST_F(ShellDirDlgDeleteTest, LinksAreNeverFollowedOutOfTheFolder) {
  // The second choice below moves the link to the trash, which lies under this data folder of the
  // temporary home.
  Make(u"home/.local/share"_s);
  const QString outside = Make(u"draussen"_s);
  Write(outside + u"/wertvoll"_s);
  // A link inside the folder goes with it, its target stays.
  const QString victim = Make(u"opfer"_s);
  ASSERT_TRUE(QFile::link(outside, victim + u"/verweis"_s));
  Write(victim + u"/a"_s);
  ASSERT_EQ(DeleteSelected(victim, u"Endgültig"_s).size(), 1);
  EXPECT_FALSE(QFileInfo::exists(victim));
  EXPECT_TRUE(QFileInfo::exists(outside + u"/wertvoll"_s));
  // A linked folder selected itself goes as a link, for good and to the trash.
  for (const char* answer : {"Endgültig", "In Papierkorb"}) {
    // A name of its own each time: the tree's file watcher may not yet have
    // seen the last one go when the dialog opens again.
    const QString link = root_ + u"/verweis-"_s + QString::fromUtf8(answer).left(3);
    // The first three characters of the answers give the names "verweis-End" and "verweis-In "
    // with a blank at the end, so the two links never share a path.
    ASSERT_TRUE(QFile::link(outside, link));
    ASSERT_EQ(DeleteSelected(link, QString::fromUtf8(answer)).size(), 1) << answer;
    // Asks for the link itself. exists() would follow it and is false for a dangling link too, so
    // it could not tell that the link is gone.
    EXPECT_FALSE(QFileInfo(link).isSymLink()) << answer;
    EXPECT_TRUE(QFileInfo::exists(outside + u"/wertvoll"_s)) << answer;
  }
}

TEST_F(ShellDirDlgDeleteTest, ForGoodWithAFileThatCannotBeDeletedShowsTheError) {
  const QString victim = Make(u"opfer"_s);
  Make(u"opfer/sub"_s);
  Write(victim + u"/weg"_s);
  const QString locked = victim + u"/sub/fest"_s;
  Write(locked);
  // The immutable flag keeps even root from deleting the file, which plain permissions would not
  // do. Setting it needs privileges and a file system that supports it, so the test is skipped
  // where chattr fails.
  if (QProcess::execute(u"chattr"_s, {u"+i"_s, locked}) != 0) GTEST_SKIP() << "no chattr here";
  const QStringList messages = DeleteSelected(victim, u"Endgültig"_s);
  // Taken off before the first ASSERT, which could leave the test early. With the flag still set,
  // the temporary folder could not be removed.
  QProcess::execute(u"chattr"_s, {u"-i"_s, locked});
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(u"Fehler beim Löschen des Verzeichnisses:"_s))
      << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains(victim + u"!"_s)) << messages[0].toStdString();
  // The deletion is not undone on an error: the locked file and the folders above it remain, while
  // "weg" is already gone.
  EXPECT_TRUE(QFileInfo::exists(locked));
  EXPECT_FALSE(QFileInfo::exists(victim + u"/weg"_s));
}

TEST_F(ShellDirDlgDeleteTest, ToTheTrashInTheTemporaryHome) {
  Make(u"home/.local/share"_s);
  const QString victim = Make(u"opfer"_s);
  Write(victim + u"/a"_s);
  const QStringList messages = DeleteSelected(victim, u"In Papierkorb"_s);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(victim + u" wurde in den Papierkorb verschoben!"_s))
      << messages[0].toStdString();
  EXPECT_FALSE(QFileInfo::exists(victim));
  // The trash follows XDG_DATA_HOME, which SetUp pointed into the temporary home, so the user's
  // own trash stays untouched. The folder keeps its name there.
  const QStringList trashed =
      QDir(home_ + u"/.local/share/Trash/files"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_EQ(trashed, QStringList{u"opfer"_s});
}

// A drive or bind mount is refused before anything is asked: the message
// says what the folder is, and everything mounted there stays.
TEST_F(ShellDirDlgDeleteTest, AMountPointIsRefusedWithItsOwnMessage) {
  // The bind mount shows "quelle" under another path, so this file appears there as
  // tiefer/wertvoll. The tmpfs round creates the same layout, and one check at the end serves
  // both.
  const QString source = Make(u"quelle/tiefer"_s);
  Write(source + u"/wertvoll"_s);
  for (const bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bind mount" : "tmpfs");
    const QString stick = Make(bind ? u"eltern/gebunden"_s : u"eltern/stick"_s);
    ScopedMount mount(stick, bind ? root_ + u"/quelle"_s : QString());
    if (!mount.Ok()) GTEST_SKIP() << "mounting is not allowed here";
    // Filled after mounting: anything written before would be hidden beneath the new file system.
    if (!bind) {
      Make(u"eltern/stick/tiefer"_s);
      Write(stick + u"/tiefer/wertvoll"_s);
    }
    QString dir = stick, message, selected;
    TDialogScript s;
    PickDelete(s, stick);
    // Follows PickDelete directly, with no step for a choice dialog. If the question came up
    // instead, its text would land in message and fail the check for "Lösche" below.
    TakeMessage(s, message);
    s.Then(Shown(), [&](QWidget*) {
      selected = TreePath();
      Key(Qt::Key_Escape);
    });
    EXPECT_FALSE(Run(u""_s, dir));
    EXPECT_TRUE(message.contains(stick)) << message.toStdString();
    EXPECT_TRUE(message.contains(
        u"ist ein eingehängtes Laufwerk (Einhängepunkt) und wird nicht gelöscht!"_s))
        << message.toStdString();
    EXPECT_FALSE(message.contains(u"Lösche"_s)) << message.toStdString();
    EXPECT_EQ(selected, stick);
    EXPECT_TRUE(QFileInfo::exists(stick + u"/tiefer/wertvoll"_s));
  }
  // Looks at the source by its own path, so a deletion through the bind mount would be noticed
  // here as well.
  EXPECT_TRUE(QFileInfo::exists(source + u"/wertvoll"_s));
}

TEST_F(ShellDirDlgDeleteTest, CancelledChoiceDeletesNothingAndKeepsTheSelection) {
  const QString victim = Make(u"opfer"_s);
  QString selected;
  // An empty list means that no message was read; a message shown after cancelling would keep the
  // dialog from becoming current again.
  EXPECT_TRUE(DeleteSelected(victim, u"Abbrechen"_s, &selected).isEmpty());
  EXPECT_TRUE(QFileInfo(victim).isDir());
  EXPECT_EQ(selected, victim);
}

TEST_F(ShellDirDlgDeleteTest, WithoutASelectedFolderDeleteIsDisabled) {
  // The desktop folder does not exist: its root shows no folder at all.
  const QString start = Make(u"start"_s);
  QString dir = start;
  // Starts as true, so the test also fails if the menu has no such entry and the loop never sets
  // it.
  bool enabled = true;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    QTest::mouseClick(Child<QToolButton>("spbDesktop"), Qt::LeftButton);
    EXPECT_EQ(TreePath(), u""_s);
    Tree()->setFocus();
    // The menu key opens the same menu as Shift+F10, here with no folder selected.
    Key(Qt::Key_Menu);
  });
  s.Then([](QWidget*) { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
         [&](QWidget*) {
           auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
           for (auto* a : menu->actions())
             if (a->text() == u"Verzeichnis löschen"_s) {
               enabled = a->isEnabled();
               a->trigger();  // even when run, nothing is asked or deleted
             }
           menu->close();
         });
  // Expects the dialog straight after the menu, so a question raised by the triggered entry would
  // stand in the way.
  s.Then(Shown(), [&](QWidget*) { Key(Qt::Key_Escape); });
  EXPECT_FALSE(Run(u""_s, dir));
  EXPECT_FALSE(enabled);
  EXPECT_TRUE(QFileInfo(start).isDir());
}

TEST_F(ShellDirDlgTest, RightClickSelectsTheFolderAndOpensTheMenu) {
  const QString start = Make(u"start"_s), other = Make(u"start/anderer"_s);
  QString dir = start;
  QStringList items;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    const QPoint at = NodePoint(other);
    // The event carries the point twice, in viewport and in screen coordinates, as a real right
    // click does. The folder clicked is not the one selected, so the click itself has to move the
    // selection.
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, Tree()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(Tree()->viewport(), &click);
    EXPECT_EQ(TreePath(), other);
  });
  s.Then([](QWidget*) { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); },
         [&](QWidget*) {
           auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
           // Separators are noted as "-", so one comparison covers the entries, their order and
           // their grouping.
           for (auto* a : menu->actions()) items << (a->isSeparator() ? u"-"_s : a->text());
           QTest::keyClick(menu, Qt::Key_Escape);
         });
  s.Then(Shown(), [&](QWidget*) { Key(Qt::Key_Escape); });
  EXPECT_FALSE(Run(u""_s, dir));
  EXPECT_EQ(items, (QStringList{u"Verzeichnis erstellen"_s, u"Verzeichnis löschen"_s, u"-"_s,
                                u"Aktualisieren"_s, u"Abbrechen"_s}));
}

TEST_F(ShellDirDlgTest, TabReachesEveryControlInVisualOrder) {
  const QString start = Make(u"start"_s);
  QString dir = start;
  QStringList order;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    // The file list takes part in the Tab order only while it is visible, so the box is ticked
    // first.
    Child<QCheckBox>("cbxFiles")->setFocus();
    Key(Qt::Key_Space);
    Tree()->setFocus();
    // Twelve controls are expected, and the two extra rounds show that Tab wraps from the last one
    // to the tree and the list again.
    for (int i = 0; i < 14; ++i) {
      // The focus may sit on an unnamed inner widget, so the name comes from the nearest ancestor
      // that has one.
      QWidget* f = QApplication::focusWidget();
      while (f && f->objectName().isEmpty()) f = f->parentWidget();
      order << (f ? f->objectName() : QString());
      Key(Qt::Key_Tab);
    }
    Key(Qt::Key_Escape);
  });
  // A home folder is passed so that the home button is visible and has its place in the order.
  EXPECT_FALSE(Run(start, dir));
  const QStringList expected{u"ShellTreeView"_s,  u"ShellListView"_s, u"cbxFiles"_s,
                             u"spbHome"_s,        u"spbUp"_s,         u"spbNew"_s,
                             u"cbxSelectedDir"_s, u"btbOK"_s,         u"btbCancel"_s,
                             u"spbDesktop"_s,     u"spbMyFiles"_s,    u"spbComputer"_s,
                             u"ShellTreeView"_s,  u"ShellListView"_s};
  EXPECT_EQ(order, expected);
}

TEST_F(ShellDirDlgTest, UnreadableAndVanishedFoldersNeverHang) {
  const QString closed = Make(u"zu"_s);
  Make(u"zu/innen"_s);
  // Takes away all permissions, so the folder can be selected but, for an ordinary user, not read.
  QFile::setPermissions(closed, QFileDevice::Permissions());
  QString dir = closed;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    EXPECT_EQ(TreePath(), closed);
    // The folder goes away while it is shown: OK follows the combo box text.
    QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Possible only because the permissions were given back just before; a folder that cannot be
    // read cannot be emptied.
    QDir(closed).removeRecursively();
    // Types the path that was already shown. The text is the same, so OK goes off because the
    // folder is checked anew.
    TypeInCombo(closed);
    EXPECT_FALSE(Ok()->isEnabled());
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
  // Repeated for the case that the step above did not run, since the temporary folder could not be
  // removed otherwise. It has no effect when the folder is already gone.
  QFile::setPermissions(closed, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ShellDirDlgTest, F5ReadsTheSelectedFolderAnew) {
  const QString start = Make(u"start"_s);
  QString dir = start;
  TDialogScript s;
  s.Then(Shown(), [&](QWidget*) {
    // The folder appears while its parent is on show, so the tree has to read the parent again to
    // list it.
    Make(u"start/neu"_s);
    Key(Qt::Key_F5);
    EXPECT_TRUE(WaitFor([&] {
      // The row count of exactly 1 rules out a double entry if the file watcher reports the new
      // folder as well.
      return NodeOf(start + u"/neu"_s).isValid() && Tree()->model()->rowCount(NodeOf(start)) == 1;
    }));
    Key(Qt::Key_Escape);
  });
  EXPECT_FALSE(Run(u""_s, dir));
}

}  // namespace
