#include "TextFile.h"

#include <QFile>
#include <QStringDecoder>

#include "Windows1252.h"

QString DecodeAnsiText(const QByteArray& Bytes) {
  QByteArray bytes = Bytes;
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
  // ConvertInitialBom keeps a second mark as a character: only one is dropped.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8.decode(bytes);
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
    if (end > start && Text[end - 1] == u'\r') --end;
    lines.append(Text.mid(start, end - start));
    start = lf + 1;
  }
  return lines;
}

bool ReadTextFileLines(const QString& Path, QStringList& Lines) {
  Lines.clear();
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes;
  char buffer[65536];
  while (true) {
    const qint64 got = file.read(buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  Lines = SplitTextLines(DecodeAnsiText(bytes));
  return true;
}
