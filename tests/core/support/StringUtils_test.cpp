/*
 * Feeds tables of inputs to SafeFormat and ClockText and compares the results as QString. Good
 * formats must give the filled text, bad ones the prefix "Format-Fehler: " and the whole format
 * unchanged. The table strings are UTF-8 and are decoded before use, so umlauts compare as
 * characters.
 */
#include <gtest/gtest.h>

#include "common/TestKit.h"
#include "support/StringUtils.h"

using namespace Qt::StringLiterals;

namespace {

// One row of either SafeFormat table. Where the format is bad, expected stays null, because the
// loop there builds the expected text from the format itself.
struct FormatCase {
  const char* format;
  QList<FormatArg> args;
  const char* expected;
};

TEST(SafeFormat, FillsPlaceholders) {
  // Sign and padding share the width: "%05d" with -42 gives "-0042", five characters in all. A
  // precision counts digits for a number but cuts a text, so "%.2s" turns "abc" into "ab".
  const FormatCase cases[] = {
      {"%u Verzeichnisse mit %u Dateien gelöscht!",
       {2u, 3u},
       "2 Verzeichnisse mit 3 Dateien gelöscht!"},
      {"Verzeichnis nicht gefunden:\r\n%s!",
       {u"/tmp/ä b"_s},
       "Verzeichnis nicht gefunden:\r\n/tmp/ä b!"},
      {"%d|%5d|%-5d|%05d|%.3d", {-7, 42, 42, -42, 7}, "-7|   42|42   |-0042|007"},
      {"%x %X %4x", {255, 255u, 10}, "ff FF    a"},
      {"[%6s][%-6s][%.2s]", {"abc", "abc", "abc"}, "[   abc][abc   ][ab]"},
      {"100%% %s", {"sicher"}, "100% sicher"},
      {"%u", {quint64(4294967296ULL)}, "4294967296"},
      {"%d", {3u}, "3"},        // any integer suits a number placeholder
      {"%s", {"a", "b"}, "a"},  // surplus arguments are ignored
      {"kein Platzhalter", {}, "kein Platzhalter"},
      {"", {}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SafeFormat(QString::fromUtf8(c.format), c.args), QString::fromUtf8(c.expected))
        << c.format;
}

TEST(SafeFormat, BadFormatsGiveTheUnformattedText) {
  const FormatCase cases[] = {
      {"%s und %s", {"eins"}, nullptr},   // too few arguments
      {"%u Dateien", {"drei"}, nullptr},  // a text for a number
      {"%s", {5}, nullptr},               // a number for a text
      {"%u", {}, nullptr},
      {"50%", {}, nullptr},  // the text ends inside a placeholder
      {"%5.", {1}, nullptr},
      {"%q", {1}, nullptr},           // no such kind
      {"%999999999d", {1}, nullptr},  // absurd width
  };
  for (const auto& c : cases) {
    const QString format = QString::fromUtf8(c.format);
    EXPECT_EQ(SafeFormat(format, c.args), u"Format-Fehler: "_s + format) << c.format;
  }
}

TEST(ClockText, MinutesAndSecondsOrHoursToo) {
  // Rounding comes before the split into units: 59.6 becomes 60 and so "1:00", and 3599.5 becomes
  // 3600, which already needs the hours. Negative times count as zero.
  const std::pair<double, const char*> cases[] = {
      {0, "0:00"},         {-3, "0:00"},      {0.4, "0:00"},       {0.5, "0:01"},
      {59.6, "1:00"},      {83, "1:23"},      {600, "10:00"},      {3599.4, "59:59"},
      {3599.5, "1:00:00"}, {3723, "1:02:03"}, {36000, "10:00:00"}, {360000, "100:00:00"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(ClockText(seconds), QString::fromUtf8(text)) << seconds;
}

}  // namespace
