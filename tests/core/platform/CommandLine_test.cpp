/*
 * Tests the splitting of one command line text into program name and arguments, through a table of
 * texts and expected lists. Quotes keep blanks together, runs of blanks and tabs separate, and the
 * program name follows simpler rules than the arguments.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

// Args starts with the program name. In an argument, backslashes count as escapes only before a
// quote: three and a quote give one backslash and a literal quote, while four and a quote give two
// backslashes and open a quoted part.
struct SplitCase {
  const char16_t* Text;
  QStringList Args;
};

// The examples of the Microsoft C runtime's argument parsing, plus the
// program-name rule.
const SplitCase SplitCases[] = {
    {u"", {}},
    {u"prog", {u"prog"_s}},
    {u"\"abc\" d e", {u"abc"_s, u"d"_s, u"e"_s}},
    {u"p a\\\\\\b d\"e f\"g h", {u"p"_s, u"a\\\\\\b"_s, u"de fg"_s, u"h"_s}},
    {u"p a\\\\\\\"b c d", {u"p"_s, u"a\\\"b"_s, u"c"_s, u"d"_s}},
    {u"p a\\\\\\\\\"b c\" d e", {u"p"_s, u"a\\\\b c"_s, u"d"_s, u"e"_s}},
    {u"p a\"b\"\" c d", {u"p"_s, u"ab\" c d"_s}},
    {u"p \"\" x", {u"p"_s, u""_s, u"x"_s}},
    {u"p \t a\t\tb  ", {u"p"_s, u"a"_s, u"b"_s}},
    {u"p \"unterminated arg", {u"p"_s, u"unterminated arg"_s}},
    {u"p trailing\\", {u"p"_s, u"trailing\\"_s}},
    // The program name takes no escapes: a trailing backslash stays.
    {u"\"C:\\Program Files\\lame\\\" --preset standard",
     {u"C:\\Program Files\\lame\\"_s, u"--preset"_s, u"standard"_s}},
    {u"prog\\ a", {u"prog\\"_s, u"a"_s}},
    {u"\"/usr/bin/lame\"  \"/m/a b.wav\" \"/m/a b.mp3\"",
     {u"/usr/bin/lame"_s, u"/m/a b.wav"_s, u"/m/a b.mp3"_s}},
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
  for (const SplitCase& c : SplitCases) {
    const QString text = QStringView(c.Text).toString();
    EXPECT_EQ(SplitCommandLine(text), c.Args) << text.toStdString();
  }
}

}  // namespace
