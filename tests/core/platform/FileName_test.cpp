/*
 * Tests the conversion between file names as raw bytes and as QString, which must lose nothing
 * even when the bytes aren't valid UTF-8. DecodeFileName turns valid sequences into normal text
 * and each other byte into a lone low surrogate, and EncodeFileName reverses this. Fixed tables
 * cover the edge cases, then exhaustive pairs and random strings check the round trip.
 */
#include "platform/FileName.h"

#include <random>

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

QString Utf16(std::initializer_list<char16_t> units) {
  QString text;
  for (const char16_t unit : units) text += QChar(unit);
  return text;
}

TEST(FileNameTest, ValidUtf8DecodesAsUsualAndEveryOtherByteIsEscaped) {
  // A bad byte becomes 0xDC00 plus its value, so FF gives DCFF. A sequence cut short is escaped
  // byte by byte: E2 82 gives DCE2 DC82.
  const struct {
    QByteArray Bytes;
    QString Text;
  } cases[] = {
      {"", u""_s},
      {"Lied1.wav", u"Lied1.wav"_s},
      {"M\xc3\xbcller \xe2\x82\xac.wav", QStringLiteral("Müller €.wav")},
      {"\xff.wav", Utf16({0xDCFF}) + u".wav"_s},
      {"\xfe.wav", Utf16({0xDCFE}) + u".wav"_s},
      {"\x80", Utf16({0xDC80})},
      {"\xef\xbf\xbd.wav", Utf16({0xFFFD}) + u".wav"_s},  // a real U+FFFD
      {"a\xc3\xa9\xe9"
       "b",
       u"a"_s + Utf16({0xE9, 0xDCE9}) + u"b"_s},
      {"\xe2\x82", Utf16({0xDCE2, 0xDC82})},  // cut short
      {"\xe2\x82x", Utf16({0xDCE2, 0xDC82}) + u"x"_s},
      {"\xc0\xaf", Utf16({0xDCC0, 0xDCAF})},                          // overlong "/"
      {"\xe0\x80\xaf", Utf16({0xDCE0, 0xDC80, 0xDCAF})},              // overlong "/"
      {"\xed\xa0\x80", Utf16({0xDCED, 0xDCA0, 0xDC80})},              // U+D800 as UTF-8
      {"\xed\xb3\xbf", Utf16({0xDCED, 0xDCB3, 0xDCBF})},              // U+DCFF as UTF-8
      {"\xf4\x90\x80\x80", Utf16({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},  // above U+10FFFF
      {"\xf0\x9f\x8e\xb5", Utf16({0xD83C, 0xDFB5})},                  // U+1F3B5
      {"\xf0\x9f\x92\x80\x80", Utf16({0xD83D, 0xDC80, 0xDC80})},      // U+1F480, then a bad byte
      {"\xc3\xa9\xc3", Utf16({0xE9, 0xDCC3})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeFileName(c.Bytes), c.Text) << c.Bytes.toHex().constData();
    // The same table read backwards. In the case with U+1F480 the first DC80 belongs to a pair and
    // the second is an escape, so pairs have to be recognized before escapes.
    EXPECT_EQ(EncodeFileName(c.Text), c.Bytes) << c.Bytes.toHex().constData();
  }
  // Where QFile::decodeName makes all three U+FFFD, they stay apart.
  EXPECT_NE(DecodeFileName("\xff.wav"), DecodeFileName("\xfe.wav"));
  EXPECT_NE(DecodeFileName("\xff.wav"), DecodeFileName("\xef\xbf\xbd.wav"));
}

TEST(FileNameTest, OtherLoneSurrogatesBecomeTheReplacementCharacter) {
  const QByteArray replacement = "\xef\xbf\xbd";
  // Only DC80 to DCFF are escapes; a lone surrogate outside that range has no byte to return to
  // and is written as EF BF BD. These texts therefore don't survive a round trip.
  const struct {
    QString Text;
    QByteArray Bytes;
  } cases[] = {
      {Utf16({0xD800}), replacement},
      {u"a"_s + Utf16({0xD83D}), "a" + replacement},  // high surrogate at the end
      {Utf16({0xD83D}) + u"a"_s, replacement + "a"},
      {Utf16({0xDC7F}), replacement},  // below the escapes
      {Utf16({0xDD00}), replacement},  // above them
      {Utf16({0xDFFF, 0xDC80}), replacement + "\x80"},
      {Utf16({0xD83D, 0xDC80}), "\xf0\x9f\x92\x80"},  // a pair, not an escape
  };
  for (const auto& c : cases)
    EXPECT_EQ(EncodeFileName(c.Text), c.Bytes) << c.Bytes.toHex().constData();
}

TEST(FileNameTest, EveryByteStringSurvivesTheRoundTrip) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      QByteArray bytes;
      bytes += char(a);
      bytes += char(b);
      ASSERT_EQ(EncodeFileName(DecodeFileName(bytes)), bytes) << bytes.toHex().constData();
    }
  }
  // Longer ones, drawn from the bytes that matter most to UTF-8.
  const char pool[] = {'a',    '.',    '\x7f', '\x80', '\x8f', '\x90', '\x9f',
                       '\xa0', '\xbf', '\xc0', '\xc2', '\xdf', '\xe0', '\xed',
                       '\xef', '\xf0', '\xf4', '\xf5', '\xfe', '\xff'};
  // A fixed seed repeats the same strings in each run, so a failure can be reproduced.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20000; ++round) {
    QByteArray bytes;
    const int length = int(random() % 12) + 1;
    for (int i = 0; i < length; ++i) bytes += pool[random() % sizeof pool];
    const QString text = DecodeFileName(bytes);
    ASSERT_EQ(EncodeFileName(text), bytes) << bytes.toHex().constData();
    // Qt replaces malformed input, so bytes that come back unchanged are valid UTF-8, and for them
    // the result must equal Qt's own decoding.
    if (QString::fromUtf8(bytes).toUtf8() == bytes) {
      EXPECT_EQ(text, QString::fromUtf8(bytes));
    }
  }
}

TEST(FileNameTest, ValidTextEncodesAsUtf8) {
  for (const QString& text : {QStringLiteral("Lied1.wav"), QStringLiteral("Ärger über Öl – ß"),
                              QString::fromUtf8("\xf0\x9f\x8e\xb5 x"), QString(QChar(0xFFFD))})
    EXPECT_EQ(EncodeFileName(text), text.toUtf8());
}

}  // namespace
