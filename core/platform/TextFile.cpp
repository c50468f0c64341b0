/*
 * Turns bytes and files into text and lines. The first two functions work on data in memory;
 * ReadTextFileLines leaves decoding and splitting to TTextLineReader and collects what it returns.
 */
#include "platform/TextFile.h"

#include <QStringDecoder>

#include "platform/TextLineReader.h"
#include "platform/Windows1252.h"

QString DecodeAnsiText(const QByteArray& Bytes) {
  QByteArray bytes = Bytes;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // ConvertInitialBom keeps a second mark as a character: only one is dropped.
  // Stateless: a sequence cut off at the end is an error, not left pending.
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  // One bad sequence switches the whole text: the bytes 41 E9 become "Aé", as E9 lacks its two
  // following bytes.
  return utf8.hasError() ? FromWindows1252(bytes) : text;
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
    // Only one CR is taken off, and an LF at position 0 must not look at index -1.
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
      case TTextLineReader::TLine::Text: Lines.append(text); break;
      case TTextLineReader::TLine::End: return true;
      default: Lines.clear(); return false;
    }
  }
}
