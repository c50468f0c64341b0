#include "main/ConsoleWindow.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

#include "common/TestKit.h"

namespace {

// A file that can't be opened is reported by name but doesn't end the test, which goes on with
// empty output; failures further down may then just follow from this one.
QByteArray Captured(const char* Name) {
  QFile file(QStringLiteral(TK_TEST_DATA "/") + QString::fromLatin1(Name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << Name;
  return file.readAll();
}

// The title comes with the next drawing of the window.
void ExpectTitle(TConsoleWindow& Console, const QString& Title) {
  (void)QTest::qWaitFor([&] { return Console.windowTitle() == Title; }, 1000);
  // The wait's result is dropped because this comparison decides, and on a mismatch it prints both
  // titles.
  EXPECT_EQ(Console.windowTitle(), Title);
}

TEST(TConsoleWindow, ShowsTheEncoderLiveAtItsPlaceAndClosesAtTheEnd) {
  TConsoleWindow console;
  console.Start(QStringLiteral("\"/usr/bin/lame\" --preset medium \"a.wav\" \"a.mp3\""),
                QPoint(60, 420));
  EXPECT_TRUE(console.isVisible());
  EXPECT_EQ(console.pos(), QPoint(60, 420));
  const QByteArray output = Captured("lame-preset-medium.out");
  // The cut falls 40 bytes past the start of this counter, inside the output. 600 of 1150 frames
  // is about 52 percent, which is why the progress is expected from 40 up to below 60.
  const qsizetype half = output.indexOf("  600/1150");
  console.Output(output.left(half + 40));
  EXPECT_GE(console.ProgressValue(), 40);
  EXPECT_LT(console.ProgressValue(), 60);
  // The second chunk carries on exactly where the first broke off, so the console must cope with
  // output split at an arbitrary byte, as a pipe may deliver it.
  console.Output(output.mid(half + 40));
  EXPECT_EQ(console.ProgressValue(), 100);
  EXPECT_TRUE(console.Text().contains(QStringLiteral("Writing LAME Tag...done")));
  // 0x1b is the escape character that begins terminal control sequences; none may reach the
  // visible text.
  EXPECT_FALSE(console.Text().contains(QChar(0x1b)));
  console.Finish(0, false);
  // Up for the next file of the run; gone when the run is over.
  EXPECT_TRUE(console.isVisible());
  console.RunEnded();
  EXPECT_FALSE(console.isVisible());
  EXPECT_FALSE(console.HoldsFailure());
}

TEST(TConsoleWindow, StoppedEncoderClosesItsWindowToo) {
  TConsoleWindow console;
  console.Start(QStringLiteral("lame"), QPoint(0, 0));
  console.Output(Captured("lame-cbr-192.out").left(800));
  // 143 is 128 plus 15, the usual exit code after SIGTERM. It isn't zero, but the stopped flag
  // outweighs it, so no failure is kept and the window goes with the run.
  console.Finish(143, true);
  console.RunEnded();
  EXPECT_FALSE(console.isVisible());
}

TEST(TConsoleWindow, FailureStaysShownUntilClosedOrANewRun) {
  TConsoleWindow console;
  const QString command =
      QStringLiteral("\"/usr/bin/lame\" --preset standard \"missing.wav\" \"o.mp3\"");
  console.Start(command, QPoint(0, 0));
  console.Output(Captured("lame-missing-input.out"));
  console.Finish(255, false);
  EXPECT_TRUE(console.isVisible());
  EXPECT_TRUE(console.HoldsFailure());
  EXPECT_TRUE(console.Text().contains(command));
  EXPECT_TRUE(console.Text().contains(QStringLiteral("Could not find \"missing.wav\".")));
  EXPECT_TRUE(console.Text().contains(QStringLiteral("Lame endete mit dem Fehlercode 255.")));

  // The next file of the run: the failure stays above its output.
  console.Start(QStringLiteral("lame next"), QPoint(0, 0));
  console.Output(QByteArray("Encoding next\n"));
  EXPECT_TRUE(console.Text().contains(QStringLiteral("Fehlercode 255")));
  // The output ended in a newline that the text doesn't show at its end.
  EXPECT_TRUE(console.Text().endsWith(QStringLiteral("Encoding next")));
  console.Finish(0, false);
  console.RunEnded();
  // A later success doesn't clear an earlier failure, so the end of the run leaves the window
  // open.
  EXPECT_TRUE(console.isVisible());

  // Closing forgets the failure; otherwise the clean run that follows would leave the window
  // visible at its end.
  console.close();
  EXPECT_FALSE(console.HoldsFailure());
  console.Start(QStringLiteral("lame again"), QPoint(0, 0));
  console.Finish(0, false);
  console.RunEnded();
  EXPECT_FALSE(console.isVisible());

  console.Start(command, QPoint(0, 0));
  console.Finish(1, false);
  // Discard hides the window and empties the text even though a failure was just recorded, and
  // needs no RunEnded before it.
  console.Discard();
  EXPECT_FALSE(console.isVisible());
  EXPECT_EQ(console.Text(), QString());
}

TEST(TConsoleWindow, TitleNamesTheFileAndTheCommandLineHeadsTheOutput) {
  TConsoleWindow console;
  const QString command =
      QStringLiteral("\"/usr/bin/lame\" --preset medium \"/musik/a.wav\" \"/musik/a.mp3\"");
  console.Start(command, QPoint(0, 0), QStringLiteral("a.wav"));
  ExpectTitle(console, QStringLiteral("Lame: a.wav"));
  console.Output(Captured("lame-preset-medium.out").left(400));
  EXPECT_EQ(console.Text().section(u'\n', 0, 0), command);
  console.Finish(0, false);

  console.Start(QStringLiteral("lame b"), QPoint(0, 0), QStringLiteral("b.wav"));
  ExpectTitle(console, QStringLiteral("Lame: b.wav"));
  console.Output(Captured("lame-missing-input.out"));
  console.Finish(255, false);
  ExpectTitle(console, QStringLiteral("Lame: Fehler bei b.wav"));
  // The first file succeeded, so its output was dropped at the next Start and the failed command
  // now heads the text.
  EXPECT_EQ(console.Text().section(u'\n', 0, 0), QStringLiteral("lame b"));

  // The next file fails too: the title counts them.
  console.Start(QStringLiteral("lame c"), QPoint(0, 0), QStringLiteral("c.wav"));
  // While an encoder runs, the title names its file, even with a failure already kept; the
  // failures return to the title at Finish.
  ExpectTitle(console, QStringLiteral("Lame: c.wav"));
  console.Finish(1, false);
  ExpectTitle(console, QStringLiteral("Lame: Fehler bei 2 Dateien"));
  EXPECT_EQ(console.Text().count(QStringLiteral("Lame endete mit dem Fehlercode")), 2);
}

// The encoder that ended last stays on the screen until the next one
// starts, so the last file of a run is seen to its end; a failure is shown
// once, as the failure kept.
TEST(TConsoleWindow, TheLastEncodersOutputStaysUntilTheNextStarts) {
  struct Case {
    int ExitCode;
    bool Stopped;
    const char* Capture;
    const char* LastLine;
  };
  const Case cases[] = {
      {0, false, "lame-preset-medium.out", "Writing LAME Tag...done"},
      {143, true, "lame-cbr-192.out", "100/1150"},
      {255, false, "lame-missing-input.out", "Could not find \"missing.wav\"."},
  };
  for (const Case& c : cases) {
    TConsoleWindow console;
    const QString command = QStringLiteral("\"/usr/bin/lame\" \"a.wav\" \"a.mp3\"");
    console.Start(command, QPoint(0, 0), QStringLiteral("a.wav"));
    QByteArray output = Captured(c.Capture);
    if (c.Stopped) output = output.left(800);
    console.Output(output);
    console.Finish(c.ExitCode, c.Stopped);
    const QString text = console.Text();
    // A count of exactly one catches a failure shown twice, as the last output and again as the
    // kept failure.
    EXPECT_EQ(text.count(command), 1) << c.Capture << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.LastLine))) << c.Capture << text.toStdString();
    console.Start(QStringLiteral("lame b"), QPoint(0, 0), QStringLiteral("b.wav"));
    // True just for the row with 255 and not stopped: the next Start drops the text of a success
    // or a stop, but keeps that of a failure.
    EXPECT_EQ(console.Text().contains(command), c.ExitCode != 0 && !c.Stopped) << c.Capture;
    EXPECT_TRUE(console.Text().endsWith(QStringLiteral("lame b\n"))) << c.Capture;
  }
}

// An MP3 is saved while the next encoder runs: a failure found then is the
// earlier encoder's, kept with its lines, and the next one stays on screen.
TEST(TConsoleWindow, AFailureToldAfterTheNextStartIsTheEarlierEncoders) {
  TConsoleWindow console;
  console.show();
  console.Start(QStringLiteral("lame a"), QPoint(0, 0), QStringLiteral("a.wav"));
  console.Output("a sagt etwas\n");
  console.Start(QStringLiteral("lame b"), QPoint(0, 0), QStringLiteral("b.wav"));
  console.Output("b sagt etwas\n");
  console.Finish(0, false, QStringLiteral("Prüfung fehlgeschlagen: zu kurz"));
  ExpectTitle(console, QStringLiteral("Lame: Fehler bei a.wav"));
  EXPECT_EQ(console.Text(), QStringLiteral("lame a\na sagt etwas\nPrüfung fehlgeschlagen: zu "
                                           "kurz\n\nlame b\nb sagt etwas"));
  // b's own end, after a's: b's lines stay up as the last encoder's.
  console.Finish(0, false);
  EXPECT_TRUE(console.Text().endsWith(QStringLiteral("lame b\nb sagt etwas")));
  console.Start(QStringLiteral("lame c"), QPoint(0, 0), QStringLiteral("c.wav"));
  console.Finish(255, false);
  ExpectTitle(console, QStringLiteral("Lame: Fehler bei 2 Dateien"));
  EXPECT_EQ(console.Text().count(QStringLiteral("lame c\n")), 1);
  EXPECT_FALSE(console.Text().contains(QStringLiteral("lame b")));
}

// A failure kept open is closed by the user: with the button, with Escape
// in the console, or with the close box; each forgets the failure.
TEST(TConsoleWindow, AKeptFailureClosesWithItsButtonEscapeOrTheCloseBox) {
  const std::function<void(TConsoleWindow&)> closers[] = {
      [](TConsoleWindow& c) { QTest::mouseClick(c.CloseBtn, Qt::LeftButton); },
      [](TConsoleWindow& c) {
        // The focus widget can be null or belong to another window; the key then goes to the
        // console itself.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == &c ? focus : &c, Qt::Key_Escape);
      },
      [](TConsoleWindow& c) { c.windowHandle()->close(); },
  };
  for (const auto& close : closers) {
    TConsoleWindow console;
    console.Start(QStringLiteral("lame x"), QPoint(20, 20), QStringLiteral("x.wav"));
    console.Finish(255, false);
    // The closers need a window on the screen: a click needs a visible button, and windowHandle()
    // is null until the native window exists. Hence the assertion, which ends the test.
    ASSERT_TRUE(console.isVisible());
    EXPECT_TRUE(console.CloseBtn->isVisible());
    EXPECT_EQ(console.CloseBtn->text(), QStringLiteral("Schließen"));
    console.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&console));
    close(console);
    EXPECT_FALSE(console.isVisible());
    EXPECT_FALSE(console.HoldsFailure());
  }
}

// The title and the note on failures left out speak of one in the singular.
TEST(TConsoleWindow, OneFailureOrOneLeftOutReadsInTheSingular) {
  struct Case {
    int Failures;
    const char* Title;
    const char* Head;  // how the text begins; empty: with a kept failure
  };
  // The rows sit on both sides of the limit of 20 kept failures: 20 leaves none out, 21 leaves out
  // one and 22 two. The title still counts them all.
  const Case cases[] = {
      {1, "Lame: Fehler bei 1 Datei", ""},
      {2, "Lame: Fehler bei 2 Dateien", ""},
      {20, "Lame: Fehler bei 20 Dateien", ""},
      {21, "Lame: Fehler bei 21 Dateien", "(1 früherer Fehler hier ausgelassen)\n\n"},
      {22, "Lame: Fehler bei 22 Dateien", "(2 frühere Fehler hier ausgelassen)\n\n"},
  };
  for (const Case& c : cases) {
    TConsoleWindow console;
    // Without a file name, as a caller that names none starts it.
    for (int i = 0; i < c.Failures; ++i) {
      console.Start(QStringLiteral("lame %1").arg(i), QPoint(0, 0));
      console.Finish(255, false);
    }
    ExpectTitle(console, QString::fromUtf8(c.Title));
    const QString head = QString::fromUtf8(c.Head);
    // Up to the limit, the oldest failure, "lame 0", must still open the text, which shows that
    // nothing was left out.
    if (head.isEmpty())
      EXPECT_TRUE(console.Text().startsWith(QStringLiteral("lame 0\n"))) << c.Failures;
    else
      EXPECT_TRUE(console.Text().startsWith(head)) << c.Failures;
  }
}

// A flood of output and thousands of failing encoders cost the console a
// bounded amount: it keeps the last lines and the last failures.
TEST(TConsoleWindow, AFloodAndThousandsOfFailuresKeepItsTextBounded) {
  TConsoleWindow console;
  console.Start(QStringLiteral("lame flood"), QPoint(0, 0), QStringLiteral("f.wav"));
  QByteArray flood;
  for (int i = 0; i < 50000; ++i) flood += "Zeile " + QByteArray::number(i) + "\n";
  console.Output(flood);
  const QString text = console.Text();
  EXPECT_LT(text.count(u'\n'), 300);
  EXPECT_TRUE(text.contains(QStringLiteral("Zeile 49999")));
  // The newline in the pattern keeps it from matching longer numbers such as 1000.
  EXPECT_FALSE(text.contains(QStringLiteral("Zeile 100\n")));
  console.Finish(0, false);

  for (int i = 0; i < 3000; ++i) {
    console.Start(QStringLiteral("lame %1").arg(i), QPoint(0, 0), QStringLiteral("%1.wav").arg(i));
    // 4000 bytes are the 411 lines from 0 to 410. Twenty such outputs would make 80000 characters,
    // above the 65536 allowed below, so the kept outputs must be shortened as well as limited in
    // number.
    console.Output(flood.left(4000));
    console.Finish(255, false);
  }
  EXPECT_TRUE(console.HoldsFailure());
  ExpectTitle(console, QStringLiteral("Lame: Fehler bei 3000 Dateien"));
  const QString kept = console.Text();
  EXPECT_LT(kept.size(), 64 * 1024);
  // 3000 failures less the 20 kept gives 2980. The checks below make sure that the newest is among
  // those kept and that there are exactly 20.
  EXPECT_TRUE(kept.startsWith(QStringLiteral("(2980 frühere Fehler hier ausgelassen)")));
  EXPECT_TRUE(kept.contains(QStringLiteral("lame 2999\n")));
  EXPECT_EQ(kept.count(QStringLiteral("Lame endete mit dem Fehlercode 255.")), 20);
}

}  // namespace
