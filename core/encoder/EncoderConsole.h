#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

#include <optional>

// Where the encoder stands in the current file, from a progress line such
// as "   100/1150   ( 9%)|    0:00/    0:00|...". Total is 0 while the
// encoder does not know the length yet.
struct TLameProgress {
  int Frame = 0;
  int Total = 0;
  int Percent = 0;
  bool operator==(const TLameProgress& o) const {
    return Frame == o.Frame && Total == o.Total && Percent == o.Percent;
  }
};

// The progress a line of the encoder shows; nothing for any other line.
std::optional<TLameProgress> ParseLameProgress(const QString& Line);

// Sorts terminal output, character by character, into text and control
// sequences: "ESC [ parameters final" (CSI), "ESC ] ... BEL or ESC \\" (OSC)
// and two-character escapes. Only CSI sequences are handed on; the rest is
// swallowed.
class TControlSequences {
 public:
  enum class TResult { Text, Sequence, Swallowed };
  // Sequence when C ended a CSI sequence; Final() and Parameters() tell which.
  TResult Put(QChar C);
  void Reset();
  QChar Final() const { return FFinal; }
  const QString& Parameters() const { return FParameters; }

 private:
  enum class TState { Text, Escape, Csi, Osc, OscEscape };
  TState FState = TState::Text;
  QString FParameters;
  QChar FFinal;
};

// The encoder's output as a terminal shows it: a carriage return goes back
// to the start of the line and the text after it overwrites, a line feed
// goes to the next line, "ESC [ n A/B/C/D" move the cursor, "ESC [ K" and
// "ESC [ J" erase; other control sequences are swallowed, never shown.
class TConsoleScreen {
 public:
  explicit TConsoleScreen(int MaxLines = 2000);

  // Bytes as they arrive (UTF-8; a sequence may be split between chunks).
  void Feed(const QByteArray& Chunk);
  void Clear();
  const QStringList& Lines() const { return FLines; }
  // The lines joined by line feeds, without trailing empty lines.
  QString Text() const;

 private:
  void Put(QChar c);
  void Control(QChar Final, const QString& Parameters);
  QString& Line();

  int FMaxLines;
  QStringList FLines{QString()};
  int FRow = 0;
  int FColumn = 0;
  TControlSequences FSequences;
  QStringDecoder FDecoder{QStringDecoder::Utf8};
};

// Follows the encoder's output and remembers the last progress it showed.
// Updates end in a carriage return or a line feed; control sequences in
// between are left out.
class TLameProgressReader {
 public:
  // True when the chunk held a progress update.
  bool Feed(const QByteArray& Chunk);
  void Clear();
  const std::optional<TLameProgress>& Last() const { return FLast; }

 private:
  QString FPending;  // the piece not yet ended, without control sequences
  TControlSequences FSequences;
  QStringDecoder FDecoder{QStringDecoder::Utf8};
  std::optional<TLameProgress> FLast;
};

// The last message in Output (the end of an encoder's output), without
// control sequences and without the progress display (progress lines, the
// bitrate histogram and its figures); empty when none.
QString LastOutputLine(const QByteArray& Output);
