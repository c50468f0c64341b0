#include "platform/TIniFile.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringDecoder>
#include <QStringEncoder>

#include "platform/FileReplace.h"
#include "platform/Windows1252.h"

// Notes on the file format, as Windows reads and writes profile files:
// - "[Name]" starts a section; "key=value" is a key; a line that begins
//   with ";" is a comment; every other line is kept and otherwise ignored.
//   Lines in front of the first header belong to no section.
// - Names compare with case ignored, blanks around them do not count; the
//   first matching section and, inside it, the first matching key win.
// - Lines are kept as the bytes they were, so a write changes only the line
//   of its key. A line that is no valid UTF-8 is read as Windows-1252, the
//   code page an older Windows program wrote its settings in.
// - A file with a UTF-16 mark is read and written back in UTF-16.

namespace {

enum class TEncoding { Utf8, Utf16LE, Utf16BE };

struct TLine {
  QByteArray Text;  // the line's bytes (UTF-8, or ANSI as found) without its end
  QByteArray End;   // "\n", "\r\n" or empty for a last line without one
};

using TLines = QList<TLine>;

bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

QString Trim(const QString& s) {
  qsizetype begin = 0;
  qsizetype end = s.size();
  while (begin < end && IsBlank(s[begin])) ++begin;
  while (end > begin && IsBlank(s[end - 1])) --end;
  return s.mid(begin, end - begin);
}

bool IsQuoted(const QString& s) { return s.size() >= 2 && s.front() == u'"' && s.back() == u'"'; }

QString Decode(const QByteArray& bytes, bool* wasUtf8 = nullptr) {
  // A mark inside the file is text like any other; only the file's own
  // first one is taken off, by the loader.
  QStringDecoder utf8(QStringDecoder::Utf8,
                      QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = utf8(bytes);
  const bool valid = !utf8.hasError();
  if (wasUtf8) *wasUtf8 = valid;
  return valid ? text : FromWindows1252(bytes);
}

qsizetype FirstNonBlank(const QByteArray& bytes) {
  qsizetype i = 0;
  while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\v' ||
                              bytes[i] == '\f' || bytes[i] == '\r'))
    ++i;
  return i;
}

bool IsHeader(const QByteArray& line) {
  const qsizetype i = FirstNonBlank(line);
  return i < line.size() && line[i] == '[';
}

QString HeaderName(const QByteArray& line) {
  const qsizetype open = line.indexOf('[');
  qsizetype close = line.indexOf(']', open + 1);
  if (close < 0) close = line.size();
  return Trim(Decode(line.mid(open + 1, close - open - 1)));
}

// Position of the "=" of a key line, or -1 for headers, comments and lines
// without a key name.
qsizetype KeyEquals(const QByteArray& line) {
  const qsizetype first = FirstNonBlank(line);
  if (first >= line.size() || line[first] == '[' || line[first] == ';') return -1;
  const qsizetype eq = line.indexOf('=', first);
  return eq > first ? eq : -1;
}

QString KeyName(const QByteArray& line, qsizetype eq) { return Trim(Decode(line.left(eq))); }

QString KeyValue(const QByteArray& line, qsizetype eq) {
  QString value = Trim(Decode(line.mid(eq + 1)));
  if (IsQuoted(value)) value = value.mid(1, value.size() - 2);
  return value;
}

bool SameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The form a value is written in: no line breaks, and quotes where the
// reader's trimming or unquoting would change it.
QByteArray ValueBytes(QString value) {
  value.replace(QLatin1String("\r\n"), QLatin1String(" "));
  value.replace(u'\r', u' ');
  value.replace(u'\n', u' ');
  if (Trim(value) != value || IsQuoted(value)) value = u'"' + value + u'"';
  return value.toUtf8();
}

void CheckName(const QString& name, bool isSection, const QString& fileName) {
  const QString trimmed = Trim(name);
  bool ok = !trimmed.isEmpty() && !name.contains(u'\r') && !name.contains(u'\n');
  if (isSection)
    ok = ok && !name.contains(u']');
  else
    ok = ok && !name.contains(u'=') && !trimmed.startsWith(u'[') && !trimmed.startsWith(u';');
  if (!ok)
    throw EIniFileException(QStringLiteral("Ungültiger Name \"%1\" für die Datei \"%2\"")
                                .arg(name, QDir::toNativeSeparators(fileName))
                                .toStdString());
}

int FindSection(const TLines& Lines, const QString& Section) {
  const QString wanted = Trim(Section);
  for (int i = 0; i < Lines.size(); ++i)
    if (IsHeader(Lines[i].Text) && SameName(HeaderName(Lines[i].Text), wanted)) return i;
  return -1;
}

// One past the last line of the section whose header is at Header.
int SectionEnd(const TLines& Lines, int Header) {
  int i = Header + 1;
  while (i < Lines.size() && !IsHeader(Lines[i].Text)) ++i;
  return i;
}

int FindKey(const TLines& Lines, int Header, const QString& Ident) {
  const QString wanted = Trim(Ident);
  const int end = SectionEnd(Lines, Header);
  for (int i = Header + 1; i < end; ++i) {
    const qsizetype eq = KeyEquals(Lines[i].Text);
    if (eq >= 0 && SameName(KeyName(Lines[i].Text, eq), wanted)) return i;
  }
  return -1;
}

QByteArray LineEnd(const TLines& Lines) {
  for (const TLine& line : Lines)
    if (!line.End.isEmpty()) return line.End;
#ifdef Q_OS_WIN
  return "\r\n";
#else
  return "\n";
#endif
}

}  // namespace

struct TIniFile::TState {
  TLines Lines;
  QByteArray Bom;
  TEncoding Encoding = TEncoding::Utf8;
  bool Unreadable = false;  // the file exists but could not be read
  bool Pending = false;     // changed since the snapshot was read

  void Load(const QString& FileName);
};

void TIniFile::TState::Load(const QString& FileName) {
  Lines.clear();
  Bom.clear();
  Encoding = TEncoding::Utf8;
  Unreadable = false;
  QFile file(FileName);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) {
    Unreadable = true;
    return;
  }
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError) {
    Unreadable = true;
    return;
  }
  if (data.startsWith("\xEF\xBB\xBF")) {
    Bom = data.left(3);
    data.remove(0, 3);
  } else if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
    Bom = data.left(2);
    Encoding = data.startsWith("\xFF\xFE") ? TEncoding::Utf16LE : TEncoding::Utf16BE;
    QStringDecoder utf16(
        Encoding == TEncoding::Utf16LE ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    data = QString(utf16(data.mid(2))).toUtf8();
  }
  qsizetype start = 0;
  while (start < data.size()) {
    const qsizetype nl = data.indexOf('\n', start);
    TLine line;
    if (nl < 0) {
      line.Text = data.mid(start);
      start = data.size();
    } else {
      line.Text = data.mid(start, nl - start);
      line.End = "\n";
      if (line.Text.endsWith('\r')) {
        line.Text.chop(1);
        line.End = "\r\n";
      }
      start = nl + 1;
    }
    Lines.append(line);
  }
}

TIniFile::TIniFile(const QString& FileName) : FFileName(FileName) {}

TIniFile::~TIniFile() {
  try {
    while (FUpdateCount > 0) LeaveUpdate();
  } catch (...) {
    // A destructor cannot report; EndUpdate() is the place that does.
  }
}

const QString& TIniFile::FileName() const { return FFileName; }

TIniFile::TState& TIniFile::State() const {
  if (FUpdateCount > 0) return *FState;
  FState = std::make_unique<TState>();
  FState->Load(FFileName);
  return *FState;
}

void TIniFile::Save(const TState& State) const {
  const QString name = QDir::toNativeSeparators(FFileName);
  auto fail = [&name](const QString& reason) {
    return EIniFileException(QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden: %2")
                                 .arg(name, reason)
                                 .toStdString());
  };
  if (State.Unreadable) throw fail(QStringLiteral("die vorhandene Datei ist nicht lesbar"));

  QByteArray data;
  for (const TLine& line : State.Lines) {
    data += line.Text;
    data += line.End;
  }
  if (State.Encoding != TEncoding::Utf8) {
    QStringEncoder utf16(
        State.Encoding == TEncoding::Utf16LE ? QStringEncoder::Utf16LE : QStringEncoder::Utf16BE,
        QStringEncoder::Flag::Stateless);
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    data = utf16(QString(utf8(data)));
  }
  data.prepend(State.Bom);

  const TResult<void> replaced = ReplaceFileContents(FFileName, data);
  if (!replaced) throw fail(replaced.Error());
}

void TIniFile::Changed(TState& State) {
  if (FUpdateCount > 0)
    State.Pending = true;
  else
    Save(State);
}

QString TIniFile::ReadString(const QString& Section, const QString& Ident,
                             const QString& Default) const {
  const TLines& lines = State().Lines;
  const int header = FindSection(lines, Section);
  if (header < 0) return Default;
  const int key = FindKey(lines, header, Ident);
  if (key < 0) return Default;
  const QByteArray& text = lines[key].Text;
  return KeyValue(text, KeyEquals(text));
}

int TIniFile::ReadInteger(const QString& Section, const QString& Ident, int Default) const {
  const QString value = ReadString(Section, Ident, QString());
  const qsizetype digits = value.startsWith(u'+') || value.startsWith(u'-') ? 1 : 0;
  if (value.size() <= digits) return Default;
  for (qsizetype i = digits; i < value.size(); ++i)
    if (value[i] < u'0' || value[i] > u'9') return Default;
  bool ok = false;
  const int number = value.toInt(&ok, 10);
  return ok ? number : Default;
}

bool TIniFile::ReadBool(const QString& Section, const QString& Ident, bool Default) const {
  return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(const QString& Section) const {
  return FindSection(State().Lines, Section) >= 0;
}

void TIniFile::WriteString(const QString& Section, const QString& Ident, const QString& Value) {
  CheckName(Section, true, FFileName);
  CheckName(Ident, false, FFileName);
  TState& state = State();
  TLines& lines = state.Lines;
  const QByteArray value = ValueBytes(Value);
  const int header = FindSection(lines, Section);
  const int key = header < 0 ? -1 : FindKey(lines, header, Ident);
  if (key >= 0) {
    // Keep the key as spelled in the file, with the blanks around its "=".
    TLine& line = lines[key];
    qsizetype start = KeyEquals(line.Text) + 1;
    while (start < line.Text.size() && (line.Text[start] == ' ' || line.Text[start] == '\t'))
      ++start;
    bool wasUtf8 = true;
    const QString prefix = Decode(line.Text.left(start), &wasUtf8);
    line.Text = (wasUtf8 ? line.Text.left(start) : prefix.toUtf8()) + value;
  } else {
    const QByteArray end = LineEnd(lines);
    int at = int(lines.size());
    TLines added;
    if (header < 0) {
      added.append({'[' + Trim(Section).toUtf8() + ']', end});
    } else {
      // After the section's last line that is not blank.
      at = SectionEnd(lines, header);
      while (at - 1 > header && FirstNonBlank(lines[at - 1].Text) >= lines[at - 1].Text.size())
        --at;
    }
    added.append({Trim(Ident).toUtf8() + '=' + value, end});
    if (at > 0 && lines[at - 1].End.isEmpty()) lines[at - 1].End = end;
    for (int i = 0; i < added.size(); ++i) lines.insert(at + i, added[i]);
  }
  Changed(state);
}

void TIniFile::WriteInteger(const QString& Section, const QString& Ident, int Value) {
  WriteString(Section, Ident, QString::number(Value));
}

void TIniFile::WriteBool(const QString& Section, const QString& Ident, bool Value) {
  WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::EraseSection(const QString& Section) {
  TState& state = State();
  bool erased = false;
  for (int header = FindSection(state.Lines, Section); header >= 0;
       header = FindSection(state.Lines, Section)) {
    state.Lines.remove(header, SectionEnd(state.Lines, header) - header);
    erased = true;
  }
  if (erased) Changed(state);
}

void TIniFile::BeginUpdate() {
  if (FUpdateCount == 0) State();  // the snapshot
  ++FUpdateCount;
}

void TIniFile::EndUpdate() {
  if (FUpdateCount > 0) LeaveUpdate();
}

void TIniFile::LeaveUpdate() {
  if (--FUpdateCount > 0) return;
  TState& state = *FState;
  if (!state.Pending) return;
  state.Pending = false;
  Save(state);
}
