#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>

#include <functional>
#include <memory>

// Checks bytes for well-formed UTF-8 as they arrive, in pieces of any size; a
// sequence may be split between two pieces. Accepts what QStringDecoder
// decodes without error: no overlong forms, no encoded surrogates, nothing
// above U+10FFFF.
class TUtf8Validator {
 public:
  void Feed(const char* Data, qsizetype Size);
  // Every byte so far was valid and no sequence is left open.
  bool IsValid() const { return FValid && FNeed == 0; }
  // A byte was invalid: no later byte can make the whole valid.
  bool HasFailed() const { return !FValid; }

 private:
  bool FValid = true;
  int FNeed = 0;              // continuation bytes still expected
  unsigned char FLow = 0x80;  // range of the next continuation byte
  unsigned char FHigh = 0xBF;
};

// Reads a text file in the stand-in for the ANSI code page line by line
// through a buffer of fixed size, so a huge file costs no more memory than a
// small one. The whole file is one encoding: UTF-8 when all of it is valid
// UTF-8, else Windows-1252; a leading UTF-8 byte order mark is dropped.
// CR LF or a lone LF ends a line; a last line without an end counts; a file
// that ends with a line end has no empty line after it.
//
// Open() reads the file once to learn its encoding and its number of lines;
// Next() then hands out the lines one by one. Both call the progress
// callback while they read, also inside one endless line, so the caller can
// process window events and cancel. Nothing throws.
//
//   TTextLineReader reader(path);
//   reader.SetProgress([&](qint64, qint64) { ProcessEvents(); return !Stop; });
//   if (!reader.Open()) ...;  // WasCancelled(), else ErrorString()
//   QString text;
//   qint64 number;
//   for (TLine kind; (kind = reader.Next(text, number)) != TLine::End;) {
//     if (kind == TLine::Text) UseName(text);
//     else if (kind == TLine::Error || kind == TLine::Cancelled) break;
//     else ReportLine(number);  // TooLong or HasNul
//   }
class TTextLineReader {
 public:
  // Longest line kept, in bytes of the file without its line end.
  static constexpr qsizetype MaxLineBytes = 32 * 1024;
  static constexpr qsizetype DefaultBufferSize = 64 * 1024;
  static constexpr qint64 DefaultProgressBytes = 256 * 1024;

  enum class TLine {
    Text,       // a line, in Text
    TooLong,    // a line longer than MaxLineBytes, skipped unread
    HasNul,     // a line holding a NUL byte: no name
    End,        // no more lines
    Error,      // the file could not be opened or read: ErrorString()
    Cancelled,  // the progress callback asked to stop
  };

  // Done counts the bytes read so far over both readings of the file; Total
  // is twice the size the file had at Open() (0 when it has no size, such as
  // a device). Returns false to cancel the reading.
  using TProgress = std::function<bool(qint64 Done, qint64 Total)>;

  explicit TTextLineReader(const QString& Path, qsizetype BufferSize = DefaultBufferSize);
  ~TTextLineReader();
  TTextLineReader(const TTextLineReader&) = delete;
  TTextLineReader& operator=(const TTextLineReader&) = delete;

  // The callback runs after every EveryBytes bytes read (at the latest after
  // the read that passes them).
  void SetProgress(TProgress Progress, qint64 EveryBytes = DefaultProgressBytes);

  // Opens the file and reads it once for its encoding and line count. False
  // when it cannot be opened, read or read again, or when cancelled.
  bool Open();

  // The next line. LineNumber is its number counted from 1 (for End the
  // number of lines read, for Error and Cancelled the line being read). Text
  // is empty unless the result is Text. After End, Error or Cancelled every
  // further call gives the same again.
  TLine Next(QString& Text, qint64& LineNumber);

  // After a successful Open():
  bool IsUtf8() const { return FUtf8; }
  qint64 LineCount() const { return FLineCount; }

  qint64 Size() const { return FSize; }
  qint64 BytesRead() const { return FBytesRead; }
  // The bytes the reader holds for its buffer and the current line.
  qsizetype HeldBytes() const;
  bool WasCancelled() const { return FState == TLine::Cancelled; }
  QString ErrorString() const { return FError; }

 private:
  bool Fail(const QString& Reason);
  bool ReadMore();
  bool CheckEncoding();
  TLine Finish(TLine State);

  const QString FPath;
  QFile FFile;  // opened on the descriptor of FPath
  const qsizetype FBufferSize;
  std::unique_ptr<char[]> FBuffer;
  qsizetype FBegin = 0;  // unread bytes of the buffer: [FBegin, FEnd)
  qsizetype FEnd = 0;
  bool FAtEnd = false;
  QByteArray FLine;
  QStringDecoder FUtf8Decoder;
  TProgress FProgress;
  qint64 FProgressBytes = DefaultProgressBytes;
  qint64 FLastProgress = 0;
  qint64 FSize = 0;
  qint64 FBytesRead = 0;
  qint64 FLineCount = 0;
  qint64 FLineNumber = 0;
  bool FUtf8 = true;
  bool FOpen = false;
  TLine FState = TLine::Text;  // End, Error or Cancelled once reading is over
  QString FError;
};
