// Feeds arbitrary bytes as a list file: the streaming reader must give the
// lines the whole-file rules give, and whatever a line holds, the encoder
// must receive exactly the line's name and tags as separate arguments.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "encoder/EncoderCommand.h"
#include "platform/CommandLine.h"
#include "platform/TextFile.h"
#include "platform/TextLineReader.h"
#include "support/FileUtils.h"

namespace {

// Both statics are built on the first call and live until the process exits, so every run
// overwrites the same file in one directory, held in memory where /dev/shm exists.
const QString& FuzzFileName() {
  static QTemporaryDir dir = QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QTemporaryDir(QStringLiteral("/dev/shm/tk-fuzz-XXXXXX"))
                                 : QTemporaryDir();
  static const QString name = dir.filePath(QStringLiteral("fuzz.lbt"));
  return name;
}

// Aborting makes the fuzzer record the current input as a crash.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken rule: %s\n", what);
  std::abort();
}

// The arguments the encoder must get for a line.
void CheckRoundTrip(const QString& line) {
  QString name;
  TTags tags;
  SplitListLine(line, name, tags);
  // Adjusted before the command is composed, so the composed text and the expected list use the
  // same track value.
  tags.Track = TrackNumber(tags.Track, 2, 9);
  const QString input = ComposeFileName(QStringLiteral("/quelle"), name, QStringLiteral("wav"));
  const QString output =
      ComposeFileName(QStringLiteral("/ziel"), WithoutExtension(name), QStringLiteral("mp3"));
  const QString cover = tags.Album;  // any text as a picture's name
  const QStringList args = SplitCommandLine(
      ComposeCommandLine(QStringLiteral("/usr/bin/lame"), QStringLiteral("-V 2"),
                         ComposeTagText(true, tags) + ComposeCoverText(cover), input, output));
  // Title and artist are expected even when empty, the other tags only when they hold text. A line
  // with just a title must still give "--ta" followed by an empty argument.
  QStringList expected{QStringLiteral("/usr/bin/lame"),
                       QStringLiteral("-V"),
                       QStringLiteral("2"),
                       QStringLiteral("--tt"),
                       tags.Title,
                       QStringLiteral("--ta"),
                       tags.Artist};
  const std::pair<const char*, const QString*> further[] = {
      {"--tl", &tags.Album}, {"--ty", &tags.Year}, {"--tn", &tags.Track}, {"--tg", &tags.Genre}};
  for (const auto& [option, value] : further)
    if (!value->isEmpty()) expected << QString::fromLatin1(option) << *value;
  if (!cover.isEmpty()) expected << QStringLiteral("--ti") << ProtectedFileArgument(cover);
  // The file names are expected in the form ProtectedFileArgument gives them, not as the raw
  // paths.
  expected << ProtectedFileArgument(input) << ProtectedFileArgument(output);
  // Comparing whole lists also checks count and order, so a quote or space in a tag that splits it
  // into two arguments fails here.
  Check(args == expected, "the encoder gets the line's name and tags");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const QString& path = FuzzFileName();
  {
    // The inner block closes the file, which flushes the bytes to disk before the reader opens it
    // by name.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(bytes);
  }
  const QStringList whole = SplitTextLines(DecodeAnsiText(bytes));

  // A tiny buffer, so lines and UTF-8 sequences straddle its ends.
  TTextLineReader reader(path, 7);
  Check(reader.Open(), "a readable file opens");
  QString text;
  qint64 number = 0;
  qsizetype at = 0;
  // The index advances in the loop header, so lines skipped with continue are counted too and stay
  // aligned with the whole-file list.
  for (auto kind = reader.Next(text, number); kind != TTextLineReader::TLine::End;
       kind = reader.Next(text, number), ++at) {
    Check(kind != TTextLineReader::TLine::Error && kind != TTextLineReader::TLine::Cancelled,
          "no error on a readable file");
    // The index counts from 0 and the reader's number from 1: the first line has 0 and 1. The size
    // test also guards the indexing below.
    Check(at < whole.size() && number == at + 1, "the same lines, in order");
    if (kind == TTextLineReader::TLine::HasNul) {
      Check(whole[at].contains(QChar(0)), "only a line with a NUL is refused for it");
      continue;
    }
    if (kind == TTextLineReader::TLine::TooLong) continue;
    Check(text == whole[at], "a line reads as the whole file's rules give it");
    CheckRoundTrip(text);
  }
  // Surplus lines already fail inside the loop; this catches missing ones, such as a reader that
  // ends after 2 of 3 lines.
  Check(at == whole.size(), "every line");
  return 0;
}
