/*
 * Small text helpers: one consumes a separated list field by field, the other formats a duration.
 */
#include "support/StringUtils.h"

#include <algorithm>
#include <cmath>

QString TakeNextField(QString& Text, QChar Separator) {
  if (Text.isEmpty()) return QString();
  const qsizetype pos = Text.indexOf(Separator);
  if (pos < 0) {
    QString field = Text;
    Text.clear();
    return field;
  }
  // "a;;b" yields "a", then an empty field, then "b".
  QString field = Text.left(pos);
  Text.remove(0, pos + 1);
  return field;
}

QString ClockText(double Seconds) {
  // Rounding comes before the split, so 59.6 gives "1:00", not "0:60".
  const qint64 whole = std::llround(std::max(0.0, Seconds));
  const qint64 hours = whole / 3600, minutes = whole / 60 % 60, seconds = whole % 60;
  if (hours == 0) return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QChar(u'0'));
  return QStringLiteral("%1:%2:%3")
      .arg(hours)
      .arg(minutes, 2, 10, QChar(u'0'))
      .arg(seconds, 2, 10, QChar(u'0'));
}
