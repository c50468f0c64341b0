#include "TextFile.h"

#include <QStringDecoder>

#include "TextLineReader.h"

namespace {

// Windows-1252 at 0x80..0x9F; the five bytes it leaves undefined map to the
// control characters of the same number, as Windows maps them.
constexpr char16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

QString DecodeCp1252(QByteArrayView bytes) {
  QString text(bytes.size(), Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    text[i] = (b >= 0x80 && b < 0xA0) ? QChar(Cp1252High[b - 0x80]) : QChar(b);
  }
  return text;
}

QString DecodeAnsiText(const QByteArray& Bytes) {
  QByteArray bytes = Bytes;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // ConvertInitialBom keeps a second mark as a character: only one is dropped.
  // Stateless: a sequence cut off at the end is an error, not left pending.
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  return utf8.hasError() ? DecodeCp1252(bytes) : text;
}

QStringList SplitTextLines(const QString& Text) {
  QStringList lines;
  qsizetype start = 0;
  while (start < Text.size()) {
    const qsizetype lf = Text.indexOf(u'\n', start);
    if (lf < 0) {
      lines.append(Text.mid(start));
      break;
    }
    qsizetype end = lf;
    if (end > start && Text[end - 1] == u'\r') --end;
    lines.append(Text.mid(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool ReadTextFileLines(const QString& Path, QStringList& Lines) {
  Lines.clear();
  TTextLineReader reader(Path);
  if (!reader.Open()) return false;
  QString text;
  qint64 number = 0;
  while (true) {
    switch (reader.Next(text, number)) {
      case TTextLineReader::TLine::Text:
        Lines.append(text);
        break;
      case TTextLineReader::TLine::End:
        return true;
      default:
        Lines.clear();
        return false;
    }
  }
}
