/*
 * Turns a template and what is known of one file into a relative output path. SetTagFields and
 * SetFileFields fill a TNameFields; ExpandNameTemplate then puts in the values, splits the text at
 * "/", settles the separators around empty fields and makes each part safe. The order matters:
 * values other than the folder lose their "/" before the split, and empty fields are settled while
 * their marker is still there, as SafeNameComponent removes it with the other control characters.
 */
#include "run/NameTemplate.h"

#include <QDir>
#include <QStringList>
#include <QTextBoundaryFinder>

#include "audio/AudioTags.h"
#include "encoder/EncoderCommand.h"
#include "platform/FileSystem.h"
#include "support/FileUtils.h"

namespace {

const QString Unknown = QStringLiteral("Unbekannt");
const QString Mp3Extension = QStringLiteral(".mp3");
// Stands for a field that gave nothing until the separators around it are
// settled; control characters never survive into a name, so it is unique.
constexpr char16_t EmptyField = u'\x01';

bool IsControl(QChar C) { return C.category() == QChar::Other_Control; }

bool IsSeparator(QChar C) { return C == u' ' || C == u'-' || C == u'_' || C == u'.' || C == u','; }

bool IsUnsafe(QChar C) { return QStringView(u"\\/:*?\"<>|").contains(C); }

QString WithoutControls(const QString& Text) {
  QString out;
  out.reserve(Text.size());
  for (const QChar c : Text)
    if (!IsControl(c)) out += c;
  return out;
}

// A value inside one name: no control characters and no folder delimiter.
QString NameValue(const QString& Value) {
  QString out = WithoutControls(Value).trimmed();
  out.replace(u'/', u'_').replace(u'\\', u'_');
  return out;
}

// The number before a "/" ("3/12" gives "3"); with Digits, a plain number
// is padded with zeros to that many digits.
QString NumberPart(const QString& Value, int Digits) {
  const QString number = Value.section(u'/', 0, 0).trimmed();
  // Nine digits at most always fit an int. With two digits asked for, "3/12" gives "03" and "123"
  // stays "123"; "A1" is no plain number and comes back as it is.
  bool isNumber = number.size() <= 9 && !number.isEmpty();
  for (const QChar c : number) isNumber = isNumber && c >= u'0' && c <= u'9';
  if (!isNumber || Digits == 0) return number;
  return QStringLiteral("%1").arg(number.toInt(), Digits, 10, QChar(u'0'));
}

bool IsDotOrBlank(QChar C) { return C == u'.' || C.isSpace(); }

// No dot or blank at the end (FAT drops them), nor at the start (a hidden
// file that players on phones pass over).
void TrimDotsAndBlanks(QString& Name) {
  while (!Name.isEmpty() && IsDotOrBlank(Name.back())) Name.chop(1);
  qsizetype start = 0;
  while (start < Name.size() && IsDotOrBlank(Name[start])) ++start;
  Name.remove(0, start);
}

// The separators an empty field leaves behind go with it (see the header).
QString SettleEmptyFields(const QString& Part) {
  QString out;
  qsizetype i = 0;
  while (i < Part.size()) {
    if (!IsSeparator(Part[i]) && Part[i] != EmptyField) {
      out += Part[i++];
      continue;
    }
    const qsizetype start = i;
    while (i < Part.size() && (IsSeparator(Part[i]) || Part[i] == EmptyField)) ++i;
    const QString run = Part.mid(start, i - start);
    const qsizetype first = run.indexOf(EmptyField);
    if (first < 0) {
      out += run;
    } else if (start > 0 && i < Part.size()) {
      const QString before = run.left(first);
      // What stands between two empty fields of one run belongs to neither side and is dropped.
      const QString after = run.mid(run.lastIndexOf(EmptyField) + 1);
      out += before.isEmpty() ? after : before;
    }
  }
  return out;
}

}  // namespace

// AlbumArtist and Disc are not touched here, so they keep what Fields held before.
void SetTagFields(TNameFields& Fields, const TTags& Tags) {
  Fields.Artist = Tags.Artist;
  Fields.Title = Tags.Title;
  Fields.Album = Tags.Album;
  Fields.Track = Tags.Track;
  Fields.Year = Tags.Year;
  Fields.Genre = Tags.Genre;
}

void SetTagFields(TNameFields& Fields, const TAudioTags& Tags) {
  Fields.Artist = Tags.Value(TagField::Artist);
  Fields.Title = Tags.Value(TagField::Title);
  Fields.Album = Tags.Value(TagField::Album);
  Fields.AlbumArtist = Tags.Value(TagField::AlbumArtist);
  Fields.Track = Tags.Value(TagField::Track);
  Fields.Disc = Tags.Value(TagField::Disc);
  Fields.Genre = Tags.Value(TagField::Genre);
  const QString date = Tags.Value(TagField::Date);
  // "2004-05-12" gives "2004". The length is tested first, since left(4) of a shorter date is the
  // whole date and not a four-digit year.
  Fields.Year = date.size() >= 4 && IsValidYear(date.left(4)) ? date.left(4) : QString();
}

void SetFileFields(TNameFields& Fields, const QString& Source, const QString& Input) {
  Fields.BaseName = WithoutExtension(NamePart(Input));
  const QString source = CleanAbsolutePath(Source.isEmpty() ? QStringLiteral(".") : Source);
  // The added ".." takes the file name off: "/m/Live/x.wav" becomes "/m/Live".
  const QString folder = CleanAbsolutePath(Input + QStringLiteral("/.."));
  const QString relative = QDir(source).relativeFilePath(folder);
  Fields.Folder = relative == u"." ? QString() : relative;
}

QString SafeNameComponent(const QString& Name, int MaxBytes) {
  QString safe;
  safe.reserve(Name.size());
  for (const QChar c : Name) {
    if (IsControl(c)) continue;
    safe += IsUnsafe(c) ? QChar(u'_') : c;
  }
  TrimDotsAndBlanks(safe);
  if (safe.toUtf8().size() <= MaxBytes) return safe;
  // Cut between two characters as a reader sees them, so that neither a
  // multi-byte character nor a letter with its accent is split.
  QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, safe);
  qsizetype cut = 0, bytes = 0;
  // Adds up the bytes character by character. With MaxBytes 5, "aäöü" counts 1, 3, 5 and then 7,
  // so the cut stays behind the "ö".
  for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
    bytes += QStringView(safe).mid(cut, next - cut).toUtf8().size();
    if (bytes > MaxBytes) break;
    cut = next;
  }
  safe.truncate(cut);
  // The cut can leave a blank or a dot at the new end.
  TrimDotsAndBlanks(safe);
  return safe;
}

QString PreviewOutputName(const QString& Template, const QString& Source, const QString& Name) {
  if (Template.isEmpty()) return ConvertedFileName(QString(), Name, QStringLiteral("mp3"));
  // The tag fields stay empty here, so "%a - %f" for "x.wav" shows "Unbekannt - x.mp3".
  TNameFields fields;
  SetFileFields(
      fields, Source,
      ComposeFileName(Source, WithExtensionIfNone(Name, QStringLiteral("wav")), QString()));
  return ExpandNameTemplate(Template, fields);
}

QString ExpandNameTemplate(const QString& Template, const TNameFields& Fields) {
  const auto orUnknown = [](const QString& Value) { return Value.isEmpty() ? Unknown : Value; };
  const QString artist = NameValue(Fields.Artist);
  QString expanded;
  // A marker character in the template itself would later be taken for an empty field, so controls
  // go first.
  const QString text = WithoutControls(Template);
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != u'%' || i + 1 == text.size()) {
      expanded += text[i];
      continue;
    }
    const QChar field = text[++i];
    QString value;
    switch (field.unicode()) {
      // This continue goes on with the loop over the template and so passes over the line that
      // adds value.
      case u'%': expanded += u'%'; continue;
      case u'a': value = orUnknown(artist); break;
      case u't': value = orUnknown(NameValue(Fields.Title)); break;
      case u'l': value = orUnknown(NameValue(Fields.Album)); break;
      case u'A': {
        const QString albumArtist = NameValue(Fields.AlbumArtist);
        value = orUnknown(albumArtist.isEmpty() ? artist : albumArtist);
        break;
      }
      case u'n': value = NameValue(NumberPart(Fields.Track, 2)); break;
      case u'd': value = NameValue(NumberPart(Fields.Disc, 0)); break;
      case u'y': value = NameValue(Fields.Year); break;
      case u'g': value = NameValue(Fields.Genre); break;
      case u'f': value = NameValue(Fields.BaseName); break;
      case u'p': {
        // The one field whose "/" makes folders.
        QStringList parts = WithoutControls(Fields.Folder).split(u'/', Qt::SkipEmptyParts);
        for (QString& part : parts) part = part.trimmed();
        value = parts.join(u'/');
        break;
      }
      default:
        expanded += u'%';
        expanded += field;
        continue;
    }
    expanded += value.isEmpty() ? QString(QChar(EmptyField)) : value;
  }

  // Split before settling, so that an empty field at the start of a name cannot take separators
  // from the folder in front of it.
  QStringList parts = expanded.split(u'/');
  QString name = SettleEmptyFields(parts.takeLast());
  // Taken off before the cut, so the limit cannot split the extension: the name gets 255 - 4 = 251
  // bytes, and "Titel.MP3" ends as "Titel.mp3".
  if (name.endsWith(Mp3Extension, Qt::CaseInsensitive)) name.chop(Mp3Extension.size());
  const int nameBytes = MaxNameBytes - int(Mp3Extension.size());
  name = SafeNameComponent(name, nameBytes);
  if (name.isEmpty()) name = SafeNameComponent(NameValue(Fields.BaseName), nameBytes);
  if (name.isEmpty()) name = Unknown;

  QStringList path;
  for (const QString& part : parts) {
    // A part made only of an empty field, such as "%p" without a folder, is empty by now and makes
    // no folder.
    const QString safe = SafeNameComponent(SettleEmptyFields(part));
    if (!safe.isEmpty()) path.append(safe);
  }
  path.append(name + Mp3Extension);
  return path.join(u'/');
}
