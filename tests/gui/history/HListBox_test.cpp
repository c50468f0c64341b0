/*
 * Tests a history of recent inputs, alone and inside an editable combo box. THistoryList keeps its
 * entries newest first and passes changes on to a menu, a second menu with copies and a mirror
 * list. THistoryCombo owns such a list, adds the typed text when the focus leaves the field, and
 * saves unsaved changes when it is destroyed. Both store their entries as History0, History1 and
 * so on in a section of an ini file. The file tests compare raw bytes, and the tests for failing
 * saves skip themselves where the needed file system tricks are not available.
 */
#include "history/HListBox.h"

#include "common/TestKit.h"
#include "platform/TIniFile.h"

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

using namespace Qt::StringLiterals;

namespace {

QStringList Entries(const TStringList& list) { return list.Texts(); }

// Shows a separator as "-", so that one comparison covers both the order of the items and the
// place of the separator.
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

// Gives the prefix with the numbers 0 to n - 1, so Numbered("e", 3) is e0, e1, e2.
QStringList Numbered(const QString& prefix, int n) {
  QStringList list;
  for (int i = 0; i < n; ++i) list.append(prefix + QString::number(i));
  return list;
}

// Adds texts the way a user's inputs arrive: the oldest first.
void Feed(THistoryList& list, const QStringList& newestFirst) {
  for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) list.AddString(*it);
}

// Each test gets its own temporary folder, removed with the fixture. The ini file is just a name
// at first: a test that needs its contents writes it, and others rely on it being absent.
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
  // An entry that differs only in letter case counts as the same. It moves to the top and takes
  // the new spelling, which is why a full list loses nothing when "A" is added to c, b, a.
  const Case cases[] = {
      {"new text on top", 15, {u"b"_s, u"a"_s}, u"c"_s, {u"c"_s, u"b"_s, u"a"_s}},
      {"other letter case moves the entry",
       15,
       {u"c"_s, u"Dir/B"_s, u"a"_s},
       u"dir/b"_s,
       {u"dir/b"_s, u"c"_s, u"a"_s}},
      {"umlauts ignore case too",
       15,
       {u"b"_s, u"\u00e4rger"_s},
       u"\u00c4RGER"_s,
       {u"\u00c4RGER"_s, u"b"_s}},
      {"a full list drops the oldest",
       3,
       {u"c"_s, u"b"_s, u"a"_s},
       u"d"_s,
       {u"d"_s, u"c"_s, u"b"_s}},
      {"an entry of a full list only moves",
       3,
       {u"c"_s, u"b"_s, u"a"_s},
       u"A"_s,
       {u"A"_s, u"c"_s, u"b"_s}},
      {"an empty text changes nothing", 15, {u"b"_s, u"a"_s}, u""_s, {u"b"_s, u"a"_s}},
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
  // One trailing delimiter is left out of the comparison, so "/musik/" replaces "/musik". "/a//"
  // less one delimiter is "/a/", which is not "/a". The root must not shrink to an empty name and
  // stays an entry of its own.
  const Case cases[] = {
      {"delimiter added", true, {u"/b"_s, u"/musik"_s}, u"/musik/"_s, {u"/musik/"_s, u"/b"_s}},
      {"delimiter left out", true, {u"/musik/"_s, u"/b"_s}, u"/Musik"_s, {u"/Musik"_s, u"/b"_s}},
      {"the root stays itself", true, {u"/"_s, u"/b"_s}, u"/b/"_s, {u"/b/"_s, u"/"_s}},
      {"two delimiters are another folder name", true, {u"/a"_s}, u"/a//"_s, {u"/a//"_s, u"/a"_s}},
      {"not a folder history", false, {u"/musik"_s}, u"/musik/"_s, {u"/musik/"_s, u"/musik"_s}},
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
  Feed(list, {u"/musik/"_s, u"/b"_s});
  // Removing follows the same rule as adding: the name without the delimiter finds the entry that
  // has one.
  list.RemString(u"/musik"_s);
  EXPECT_EQ(Entries(list), QStringList{u"/b"_s});
}

TEST(HistoryList, AnEmptyTextLeavesEvenTheMenuAlone) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  list.AddString(u"a"_s);
  const QList<QAction*> before = menu.actions();
  list.AddString(u""_s);
  // Compares the actions themselves, because a needless rebuild of the menu would give new actions
  // with the same captions.
  EXPECT_EQ(menu.actions(), before);
}

TEST(HistoryList, MaxLenStaysBetweenOneAndHundred) {
  THistoryList list;
  EXPECT_EQ(list.MaxLen(), 15);
  // Values outside 1 to 100 are ignored, not brought to the nearest limit, so the default of 15
  // remains.
  for (int ignored : {0, -1, 101}) {
    list.SetMaxLen(ignored);
    EXPECT_EQ(list.MaxLen(), 15) << ignored;
  }
  list.SetMaxLen(100);
  EXPECT_EQ(list.MaxLen(), 100);
  Feed(list, {u"e"_s, u"d"_s, u"c"_s, u"b"_s, u"a"_s});
  // A smaller limit cuts the list at once, and the oldest entries at the end go first.
  list.SetMaxLen(3);
  EXPECT_EQ(Entries(list), (QStringList{u"e"_s, u"d"_s, u"c"_s}));
  list.SetMaxLen(1);
  EXPECT_EQ(Entries(list), QStringList{u"e"_s});
}

TEST(HistoryList, RemStringAndClearAll) {
  THistoryList list;
  Feed(list, {u"c"_s, u"b"_s, u"a"_s});
  list.RemString(u"B"_s);
  EXPECT_EQ(Entries(list), (QStringList{u"c"_s, u"a"_s}));
  list.RemString(u"missing"_s);
  EXPECT_EQ(Entries(list), (QStringList{u"c"_s, u"a"_s}));
  list.ClearAll();
  EXPECT_EQ(list.Count(), 0);
}

TEST(HistoryList, AssignListTakesTheFirstMaxLenEntriesAsTheyAre) {
  THistoryList list;
  list.SetMaxLen(4);
  // Unlike AddString, this keeps empty texts and duplicates, and it takes the order as given. With
  // a limit of 4 the fifth text is dropped.
  list.AssignList(QStringList{u"a"_s, u""_s, u"A"_s, u"b"_s, u"c"_s});
  EXPECT_EQ(Entries(list), (QStringList{u"a"_s, u""_s, u"A"_s, u"b"_s}));
  TStringList source;
  QObject object;
  source.AddObject(u"x"_s, &object);
  list.AssignList(source);
  EXPECT_EQ(Entries(list), QStringList{u"x"_s});
  // Only the texts are taken from the other list, not the objects attached to them.
  EXPECT_EQ(list.Objects(0), nullptr);
}

TEST_F(HistoryTest, LoadReadsHistory0UpToMaxLenMinusOne) {
  QByteArray section = "[Files]\n";
  for (int i = 0; i < 20; ++i)
    section += "History" + QByteArray::number(i) + "=e" + QByteArray::number(i) + "\n";
  ASSERT_TRUE(WriteFileBytes(ini_, section));
  THistoryList list;
  // The section is written "[Files]" but asked for as "files": section names ignore letter case.
  // With the default limit of 15, History0 to History14 are read.
  list.LoadFromIni(ini_, u"files"_s);
  EXPECT_EQ(Entries(list), Numbered(u"e"_s, 15));
}

TEST_F(HistoryTest, LoadSkipsEmptyValuesAndKeepsDuplicates) {
  ASSERT_TRUE(
      WriteFileBytes(ini_,
                     "[Source]\nHistory0=\nHistory1=/music\nHistory2=/Music\nHistory3=/music\n"
                     "History4=?\nHistory5=  \nHistory6=\x01\xFF\nHistory8=late\n"));
  THistoryList list;
  list.AddString(u"old"_s);
  list.LoadFromIni(ini_, u"Source"_s);
  // Bytes that are no text still make an entry; the gap at History7 is closed.
  EXPECT_EQ(Entries(list), (QStringList{u"/music"_s, u"/Music"_s, u"/music"_s, u" "_s,
                                        QString::fromUtf8("\x01\xC3\xBF"), u"late"_s}));
  // A missing file is not an error. It empties the list rather than leaving the former entries.
  list.LoadFromIni(dir_.filePath(u"missing.ini"_s), u"Source"_s);
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(HistoryTest, ALoneBlankIsSavedAsAQuestionMark) {
  THistoryList list;
  list.AssignList(QStringList{u" "_s, u"?"_s, u"a b"_s});
  list.SaveToIni(ini_, u"Files"_s, false);
  // A blank written as it is would be dropped at the next load. The price of the "?" is that a
  // real "?" cannot be told from it and comes back as a blank.
  EXPECT_EQ(ReadFileBytes(ini_), "[Files]\nHistory0=?\nHistory1=?\nHistory2=a b\n");
  // Until the next load the entry itself reads "?".
  EXPECT_EQ(Entries(list), (QStringList{u"?"_s, u"?"_s, u"a b"_s}));
  list.LoadFromIni(ini_, u"Files"_s);
  EXPECT_EQ(Entries(list), (QStringList{u" "_s, u" "_s, u"a b"_s}));
}

TEST_F(HistoryTest, SavingFewerEntriesWithoutEraseLeavesTheOlderKeys) {
  THistoryList list;
  list.AssignList(Numbered(u"old"_s, 10));
  list.SaveToIni(ini_, u"Dest"_s, false);
  list.AssignList(Numbered(u"new"_s, 5));
  list.SaveToIni(ini_, u"Dest"_s, false);
  list.LoadFromIni(ini_, u"Dest"_s);
  // Saving five entries overwrites History0 to History4, and the keys History5 to History9 of the
  // longer list remain, so the next load mixes both. Passing true clears the section first and
  // avoids this.
  EXPECT_EQ(Entries(list), Numbered(u"new"_s, 5) + Numbered(u"old"_s, 10).mid(5));

  list.AssignList(Numbered(u"new"_s, 5));
  list.SaveToIni(ini_, u"Dest"_s, true);
  list.LoadFromIni(ini_, u"Dest"_s);
  EXPECT_EQ(Entries(list), Numbered(u"new"_s, 5));
}

TEST_F(HistoryTest, AFailedSaveRaisesTheIniError) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Dest]\nHistory0=kept\n"));
  // An immutable folder takes no new files and no renames, even from root, for whom ordinary
  // permissions would not stop the save.
  ImmutablePath immutable(dir_.path());
  if (!immutable.Ok()) GTEST_SKIP() << "chattr +i is not available here";
  THistoryList list;
  list.AddString(u"lost"_s);
  EXPECT_THROW(list.SaveToIni(ini_, u"Dest"_s, true), EIniFileException);
  // Even with erasing switched on, the old section must survive a failed save.
  EXPECT_EQ(ReadFileBytes(ini_), "[Dest]\nHistory0=kept\n");
}

TEST(HistoryList, MenuCaptionsAreNumberedInHex) {
  QMenu menu;
  THistoryList list;
  list.SetMaxLen(100);
  list.SetMenu(&menu);
  Feed(list, Numbered(u"e"_s, 100));
  const QStringList captions = Captions(menu);
  ASSERT_EQ(captions.size(), 100);
  // The number is the position counted from 1, in hexadecimal: the tenth entry has A, the
  // sixteenth 10 and the hundredth 64.
  EXPECT_EQ(captions[0], u"1 e0"_s);
  EXPECT_EQ(captions[9], u"A e9"_s);
  EXPECT_EQ(captions[14], u"F e14"_s);
  EXPECT_EQ(captions[15], u"10 e15"_s);
  EXPECT_EQ(captions[99], u"64 e99"_s);
}

TEST(HistoryList, HotKeysShowOrAmpersandsAreDoubled) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  list.AddString(u"Rock & Roll"_s);
  // With hot keys on, the ampersand stays single and marks a shortcut for Qt. Doubled, it shows as
  // a plain character. Switching rebuilds the captions at once.
  EXPECT_EQ(Captions(menu), QStringList{u"1 Rock & Roll"_s});
  list.SetShowHotKeys(false);
  EXPECT_EQ(Captions(menu), QStringList{u"1 Rock && Roll"_s});
  list.SetShowHotKeys(true);
  EXPECT_EQ(Captions(menu), QStringList{u"1 Rock & Roll"_s});
}

TEST(HistoryList, ASeparatorOnlyWhenTheMenuHadItems) {
  QMenu empty;
  THistoryList first;
  first.SetMenu(&empty);
  first.AddString(u"a"_s);
  EXPECT_EQ(first.SeparatorCount, 0);
  EXPECT_EQ(Captions(empty), QStringList{u"1 a"_s});

  QMenu file;
  file.addAction(u"Öffnen"_s);
  THistoryList second;
  second.SetMenu(&file);  // the history is still empty
  // The separator is added as soon as the menu is set, even before there is an entry, and ClearAll
  // takes it away again together with the items.
  EXPECT_EQ(second.SeparatorCount, 1);
  EXPECT_EQ(Captions(file), (QStringList{u"Öffnen"_s, u"-"_s}));
  second.AddString(u"a"_s);
  EXPECT_EQ(Captions(file), (QStringList{u"Öffnen"_s, u"-"_s, u"1 a"_s}));
  second.ClearAll();
  EXPECT_EQ(Captions(file), QStringList{u"Öffnen"_s});
}

TEST(HistoryList, MovingTheHistoryToAnotherMenu) {
  QMenu first;
  QMenu second;
  second.addAction(u"Ende"_s);
  THistoryList list;
  list.SetMenu(&first);
  Feed(list, {u"b"_s, u"a"_s});
  list.SetMenu(&second);
  // The old menu must lose the items of the history, and the new one gets them all without another
  // change to the list.
  EXPECT_TRUE(first.actions().isEmpty());
  EXPECT_EQ(Captions(second), (QStringList{u"Ende"_s, u"-"_s, u"1 b"_s, u"2 a"_s}));
  list.SetMenu(nullptr);
  EXPECT_EQ(Captions(second), QStringList{u"Ende"_s});
  list.AddString(u"c"_s);  // no menu: nothing to show
  EXPECT_EQ(Captions(second), QStringList{u"Ende"_s});
}

TEST(HistoryList, Menu2HoldsCopiesThatReportTheSameEntry) {
  QMenu menu;
  menu.addAction(u"Öffnen"_s);
  QMenu copies;
  copies.addAction(u"foreign"_s);
  THistoryList list;
  list.SetMenu2(&copies);
  list.SetMenu(&menu);
  Feed(list, {u"b"_s, u"a"_s});
  // The second menu is emptied before it is filled, so "foreign" disappears. It gets copies of the
  // separator and the history items, but not of "Öffnen".
  EXPECT_EQ(Captions(copies), (QStringList{u"-"_s, u"1 b"_s, u"2 a"_s}));
  QStringList reported;
  QObject* sender = nullptr;
  list.OnAutoItemClick = [&](QObject* s, const QString& text) {
    sender = s;
    reported.append(text);
  };
  // The positions differ because the main menu starts with "Öffnen": index 2 is "2 a" among the
  // copies, but "1 b" in the main menu.
  copies.actions()[2]->trigger();
  menu.actions()[2]->trigger();
  EXPECT_EQ(reported, (QStringList{u"a"_s, u"b"_s}));
  // Handlers get the menu as sender, not the item that was clicked.
  EXPECT_EQ(sender, &menu);
}

TEST(HistoryList, DestroyingTheListTakesItsItemsAlong) {
  QMenu menu;
  menu.addAction(u"Öffnen"_s);
  QMenu copies;
  TStringList mirror;
  mirror.Add(u"own"_s);
  {
    THistoryList list;
    list.SetMenu2(&copies);
    list.SetMenu(&menu);
    list.SetStrList(&mirror);
    list.AddString(u"a"_s);
  }
  EXPECT_EQ(Captions(menu), QStringList{u"Öffnen"_s});
  EXPECT_TRUE(copies.actions().isEmpty());
  // The menus are cleaned up, but the mirror keeps the entries it was given. This differs from
  // SetStrList with another list, which takes them back out.
  EXPECT_EQ(Entries(mirror), (QStringList{u"own"_s, u"a"_s}));
}

TEST(HistoryList, TheMirrorListFollowsBehindItsOwnEntries) {
  TStringList mirror;
  mirror.Add(u"own"_s);
  THistoryList list;
  Feed(list, {u"b"_s, u"a"_s});
  list.SetStrList(&mirror);
  // Remembers how many entries the mirror had of its own. Those in front of this position are
  // never replaced, and the history is written behind them.
  EXPECT_EQ(list.ListSizeBefore, 1);
  EXPECT_EQ(Entries(mirror), (QStringList{u"own"_s, u"b"_s, u"a"_s}));
  list.AddString(u"A"_s);
  EXPECT_EQ(Entries(mirror), (QStringList{u"own"_s, u"A"_s, u"b"_s}));
  list.RemString(u"b"_s);
  EXPECT_EQ(Entries(mirror), (QStringList{u"own"_s, u"A"_s}));
  TStringList other;
  list.SetStrList(&other);
  // Switching to another mirror removes the history's part from the old one, so its own entry is
  // all that remains.
  EXPECT_EQ(Entries(mirror), QStringList{u"own"_s});
  EXPECT_EQ(Entries(other), QStringList{u"A"_s});
  list.ClearAll();
  EXPECT_TRUE(Entries(other).isEmpty());
}

TEST(HistoryList, OnlyTheTextEventIsCalledWhenBothAreSet) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  Feed(list, {u"b"_s, u"a"_s});
  QStringList texts;
  QList<int> indexes;
  // The index counts from 0, while the captions count from 1: the item "2 a" reports 1.
  list.OnAutoItemClickIndex = [&](QObject*, int index) { indexes.append(index); };
  menu.actions()[1]->trigger();
  EXPECT_EQ(indexes, QList<int>{1});
  list.OnAutoItemClick = [&](QObject*, const QString& text) { texts.append(text); };
  menu.actions()[1]->trigger();
  EXPECT_EQ(texts, QStringList{u"a"_s});
  EXPECT_EQ(indexes, QList<int>{1});
  EXPECT_TRUE(menu.actions()[1]->isChecked());
}

TEST(HistoryList, AClickOnAnOpenMenuReportsTheEntry) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  Feed(list, {u"b"_s, u"a"_s});
  QString reported;
  // A typical handler takes the entry up again, which rebuilds the menu
  // while its item is being clicked.
  list.OnAutoItemClick = [&](QObject*, const QString& text) {
    reported = text;
    // Adding the entry replaces the items while the click on one of them is still being handled.
    // If the clicked item were deleted at once, the menu would go on with a dead pointer.
    list.AddString(text);
  };
  menu.popup(QPoint(20, 20));
  // The menu has to be on screen before the click, so that it is laid out and can receive the
  // mouse.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(menu.actions()[1]).center());
  EXPECT_EQ(reported, u"a"_s);
  EXPECT_EQ(Entries(list), (QStringList{u"a"_s, u"b"_s}));
  EXPECT_EQ(Captions(menu), (QStringList{u"1 a"_s, u"2 b"_s}));
}

TEST(HistoryList, AnAutomaticHotKeyMarkerInFrontOfTheNumberIsSkipped) {
  QMenu menu;
  THistoryList list;
  list.SetMaxLen(20);
  list.SetMenu(&menu);
  Feed(list, Numbered(u"e"_s, 20));
  QStringList reported;
  list.OnAutoItemClick = [&](QObject*, const QString& text) { reported.append(text); };
  QAction* sixteenth = menu.actions()[15];
  // The entry is found by the number in the caption, and an ampersand before or after the digits
  // must not disturb the reading. "&10 e15" is hexadecimal 10, position 16, so index 15 is
  // reported.
  sixteenth->setText(u"&10 e15"_s);
  sixteenth->trigger();
  QAction* third = menu.actions()[2];
  third->setText(u"3& e2"_s);
  third->trigger();
  EXPECT_EQ(reported, (QStringList{u"e15"_s, u"e2"_s}));
}

TEST(HistoryList, DrawAndMeasureCallsArePassedOn) {
  THistoryList list;
  QAction item(u"1 a"_s);
  int width = 10, height = 20;
  // Without a handler the call must leave both sizes as they came in.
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
  list.AddString(u"a"_s);
  QObject notAnItem;
  // An object that is not a menu item fails the cast, and an item without a leading number fails
  // the conversion. These are two different exceptions.
  EXPECT_THROW(list.AutoItemClick(&notAnItem), std::bad_cast);
  QAction foreign(u"Öffnen"_s);
  EXPECT_THROW(list.AutoItemClick(&foreign), std::invalid_argument);
  // 0 can be read as a number, but positions start at 1, so it leads to no entry and no handler is
  // called.
  QAction zero(u"0 a"_s);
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
  Feed(list, {u"c"_s, u"b"_s, u"a"_s});
  EXPECT_TRUE(list.SelectMenuItem(u"B"_s));
  EXPECT_FALSE(list.SelectMenuItem(u"missing"_s));
  // The menu is rebuilt with a, c, b. The check must go with the text "b" to its new position and
  // not stay on the second item.
  list.AddString(u"a"_s);  // "b" moves from position 2 to 3
  const QList<QAction*> items = menu.actions();
  EXPECT_EQ(items[2]->text(), u"3 b"_s);
  EXPECT_TRUE(items[2]->isChecked());
  EXPECT_FALSE(items[0]->isChecked());
  // The radio group lets one item only be checked.
  EXPECT_TRUE(list.SelectMenuItem(u"c"_s));
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_FALSE(items[2]->isChecked());
}

TEST(HistoryList, WithoutRadioMenuACheckIsLostAtTheNextRebuild) {
  QMenu menu;
  THistoryList list;
  list.SetMenu(&menu);
  Feed(list, {u"b"_s, u"a"_s});
  EXPECT_TRUE(list.SelectMenuItem(u"a"_s));
  EXPECT_TRUE(menu.actions()[1]->isChecked());
  list.AddString(u"c"_s);
  for (const QAction* item : menu.actions())
    EXPECT_FALSE(item->isChecked()) << item->text().toStdString();
}

TEST_F(HistoryTest, AMenuLeftWithOlderEntriesStaysSafe) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Files]\nHistory0=x\n"));
  QMenu menu;
  THistoryList list;
  list.SetRadioMenu(true);
  list.SetMenu(&menu);
  Feed(list, {u"c"_s, u"b"_s, u"a"_s});
  list.SelectMenuItem(u"a"_s);
  // Loading does not rebuild the menu, so its captions are out of date until the next change to
  // the list.
  list.LoadFromIni(ini_, u"Files"_s);  // the menu still shows c, b, a
  QStringList reported;
  list.OnAutoItemClick = [&](QObject*, const QString& text) { reported.append(text); };
  // Clicks are resolved by number against the present list. Number 3 is past the single entry and
  // does nothing. Number 1, although it still reads "c", gives "x".
  menu.actions()[2]->trigger();  // number 3, but one entry only
  menu.actions()[0]->trigger();
  EXPECT_EQ(reported, QStringList{u"x"_s});
  list.SelectMenuItem(u"x"_s);
  // In the radio group this also clears the check on the first item. The next rebuild has to look
  // at the caption "a", since the list has no third entry to look up.
  menu.actions()[2]->setChecked(true);  // the item that showed "a"
  list.AddString(u"a"_s);
  // The check follows the text the item showed.
  EXPECT_EQ(Captions(menu), (QStringList{u"1 a"_s, u"2 x"_s}));
  EXPECT_TRUE(menu.actions()[0]->isChecked());
}

// ----------------------------------------------------------- THistoryCombo

// A window with the combo box and a second field to move the focus to.
class ComboWindow : public QWidget {
 public:
  // The combo box is created first, so Tab leads from it to the second field. The window owns
  // both.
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

// Adds a shown and active window to the temporary folder, because the combo box reacts to real
// changes of the focus.
class HistoryComboTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    window_ = std::make_unique<ComboWindow>();
    combo_ = window_->combo;
    window_->show();
    window_->activateWindow();
    // Focus events arrive only in an active window, so the test waits for that instead of assuming
    // it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    // Starts outside the combo box, so that the first Enter is a real entry into the field.
    window_->other->setFocus(Qt::OtherFocusReason);
  }

  // Moves the focus as a user would: a click into the field, Tab out of it.
  void Enter() {
    QTest::mouseClick(combo_->lineEdit(), Qt::LeftButton);
    // The line edit passes its focus on to the combo box, which is why the box is asked and not
    // the line edit.
    ASSERT_TRUE(combo_->hasFocus());
  }
  void Leave() {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_FALSE(combo_->hasFocus());
  }
  // Selects and deletes the old text first, so the field holds exactly the new text afterwards. An
  // empty text just clears it.
  void Type(const QString& text) {
    QTest::keyClick(combo_->lineEdit(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(combo_->lineEdit(), Qt::Key_Delete);
    QTest::keyClicks(combo_->lineEdit(), text);
  }
  // Asks the style for the arrow's rectangle, which is empty when the box is drawn as a plain
  // field. No picture has to be compared.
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
  combo_->AssignList(QStringList{u"/music/rock"_s, u"/music/jazz"_s});
  Enter();
  Type(u"/MUSIC/JAZZ"_s);
  Leave();
  // The typed spelling replaces the older one and moves to the top. The drop-down list below must
  // follow without a separate call.
  EXPECT_EQ(Entries(*combo_->HistoryList()), (QStringList{u"/MUSIC/JAZZ"_s, u"/music/rock"_s}));
  EXPECT_EQ(Items(*combo_), (QStringList{u"/MUSIC/JAZZ"_s, u"/music/rock"_s}));
  EXPECT_EQ(combo_->Text(), u"/MUSIC/JAZZ"_s);
}

TEST_F(HistoryComboTest, LeavingWithAnEmptyTextChangesNothing) {
  combo_->AssignList(QStringList{u"a"_s});
  Enter();
  Type(u""_s);
  Leave();
  EXPECT_EQ(Entries(*combo_->HistoryList()), QStringList{u"a"_s});
  EXPECT_EQ(Items(*combo_), QStringList{u"a"_s});
}

TEST_F(HistoryComboTest, ModifiedComparesWithTheTextOfTheFirstEntry) {
  combo_->SetText(u"/music"_s);
  Enter();
  Type(u"/other"_s);
  Leave();
  EXPECT_TRUE(combo_->Modified());
  Enter();
  Type(u"/music"_s);
  Leave();
  // The comparison is with "/music" from the first time the field was entered. Taking the text at
  // the latest entry instead, "/other", would give true here.
  EXPECT_FALSE(combo_->Modified());  // the text saved at the first entry was kept
  Enter();
  Type(u"/MUSIC"_s);
  Leave();
  // Letter case is ignored, so "/MUSIC" does not count as a change.
  EXPECT_FALSE(combo_->Modified());
}

TEST_F(HistoryComboTest, WithoutAutoUpdateLeavingOnlySetsModified) {
  combo_->SetAutoUpdate(false);
  Enter();
  Type(u"typed"_s);
  Leave();
  // Modified is still worked out on leaving. Only the step that adds the text to the history is
  // left out.
  EXPECT_TRUE(combo_->Modified());
  EXPECT_EQ(combo_->HistoryList()->Count(), 0);
  EXPECT_EQ(combo_->count(), 0);
}

TEST_F(HistoryComboTest, TheExitSignalSeesTheHistoryBeforeTheText) {
  QStringList seen;
  // A handler of this signal still finds the old history, so code that needs the new entry must
  // not rely on it at that moment.
  QObject::connect(combo_, &THistoryCombo::Exited, [&] { seen = Entries(*combo_->HistoryList()); });
  Enter();
  Type(u"new"_s);
  Leave();
  EXPECT_TRUE(seen.isEmpty());
  EXPECT_EQ(Entries(*combo_->HistoryList()), QStringList{u"new"_s});
}

TEST_F(HistoryComboTest, AnotherWindowTakingTheFocusIsNoExit) {
  Enter();
  Type(u"typed"_s);
  QWidget dialog;
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // Losing the focus to another window keeps the half-typed text out of the history. Otherwise
  // "typed" would stay there below "typed again".
  EXPECT_EQ(combo_->HistoryList()->Count(), 0);
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  ASSERT_TRUE(combo_->hasFocus());
  Type(u"typed again"_s);
  Leave();
  EXPECT_EQ(Entries(*combo_->HistoryList()), QStringList{u"typed again"_s});
  EXPECT_TRUE(combo_->Modified());
}

TEST_F(HistoryComboTest, AnEmptyHistoryShowsNoArrowAndNoList) {
  EXPECT_TRUE(combo_->IsSimpleStyle());
  EXPECT_FALSE(HasArrow());
  Enter();
  QTest::keyClick(combo_, Qt::Key_Down, Qt::AltModifier);
  // Both ways to open the list are tried, the key and the direct call, since each could show an
  // empty popup.
  combo_->showPopup();
  EXPECT_FALSE(combo_->view()->isVisible());
  combo_->AddItem(u"first"_s);
  // The first entry brings the arrow and the list back, and removing the last one, here in other
  // letter case, hides them again.
  EXPECT_FALSE(combo_->IsSimpleStyle());
  EXPECT_TRUE(HasArrow());
  combo_->showPopup();
  EXPECT_TRUE(combo_->view()->isVisible());
  combo_->hidePopup();
  combo_->DeleteItem(u"FIRST"_s);
  EXPECT_TRUE(combo_->IsSimpleStyle());
}

TEST_F(HistoryComboTest, ReadOnlyHidesTheListButTheFieldStillWorks) {
  combo_->AssignList(QStringList{u"a"_s, u"b"_s});
  combo_->SetReadOnly(true);
  EXPECT_TRUE(combo_->IsSimpleStyle());
  EXPECT_FALSE(HasArrow());
  Enter();
  QTest::keyClick(combo_, Qt::Key_Down, Qt::AltModifier);
  EXPECT_FALSE(combo_->view()->isVisible());
  // Read-only concerns the drop-down list, not the text: typing works, and leaving still adds to
  // the history without bringing the arrow back.
  Type(u"typed"_s);
  EXPECT_EQ(combo_->Text(), u"typed"_s);
  Leave();
  EXPECT_EQ(Entries(*combo_->HistoryList()), (QStringList{u"typed"_s, u"a"_s, u"b"_s}));
  EXPECT_TRUE(combo_->IsSimpleStyle());
  combo_->SetReadOnly(false);
  EXPECT_FALSE(combo_->IsSimpleStyle());
}

TEST_F(HistoryComboTest, UpdateListKeepsTheTextAndTheObjects) {
  QObject object;
  combo_->SetText(u"typed"_s);
  combo_->AddItemObject(u"with object"_s, &object);
  combo_->AddItem(u"plain"_s);
  // Refilling the items of a combo box can change its text, so what the user has typed must be put
  // back after an update.
  EXPECT_EQ(combo_->Text(), u"typed"_s);
  EXPECT_EQ(Items(*combo_), (QStringList{u"plain"_s, u"with object"_s}));
  EXPECT_EQ(combo_->itemData(1).value<QObject*>(), &object);
}

TEST_F(HistoryComboTest, FindItemMatchesTheBeginningWithCaseIgnored) {
  EXPECT_EQ(combo_->FindItem(u""_s), -1);
  combo_->AssignList(QStringList{u"/music/rock"_s, u"/Media/film"_s, u"/m"_s});
  // Any entry begins with an empty text, so the first one matches. An empty history gives -1
  // because there is nothing to find.
  EXPECT_EQ(combo_->FindItem(u""_s), 0);
  // The entry must begin with the text, not the other way round, and the first match wins. "/ME"
  // fits "/Media/film", while "/media/film/long" is longer than that entry and finds nothing.
  EXPECT_EQ(combo_->FindItem(u"/ME"_s), 1);
  EXPECT_EQ(combo_->FindItem(u"/M"_s), 0);
  EXPECT_EQ(combo_->FindItem(u"/media/film/long"_s), -1);
  EXPECT_EQ(combo_->FindItem(u"x"_s), -1);
}

TEST_F(HistoryComboTest, MaxItemsOutsideTheRangeKeepsTheOldValue) {
  combo_->SetMaxItems(7);
  combo_->SetMaxItems(0);
  combo_->SetMaxItems(101);
  // 0 and 101 are ignored and 7 stays. The limit is the one of the inner list, so both report the
  // same number.
  EXPECT_EQ(combo_->MaxItems(), 7);
  EXPECT_EQ(combo_->HistoryList()->MaxLen(), 7);
}

TEST_F(HistoryTest, LoadFromAMissingFileRemembersItAndSavesOnDestruction) {
  {
    THistoryCombo combo;
    combo.LoadFromIni(ini_, u"Source"_s);
    // The name is kept although the file does not exist, because the destructor needs it to save
    // the entry added below.
    EXPECT_EQ(combo.IniFileName(), ini_);
    EXPECT_EQ(combo.HistoryList()->Count(), 0);
    EXPECT_TRUE(combo.IsSimpleStyle());
    combo.AddItem(u"/music"_s);
  }
  EXPECT_EQ(ReadFileBytes(ini_), "[Source]\nHistory0=/music\n");
  THistoryCombo again;
  again.LoadFromIni(ini_, u"Source"_s);
  EXPECT_EQ(Items(again), QStringList{u"/music"_s});
  EXPECT_FALSE(again.IsSimpleStyle());
}

TEST_F(HistoryTest, AnEmptySectionLoadsAndSavesNothing) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Source]\nHistory0=/music\n"));
  {
    THistoryCombo combo;
    combo.LoadFromIni(ini_, u""_s);
    EXPECT_EQ(combo.HistoryList()->Count(), 0);
    // Gives the destructor something unsaved, so the unchanged file shows that it really held
    // back.
    combo.AddItem(u"/other"_s);
  }
  EXPECT_EQ(ReadFileBytes(ini_), "[Source]\nHistory0=/music\n");
}

TEST_F(HistoryTest, LoadedUsesStoredNamesAndEraseSectionClearsOnSave) {
  ASSERT_TRUE(WriteFileBytes(ini_, "[Files]\nHistory0=*.wav\nHistory1=a.lbt\n"));
  {
    THistoryCombo combo;
    combo.SetIniFileName(ini_);
    combo.SetIniSection(u"Files"_s);
    combo.SetEraseSection(true);
    // Reads with the names set before, so it has to come after them.
    combo.Loaded();
    EXPECT_EQ(Items(combo), (QStringList{u"*.wav"_s, u"a.lbt"_s}));
    combo.DeleteItem(u"A.LBT"_s);
  }
  // Erasing is needed here: writing just History0 would leave History1=a.lbt in the file, and the
  // deleted entry would return at the next load.
  EXPECT_EQ(ReadFileBytes(ini_), "[Files]\nHistory0=*.wav\n");
  THistoryCombo missing;
  missing.SetIniFileName(dir_.filePath(u"missing.ini"_s));
  missing.SetIniSection(u"Files"_s);
  missing.Loaded();
  EXPECT_EQ(missing.count(), 0);
}

TEST_F(HistoryTest, SaveHistoryReportsAndTheDestructorDoesNotSaveTwice) {
  auto combo = std::make_unique<THistoryCombo>();
  combo->LoadFromIni(ini_, u"Dest"_s);
  combo->AddItem(u"/music"_s);
  combo->SaveHistory();
  EXPECT_EQ(ReadFileBytes(ini_), "[Dest]\nHistory0=/music\n");
  // Changing the file after the save makes a second save visible, which would otherwise write the
  // same bytes unnoticed.
  ASSERT_TRUE(WriteFileBytes(ini_, "changed by hand\n"));
  combo.reset();  // nothing new to save
  EXPECT_EQ(ReadFileBytes(ini_), "changed by hand\n");

  combo = std::make_unique<THistoryCombo>();
  combo->LoadFromIni(ini_, u"Dest"_s);
  combo->SaveHistory();
  combo->AddItem(u"/later"_s);  // changed after the save: the destructor saves
  combo.reset();
  // The save keeps the line that belongs to no section and adds the new section behind it.
  EXPECT_EQ(ReadFileBytes(ini_), "changed by hand\n[Dest]\nHistory0=/later\n");
}

TEST_F(HistoryTest, AHistorySavedIntoTheOwnersFileIsWrittenWithIt) {
  TIniFile ini(ini_);
  // Writes are held back until EndUpdate, so the file must not exist before that.
  ini.BeginUpdate();
  ini.WriteInteger(u"Config"_s, u"Left"_s, 50);
  {
    THistoryCombo source;
    source.LoadFromIni(ini_, u"Source"_s);
    source.AddItem(u"/music"_s);
    // Saving into the caller's object also marks the history as saved. If it did not, the
    // destructor would create the file on its own, ahead of the owner's other values.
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
  combo->LoadFromIni(ini_, u"Dest"_s);
  combo->AddItem(u"new"_s);
  // An explicit save passes the error on to the caller. The destructor then meets the same failure
  // with the entry still unsaved and has to swallow it, since an exception from a destructor would
  // end the program.
  EXPECT_THROW(combo->SaveHistory(), EIniFileException);
  EXPECT_NO_THROW(combo.reset());
  EXPECT_EQ(ReadFileBytes(ini_), "[Dest]\nHistory0=kept\n");
}

// Does without the fixture's temporary folder, because it needs a small file system of its own
// that can be filled up.
TEST(HistoryComboFullDisk, SaveHistoryReportsAFullDiskAndKeepsTheFile) {
  SmallTmpfs disk;
  if (!disk.Ok()) GTEST_SKIP() << disk.Reason().toStdString();
  const QString folder = disk.Path() + QStringLiteral("/Orvendel");
  ASSERT_TRUE(QDir().mkdir(folder));
  const QString ini = folder + QStringLiteral("/Tonkelter.ini");
  const QByteArray old = "[Dest]\nHistory0=kept\n";
  ASSERT_TRUE(WriteFileBytes(ini, old));
  auto combo = std::make_unique<THistoryCombo>();
  combo->LoadFromIni(ini, u"Dest"_s);
  combo->AddItem(u"new"_s);
  // The disk is filled only after loading and adding, so that the save is the step that runs out
  // of space.
  ASSERT_TRUE(disk.Fill());
  EXPECT_THROW(combo->SaveHistory(), EIniFileException);
  EXPECT_NO_THROW(combo.reset());
  EXPECT_EQ(ReadFileBytes(ini), old);
  // Hidden files are listed too, so a partly written helper file left by the failed save would be
  // found.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"Tonkelter.ini"_s});
}

}  // namespace
