/*
 * Tests the open dialog at three levels: the functions that split a filter string and match file
 * names, the real Qt file dialog, and an executor put in the dialog's place. The real dialog is
 * modal, so each of those tests hands its answer to a script first and calls Execute afterwards.
 * The script runs while the dialog is up, copies what it sees into local variables and closes the
 * dialog with a key; the comparisons follow once Execute has returned.
 */
#include "main/OpenDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "common/DialogScript.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

TEST(ParseFileFilter, PairsOfNameAndPatterns) {
  const QList<TFileFilter> filters =
      ParseFileFilter(QStringLiteral("Wav-Dateien|*.wav|Stapel-Dateien|*.lbt;*.txt|alle|*.*"));
  // Fatal on a wrong count, because the lines below index the list.
  ASSERT_EQ(filters.size(), 3);
  EXPECT_EQ(filters[0].Name, QStringLiteral("Wav-Dateien"));
  EXPECT_EQ(filters[1].Patterns, (QStringList{u"*.lbt"_s, u"*.txt"_s}));
  EXPECT_EQ(filters[2].Patterns, (QStringList{u"*.*"_s}));
  EXPECT_TRUE(ParseFileFilter(QString()).isEmpty());
}

TEST(MatchesFilterPattern, WindowsRules) {
  struct Case {
    const char* Pattern;
    const char* Name;
    bool Executable, Expected;
  };
  // Case is ignored and the whole name has to match: "*.wav" takes "Lied.WAV" but not
  // "Lied.wav.txt". "*.*" also takes a name without a dot, while "*." takes only such names. "?"
  // stands for exactly one character, so "Lied10.wav" fails. "*.exe" accepts "lame" because its
  // executable flag is set.
  const Case cases[] = {
      {"*.wav", "Lied.WAV", false, true},      {"*.wav", "Lied.wav.txt", false, false},
      {"*.*", "README", false, true},          {"*.lbt", "liste.Lbt", false, true},
      {"Lied?.wav", "Lied1.wav", false, true}, {"Lied?.wav", "Lied10.wav", false, false},
      {"*.exe", "lame", true, true},           {"*.exe", "notes.txt", false, false},
      {"*.", "README", false, true},           {"*.", "Lied.wav", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesFilterPattern(QString::fromLatin1(c.Pattern), QString::fromLatin1(c.Name),
                                   c.Executable),
              c.Expected)
        << c.Pattern << " " << c.Name;
}

// Qt's file dialog keeps its history in the user's configuration folder:
// here a temporary one.
class RealDialogTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a usable folder.
  void SetUp() override { ASSERT_TRUE(FHome.isValid()); }

 private:
  // Declared before the two variables, since members are initialised in this order and both take
  // their value from its path. Destruction runs backwards, so the folder goes last.
  QTemporaryDir FHome;
  ScopedEnv FHomeEnv{"HOME", FHome.path()};
  ScopedEnv FConfigEnv{"XDG_CONFIG_HOME", FHome.path() + u"/.config"_s};
};

// The real dialog, answered as a user would: its setup is seen, a file is
// typed and accepted.
TEST_F(RealDialogTest, TakesTheSetupAndGivesTheChosenFiles) {
  QTemporaryDir dir;
  for (const char* name : {"a.wav", "b.WAV", "c.lbt"}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  TOpenDialog dialog;
  dialog.Title = QStringLiteral("Wav-Dateien auswählen");
  dialog.InitialDir = dir.path();
  dialog.Filter = QStringLiteral("Wav-Dateien|*.wav|Stapel-Dateien|*.lbt|alle|*.*");
  // Counts from one: 3 is the entry "alle|*.*", which the selected filter is compared with below.
  dialog.FilterIndex = 3;
  dialog.Options = ofHideReadOnly | ofAllowMultiSelect | ofPathMustExist | ofFileMustExist;

  // Declared before the script, whose lambda writes to them by reference.
  QString seenTitle, seenDir;
  QStringList seenFilters;
  QString seenFilter;
  TDialogScript script;
  script.Answer([&](QWidget* modal) {
    auto* shown = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(shown, nullptr);
    seenTitle = shown->windowTitle();
    seenDir = shown->directory().absolutePath();
    seenFilters = shown->nameFilters();
    seenFilter = shown->selectedNameFilter();
    // The object name of the line edit inside Qt's own file dialog widget; a native dialog would
    // have no such child.
    auto* name = shown->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Several names are typed each in quotes, without a folder. The dialog completes them from its
    // current directory, so full paths come back.
    name->setText(QStringLiteral("\"a.wav\" \"c.lbt\""));
    QTest::keyClick(name, Qt::Key_Return);
  });
  ASSERT_TRUE(dialog.Execute(nullptr));
  EXPECT_EQ(seenTitle, QStringLiteral("Wav-Dateien auswählen"));
  EXPECT_EQ(seenDir, QDir(dir.path()).absolutePath());
  EXPECT_EQ(seenFilters.size(), 3);
  EXPECT_TRUE(seenFilter.startsWith(QStringLiteral("alle")));
  EXPECT_EQ(dialog.Files, (QStringList{dir.filePath(u"a.wav"_s), dir.filePath(u"c.lbt"_s)}));
  // With several files chosen, FileName is the first of Files.
  EXPECT_EQ(dialog.FileName, dir.filePath(u"a.wav"_s));
}

TEST_F(RealDialogTest, CancelledGivesFalseAndKeepsTheFields) {
  TOpenDialog dialog;
  dialog.Title = QStringLiteral("Lame-Programm suchen");
  dialog.Filter = QStringLiteral("Ausführbare Dateien|*.exe|alle|*.*");
  dialog.InitialDir = QStringLiteral("/usr/bin");
  // Set beforehand to show that Escape leaves it alone and does not blank it.
  dialog.FileName = QStringLiteral("lame");
  TDialogScript script;
  script.Answer([](QWidget* shown) { QTest::keyClick(shown, Qt::Key_Escape); });
  EXPECT_FALSE(dialog.Execute(nullptr));
  EXPECT_EQ(dialog.FileName, QStringLiteral("lame"));
  EXPECT_TRUE(dialog.Files.isEmpty());
}

// Placed as the program's dialogs are: centred on the window it belongs
// to, kept inside the work area, and centred on the screen without one.
TEST_F(RealDialogTest, OpensCentredOnItsWindowInsideTheWorkArea) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  QWidget main;
  main.resize(491, 366);
  struct Case {
    QWidget* Parent;
    QPoint MainAt;
  };
  // Half of 491 and of 366, rounded down: the top left corner that puts the window in the middle
  // of the work area.
  const QPoint centred(area.center().x() - 245, area.center().y() - 183);
  // In the second case the window's middle lies about 55 pixels from the right edge (300 - 245)
  // and 17 from the bottom (200 - 183), so a dialog centred there would hang over both edges.
  const Case cases[] = {
      {&main, centred + QPoint(-40, 30)},  // room enough: centred on the window
      {&main, QPoint(area.right() - 300, area.bottom() - 200)},  // fitted in
      {nullptr, QPoint()},
  };
  for (const Case& c : cases) {
    if (c.Parent) {
      main.move(c.MainAt);
      main.show();
      main.activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    }
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("Lame-Programm suchen");
    dialog.InitialDir = QStringLiteral("/usr/bin");
    QRect outer;
    TDialogScript script;
    script.Answer([&](QWidget* shown) {
      // Taken with its frame and before Escape, while the dialog is still on the screen.
      outer = shown->frameGeometry();
      QTest::keyClick(shown, Qt::Key_Escape);
    });
    EXPECT_FALSE(dialog.Execute(c.Parent));
    ASSERT_TRUE(outer.isValid());
    ASSERT_LT(outer.width(), area.width() - 100) << "the screen is too small for this test";
    ASSERT_LT(outer.height(), area.height() - 100) << "the screen is too small for this test";
    // The margin kept free is 20 pixels on the left, top and right, and 30 at the bottom.
    const QRect inside = area.adjusted(20, 20, -20, -30);
    EXPECT_TRUE(inside.contains(outer))
        << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
    const QPoint expected = c.Parent ? main.frameGeometry().center() : area.center();
    if (c.Parent && c.MainAt != centred + QPoint(-40, 30)) {
      // Moved inside the work area, as near to the centre as it fits.
      EXPECT_EQ(outer.right(), inside.right());
      EXPECT_EQ(outer.bottom(), inside.bottom());
    } else {
      // One pixel of play, because the centre of a rectangle with an even side is rounded.
      EXPECT_LE(std::abs(outer.center().x() - expected.x()), 1);
      EXPECT_LE(std::abs(outer.center().y() - expected.y()), 1);
    }
    main.hide();
  }
}

// Execute passes the dialog itself to the executor and returns its answer, so the fields written
// there are what the caller reads afterwards.
TEST(TOpenDialog, ExecutorAnswersInsteadOfTheDialog) {
  TOpenDialog dialog;
  dialog.SetExecutor([](TOpenDialog& d) {
    d.Files = QStringList{QStringLiteral("/x/y.wav")};
    d.FileName = d.Files.first();
    return true;
  });
  EXPECT_TRUE(dialog.Execute(nullptr));
  EXPECT_EQ(dialog.FileName, QStringLiteral("/x/y.wav"));
}

}  // namespace
