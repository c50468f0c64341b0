#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include "common/TestKit.h"

namespace {

struct SplitCase {
  const char16_t* Text;
  QStringList Args;
};

// The examples of the Microsoft C runtime's argument parsing, plus the
// program-name rule.
const SplitCase SplitCases[] = {
    {u"", {}},
    {u"prog", {"prog"}},
    {u"\"abc\" d e", {"abc", "d", "e"}},
    {u"p a\\\\\\b d\"e f\"g h", {"p", "a\\\\\\b", "de fg", "h"}},
    {u"p a\\\\\\\"b c d", {"p", "a\\\"b", "c", "d"}},
    {u"p a\\\\\\\\\"b c\" d e", {"p", "a\\\\b c", "d", "e"}},
    {u"p a\"b\"\" c d", {"p", "ab\" c d"}},
    {u"p \"\" x", {"p", "", "x"}},
    {u"p \t a\t\tb  ", {"p", "a", "b"}},
    {u"p \"unterminated arg", {"p", "unterminated arg"}},
    {u"p trailing\\", {"p", "trailing\\"}},
    // The program name takes no escapes: a trailing backslash stays.
    {u"\"C:\\Program Files\\lame\\\" --preset standard", {"C:\\Program Files\\lame\\", "--preset", "standard"}},
    {u"prog\\ a", {"prog\\", "a"}},
    {u"\"/usr/bin/lame\"  \"/m/a b.wav\" \"/m/a b.mp3\"", {"/usr/bin/lame", "/m/a b.wav", "/m/a b.mp3"}},
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
  for (const SplitCase& c : SplitCases) {
    const QString text = QStringView(c.Text).toString();
    EXPECT_EQ(SplitCommandLine(text), c.Args) << text.toStdString();
  }
}

}  // namespace
