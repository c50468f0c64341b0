/*
 * Cuts a command line into arguments with one index that only moves forward: first the program
 * name by its simpler rule, then the rest with quotes and backslashes. A bare pair of quotes gives
 * an empty argument, and an unclosed quote runs to the end of the text.
 */
#include "platform/CommandLine.h"

namespace {

bool IsBlank(QChar c) { return c == u' ' || c == u'\t'; }

}  // namespace

QStringList SplitCommandLine(const QString& CommandLine) {
  QStringList args;
  const qsizetype n = CommandLine.size();
  qsizetype i = 0;

  // The program name knows no escapes.
  QString program;
  if (i < n && CommandLine[i] == u'"') {
    ++i;
    while (i < n && CommandLine[i] != u'"') program += CommandLine[i++];
    if (i < n) ++i;
  } else {
    while (i < n && !IsBlank(CommandLine[i])) program += CommandLine[i++];
  }
  if (n > 0) args.append(program);

  while (true) {
    while (i < n && IsBlank(CommandLine[i])) ++i;
    if (i >= n) break;
    QString arg;
    bool quoted = false;
    while (i < n) {
      const QChar c = CommandLine[i];
      if (c == u'\\') {
        qsizetype backslashes = 0;
        while (i < n && CommandLine[i] == u'\\') {
          ++backslashes;
          ++i;
        }
        // Three backslashes and a quote give one backslash and a literal quote. After two, the
        // quote is left unread, and the next pass toggles quoting with it.
        if (i < n && CommandLine[i] == u'"') {
          arg += QString(backslashes / 2, u'\\');
          if (backslashes % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg += QString(backslashes, u'\\');
        }
      } else if (c == u'"') {
        if (quoted && i + 1 < n && CommandLine[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (IsBlank(c) && !quoted) {
        break;
      } else {
        arg += c;
        ++i;
      }
    }
    args.append(arg);
  }
  return args;
}
