#include "support/StringUtils.h"

#include <optional>

namespace {

const char* const kFormatErrorPrefix = "Format-Fehler: ";

// One placeholder after its '%': flags, width, precision and the kind letter.
struct Placeholder {
  bool leftAlign = false;
  bool zeroPad = false;
  int width = -1;
  int precision = -1;
  QChar kind;
};

// Reads the placeholder starting at pos (just behind the '%'); pos ends
// behind its kind letter. Empty when the text ends inside it.
std::optional<Placeholder> ReadPlaceholder(const QString& format, qsizetype& pos) {
  Placeholder ph;
  const qsizetype n = format.size();
  for (; pos < n; ++pos) {
    if (format[pos] == u'-')
      ph.leftAlign = true;
    else if (format[pos] == u'0')
      ph.zeroPad = true;
    else
      break;
  }
  auto readNumber = [&](int& into) {
    // Widths beyond this are no sensible request; they make the format bad.
    constexpr int kMaxWidth = 100000;
    into = 0;
    while (pos < n && format[pos].isDigit() && format[pos].unicode() < 128) {
      into = into * 10 + (format[pos].unicode() - u'0');
      if (into > kMaxWidth) return false;
      ++pos;
    }
    return true;
  };
  if (pos < n && format[pos].isDigit() && !readNumber(ph.width)) return std::nullopt;
  if (pos < n && format[pos] == u'.') {
    ++pos;
    if (!readNumber(ph.precision)) return std::nullopt;
  }
  if (pos >= n) return std::nullopt;
  ph.kind = format[pos++];
  return ph;
}

QString Pad(const QString& text, const Placeholder& ph, bool numeric) {
  if (ph.width < 0 || text.size() >= ph.width) return text;
  const qsizetype fill = ph.width - text.size();
  if (ph.leftAlign) return text + QString(fill, u' ');
  if (numeric && ph.zeroPad && ph.precision < 0) {
    // Zeros go between the sign and the digits.
    const bool sign = text.startsWith(u'-');
    return (sign ? QStringLiteral("-") : QString()) + QString(fill, u'0') + text.mid(sign ? 1 : 0);
  }
  return QString(fill, u' ') + text;
}

// The digits of a number with the precision as their minimum count.
QString Digits(quint64 magnitude, bool negative, int base, bool upper, int precision) {
  QString digits = QString::number(magnitude, base);
  if (upper) digits = digits.toUpper();
  if (precision >= 0 && digits.size() < precision)
    digits.prepend(QString(precision - digits.size(), u'0'));
  return negative ? u'-' + digits : digits;
}

// The placeholder filled with the argument, or empty when the kinds differ.
std::optional<QString> Convert(const Placeholder& ph, const FormatArg& arg) {
  const auto& value = arg.Value();
  const char32_t kind = ph.kind.toLower().unicode();
  if (kind == U's') {
    const QString* s = std::get_if<QString>(&value);
    if (!s) return std::nullopt;
    return Pad(ph.precision >= 0 ? s->left(ph.precision) : *s, ph, false);
  }
  if (kind != U'd' && kind != U'u' && kind != U'x') return std::nullopt;
  if (std::holds_alternative<QString>(value)) return std::nullopt;
  const bool isSigned = std::holds_alternative<qint64>(value);
  const quint64 raw = isSigned ? quint64(std::get<qint64>(value)) : std::get<quint64>(value);
  QString text;
  if (kind == U'd' && isSigned && std::get<qint64>(value) < 0)
    text = Digits(0 - raw, true, 10, false, ph.precision);
  else if (kind == U'x')
    text = Digits(raw, false, 16, ph.kind == u'X', ph.precision);
  else
    text = Digits(raw, false, 10, false, ph.precision);
  return Pad(text, ph, true);
}

}  // namespace

QString SafeFormat(const QString& Format, const QList<FormatArg>& Args) {
  QString result;
  result.reserve(Format.size());
  qsizetype next = 0;
  const qsizetype n = Format.size();
  for (qsizetype pos = 0; pos < n;) {
    const qsizetype percent = Format.indexOf(u'%', pos);
    if (percent < 0) {
      result += QStringView(Format).mid(pos);
      break;
    }
    result += QStringView(Format).mid(pos, percent - pos);
    pos = percent + 1;
    if (pos < n && Format[pos] == u'%') {
      result += u'%';
      ++pos;
      continue;
    }
    const std::optional<Placeholder> ph = ReadPlaceholder(Format, pos);
    if (!ph || next >= Args.size()) return QString::fromUtf8(kFormatErrorPrefix) + Format;
    const std::optional<QString> text = Convert(*ph, Args[next++]);
    if (!text) return QString::fromUtf8(kFormatErrorPrefix) + Format;
    result += *text;
  }
  return result;
}
