#pragma once

#include <QString>

// Cuts the field in front of the first Separator off Text and returns it;
// Text loses the field and its separator. Without a separator the field is
// the whole text and Text becomes empty.
QString TakeNextField(QString& Text, QChar Separator);

// Seconds as a clock shows them, rounded to whole seconds: "1:05", "59:59",
// "1:02:03"; a negative time reads as "0:00".
QString ClockText(double Seconds);

#include <QList>
#include <variant>

// One argument of SafeFormat; its kind must match the placeholder.
class FormatArg {
 public:
  FormatArg(const QString& s) : value_(s) {}
  FormatArg(const char* s) : value_(QString::fromUtf8(s)) {}
  FormatArg(int v) : value_(qint64(v)) {}
  FormatArg(qint64 v) : value_(v) {}
  FormatArg(unsigned v) : value_(quint64(v)) {}
  FormatArg(quint64 v) : value_(v) {}
  const std::variant<QString, qint64, quint64>& Value() const { return value_; }

 private:
  std::variant<QString, qint64, quint64> value_;
};

// printf-like formatting (%s, %d, %u, %x, %%, width and precision); a
// placeholder without an argument or with one of the wrong kind gives
// "Format-Fehler: " followed by the unformatted text.
QString SafeFormat(const QString& Format, const QList<FormatArg>& Args);
