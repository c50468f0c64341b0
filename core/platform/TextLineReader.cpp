#include "platform/TextLineReader.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/FileSystem.h"
#include "platform/TextFile.h"
#include "platform/Windows1252.h"

namespace {

constexpr char Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype BomSize = 3;

}  // namespace

void TUtf8Validator::Feed(const char* Data, qsizetype Size) {
  const auto* p = reinterpret_cast<const unsigned char*>(Data);
  const auto* const end = p + Size;
  while (FValid && p < end) {
    if (FNeed > 0) {
      const unsigned char b = *p++;
      if (b < FLow || b > FHigh) {
        FValid = false;
        break;
      }
      --FNeed;
      FLow = 0x80;
      FHigh = 0xBF;
      continue;
    }
    // Lists are mostly ASCII: skip it eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & 0x8080808080808080u) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char b = *p++;
    if (b < 0x80) continue;
    // The ranges of a well-formed sequence, by its first byte.
    if (b >= 0xC2 && b <= 0xDF) {
      FNeed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      FNeed = 2;
      if (b == 0xE0) FLow = 0xA0;   // overlong below U+0800
      if (b == 0xED) FHigh = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      FNeed = 3;
      if (b == 0xF0) FLow = 0x90;   // overlong below U+10000
      if (b == 0xF4) FHigh = 0x8F;  // above U+10FFFF
    } else {
      FValid = false;
    }
  }
}

TTextLineReader::TTextLineReader(const QString& Path, qsizetype BufferSize)
    : FPath(Path),
      FBufferSize(BufferSize > 0 ? BufferSize : 1),
      FUtf8Decoder(QStringDecoder::Utf8,
                   // A second mark at the start of the first line stays a
                   // character; a line cut short in a changed file is no state.
                   QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom) {}

TTextLineReader::~TTextLineReader() = default;

void TTextLineReader::SetProgress(TProgress Progress, qint64 EveryBytes) {
  FProgress = std::move(Progress);
  FProgressBytes = EveryBytes > 0 ? EveryBytes : 1;
}

qsizetype TTextLineReader::HeldBytes() const {
  return (FBuffer ? FBufferSize : 0) + FLine.capacity();
}

TTextLineReader::TLine TTextLineReader::Finish(TLine State) {
  FState = State;
  FBuffer.reset();
  FLine = QByteArray();
  FFile.close();
  return State;
}

bool TTextLineReader::Fail(const QString& Reason) {
  FError = QStringLiteral("Die Datei \"%1\" kann nicht gelesen werden: %2").arg(FPath, Reason);
  Finish(TLine::Error);
  return false;
}

// Refills the empty buffer; at the end of the file FAtEnd is set instead.
bool TTextLineReader::ReadMore() {
  FBegin = FEnd = 0;
  const qint64 got = FFile.read(FBuffer.get(), FBufferSize);
  if (got < 0) return Fail(FFile.errorString());
  if (got == 0) {
    FAtEnd = true;
    return true;
  }
  FEnd = qsizetype(got);
  FBytesRead += got;
  if (FProgress && FBytesRead - FLastProgress >= FProgressBytes) {
    FLastProgress = FBytesRead;
    if (!FProgress(FBytesRead, 2 * FSize)) {
      Finish(TLine::Cancelled);
      return false;
    }
  }
  return true;
}

// The first reading: the encoding and the number of lines.
bool TTextLineReader::CheckEncoding() {
  TUtf8Validator utf8;
  qint64 lineEnds = 0;
  qint64 sinceLineEnd = 0;  // bytes of the last line so far
  QByteArray head;          // the first bytes, for a file that is only a mark
  FAtEnd = false;
  while (true) {
    if (!ReadMore()) return false;
    if (FAtEnd) break;
    const char* const data = FBuffer.get();
    if (head.size() < BomSize) head.append(data, qMin(FEnd, BomSize - head.size()));
    if (!utf8.HasFailed()) utf8.Feed(data, FEnd);
    const char* p = data;
    const char* const end = data + FEnd;
    while (const void* lf = std::memchr(p, '\n', size_t(end - p))) {
      ++lineEnds;
      p = static_cast<const char*>(lf) + 1;
    }
    sinceLineEnd = (p == data) ? sinceLineEnd + (end - p) : (end - p);
  }
  FUtf8 = utf8.IsValid();
  const bool onlyMark = lineEnds == 0 && sinceLineEnd == BomSize && head == Bom;
  FLineCount = lineEnds + (sinceLineEnd > 0 && !onlyMark ? 1 : 0);
  return true;
}

bool TTextLineReader::Open() {
  FFile.close();
  FError.clear();
  FState = TLine::Text;
  FOpen = false;
  FBytesRead = FLastProgress = 0;
  FLineNumber = FLineCount = 0;
  FUtf8 = true;
  FBuffer.reset(new char[size_t(FBufferSize)]);
  FLine = QByteArray();
  // A pipe or a device cannot be read twice, and opening a pipe would wait
  // for a writer. Opened by its bytes, which need not be UTF-8.
  const int fd = OpenRegularFile(FPath);
  if (fd < 0) {
    const int error = errno;
    return Fail(error == EINVAL ? QStringLiteral("keine gewöhnliche Datei")
                                : SystemErrorText(error));
  }
  // Unbuffered: the reader's own buffer is the only copy.
  if (!FFile.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return Fail(FFile.errorString());
  }
  FSize = FFile.size();
  if (!CheckEncoding()) return false;
  if (!FFile.seek(0)) return Fail(FFile.errorString());
  FBegin = FEnd = 0;
  FAtEnd = false;
  // Room for the longest line, its CR and a mark before it: never grows.
  FLine.reserve(MaxLineBytes + 1 + BomSize);
  FOpen = true;
  return true;
}

TTextLineReader::TLine TTextLineReader::Next(QString& Text, qint64& LineNumber) {
  Text.clear();
  if (!FOpen && FState == TLine::Text) {
    FState = TLine::Error;
    FError = QStringLiteral("Die Datei \"%1\" ist nicht geöffnet").arg(FPath);
  }
  if (FState != TLine::Text) {
    LineNumber = FLineNumber;
    return FState;
  }
  LineNumber = ++FLineNumber;
  const qsizetype keep = MaxLineBytes + 1 + (FLineNumber == 1 ? BomSize : 0);
  FLine.resize(0);
  qint64 bytes = 0;  // of the line, kept or not
  bool tooLong = false;
  bool ended = false;
  while (!ended) {
    if (FBegin == FEnd && !FAtEnd && !ReadMore()) return FState;
    if (FBegin == FEnd) break;
    const char* const start = FBuffer.get() + FBegin;
    const qsizetype available = FEnd - FBegin;
    const void* lf = std::memchr(start, '\n', size_t(available));
    const qsizetype take = lf ? static_cast<const char*>(lf) - start : available;
    if (!tooLong && FLine.size() + take > keep) {
      tooLong = true;
      FLine.resize(0);
    }
    if (!tooLong) FLine.append(start, take);
    bytes += take;
    FBegin += take;
    if (lf) {
      ++FBegin;
      ended = true;
    }
  }
  QByteArrayView line(FLine);
  if (FLineNumber == 1 && !tooLong && line.startsWith(Bom)) {
    line = line.sliced(BomSize);
    bytes -= BomSize;
  }
  if (!ended && bytes == 0) {
    LineNumber = --FLineNumber;
    return Finish(TLine::End);
  }
  if (ended && line.endsWith('\r')) line.chop(1);
  if (tooLong || line.size() > MaxLineBytes) return TLine::TooLong;
  if (line.contains('\0')) return TLine::HasNul;
  Text = FUtf8 ? FUtf8Decoder.decode(line) : FromWindows1252(line);
  return TLine::Text;
}
