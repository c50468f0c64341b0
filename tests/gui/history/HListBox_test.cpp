#include "history/HListBox.h"

#include "platform/TIniFile.h"
#include "common/TestKit.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <typeinfo>

namespace {

QStringList Entries(const TStringList& list) { return list.Texts(); }

QStringList Captions(const QMenu& menu) {
  QStringList captions;
  for (const QAction* action : menu.actions())
    captions.append(action->isSeparator() ? QStringLiteral("-") : action->text());
  return captions;
}

QStringList Items(const QComboBox& combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items.append(combo.itemText(i));
  return items;
}

QStringList Numbered(const QString& prefix, int n) {
  QStringList list;
  for (int i = 0; i < n; ++i) list.append(prefix + QString::number(i));
  return list;
}

// Adds texts the way a user's inputs arrive: the oldest first.
void Feed(THistoryList& list, const QStringList& newestFirst) {
  for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) list.AddString(*it);
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ini_ = dir_.filePath(QStringLiteral("Tonkelter.ini"));
  }
  QTemporaryDir dir_;
  QString ini_;
};

// ------------------------------------------------------------ THistoryList

TEST(HistoryList, AddStringKeepsTheMostRecentFirstWithoutDuplicates) {
  struct Case {
    const char* name;
    int maxLen;
    QStringList before;  // newest first
    QString added;
    QStringList after;
  };
  const Case cases[] = {
      {"new text on top", 15, {"b", "a"}, "c", {"c", "b", "a"}},
      {"other letter case moves the entry", 15, {"c", "Dir/B", "a"}, "dir/b", {"dir/b", "c", "a"}},
      {"umlauts ignore case too", 15, {"b", "\u00e4rger"}, "\u00c4RGER", {"\u00c4RGER", "b"}},
      {"a full list drops the oldest", 3, {"c", "b", "a"}, "d", {"d", "c", "b"}},
      {"an entry of a full list only moves", 3, {"c", "b", "a"}, "A", {"A", "c", "b"}},
      {"an empty text changes nothing", 15, {"b", "a"}, "", {"b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THistoryList list;
    list.SetMaxLen(c.maxLen);
    Feed(list, c.before);
    list.AddString(c.added);
    EXPECT_EQ(Entries(list), c.after);
  }
}

// A folder history takes a folder with and without its trailing delimiter
// for one entry, in the spelling added last; other histories keep both.
TEST(HistoryList, AFolderWithAndWithoutItsTrailingDelimiterIsOneEntry) {
  struct Case {
    const char* name;
    bool folders;
    QStringList before;  // newest first
    QString added;
    QStringList after;
  };
  const Case cases[] = {
      {"delimiter added", true, {"/b", "/musik"}, "/musik/", {"/musik/", "/b"}},
      {"delimiter left out", true, {"/musik/", "/b"}, "/Musik", {"/Musik", "/b"}},
      {"the root stays itself", true, {"/", "/b"}, "/b/", {"/b/", "/"}},
      {"two delimiters are another folder name", true, {"/a"}, "/a//", {"/a//", "/a"}},
      {"not a folder history", false, {"/musik"}, "/musik/", {"/musik/", "/musik"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THistoryList list;
    list.SetFolderEntries(c.folders);
    Feed(list, c.before);
    list.AddString(c.added);
    EXPECT_EQ(Entries(list), c.after);
  }
  THistoryList list;
  list.SetFolderEntries(true);
  Feed(list, {"/musik/", "/b"});
  list.RemString("/musik");
  EXPECT_EQ(Entries(list), QStringList{"/b"});
}

TEST(HistoryList, AnEmptyTextLeavesEvenTheMenuAlone) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  list.AddString("a");
  const QList<QAction*> before = menu.actions();
  list.AddString("");
  EXPECT_EQ(menu.actions(), before);
}

TEST(HistoryList, MaxLenStaysBetweenOneAndHundred) {
  THistoryList list;
  EXPECT_EQ(list.MaxLen(), 15);
  for (int ignored : {0, -1, 101}) {
    list.SetMaxLen(ignored);
    EXPECT_EQ(list.MaxLen(), 15) << ignored;
  }
  list.SetMaxLen(100);
  EXPECT_EQ(list.MaxLen(), 100);
  Feed(list, {"e", "d", "c", "b", "a"});
  list.SetMaxLen(3);
  EXPECT_EQ(Entries(list), (QStringList{"e", "d", "c"}));
  list.SetMaxLen(1);
  EXPECT_EQ(Entries(list), QStringList{"e"});
}

TEST(HistoryList, RemStringAndClearAll) {
  THistoryList list;
  Feed(list, {"c", "b", "a"});
  list.RemString("B");
  EXPECT_EQ(Entries(list), (QStringList{"c", "a"}));
  list.RemString("missing");
  EXPECT_EQ(Entries(list), (QStringList{"c", "a"}));
  list.ClearAll();
  EXPECT_EQ(list.Count(), 0);
}

TEST(HistoryList, AssignListTakesTheFirstMaxLenEntriesAsTheyAre) {
  THistoryList list;
  list.SetMaxLen(4);
  list.AssignList(QStringList{"a", "", "A", "b", "c"});
  EXPECT_EQ(Entries(list), (QStringList{"a", "", "A", "b"}));
  TStringList source;
  QObject object;
  source.AddObject("x", &object);
  list.AssignList(source);
  EXPECT_EQ(Entries(list), QStringList{"x"});
  EXPECT_EQ(list.Objects(0), nullptr);
}

TEST_F(HistoryTest, LoadReadsHistory0UpToMaxLenMinusOne) {
  QByteArray section = "[Files]\n";
  for (int i = 0; i < 20; ++i) section += "History" + QByteArray::number(i) + "=e" + QByteArray::number(i) + "\n";
  ASSERT_TRUE(WriteFileBytes(ini_, section));
  THistoryList list;
  list.LoadFromIni(ini_, "files");
  EXPECT_EQ(Entries(list), Numbered("e", 15));
}

TEST_F(HistoryTest, LoadSkipsEmptyValuesAndKeepsDuplicates) {
  ASSERT_TRUE(WriteFileBytes(ini_,
             "[Source]\nHistory0=\nHistory1=/music\nHistory2=/Music\nHistory3=/music\n"
             "History4=?\nHistory5=  \nHistory6=\x01\xFF\nHistory8=late\n"));
  THistoryList list;
  list.AddString("old");
  list.LoadFromIni(ini_, "Source");
  // Bytes that are no text still make an entry; the gap at History7 is closed.
  EXPECT_EQ(Entries(list),
            (QStringList{"/music", "/Music", "/music", " ", QString::fromUtf8("\x01\xC3\xBF"), "late"}));
  list.LoadFromIni(dir_.filePath("missing.ini"), "Source");
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(HistoryTest, ALoneBlankIsSavedAsAQuestionMark) {
  THistoryList list;
  list.AssignList(QStringList{" ", "?", "a b"});
  list.SaveToIni(ini_, "Files", false);
  EXPECT_EQ(ReadFileBytes(ini_), "[Files]\nHistory0=?\nHistory1=?\nHistory2=a b\n");
  // Until the next load the entry itself reads "?".
  EXPECT_EQ(Entries(list), (QStringList{"?", "?", "a b"}));
  list.LoadFromIni(ini_, "Files");
  EXPECT_EQ(Entries(list), (QStringList{" ", " ", "a b"}));
}

TEST_F(HistoryTest, SavingFewerEntriesWithoutEraseLeavesTheOlderKeys) {
  THistoryList list;
  list.AssignList(Numbered("old", 10));
  list.SaveToIni(ini_, "Dest", false);
  list.AssignList(Numbered("new", 5));
  list.SaveToIni(ini_, "Dest", false);
  list.LoadFromIni(ini_, "Dest");
  EXPECT_EQ(Entries(list), Numbered("new", 5) + Numbered("old", 10).mid(5));

  list.AssignList(Numbered("new", 5));
  list.SaveToIni(ini_, "Dest", true);
  list.LoadFromIni(ini_, "Dest");
  EXPECT_EQ(Entries(list), Numbered("new", 5));
}

TEST_F(HistoryTest, AFailedSaveRaisesTheIniError) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Dest]\nHistory0=kept\n"));
  ImmutablePath immutable(dir_.path());
  if (!immutable.Ok()) GTEST_SKIP() << "chattr +i is not available here";
  THistoryList list;
  list.AddString("lost");
  EXPECT_THROW(list.SaveToIni(ini_, "Dest", true), EIniFileException);
  EXPECT_EQ(ReadFileBytes(ini_), "[Dest]\nHistory0=kept\n");
}

TEST(HistoryList, MenuCaptionsAreNumberedInHex) {
  QMenu menu;
  THistoryList list;
  list.SetMaxLen(100);
  list.SetMenu(&menu);
  Feed(list, Numbered("e", 100));
  const QStringList captions = Captions(menu);
  ASSERT_EQ(captions.size(), 100);
  EXPECT_EQ(captions[0], "1 e0");
  EXPECT_EQ(captions[9], "A e9");
  EXPECT_EQ(captions[14], "F e14");
  EXPECT_EQ(captions[15], "10 e15");
  EXPECT_EQ(captions[99], "64 e99");
}

TEST(HistoryList, HotKeysShowOrAmpersandsAreDoubled) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  list.AddString("Rock & Roll");
  EXPECT_EQ(Captions(menu), QStringList{"1 Rock & Roll"});
  list.SetShowHotKeys(false);
  EXPECT_EQ(Captions(menu), QStringList{"1 Rock && Roll"});
  list.SetShowHotKeys(true);
  EXPECT_EQ(Captions(menu), QStringList{"1 Rock & Roll"});
}

TEST(HistoryList, ASeparatorOnlyWhenTheMenuHadItems) {
  QMenu empty;
  THistoryList first;
  first.SetMenu(&empty);
  first.AddString("a");
  EXPECT_EQ(first.SeparatorCount, 0);
  EXPECT_EQ(Captions(empty), QStringList{"1 a"});

  QMenu file;
  file.addAction("Öffnen");
  THistoryList second;
  second.SetMenu(&file);  // the history is still empty
  EXPECT_EQ(second.SeparatorCount, 1);
  EXPECT_EQ(Captions(file), (QStringList{"Öffnen", "-"}));
  second.AddString("a");
  EXPECT_EQ(Captions(file), (QStringList{"Öffnen", "-", "1 a"}));
  second.ClearAll();
  EXPECT_EQ(Captions(file), QStringList{"Öffnen"});
}

TEST(HistoryList, MovingTheHistoryToAnotherMenu) {
  QMenu first;
  QMenu second;
  second.addAction("Ende");
  THistoryList list;
  list.SetMenu(&first);
  Feed(list, {"b", "a"});
  list.SetMenu(&second);
  EXPECT_TRUE(first.actions().isEmpty());
  EXPECT_EQ(Captions(second), (QStringList{"Ende", "-", "1 b", "2 a"}));
  list.SetMenu(nullptr);
  EXPECT_EQ(Captions(second), QStringList{"Ende"});
  list.AddString("c");  // no menu: nothing to show
  EXPECT_EQ(Captions(second), QStringList{"Ende"});
}

TEST(HistoryList, Menu2HoldsCopiesThatReportTheSameEntry) {
  QMenu menu;
  menu.addAction("Öffnen");
  QMenu copies;
  copies.addAction("foreign");
  THistoryList list;
  list.SetMenu2(&copies);
  list.SetMenu(&menu);
  Feed(list, {"b", "a"});
  EXPECT_EQ(Captions(copies), (QStringList{"-", "1 b", "2 a"}));
  QStringList reported;
  QObject* sender = nullptr;
  list.OnAutoItemClick = [&](QObject* s, const QString& text) {
    sender = s;
    reported.append(text);
  };
  copies.actions()[2]->trigger();
  menu.actions()[2]->trigger();
  EXPECT_EQ(reported, (QStringList{"a", "b"}));
  EXPECT_EQ(sender, &menu);
}

TEST(HistoryList, DestroyingTheListTakesItsItemsAlong) {
  QMenu menu;
  menu.addAction("Öffnen");
  QMenu copies;
  TStringList mirror;
  mirror.Add("own");
  {
    THistoryList list;
    list.SetMenu2(&copies);
    list.SetMenu(&menu);
    list.SetStrList(&mirror);
    list.AddString("a");
  }
  EXPECT_EQ(Captions(menu), QStringList{"Öffnen"});
  EXPECT_TRUE(copies.actions().isEmpty());
  EXPECT_EQ(Entries(mirror), (QStringList{"own", "a"}));
}

TEST(HistoryList, TheMirrorListFollowsBehindItsOwnEntries) {
  TStringList mirror;
  mirror.Add("own");
  THistoryList list;
  Feed(list, {"b", "a"});
  list.SetStrList(&mirror);
  EXPECT_EQ(list.ListSizeBefore, 1);
  EXPECT_EQ(Entries(mirror), (QStringList{"own", "b", "a"}));
  list.AddString("A");
  EXPECT_EQ(Entries(mirror), (QStringList{"own", "A", "b"}));
  list.RemString("b");
  EXPECT_EQ(Entries(mirror), (QStringList{"own", "A"}));
  TStringList other;
  list.SetStrList(&other);
  EXPECT_EQ(Entries(mirror), QStringList{"own"});
  EXPECT_EQ(Entries(other), QStringList{"A"});
  list.ClearAll();
  EXPECT_TRUE(Entries(other).isEmpty());
}

TEST(HistoryList, OnlyTheTextEventIsCalledWhenBothAreSet) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  Feed(list, {"b", "a"});
  QStringList texts;
  QList<int> indexes;
  list.OnAutoItemClickIndex = [&](QObject*, int index) { indexes.append(index); };
  menu.actions()[1]->trigger();
  EXPECT_EQ(indexes, QList<int>{1});
  list.OnAutoItemClick = [&](QObject*, const QString& text) { texts.append(text); };
  menu.actions()[1]->trigger();
  EXPECT_EQ(texts, QStringList{"a"});
  EXPECT_EQ(indexes, QList<int>{1});
  EXPECT_TRUE(menu.actions()[1]->isChecked());
}

TEST(HistoryList, AClickOnAnOpenMenuReportsTheEntry) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  Feed(list, {"b", "a"});
  QString reported;
  // A typical handler takes the entry up again, which rebuilds the menu
  // while its item is being clicked.
  list.OnAutoItemClick = [&](QObject*, const QString& text) {
    reported = text;
    list.AddString(text);
  };
  menu.popup(QPoint(20, 20));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(menu.actions()[1]).center());
  EXPECT_EQ(reported, "a");
  EXPECT_EQ(Entries(list), (QStringList{"a", "b"}));
  EXPECT_EQ(Captions(menu), (QStringList{"1 a", "2 b"}));
}

TEST(HistoryList, AnAutomaticHotKeyMarkerInFrontOfTheNumberIsSkipped) {
  QMenu menu;
  THistoryList list;
  list.SetMaxLen(20);
  list.SetMenu(&menu);
  Feed(list, Numbered("e", 20));
  QStringList reported;
  list.OnAutoItemClick = [&](QObject*, const QString& text) { reported.append(text); };
  QAction* sixteenth = menu.actions()[15];
  sixteenth->setText("&10 e15");
  sixteenth->trigger();
  QAction* third = menu.actions()[2];
  third->setText("3& e2");
  third->trigger();
  EXPECT_EQ(reported, (QStringList{"e15", "e2"}));
}

TEST(HistoryList, DrawAndMeasureCallsArePassedOn) {
  THistoryList list;
  QAction item("1 a");
  int width = 10, height = 20;
  list.AutoMeasureItem(&item, nullptr, width, height);  // nothing assigned
  EXPECT_EQ(width, 10);
  QObject* sender = nullptr;
  list.OnAutoMeasureItem = [&](QObject* s, QPainter*, int& w, int& h) {
    sender = s;
    w = 100;
    h = 16;
  };
  list.AutoMeasureItem(&item, nullptr, width, height);
  EXPECT_EQ(sender, &item);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 16);
  bool selected = false;
  list.OnAutoDrawItem = [&](QObject*, QPainter*, const QRect&, bool s) { selected = s; };
  list.AutoDrawItem(&item, nullptr, QRect(0, 0, 10, 10), true);
  EXPECT_TRUE(selected);
}

TEST(HistoryList, AutoItemClickRefusesWhatIsNoHistoryItem) {
  THistoryList list;
  list.AddString("a");
  QObject notAnItem;
  EXPECT_THROW(list.AutoItemClick(&notAnItem), std::bad_cast);
  QAction foreign("Öffnen");
  EXPECT_THROW(list.AutoItemClick(&foreign), std::invalid_argument);
  QAction zero("0 a");
  int calls = 0;
  list.OnAutoItemClickIndex = [&](QObject*, int) { ++calls; };
  list.AutoItemClick(&zero);
  EXPECT_EQ(calls, 0);
}

TEST(HistoryList, ARadioMenuKeepsTheCheckOnTheSameEntry) {
  QMenu menu;
  THistoryList list;
  list.SetRadioMenu(true);
  list.SetMenu(&menu);
  Feed(list, {"c", "b", "a"});
  EXPECT_TRUE(list.SelectMenuItem("B"));
  EXPECT_FALSE(list.SelectMenuItem("missing"));
  list.AddString("a");  // "b" moves from position 2 to 3
  const QList<QAction*> items = menu.actions();
  EXPECT_EQ(items[2]->text(), "3 b");
  EXPECT_TRUE(items[2]->isChecked());
  EXPECT_FALSE(items[0]->isChecked());
  // The radio group lets one item only be checked.
  EXPECT_TRUE(list.SelectMenuItem("c"));
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_FALSE(items[2]->isChecked());
}

TEST(HistoryList, WithoutRadioMenuACheckIsLostAtTheNextRebuild) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  Feed(list, {"b", "a"});
  EXPECT_TRUE(list.SelectMenuItem("a"));
  EXPECT_TRUE(menu.actions()[1]->isChecked());
  list.AddString("c");
  for (const QAction* item : menu.actions()) EXPECT_FALSE(item->isChecked()) << item->text().toStdString();
}

TEST_F(HistoryTest, AMenuLeftWithOlderEntriesStaysSafe) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Files]\nHistory0=x\n"));
  QMenu menu;
  THistoryList list;
  list.SetRadioMenu(true);
  list.SetMenu(&menu);
  Feed(list, {"c", "b", "a"});
  list.SelectMenuItem("a");
  list.LoadFromIni(ini_, "Files");  // the menu still shows c, b, a
  QStringList reported;
  list.OnAutoItemClick = [&](QObject*, const QString& text) { reported.append(text); };
  menu.actions()[2]->trigger();  // number 3, but one entry only
  menu.actions()[0]->trigger();
  EXPECT_EQ(reported, QStringList{"x"});
  list.SelectMenuItem("x");
  menu.actions()[2]->setChecked(true);  // the item that showed "a"
  list.AddString("a");
  // The check follows the text the item showed.
  EXPECT_EQ(Captions(menu), (QStringList{"1 a", "2 x"}));
  EXPECT_TRUE(menu.actions()[0]->isChecked());
}

// ----------------------------------------------------------- THistoryCombo

// A window with the combo box and a second field to move the focus to.
class ComboWindow : public QWidget {
 public:
  ComboWindow() {
    auto* layout = new QVBoxLayout(this);
    combo = new THistoryCombo(this);
    other = new QLineEdit(this);
    layout->addWidget(combo);
    layout->addWidget(other);
  }
  THistoryCombo* combo;
  QLineEdit* other;
};

class HistoryComboTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    window_ = std::make_unique<ComboWindow>();
    combo_ = window_->combo;
    window_->show();
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    window_->other->setFocus(Qt::OtherFocusReason);
  }

  // Moves the focus as a user would: a click into the field, Tab out of it.
  void Enter() {
    QTest::mouseClick(combo_->lineEdit(), Qt::LeftButton);
    ASSERT_TRUE(combo_->hasFocus());
  }
  void Leave() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_FALSE(combo_->hasFocus());
  }
  void Type(const QString& text) {
    QTest::keyClick(combo_->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(combo_->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(combo_->lineEdit(), text);
  }
  bool HasArrow() const {
    QStyleOptionComboBox option;
    option.initFrom(combo_);
    option.editable = true;
    option.subControls = QStyle::SC_All;
    return !combo_->style()
                ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, combo_)
                .isEmpty();
  }

  std::unique_ptr<ComboWindow> window_;
  THistoryCombo* combo_ = nullptr;
};

TEST_F(HistoryComboTest, LeavingTheFieldPutsItsTextOnTop) {
  combo_->AssignList(QStringList{"/music/rock", "/music/jazz"});
  Enter();
  Type("/MUSIC/JAZZ");
  Leave();
  EXPECT_EQ(Entries(*combo_->HistoryList()), (QStringList{"/MUSIC/JAZZ", "/music/rock"}));
  EXPECT_EQ(Items(*combo_), (QStringList{"/MUSIC/JAZZ", "/music/rock"}));
  EXPECT_EQ(combo_->Text(), "/MUSIC/JAZZ");
}

TEST_F(HistoryComboTest, LeavingWithAnEmptyTextChangesNothing) {
  combo_->AssignList(QStringList{"a"});
  Enter();
  Type("");
  Leave();
  EXPECT_EQ(Entries(*combo_->HistoryList()), QStringList{"a"});
  EXPECT_EQ(Items(*combo_), QStringList{"a"});
}

TEST_F(HistoryComboTest, ModifiedComparesWithTheTextOfTheFirstEntry) {
  combo_->SetText("/music");
  Enter();
  Type("/other");
  Leave();
  EXPECT_TRUE(combo_->Modified());
  Enter();
  Type("/music");
  Leave();
  EXPECT_FALSE(combo_->Modified());  // the text saved at the first entry was kept
  Enter();
  Type("/MUSIC");
  Leave();
  EXPECT_FALSE(combo_->Modified());
}

TEST_F(HistoryComboTest, WithoutAutoUpdateLeavingOnlySetsModified) {
  combo_->SetAutoUpdate(false);
  Enter();
  Type("typed");
  Leave();
  EXPECT_TRUE(combo_->Modified());
  EXPECT_EQ(combo_->HistoryList()->Count(), 0);
  EXPECT_EQ(combo_->count(), 0);
}

TEST_F(HistoryComboTest, TheExitSignalSeesTheHistoryBeforeTheText) {
  QStringList seen;
  QObject::connect(combo_, &THistoryCombo::Exited,
                   [&] { seen = Entries(*combo_->HistoryList()); });
  Enter();
  Type("new");
  Leave();
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(Entries(*combo_->HistoryList()), QStringList{"new"});
}

TEST_F(HistoryComboTest, AnotherWindowTakingTheFocusIsNoExit) {
  Enter();
  Type("typed");
  QWidget dialog;
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  EXPECT_EQ(combo_->HistoryList()->Count(), 0);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(combo_->hasFocus());
  Type("typed again");
  Leave();
  EXPECT_EQ(Entries(*combo_->HistoryList()), QStringList{"typed again"});
  EXPECT_TRUE(combo_->Modified());
}

TEST_F(HistoryComboTest, AnEmptyHistoryShowsNoArrowAndNoList) {
  EXPECT_TRUE(combo_->IsSimpleStyle());
  EXPECT_FALSE(HasArrow());
  Enter();
  QTest::keyClick(combo_, Qt::Key_Down, Qt::AltModifier);
  combo_->showPopup();
  EXPECT_FALSE(combo_->view()->isVisible());
  combo_->AddItem("first");
  EXPECT_FALSE(combo_->IsSimpleStyle());
  EXPECT_TRUE(HasArrow());
  combo_->showPopup();
  EXPECT_TRUE(combo_->view()->isVisible());
  combo_->hidePopup();
  combo_->DeleteItem("FIRST");
  EXPECT_TRUE(combo_->IsSimpleStyle());
}

TEST_F(HistoryComboTest, ReadOnlyHidesTheListButTheFieldStillWorks) {
  combo_->AssignList(QStringList{"a", "b"});
  combo_->SetReadOnly(true);
  EXPECT_TRUE(combo_->IsSimpleStyle());
  EXPECT_FALSE(HasArrow());
  Enter();
  QTest::keyClick(combo_, Qt::Key_Down, Qt::AltModifier);
  EXPECT_FALSE(combo_->view()->isVisible());
  Type("typed");
  EXPECT_EQ(combo_->Text(), "typed");
  Leave();
  EXPECT_EQ(Entries(*combo_->HistoryList()), (QStringList{"typed", "a", "b"}));
  EXPECT_TRUE(combo_->IsSimpleStyle());
  combo_->SetReadOnly(false);
  EXPECT_FALSE(combo_->IsSimpleStyle());
}

TEST_F(HistoryComboTest, UpdateListKeepsTheTextAndTheObjects) {
  QObject object;
  combo_->SetText("typed");
  combo_->AddItemObject("with object", &object);
  combo_->AddItem("plain");
  EXPECT_EQ(combo_->Text(), "typed");
  EXPECT_EQ(Items(*combo_), (QStringList{"plain", "with object"}));
  EXPECT_EQ(combo_->itemData(1).value<QObject*>(), &object);
}

TEST_F(HistoryComboTest, FindItemMatchesTheBeginningWithCaseIgnored) {
  EXPECT_EQ(combo_->FindItem(""), -1);
  combo_->AssignList(QStringList{"/music/rock", "/Media/film", "/m"});
  EXPECT_EQ(combo_->FindItem(""), 0);
  EXPECT_EQ(combo_->FindItem("/ME"), 1);
  EXPECT_EQ(combo_->FindItem("/M"), 0);
  EXPECT_EQ(combo_->FindItem("/media/film/long"), -1);
  EXPECT_EQ(combo_->FindItem("x"), -1);
}

TEST_F(HistoryComboTest, MaxItemsOutsideTheRangeKeepsTheOldValue) {
  combo_->SetMaxItems(7);
  combo_->SetMaxItems(0);
  combo_->SetMaxItems(101);
  EXPECT_EQ(combo_->MaxItems(), 7);
  EXPECT_EQ(combo_->HistoryList()->MaxLen(), 7);
}

TEST_F(HistoryTest, LoadFromAMissingFileRemembersItAndSavesOnDestruction) {
  {
    THistoryCombo combo;
    combo.LoadFromIni(ini_, "Source");
    EXPECT_EQ(combo.IniFileName(), ini_);
    EXPECT_EQ(combo.HistoryList()->Count(), 0);
    EXPECT_TRUE(combo.IsSimpleStyle());
    combo.AddItem("/music");
  }
  EXPECT_EQ(ReadFileBytes(ini_), "[Source]\nHistory0=/music\n");
  THistoryCombo again;
  again.LoadFromIni(ini_, "Source");
  EXPECT_EQ(Items(again), QStringList{"/music"});
  EXPECT_FALSE(again.IsSimpleStyle());
}

TEST_F(HistoryTest, AnEmptySectionLoadsAndSavesNothing) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Source]\nHistory0=/music\n"));
  {
    THistoryCombo combo;
    combo.LoadFromIni(ini_, "");
    EXPECT_EQ(combo.HistoryList()->Count(), 0);
    combo.AddItem("/other");
  }
  EXPECT_EQ(ReadFileBytes(ini_), "[Source]\nHistory0=/music\n");
}

TEST_F(HistoryTest, LoadedUsesStoredNamesAndEraseSectionClearsOnSave) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Files]\nHistory0=*.wav\nHistory1=a.lbt\n"));
  {
    THistoryCombo combo;
    combo.SetIniFileName(ini_);
    combo.SetIniSection("Files");
    combo.SetEraseSection(true);
    combo.Loaded();
    EXPECT_EQ(Items(combo), (QStringList{"*.wav", "a.lbt"}));
    combo.DeleteItem("A.LBT");
  }
  EXPECT_EQ(ReadFileBytes(ini_), "[Files]\nHistory0=*.wav\n");
  THistoryCombo missing;
  missing.SetIniFileName(dir_.filePath("missing.ini"));
  missing.SetIniSection("Files");
  missing.Loaded();
  EXPECT_EQ(missing.count(), 0);
}

TEST_F(HistoryTest, SaveHistoryReportsAndTheDestructorDoesNotSaveTwice) {
  auto combo = std::make_unique<THistoryCombo>();
  combo->LoadFromIni(ini_, "Dest");
  combo->AddItem("/music");
  combo->SaveHistory();
  EXPECT_EQ(ReadFileBytes(ini_), "[Dest]\nHistory0=/music\n");
  ASSERT_TRUE(WriteFileBytes(ini_, "changed by hand\n"));
  combo.reset();  // nothing new to save
  EXPECT_EQ(ReadFileBytes(ini_), "changed by hand\n");

  combo = std::make_unique<THistoryCombo>();
  combo->LoadFromIni(ini_, "Dest");
  combo->SaveHistory();
  combo->AddItem("/later");  // changed after the save: the destructor saves
  combo.reset();
  EXPECT_EQ(ReadFileBytes(ini_), "changed by hand\n[Dest]\nHistory0=/later\n");
}

TEST_F(HistoryTest, AHistorySavedIntoTheOwnersFileIsWrittenWithIt) {
  TIniFile ini(ini_);
  ini.BeginUpdate();
  ini.WriteInteger("Config", "Left", 50);
  {
    THistoryCombo source;
    source.LoadFromIni(ini_, "Source");
    source.AddItem("/music");
    source.SaveHistory(ini);
    EXPECT_FALSE(QFile::exists(ini_));
  }  // saved: the destructor writes nothing of its own
  EXPECT_FALSE(QFile::exists(ini_));
  ini.EndUpdate();
  EXPECT_EQ(ReadFileBytes(ini_), "[Config]\nLeft=50\n[Source]\nHistory0=/music\n");
}

TEST_F(HistoryTest, AnUnwritableFolderIsReportedBySaveHistoryOnly) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Dest]\nHistory0=kept\n"));
  ImmutablePath immutable(dir_.path());
  if (!immutable.Ok()) GTEST_SKIP() << "chattr +i is not available here";
  auto combo = std::make_unique<THistoryCombo>();
  combo->LoadFromIni(ini_, "Dest");
  combo->AddItem("new");
  EXPECT_THROW(combo->SaveHistory(), EIniFileException);
  EXPECT_NO_THROW(combo.reset());
  EXPECT_EQ(ReadFileBytes(ini_), "[Dest]\nHistory0=kept\n");
}

TEST(HistoryComboFullDisk, SaveHistoryReportsAFullDiskAndKeepsTheFile) {
  SmallTmpfs disk;
  if (!disk.Ok()) GTEST_SKIP() << disk.Reason().toStdString();
  const QString folder = disk.Path() + QStringLiteral("/Orvendel");
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString ini = folder + QStringLiteral("/Tonkelter.ini");
  const QByteArray old = "[Dest]\nHistory0=kept\n";
  ASSERT_TRUE(WriteFileBytes(ini, old));
  auto combo = std::make_unique<THistoryCombo>();
  combo->LoadFromIni(ini, "Dest");
  combo->AddItem("new");
  ASSERT_TRUE(disk.Fill());
  EXPECT_THROW(combo->SaveHistory(), EIniFileException);
  EXPECT_NO_THROW(combo.reset());
  EXPECT_EQ(ReadFileBytes(ini), old);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Tonkelter.ini"});
}

}  // namespace
