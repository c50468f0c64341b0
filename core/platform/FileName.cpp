/*
 * Converts file names between bytes and UTF-16 text. Decoding takes either a whole sequence
 * accepted by ValidSequenceAt or a single escaped byte at a time; encoding joins surrogate pairs,
 * undoes the escapes and passes other characters to AppendUtf8. Both directions depend on the same
 * escape range and on the strictness of ValidSequenceAt.
 */
#include "platform/FileName.h"

namespace {

constexpr char16_t EscapeBase = 0xDC00;  // plus a byte from 0x80 to 0xFF

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at Bytes[At], 0 when there is none
// (the rules of RFC 3629: no overlong forms, no surrogates, up to U+10FFFF).
int ValidSequenceAt(const QByteArray& bytes, qsizetype at, char32_t& codePoint) {
  const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(at);
  int length;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    // Keeps encoded surrogates out. If ED B3 A4 were accepted, it would decode to U+DCE4, the same
    // text as the lone bad byte E4.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > bytes.size()) return 0;
  const unsigned char second = byte(at + 1);
  if (second < low || second > high) return 0;
  for (int i = 1; i < length; ++i) {
    if (!IsContinuation(byte(at + i))) return 0;
    // Each further byte adds six bits: C3 A4 starts with 3 and ends as 0xE4.
    codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
  }
  return length;
}

void AppendUtf8(QByteArray& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

QByteArray EncodeFileName(const QString& Name) {
  QByteArray out;
  // Three bytes per code unit is the upper bound, since a surrogate pair takes four bytes for two
  // units.
  out.reserve(Name.size() * 3);
  const qsizetype size = Name.size();
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t c = Name[i].unicode();
    // Pairs are tested before escapes, because the low half of a real pair can lie in the escape
    // range: U+1F480 is D83D DC80.
    if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(Name[i + 1].unicode())) {
      AppendUtf8(out, QChar::surrogateToUcs4(c, Name[++i].unicode()));
    } else if (c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF) {
      out += char(c - EscapeBase);
    } else if (QChar::isSurrogate(c)) {
      AppendUtf8(out, QChar::ReplacementCharacter);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

QString DecodeFileName(const QByteArray& Name) {
  QString out;
  out.reserve(Name.size());
  const qsizetype size = Name.size();
  for (qsizetype i = 0; i < size;) {
    const unsigned char byte = static_cast<unsigned char>(Name[i]);
    if (byte < 0x80) {
      out += QChar(char16_t(byte));
      ++i;
      continue;
    }
    char32_t codePoint = 0;
    if (const int length = ValidSequenceAt(Name, i, codePoint)) {
      if (QChar::requiresSurrogates(codePoint)) {
        out += QChar(QChar::highSurrogate(codePoint));
        out += QChar(QChar::lowSurrogate(codePoint));
      } else {
        out += QChar(char16_t(codePoint));
      }
      i += length;
    } else {
      // Only one byte is consumed, so the scan resumes right behind it: E2 82 41 gives U+DCE2,
      // U+DC82 and "A".
      out += QChar(char16_t(EscapeBase + byte));
      ++i;
    }
  }
  return out;
}
