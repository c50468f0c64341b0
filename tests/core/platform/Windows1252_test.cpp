#include "platform/Windows1252.h"

#include <gtest/gtest.h>

#include "common/TestKit.h"

TEST(Windows1252, HighCodesLatin1AndTheUndefinedFive) {
  EXPECT_EQ(FromWindows1252("\x80 \xe4\xf6\xfc \x84x\x93 \x9f"),
            QString::fromUtf16(u"€ äöü „x“ Ÿ"));
  // Undefined in the code page: the control character of the same number.
  EXPECT_EQ(FromWindows1252("\x81\x8d\x8f\x90\x9d"),
            QString::fromUtf16(u"\u0081\u008d\u008f\u0090\u009d"));
}
