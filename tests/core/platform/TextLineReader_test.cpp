/*
 * Compares reading a file line by line with decoding and splitting it whole, using tables, random
 * bytes and buffers down to one byte, so that sequences and line ends are cut at buffer borders. A
 * reader goes through the file twice: Open() settles the encoding and the number of lines, then
 * Next() hands out the lines until End, Error or Cancelled. That is why BytesRead() ends at twice
 * the file size. Further tests put bounds on memory, progress calls, cancelling and failures.
 */
#include "platform/TextLineReader.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/TestKit.h"
#include "platform/FileName.h"
#include "platform/TextFile.h"

namespace {

using namespace Qt::StringLiterals;
using TLine = TTextLineReader::TLine;

// One answer of Next(), held together so that a whole run can be compared as a vector. TooLong and
// HasNul carry the line's number but no text, and End carries the number of the last line.
struct Line {
  TLine Kind;
  qint64 Number;
  QString Text;
  bool operator==(const Line& Other) const {
    return Kind == Other.Kind && Number == Other.Number && Text == Other.Text;
  }
};

// GoogleTest finds this through the namespace of Line and uses it in failure messages, so it has
// to stay in the same namespace as the struct.
void PrintTo(const Line& L, std::ostream* Out) {
  *Out << "{" << int(L.Kind) << ", " << L.Number << ", \"" << L.Text.toStdString() << "\"}";
}

// Everything Next() hands out, up to and including End, Error or Cancelled.
std::vector<Line> ReadAll(TTextLineReader& Reader) {
  std::vector<Line> lines;
  while (true) {
    Line line{TLine::Text, 0, {}};
    line.Kind = Reader.Next(line.Text, line.Number);
    lines.push_back(line);
    // These three kinds leave the reader able to go on. Any other kind ends the loop, after it has
    // been stored as the last element.
    if (line.Kind != TLine::Text && line.Kind != TLine::TooLong && line.Kind != TLine::HasNul)
      break;
  }
  return lines;
}

// Text lines numbered from 1, then End.
std::vector<Line> TextLines(const QStringList& Texts) {
  std::vector<Line> lines;
  // The size is taken before the line is added, so the first text gets 0 + 1 = 1.
  for (const QString& text : Texts) lines.push_back({TLine::Text, qint64(lines.size()) + 1, text});
  lines.push_back({TLine::End, qint64(Texts.size()), {}});
  return lines;
}

// Resident memory of this process now, in bytes.
qint64 ResidentBytes() {
  // The second number in statm counts resident pages, so the first is read just to get past it. If
  // the file cannot be opened or parsed, the result is 0 bytes.
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return qint64(resident) * sysconf(_SC_PAGESIZE);
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory in quarantine: resident size says nothing.
constexpr bool ResidentSizeMeaningful = false;
#else
// Guards the comparisons of resident size; the checks on HeldBytes() run either way.
constexpr bool ResidentSizeMeaningful = true;
#endif

class TextLineReaderTest : public ::testing::Test {
 protected:
  // EXPECT is used because ASSERT needs a function returning void. A failed write is recorded, but
  // the path is still returned and the test goes on.
  QString Write(const QString& Name, const QByteArray& Bytes) {
    const QString path = Dir.filePath(Name);
    EXPECT_TRUE(WriteFileBytes(path, Bytes));
    return path;
  }
  QTemporaryDir Dir;
};

// The sizes below 8 cut marks, CR LF pairs and four-byte sequences at different places, while 64
// takes in each file of the first table whole.
const qsizetype BufferSizes[] = {1, 2, 3, 5, 7, 64, TTextLineReader::DefaultBufferSize};

TEST_F(TextLineReaderTest, ReadsLinesAsTheWholeFileDecodedAndSplit) {
  // The encoding belongs to the file, not to a line: E4 in the second line of
  // "M\xC3\xBCller\nK\xE4se" turns C3 BC in the first into "Ã¼". So no line may be handed out
  // before the last byte has been checked. A mark is dropped at the start of the file but kept as
  // U+FEFF at the start of a later line, and a file holding just the mark has no lines.
  const struct {
    QByteArray Bytes;
    QStringList Lines;
  } cases[] = {
      {"", {}},
      {"a", {u"a"_s}},
      {"a\nb\n", {u"a"_s, u"b"_s}},
      {"a\r\nb", {u"a"_s, u"b"_s}},
      {"a\r\nb\nc\r\n", {u"a"_s, u"b"_s, u"c"_s}},
      {"\n\r\n\n", {u""_s, u""_s, u""_s}},
      {"a\r\r\n", {u"a\r"_s}},
      {"a\rb\r", {u"a\rb\r"_s}},
      {" Lied1 |Titel| \n", {u" Lied1 |Titel| "_s}},
      {"\xEF\xBB\xBF", {}},
      {"\xEF\xBB\xBF\n", {u""_s}},
      {"\xEF\xBB\xBFLied\r\nx", {u"Lied"_s, u"x"_s}},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", {u"\uFEFFx"_s}},
      {"a\n\xEF\xBB\xBF"
       "b",
       {u"a"_s, u"\uFEFFb"_s}},
      {"\xEF\xBB", {u"ï»"_s}},
      {"M\xFCller\n\x80|\x84\x93", {u"Müller"_s, u"€|„“"_s}},
      {"M\xC3\xBCller\nK\xE4se", {u"MÃ¼ller"_s, u"Käse"_s}},
      {"\xF0\x9F\x8E\xB5 Lied\n\xE2\x82\xAC|\xC3\xA4\r\n", {u"\U0001F3B5 Lied"_s, u"€|ä"_s}},
      {"Lied\xC3", {u"LiedÃ"_s}},
      {"\xED\xA0\x80\n", {u"í\u00A0€"_s}},
  };
  for (const auto& c : cases) {
    const QString path = Write(u"list.lbt"_s, c.Bytes);
    // The table is first held against the whole-file functions, so a wrong expectation shows up
    // here and not as a mistake of the reader.
    ASSERT_EQ(SplitTextLines(DecodeAnsiText(c.Bytes)), c.Lines) << c.Bytes.toHex().constData();
    for (const qsizetype bufferSize : BufferSizes) {
      SCOPED_TRACE(testing::Message() << c.Bytes.toHex().constData() << " buffer " << bufferSize);
      TTextLineReader reader(path, bufferSize);
      ASSERT_TRUE(reader.Open()) << reader.ErrorString().toStdString();
      EXPECT_EQ(reader.LineCount(), c.Lines.size());
      EXPECT_EQ(ReadAll(reader), TextLines(c.Lines));
      // Both passes count the mark and the line ends too, so a file of 4 bytes gives 8.
      EXPECT_EQ(reader.BytesRead(), 2 * c.Bytes.size());
    }
  }
}

TEST_F(TextLineReaderTest, RandomFilesReadAsTheWholeFileDecodedAndSplit) {
  // Bytes that make line ends, marks and sequences valid or broken.
  const char alphabet[] = {'a',    '|',    '\r',   '\n',   '\xC3', '\xBC', '\xEF', '\xBB', '\xBF',
                           '\xF0', '\x9F', '\x8E', '\xB5', '\xE2', '\x82', '\xAC', '\x80'};
  // The fixed seed gives the same files on each run, so a failure can be repeated.
  QRandomGenerator random(1252);
  // Odd rounds join whole sequences with the first four entries of the alphabet, which are ASCII,
  // and so stay valid UTF-8. Even rounds draw from the whole alphabet, and every fourth round
  // starts with a mark.
  for (int round = 0; round < 400; ++round) {
    QByteArray bytes;
    if (round % 4 == 0) bytes = "\xEF\xBB\xBF";
    const int length = random.bounded(40);
    for (int i = 0; i < length; ++i) {
      // Mostly sequences that stay valid, so both encodings are met.
      if (round % 2 && random.bounded(3) == 0)
        bytes.append(random.bounded(2) ? "\xC3\xBC" : "\xF0\x9F\x8E\xB5");
      else if (round % 2)
        bytes.append(alphabet[random.bounded(4)]);
      else
        bytes.append(alphabet[random.bounded(int(sizeof alphabet))]);
    }
    const QString path = Write(u"random.lbt"_s, bytes);
    const QStringList expected = SplitTextLines(DecodeAnsiText(bytes));
    const qsizetype bufferSize = 1 + random.bounded(9);
    TTextLineReader reader(path, bufferSize);
    ASSERT_TRUE(reader.Open());
    EXPECT_EQ(reader.LineCount(), expected.size()) << bytes.toHex().constData();
    EXPECT_EQ(ReadAll(reader), TextLines(expected))
        << bytes.toHex().constData() << " buffer " << bufferSize;
  }
}

// Qt's decoder sees the bytes in one piece and serves as the reference, while the validator gets
// them in pieces of one to three bytes. It must therefore carry an unfinished sequence from one
// Feed() to the next.
TEST(Utf8ValidatorTest, AgreesWithTheDecoderInPiecesOfAnySize) {
  QRandomGenerator random(65001);
  const unsigned char leads[] = {0x00, 0x41, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                                 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  // 7F and C0 lie just outside the continuation range 80 to BF. The pairs 8F, 90 and 9F, A0 lie on
  // both sides of the tighter limits that some leads set for the second byte: ED 9F may begin a
  // character, ED A0 would be a surrogate.
  const unsigned char trails[] = {0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0};
  int valid = 0;
  for (int round = 0; round < 20000; ++round) {
    QByteArray bytes;
    const int sequences = 1 + random.bounded(4);
    for (int s = 0; s < sequences; ++s) {
      const unsigned char lead = leads[random.bounded(int(sizeof leads))];
      bytes.append(char(lead));
      // Half of the time as many continuation bytes as the lead asks for.
      const int wanted = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
      // A lead of E1 wants 2 bytes; in the other half of the cases it gets 0 to 3, so sequences
      // come out too short or too long.
      const int tail = random.bounded(2) ? wanted : random.bounded(4);
      for (int t = 0; t < tail; ++t) bytes.append(char(trails[random.bounded(int(sizeof trails))]));
    }
    // Stateless makes a sequence cut off at the end an error. Otherwise the decoder would keep it
    // and wait for more bytes, and could not be compared with IsValid().
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);  // decodes only when converted
    TUtf8Validator validator;
    for (qsizetype at = 0; at < bytes.size();) {
      const qsizetype piece = qMin(bytes.size() - at, qsizetype(1 + random.bounded(3)));
      validator.Feed(bytes.constData() + at, piece);
      at += piece;
    }
    ASSERT_EQ(validator.IsValid(), !decoder.hasError()) << bytes.toHex().constData();
    ASSERT_FALSE(validator.HasFailed() && validator.IsValid());
    valid += validator.IsValid();
  }
  EXPECT_GT(valid, 1000);  // both answers were met often
  EXPECT_LT(valid, 19000);
}

TEST_F(TextLineReaderTest, SkipsLinesLongerThanTheBound) {
  constexpr qsizetype max = TTextLineReader::MaxLineBytes;
  const QByteArray fits(max, 'x');
  const QByteArray over(max + 1, 'y');
  // The bound counts the bytes of the line without its line end and without the mark at the start
  // of the file. A CR with no LF after it belongs to the line, so the last line of the third case
  // has max + 1 bytes and is too long. Three long runs without a line end between them are one
  // line and give one TooLong.
  const struct {
    QByteArray Bytes;
    std::vector<Line> Lines;
  } cases[] = {
      {"eins\n" + over + "\nzwei\n",
       {{TLine::Text, 1, u"eins"_s},
        {TLine::TooLong, 2, {}},
        {TLine::Text, 3, u"zwei"_s},
        {TLine::End, 3, {}}}},
      {fits + "\r\n" + fits,
       {{TLine::Text, 1, QString::fromLatin1(fits)},
        {TLine::Text, 2, QString::fromLatin1(fits)},
        {TLine::End, 2, {}}}},
      {"\xEF\xBB\xBF" + fits + "\n" + over + "\r\n" + fits + "\r",
       {{TLine::Text, 1, QString::fromLatin1(fits)},
        {TLine::TooLong, 2, {}},
        {TLine::TooLong, 3, {}},
        {TLine::End, 3, {}}}},
      {over, {{TLine::TooLong, 1, {}}, {TLine::End, 1, {}}}},
      {"a\n" + over + over + over + "\n\n",
       {{TLine::Text, 1, u"a"_s},
        {TLine::TooLong, 2, {}},
        {TLine::Text, 3, u""_s},
        {TLine::End, 3, {}}}},
  };
  for (const auto& c : cases) {
    const QString path = Write(u"long.lbt"_s, c.Bytes);
    for (const qsizetype bufferSize :
         {qsizetype(7), qsizetype(4096), TTextLineReader::DefaultBufferSize}) {
      SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << " buffer " << bufferSize);
      TTextLineReader reader(path, bufferSize);
      ASSERT_TRUE(reader.Open());
      // The last expected entry is End, whose number is the count of lines, so skipped lines count
      // as well.
      EXPECT_EQ(reader.LineCount(), c.Lines.back().Number);
      EXPECT_EQ(ReadAll(reader), c.Lines);
      EXPECT_EQ(reader.HeldBytes(), 0);  // all released at the end
    }
  }
}

TEST_F(TextLineReaderTest, ReportsLinesHoldingNul) {
  // The suffix takes the length from the literal, where a plain C string would end at the first
  // NUL. A NUL is itself valid UTF-8; it is the FC in the last line that makes IsUtf8() false.
  const QByteArray bytes = "eins\n\0\0\0\nab\0cd|Titel\r\n\0\nzwei\xFC\n"_ba;
  const QString path = Write(u"nul.lbt"_s, bytes);
  TTextLineReader reader(path, 3);
  ASSERT_TRUE(reader.Open());
  EXPECT_FALSE(reader.IsUtf8());
  EXPECT_EQ(ReadAll(reader), (std::vector<Line>{{TLine::Text, 1, u"eins"_s},
                                                {TLine::HasNul, 2, {}},
                                                {TLine::HasNul, 3, {}},
                                                {TLine::HasNul, 4, {}},
                                                {TLine::Text, 5, u"zweiü"_s},
                                                {TLine::End, 5, {}}}));
}

TEST_F(TextLineReaderTest, AListInAFolderWhoseNameIsNotUtf8IsRead) {
  // The byte FF never occurs in UTF-8, so folder and file are made by system calls on raw bytes.
  // The test holds only if DecodeFileName() gives a string from which the reader gets back the
  // same bytes.
  const QByteArray folder = EncodeFileName(Dir.path()) + "/Listen\xff";
  const QByteArray list = folder + "/liste.lbt";
  ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
  const int fd = ::open(list.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "eins\nzwei\n", 10), 10);
  ::close(fd);
  TTextLineReader reader(DecodeFileName(list));
  // A fatal check would leave the test here and skip the removal below. Going on does no harm, as
  // ReadAll() stops at the first Error.
  EXPECT_TRUE(reader.Open()) << reader.ErrorString().toStdString();
  EXPECT_EQ(ReadAll(reader),
            (std::vector<Line>{
                {TLine::Text, 1, u"eins"_s}, {TLine::Text, 2, u"zwei"_s}, {TLine::End, 2, {}}}));
  // Qt cannot remove names it cannot decode: the test takes them away.
  ::unlink(list.constData());
  ::rmdir(folder.constData());
}

TEST_F(TextLineReaderTest, ReportsFailuresWithoutThrowingOrBlocking) {
  const QString fifo = Dir.filePath(u"pipe.lbt"_s);
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString cases[] = {
      Dir.filePath(u"missing.lbt"_s), Dir.path(),
      fifo,                 // opening would wait for a writer
      u"/proc/self/mem"_s,  // opens fine, every read fails, even for root
  };
  for (const QString& path : cases) {
    SCOPED_TRACE(path.toStdString());
    TTextLineReader reader(path);
    // Open() has to report the path that opens but cannot be read too, which it can because its
    // first pass already reads the file.
    EXPECT_FALSE(reader.Open());
    EXPECT_FALSE(reader.WasCancelled());
    EXPECT_TRUE(reader.ErrorString().contains(path)) << reader.ErrorString().toStdString();
    // Both variables start with values that the failed call must replace, by an empty text and 0.
    // The second call shows that the error stays.
    QString text = u"stale"_s;
    qint64 number = -1;
    EXPECT_EQ(reader.Next(text, number), TLine::Error);
    EXPECT_EQ(reader.Next(text, number), TLine::Error);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(number, 0);
  }

  // Next() does not open the file by itself: without Open() even a readable file gives Error, with
  // a message.
  TTextLineReader unopened(Write(u"a.lbt"_s, "a\n"));
  QString text;
  qint64 number = -1;
  EXPECT_EQ(unopened.Next(text, number), TLine::Error);
  EXPECT_FALSE(unopened.ErrorString().isEmpty());
}

// A 64 MiB file of NUL bytes without a line end, sparse so it costs no disk.
class SparseFileTest : public TextLineReaderTest {
 protected:
  static constexpr qint64 Size = qint64(64) << 20;
  // A fatal failure in SetUp() keeps GoogleTest from running the test body, so no test works on a
  // file of the wrong size.
  void SetUp() override {
    Path = Dir.filePath(u"sparse.lbt"_s);
    QFile file(Path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(Size));  // ftruncate
  }
  QString Path;
};

TEST_F(SparseFileTest, SkipsAnEndlessLineWithBoundedMemoryAndCallsBack) {
  TTextLineReader reader(Path);
  int calls = 0;
  qint64 lastDone = 0;
  qsizetype mostHeld = 0;
  const qint64 residentBefore = ResidentBytes();
  qint64 mostResident = residentBefore;
  // Done runs on through both passes, up to 2 * 64 = 128 MiB, and must grow with each call, also
  // from the first pass to the second. Memory is sampled in here because this is the only place
  // where the test gets control in the middle of the line. Returning true lets the reader go on.
  reader.SetProgress([&](qint64 Done, qint64 Total) {
    ++calls;
    EXPECT_GT(Done, lastDone);
    EXPECT_EQ(Total, 2 * Size);
    lastDone = Done;
    mostHeld = qMax(mostHeld, reader.HeldBytes());
    mostResident = qMax(mostResident, ResidentBytes());
    return true;
  });
  ASSERT_TRUE(reader.Open());
  EXPECT_TRUE(reader.IsUtf8());
  EXPECT_EQ(reader.LineCount(), 1);
  // Splits the count between the passes, so that each must report on its own; one call fewer than
  // full steps is allowed.
  const int callsWhileChecking = calls;
  EXPECT_GE(callsWhileChecking, Size / TTextLineReader::DefaultProgressBytes - 1);
  // The line is both too long and full of NUL bytes, and TooLong is the answer that counts.
  EXPECT_EQ(ReadAll(reader), (std::vector<Line>{{TLine::TooLong, 1, {}}, {TLine::End, 1, {}}}));
  EXPECT_GE(calls - callsWhileChecking, Size / TTextLineReader::DefaultProgressBytes - 1);
  EXPECT_EQ(reader.BytesRead(), 2 * Size);

  // One buffer and one line of the greatest length, with 64 bytes to spare, whatever the size of
  // the file.
  EXPECT_LE(mostHeld, TTextLineReader::DefaultBufferSize + TTextLineReader::MaxLineBytes + 64);
  if (ResidentSizeMeaningful) {
    EXPECT_LT(mostResident - residentBefore, qint64(8) << 20);
  }
}

TEST_F(SparseFileTest, CancelsWhileCheckingAndWhileSkipping) {
  constexpr qint64 every = 1 << 20;
  // The first stop lies 4 MiB into the checking pass. The second, at 64 + 4 = 68 MiB, lies 4 MiB
  // into the reading pass, since Done does not start again from 0.
  for (const qint64 stopAt : {4 * every, Size + 4 * every}) {
    SCOPED_TRACE(stopAt);
    TTextLineReader reader(Path);
    reader.SetProgress([&](qint64 Done, qint64) { return Done < stopAt; }, every);
    const bool opened = reader.Open();
    if (stopAt < Size) {
      EXPECT_FALSE(opened);
    } else {
      ASSERT_TRUE(opened);
      // The number is 1 because the reader was still inside the first line. A further call gives
      // Cancelled again.
      EXPECT_EQ(ReadAll(reader), (std::vector<Line>{{TLine::Cancelled, 1, {}}}));
      QString text;
      qint64 number = 0;
      EXPECT_EQ(reader.Next(text, number), TLine::Cancelled);
    }
    EXPECT_TRUE(reader.WasCancelled());
    // A cancelled run is no error and leaves no message, so callers tell the two apart by
    // WasCancelled().
    EXPECT_TRUE(reader.ErrorString().isEmpty());
    EXPECT_LE(reader.BytesRead(), stopAt + TTextLineReader::DefaultBufferSize);
    EXPECT_EQ(reader.HeldBytes(), 0);
  }
}

TEST_F(TextLineReaderTest, MillionLinesCostWhatTheCallerKeeps) {
  constexpr int count = 1000000;
  const auto lineText = [](int I) {
    // A single arg() fills both places marked %1: 7 gives "Lied0000007.wav|Titel
    // 0000007|Interpret".
    return QStringLiteral("Lied%1.wav|Titel %1|Interpret").arg(I, 7, 10, QLatin1Char('0'));
  };
  const QString path = Dir.filePath(u"million.lbt"_s);
  {
    // The inner scope closes the file, so buffered bytes are written before the reader opens it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray chunk;
    for (int i = 1; i <= count; ++i) {
      chunk += lineText(i).toUtf8() + (i % 2 ? "\r\n" : "\n");
      // Writing about 1 MiB at a time keeps the test's own memory small, as resident size is
      // measured afterwards. The second condition writes the rest after the last line.
      if (chunk.size() > (1 << 20) || i == count) {
        ASSERT_EQ(file.write(chunk), chunk.size());
        chunk.clear();
      }
    }
  }

  TTextLineReader reader(path);
  int calls = 0;
  // Counts the calls and gives true each time, so nothing is cancelled.
  reader.SetProgress([&](qint64, qint64) { return ++calls > 0; });
  const qint64 residentBefore = ResidentBytes();
  qint64 mostResident = residentBefore;
  ASSERT_TRUE(reader.Open());
  EXPECT_EQ(reader.LineCount(), count);
  QStringList kept;  // every 100,000th line
  QString text;
  qint64 number = 0;
  qint64 expected = 0;
  TLine kind;
  while ((kind = reader.Next(text, number)) == TLine::Text) {
    // Numbers must follow without a gap, and a fatal check stops at the first wrong one instead of
    // reporting up to a million.
    ASSERT_EQ(number, ++expected);
    if (number % 100000 == 0) {
      kept.append(text);
      EXPECT_EQ(text, lineText(int(number)));
      mostResident = qMax(mostResident, ResidentBytes());
      EXPECT_LE(reader.HeldBytes(),
                TTextLineReader::DefaultBufferSize + TTextLineReader::MaxLineBytes + 64);
    }
  }
  EXPECT_EQ(kind, TLine::End);
  EXPECT_EQ(number, count);
  EXPECT_EQ(kept.size(), 10);
  EXPECT_GE(calls, 2 * reader.Size() / TTextLineReader::DefaultProgressBytes - 1);
  // The file is 35 MB; the reader holds less than 0.1 MB of it.
  if (ResidentSizeMeaningful) {
    EXPECT_LT(mostResident - residentBefore, qint64(8) << 20);
  }
}

}  // namespace
