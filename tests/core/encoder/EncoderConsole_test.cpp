/*
 * Tests the code that reads an encoder's console output: single progress lines, progress found in
 * a byte stream, the closing message, and the text a terminal would show. The stream tests load
 * recorded output with Captured and pass it through FeedInPieces at several sizes, so a result
 * that depends on where the pipe cuts fails. Reader and screen keep state between calls, so each
 * run starts with a new object.
 */
#include "encoder/EncoderConsole.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

#include "common/TestKit.h"

namespace {

// A file that can't be opened only records a failure, since gtest's ASSERT macros need a function
// returning void; the test goes on with empty data.
QByteArray Captured(const char* Name) {
  QFile file(QStringLiteral(TK_TEST_DATA "/") + QString::fromLatin1(Name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << Name;
  return file.readAll();
}

// Feeds Data in pieces of Size bytes (the pipe cuts it anywhere).
template <typename Sink>
void FeedInPieces(const QByteArray& Data, qsizetype Size, Sink&& sink) {
  // mid() shortens the last piece by itself: 10 bytes in pieces of 7 arrive as 7 and 3. Size must
  // be above zero, or i never advances.
  for (qsizetype i = 0; i < Data.size(); i += Size) sink(Data.mid(i, Size));
}

TEST(ParseLameProgress, ReadsProgressLinesOnly) {
  struct Case {
    const char* Line;
    bool Found;
    TLameProgress Expected;
  };
  // A total that is still missing reads as 0, as in the "0/" line. The last case has frames and a
  // percentage but no time columns, and must not count as progress.
  const Case cases[] = {
      {"   100/1150   ( 9%)|    0:00/    0:00|    0:00/    0:00|   98.445x|    0:00 ",
       true,
       {100, 1150, 9}},
      {"  1150/1150  (100%)|    0:00/    0:00|", true, {1150, 1150, 100}},
      {"     0/       ( 0%)|    0:00/     :  |", true, {0, 0, 0}},
      {"    Frame          |  CPU time/estim | REAL time/estim |", false, {}},
      {" 64 [ 35] %%%%%%%%%%%%%%%%%%", false, {}},
      {"Encoding long.wav to out1.mp3", false, {}},
      {"   kbps        LR    MS  %     long switch short %", false, {}},
      {"", false, {}},
      {"12/34 (56%)", false, {}},
  };
  for (const Case& c : cases) {
    const auto progress = ParseLameProgress(QString::fromLatin1(c.Line));
    ASSERT_EQ(progress.has_value(), c.Found) << c.Line;
    if (c.Found) {
      EXPECT_EQ(*progress, c.Expected) << c.Line;
    }
  }
}

TEST(TLameProgressReader, FollowsTheRealEncoderWhereverThePipeCutsIt) {
  for (const char* name : {"lame-preset-medium.out", "lame-cbr-192.out"}) {
    const QByteArray output = Captured(name);
    for (const qsizetype size : {qsizetype(1), qsizetype(7), qsizetype(100), output.size()}) {
      TLameProgressReader reader;
      QList<int> frames;
      FeedInPieces(output, size, [&](const QByteArray& piece) {
        // Last() is dereferenced only after Feed() returned true, which therefore has to mean that
        // a progress value exists.
        if (reader.Feed(piece)) frames.append(reader.Last()->Frame);
      });
      ASSERT_TRUE(reader.Last().has_value()) << name;
      EXPECT_EQ(*reader.Last(), (TLameProgress{1150, 1150, 100})) << name << " in " << size;
      EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end())) << name;
      // The whole output in one piece makes a single Feed() call and so at most one entry in
      // frames; ten are expected only of smaller pieces.
      if (size < output.size()) {
        EXPECT_GE(frames.size(), 10) << name;
      }
    }
  }
}

TEST(TLameProgressReader, FindsNothingInAFailure) {
  TLameProgressReader reader;
  EXPECT_FALSE(reader.Feed(Captured("lame-missing-input.out")));
  EXPECT_FALSE(reader.Last().has_value());
}

// The encoder's last message, never a piece of its progress display: on a
// full disk its error follows the histogram's figures on the same line.
TEST(LastOutputLine, TheEncodersLastMessageNotItsProgressDisplay) {
  const QByteArray full = Captured("lame-disk-full.out");
  // lastIndexOf() gives -1 for a missing text, which the assertion stops before the position is
  // used to cut the capture.
  const qsizetype error = full.lastIndexOf("Error writing");
  ASSERT_GT(error, 0);
  const QByteArray progress =
      "   100/1150   ( 9%)|    0:00/    0:01|    0:00/    0:01|   31.250x|    0:00 \r";
  const struct {
    QByteArray Output;
    const char* Last;
  } cases[] = {
      {full, "Error writing mp3 output"},
      {Captured("lame-missing-input.out"), "Can't init infile 'missing.wav'"},
      {Captured("lame-preset-medium.out"), "ReplayGain: -5.0dB"},
      {Captured("lame-cbr-192.out"), "ReplayGain: -4.5dB"},
      // Killed in the middle of the histogram: the last message before it.
      {full.left(error), "Encoding as 44.1 kHz j-stereo MPEG-1 Layer III VBR(q=2)"},
      {progress + "Error writing mp3 output\n", "Error writing mp3 output"},
      {progress + progress, ""},
      {"\x1b[31mFehler\x1b[0m: kaputt\n" + progress, "Fehler: kaputt"},
      {"erste\nzweite \x1b[K\n\n", "zweite"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LastOutputLine(c.Output), QString::fromUtf8(c.Last))
        << c.Output.right(200).constData();
}

TEST(TConsoleScreen, ShowsTheRealEncoderAsATerminalWould) {
  const QByteArray output = Captured("lame-preset-medium.out");
  for (const qsizetype size : {qsizetype(1), qsizetype(13), output.size()}) {
    TConsoleScreen screen;
    FeedInPieces(output, size, [&](const QByteArray& piece) { screen.Feed(piece); });
    const QString text = screen.Text();
    EXPECT_FALSE(text.contains(QChar(0x1b))) << size;
    EXPECT_FALSE(text.contains(u'\r')) << size;
    const QStringList lines = text.split(u'\n');
    // One progress line, rewritten in place, and one histogram below it.
    EXPECT_EQ(lines.filter(QStringLiteral("/1150")).size(), 1) << size;
    EXPECT_TRUE(text.contains(QStringLiteral("  1150/1150  (100%)|"))) << size;
    EXPECT_EQ(lines.filter(QStringLiteral("kbps        LR")).size(), 1) << size;
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^320 \\["))).size(), 1) << size;
    EXPECT_EQ(lines.first(), QStringLiteral("LAME 3.100 64bits (http://lame.sf.net)"));
    EXPECT_EQ(lines.last(), QStringLiteral("ReplayGain: -5.0dB"));
  }
}

TEST(TConsoleScreen, CarriageReturnRewritesAndSequencesMoveAndErase) {
  struct Case {
    const char* Input;
    const char* Shown;
  };
  // A carriage return only moves the cursor: "ab" then overwrites two cells of "long line" and
  // leaves "abng line", until ESC[K erases the rest. Tab stops lie 8 columns apart, so the "b"
  // after "a" and a tab lands in column 8, behind seven spaces.
  const Case cases[] = {
      {"10%\r20%\r", "20%"},
      {"long line\rab", "abng line"},
      {"long line\rab\x1b[K", "ab"},
      {"one\ntwo\n\x1b[2Aon", "one\ntwo"},
      {"a\nb\nc\x1b[A\x1b[A\rX\x1b[K", "X\nb\nc"},
      {"\x1b[1;31mred\x1b[0m", "red"},
      {"\x1b]0;title\x07text", "text"},
      {"ab\bc", "ac"},
      {"a\tb", "a       b"},
      {"x\x1b[3Cy", "x   y"},
      {"\xc3\xa4\xc3\xb6", "\xc3\xa4\xc3\xb6"},
      {"\x1b[?25lhidden cursor", "hidden cursor"},
  };
  for (const Case& c : cases) {
    TConsoleScreen screen;
    screen.Feed(QByteArray(c.Input));
    EXPECT_EQ(screen.Text(), QString::fromUtf8(c.Shown)) << c.Input;
  }
}

TEST(TConsoleScreen, UmlautSplitBetweenChunksAndOldLinesDropped) {
  TConsoleScreen screen(3);
  // The first byte of a two-byte "ä" has to be held until the next Feed() brings the second.
  screen.Feed(QByteArray("\xc3"));
  screen.Feed(QByteArray("\xa4\n2\n3\n4"));
  EXPECT_EQ(screen.Lines().size(), 3);
  EXPECT_EQ(screen.Text(), QStringLiteral("2\n3\n4"));
  // The cursor cannot climb above what is kept.
  screen.Feed(QByteArray("\x1b[9A\rtop"));
  // From line "4" the cursor climbs two lines, not nine, and "top" overwrites the "2".
  EXPECT_EQ(screen.Text(), QStringLiteral("top\n3\n4"));
}

TEST(TConsoleScreen, CursorSentFarRightKeepsTheLineBounded) {
  // Output of a program that is no lame: huge moves must not build huge lines.
  TConsoleScreen screen;
  // Two moves of 2000000000 add up to more than a 32-bit int holds, so columns can't simply be
  // summed.
  screen.Feed(QByteArray("ab\x1b[2000000000Cx\x1b[2000000000Cy\x1b[999999999Gz\t\t"));
  // At 8 columns each, these tabs alone would reach column 800000, far above the 100000 allowed
  // below.
  screen.Feed(QByteArray(100000, '\t') + "w");
  ASSERT_EQ(screen.Lines().size(), 1);
  EXPECT_TRUE(screen.Lines().first().startsWith(QStringLiteral("ab")));
  EXPECT_LE(screen.Lines().first().size(), 100000);
}

}  // namespace
