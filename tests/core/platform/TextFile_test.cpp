/*
 * Checks three steps on their own: turning bytes into text, splitting text into lines, and reading
 * a file as lines. The first two run over tables in memory, the last on a real file in a temporary
 * folder. The expected values fix the fallback rule: one byte sequence that is not valid UTF-8
 * makes the whole input Windows-1252.
 */
#include "platform/TextFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/TestKit.h"
#include "platform/TextLineReader.h"

using namespace Qt::StringLiterals;

namespace {

struct DecodeCase {
  QByteArray Bytes;
  const char16_t* Text;
};

TEST(TextFileTest, DecodesUtf8ElseWindows1252) {
  // C3 BC and the lone byte FC both give "ü", the first as UTF-8, the second by fallback. A
  // leading mark is dropped even when the rest falls back, as with E4 in "Käse", and a second mark
  // stays in the text as U+FEFF.
  const DecodeCase cases[] = {
      {"M\xC3\xBCller", u"Müller"},
      {"M\xFCller", u"Müller"},
      {"\x80 \x84\x93\x94 \x9F", u"€ „“” Ÿ"},
      {"\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {"\xEF\xBB\xBF"
       "Lied",
       u"Lied"},
      {"\xEF\xBB\xBF"
       "K\xE4se",
       u"Käse"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "x",
       u"\uFEFFx"},
      {"\xC0\xAF", u"À¯"},            // overlong form is no UTF-8
      {"\xED\xA0\x80", u"í\u00A0€"},  // nor is an encoded surrogate
      {"Lied\xC3", u"LiedÃ"},         // nor a sequence cut off at the end
      {"", u""},
  };
  for (const DecodeCase& c : cases)
    EXPECT_EQ(DecodeAnsiText(c.Bytes), QStringView(c.Text).toString())
        << c.Bytes.toHex().constData();
}

TEST(TextFileTest, SplitsAtCrLfAndLf) {
  // A line end closes a line and opens no new one, so "a\nb\n" gives two lines and "\n" one empty
  // line.
  const struct {
    const char* Text;
    QStringList Lines;
  } cases[] = {
      {"", {}},
      {"a", {u"a"_s}},
      {"a\r\nb", {u"a"_s, u"b"_s}},
      {"a\nb\n", {u"a"_s, u"b"_s}},
      {"a\r\n\r\nb\r\n", {u"a"_s, u""_s, u"b"_s}},
      {"\n", {u""_s}},
      {"a\rb", {u"a\rb"_s}},
      {"a\r\r\n", {u"a\r"_s}},
      {" a |b \n", {u" a |b "_s}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitTextLines(QString::fromUtf8(c.Text)), c.Lines) << c.Text;
}

TEST(TextFileTest, ReadsFileLinesAndReportsFailures) {
  QTemporaryDir dir;
  const QString path = dir.filePath(u"list.lbt"_s);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("\xEF\xBB\xBFLied1|Titel|Interpret\r\n\r\nLied\xFC\n");
  file.close();
  // The old entry shows that the list is replaced, not appended to.
  QStringList lines{u"stale"_s};
  ASSERT_TRUE(ReadTextFileLines(path, lines));
  EXPECT_EQ(lines, QStringList({u"Lied1|Titel|Interpret"_s, u""_s, u"Lied\u00FC"_s}));

  EXPECT_FALSE(ReadTextFileLines(dir.filePath(u"missing.lbt"_s), lines));
  EXPECT_TRUE(lines.isEmpty());
  // Opens fine but every read fails, even for root.
  EXPECT_FALSE(ReadTextFileLines(u"/proc/self/mem"_s, lines));
  EXPECT_FALSE(ReadTextFileLines(dir.path(), lines));

  // No list of names: a NUL byte or a line beyond the bound.
  for (const QByteArray& bytes :
       {QByteArray("a\n\0b\nc\n", 7), "a\n" + QByteArray(TTextLineReader::MaxLineBytes + 1, 'x')}) {
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    lines = QStringList{u"stale"_s};
    EXPECT_FALSE(ReadTextFileLines(path, lines));
    EXPECT_TRUE(lines.isEmpty());
  }
}

}  // namespace
