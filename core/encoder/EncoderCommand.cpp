/*
 * Builds the encoder's command line as text and fills TTags from a list line or a file name. Tag
 * values, file names and the picture path pass through QuoteArgumentText and are set between
 * double quotes. The tag and cover texts bring their own leading space, so an empty one can be
 * joined in without leaving a gap. Both parsers also set the Given bits, which tell an emptied
 * field from one never given.
 */
#include "encoder/EncoderCommand.h"

#include <QRegularExpression>

#include <algorithm>

#include "platform/PathStyle.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"

QString QuoteArgumentText(const QString& Value) {
  QString quoted;
  quoted.reserve(Value.size() + 8);
  // Backslashes are held back until the next character shows what they mean. One before a double
  // quote becomes three (2 * 1 + 1) and the quote; one before a letter stays single; one at the
  // end becomes two, or it would escape the closing quote.
  qsizetype backslashes = 0;
  for (const QChar c : Value) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      quoted += QString(2 * backslashes + 1, u'\\');
    } else {
      quoted += QString(backslashes, u'\\');
    }
    quoted += c;
    backslashes = 0;
  }
  quoted += QString(2 * backslashes, u'\\');
  return quoted;
}

QString ComposeTagText(bool PassTags, const TTags& Tags) {
  if (!PassTags) return {};
  const auto option = [](const char* name, const QString& value) {
    return u' ' + QString::fromLatin1(name) + QStringLiteral(" \"") + QuoteArgumentText(value) +
           u'"';
  };
  // Title and artist go in even when empty, as --tt "" and --ta "".
  QString text = option("--tt", Tags.Title) + option("--ta", Tags.Artist);
  const std::pair<const char*, const QString*> further[] = {
      {"--tl", &Tags.Album}, {"--ty", &Tags.Year}, {"--tn", &Tags.Track}, {"--tg", &Tags.Genre}};
  for (const auto& [name, value] : further)
    if (!value->isEmpty()) text += option(name, *value);
  return text;
}

QString ComposeTagText(bool PassTags, const QString& Title, const QString& Artist) {
  TTags tags;
  tags.Title = Title;
  tags.Artist = Artist;
  return ComposeTagText(PassTags, tags);
}

QString ProtectedFileArgument(const QString& Name) {
  return Name.startsWith(u'-') ? u'.' + PathDelimiter() + Name : Name;
}

QString ComposeCommandLine(const QString& EncoderPath, const QString& OptionText,
                           const QString& TagText, const QString& InputName,
                           const QString& OutputName) {
  return u'"' + EncoderPath + QStringLiteral("\" ") + OptionText + TagText + QStringLiteral(" \"") +
         QuoteArgumentText(ProtectedFileArgument(InputName)) + QStringLiteral("\" \"") +
         QuoteArgumentText(ProtectedFileArgument(OutputName)) + u'"';
}

void SplitListLine(const QString& Line, QString& FileName, TTags& Tags) {
  QString rest = Line;
  FileName = TakeNextField(rest, u'|');
  // The bit doubles with each field, so the list below must keep the order of TTagGiven. Once the
  // rest is empty, the remaining fields keep both their value and their bit.
  unsigned bit = GivenTitle;
  for (QString* field :
       {&Tags.Title, &Tags.Artist, &Tags.Album, &Tags.Year, &Tags.Track, &Tags.Genre}) {
    if (rest.isEmpty()) break;
    *field = TakeNextField(rest, u'|');
    Tags.Given |= bit;
    bit <<= 1;
  }
}

// Turns Pattern into an anchored expression and notes the target of each group in fields, in group
// order. "%n - %t" on "03 - Sun - Moon.mp3" gives track "03" and title "Sun - Moon", and adds 16 +
// 1 to Given. Tags is written only after a match.
bool TagsFromName(const QString& Pattern, const QString& FileName, TTags& Tags) {
  QString expression = QStringLiteral("^");
  QList<QString*> fields;
  unsigned given = 0;
  for (qsizetype i = 0; i < Pattern.size(); ++i) {
    QString* field = nullptr;
    QString capture = QStringLiteral("(.+?)");
    if (Pattern[i] == u'%' && i + 1 < Pattern.size()) {
      switch (Pattern[i + 1].unicode()) {
        case u'a':
          field = &Tags.Artist;
          given |= GivenArtist;
          break;
        case u't':
          field = &Tags.Title;
          given |= GivenTitle;
          break;
        case u'l':
          field = &Tags.Album;
          given |= GivenAlbum;
          break;
        case u'n':
          field = &Tags.Track;
          given |= GivenTrack;
          capture = QStringLiteral("(\\d+)");
          break;
        case u'y':
          field = &Tags.Year;
          given |= GivenYear;
          capture = QStringLiteral("(\\d{1,4})");
          break;
        // With an unknown letter the % counts as plain text, and the letter is read in the next
        // round.
        default: break;
      }
    }
    if (field) {
      expression += capture;
      fields.append(field);
      ++i;
    } else {
      expression += QRegularExpression::escape(Pattern.mid(i, 1));
    }
  }
  const QRegularExpression pattern(expression + u'$');
  const QRegularExpressionMatch match = pattern.match(WithoutExtension(NamePart(FileName)));
  if (fields.isEmpty() || !match.hasMatch()) return false;
  // Group 0 is the whole match, hence i + 1. For a placeholder used twice the later group wins.
  for (int i = 0; i < fields.size(); ++i) *fields[i] = match.captured(i + 1).trimmed();
  Tags.Given |= given;
  return true;
}

QString ComposeCoverText(const QString& Picture) {
  if (Picture.isEmpty()) return QString();
  return QStringLiteral(" --ti \"") + QuoteArgumentText(ProtectedFileArgument(Picture)) + u'"';
}

QString TrackNumber(const QString& TrackField, int Line, int Lines) {
  if (TrackField != QStringLiteral("+")) return TrackField;
  return QStringLiteral("%1/%2").arg(Line).arg(Lines);
}

bool IsValidYear(const QString& Year) {
  if (Year.isEmpty() || Year.size() > 4) return false;
  // Compares with '0' to '9' because QChar::isDigit would also accept the digits of other scripts.
  return std::all_of(Year.begin(), Year.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}
