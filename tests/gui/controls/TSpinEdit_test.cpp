#include "controls/TSpinEdit.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "common/TestKit.h"

namespace {

struct TSpinEditTest : ::testing::Test {
  void SetUp() override {
    auto* layout = new QVBoxLayout(&Window);
    Spin = new TSpinEdit(&Window);
    Spin->setRange(0, 9);
    Spin->setValue(4);
    Other = new QLineEdit(&Window);
    layout->addWidget(Spin);
    layout->addWidget(Other);
    Window.show();
    Window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
  }
  // Clears the field and types Keys into it as a user would.
  void Type(const QString& Keys) {
    Spin->setFocus();
    ASSERT_TRUE(Spin->hasFocus());
    QTest::keyClick(Spin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(Spin, Qt::Key_Backspace);
    QTest::keyClicks(Spin, Keys);
  }
  void Leave() {
    QTest::keyClick(Spin, Qt::Key_Tab);
    ASSERT_TRUE(Other->hasFocus());
  }
  QWidget Window;
  TSpinEdit* Spin = nullptr;
  QLineEdit* Other = nullptr;
};

TEST_F(TSpinEditTest, TakesTheTypedNumberAndPullsItIntoTheRangeWhenLeft) {
  const struct {
    const char* Keys;
    const char* Standing;  // the text while the field has the focus
    const char* Left;      // the text once it has lost it
  } cases[] = {
      {"12", "12", "9"},
      {"7", "7", "7"},
      {"", "", "0"},
      {"-3", "-3", "0"},
      {"+5", "+5", "5"},
      {"1x", "1", "1"},
      {"x", "", "0"},
      {"-", "-", "0"},
      {"09", "09", "9"},
      // Digits that no longer fit an int are not taken.
      {"99999999999", "999999999", "9"},
  };
  for (const auto& c : cases) {
    Type(QString::fromLatin1(c.Keys));
    EXPECT_EQ(Spin->text(), QString::fromLatin1(c.Standing)) << c.Keys;
    Leave();
    EXPECT_EQ(Spin->text(), QString::fromLatin1(c.Left)) << c.Keys;
    EXPECT_EQ(Spin->value(), QString::fromLatin1(c.Left).toInt()) << c.Keys;
  }
}

TEST_F(TSpinEditTest, LeavingClampsFromAnyPreviousValueAndReportsTheChange) {
  for (int previous : {0, 4, 9}) {
    Spin->setValue(previous);
    QSignalSpy texts(Spin, &QSpinBox::textChanged);
    Type(QStringLiteral("42"));
    Leave();
    EXPECT_EQ(Spin->text(), QStringLiteral("9")) << previous;
    ASSERT_FALSE(texts.isEmpty());
    EXPECT_EQ(texts.last().at(0).toString(), QStringLiteral("9")) << previous;
  }
}

TEST_F(TSpinEditTest, StepsStayInTheRange) {
  Spin->setFocus();
  Spin->setValue(8);
  QTest::keyClick(Spin, Qt::Key_Up);
  QTest::keyClick(Spin, Qt::Key_Up);
  EXPECT_EQ(Spin->text(), QStringLiteral("9"));
  Type(QStringLiteral("15"));
  QTest::keyClick(Spin, Qt::Key_Down);
  // The typed number is pulled into the range, as leaving would; no step.
  EXPECT_EQ(Spin->text(), QStringLiteral("9"));
  QTest::keyClick(Spin, Qt::Key_Down);
  EXPECT_EQ(Spin->text(), QStringLiteral("8"));
}

}  // namespace
