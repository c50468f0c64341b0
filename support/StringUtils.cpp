/*
 * Cuts fields off the front of a text, one per call: "a||b" gives "a", "", "b".
 */
#include "StringUtils.h"

QString TakeNextField(QString& Text, QChar Separator) {
  if (Text.isEmpty()) return QString();
  const qsizetype pos = Text.indexOf(Separator);
  if (pos < 0) {
    QString field = Text;
    Text.clear();
    return field;
  }
  QString field = Text.left(pos);
  Text.remove(0, pos + 1);
  return field;
}
