/*
 * Drives a shown radio group with real mouse clicks and with SetItemIndex, and checks which index
 * its OnClick handler sees. The fixture builds six items in three columns and logs the index at
 * each handler call in Calls. Tests compare that log with the buttons' checked state, so a
 * missing, repeated or early call shows up.
 */
#include "controls/TRadioGroup.h"

#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

// Clicks the centre of the round indicator, found through the button's own style. A radio button
// reacts only on its indicator and label, so the middle of a button stretched wider than its text
// could miss.
void ClickItem(TRadioGroup& Group, int Index) {
  QRadioButton* button = Group.Button(Index);
  QStyleOptionButton option;
  option.initFrom(button);
  const QRect indicator =
      button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button);
  QTest::mouseClick(button, Qt::LeftButton, {}, indicator.center());
}

struct TRadioGroupTest : ::testing::Test {
  void SetUp() override {
    Group.SetColumns(3);
    Group.SetItems({u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s, u"f"_s});
    // The handler reads the index back from the group, so Calls also proves that the new index is
    // set before the handler runs.
    Group.OnClick = [this] { Calls.append(Group.ItemIndex()); };
    Group.resize(300, 80);
    Group.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Group));
  }
  TRadioGroup Group{QStringLiteral("Gruppe")};
  QList<int> Calls;
};

TEST_F(TRadioGroupTest, ClickOnAnotherItemRunsTheHandlerOnceWithTheNewIndex) {
  EXPECT_EQ(Group.ItemIndex(), -1);
  ClickItem(Group, 2);
  ClickItem(Group, 4);
  EXPECT_EQ(Calls, (QList<int>{2, 4}));
  EXPECT_TRUE(Group.Button(4)->isChecked());
  EXPECT_FALSE(Group.Button(2)->isChecked());
}

TEST_F(TRadioGroupTest, ClickOnTheSelectedItemRunsNothing) {
  ClickItem(Group, 1);
  ClickItem(Group, 1);
  EXPECT_EQ(Calls, (QList<int>{1}));
}

TEST_F(TRadioGroupTest, SettingTheIndexRunsTheHandlerOnlyForAChange) {
  Group.SetItemIndex(3);
  Group.SetItemIndex(3);
  Group.SetItemIndex(-1);
  // The index is -1 by now and 9 counts as -1, so this is no change and adds nothing to Calls.
  Group.SetItemIndex(9);  // outside: none, as it is already
  EXPECT_EQ(Calls, (QList<int>{3, -1}));
  for (int i = 0; i < Group.Count(); ++i) EXPECT_FALSE(Group.Button(i)->isChecked()) << i;
}

TEST_F(TRadioGroupTest, HandlerThatChangesTheIndexRunsNestedBeforeItGoesOn) {
  QStringList trace;
  // Replaces the fixture's handler, so Calls stays empty here. Item 5 enters, sets 0 and thereby
  // enters again; the inner call finishes with "out 0" before the outer one goes on, and that one
  // then reads 0 too.
  Group.OnClick = [&] {
    trace.append(QStringLiteral("in %1").arg(Group.ItemIndex()));
    if (Group.ItemIndex() == 5) Group.SetItemIndex(0);
    trace.append(QStringLiteral("out %1").arg(Group.ItemIndex()));
  };
  ClickItem(Group, 5);
  EXPECT_EQ(trace, (QStringList{u"in 5"_s, u"in 0"_s, u"out 0"_s, u"out 0"_s}));
  EXPECT_EQ(Group.ItemIndex(), 0);
  EXPECT_TRUE(Group.Button(0)->isChecked());
  EXPECT_FALSE(Group.Button(5)->isChecked());
}

TEST_F(TRadioGroupTest, ItemsFillTheColumnsTopToBottom) {
  // Two per column: a b in the first, c d in the second, e f in the third.
  EXPECT_EQ(Group.Button(0)->x(), Group.Button(1)->x());
  EXPECT_LT(Group.Button(0)->y(), Group.Button(1)->y());
  EXPECT_LT(Group.Button(1)->x(), Group.Button(2)->x());
  EXPECT_EQ(Group.Button(2)->y(), Group.Button(0)->y());
  EXPECT_LT(Group.Button(3)->x(), Group.Button(4)->x());
}

}  // namespace
