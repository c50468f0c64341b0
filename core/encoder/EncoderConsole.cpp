#include "encoder/EncoderConsole.h"

#include <QRegularExpression>

#include <algorithm>

namespace {

constexpr QChar Esc(0x1b);
constexpr int TabWidth = 8;
constexpr int MaxPendingChars = 1024;
// Cursor moves and tabs go no further right than this (or the end of the
// line's own text): a garbled or foreign output must not build huge lines.
constexpr int MaxColumns = 4096;

int MovedRight(int Column, qint64 By) {
  return int(std::min<qint64>(qint64(Column) + By, std::max(Column, MaxColumns)));
}

bool IsParameter(QChar c) { return c.unicode() >= 0x20 && c.unicode() <= 0x3f; }
bool IsFinal(QChar c) { return c.unicode() >= 0x40 && c.unicode() <= 0x7e; }

}  // namespace

std::optional<TLameProgress> ParseLameProgress(const QString& Line) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^\s*(\d{1,9})/\s*(\d{0,9})\s*\(\s*(\d{1,3})%\)\|)"));
  const QRegularExpressionMatch match = pattern.match(Line);
  if (!match.hasMatch()) return std::nullopt;
  TLameProgress progress;
  progress.Frame = match.captured(1).toInt();
  progress.Total = match.captured(2).toInt();  // 0 for an empty total
  progress.Percent = std::min(100, match.captured(3).toInt());
  return progress;
}

TControlSequences::TResult TControlSequences::Put(QChar C) {
  switch (FState) {
    case TState::Escape:
      if (C == u'[') {
        FState = TState::Csi;
        FParameters.clear();
      } else if (C == u']') {
        FState = TState::Osc;  // a window title and the like
      } else {
        FState = TState::Text;  // a two-character sequence: nothing to show
      }
      return TResult::Swallowed;
    case TState::Csi:
      if (IsParameter(C)) {
        FParameters += C;
        return TResult::Swallowed;
      }
      FState = TState::Text;
      if (IsFinal(C)) {
        FFinal = C;
        return TResult::Sequence;
      }
      break;  // a broken sequence: the character counts as text
    case TState::Osc:
      if (C == u'\a') FState = TState::Text;
      if (C == Esc) FState = TState::OscEscape;
      return TResult::Swallowed;
    case TState::OscEscape:
      FState = C == u'\\' ? TState::Text : TState::Osc;
      return TResult::Swallowed;
    case TState::Text: break;
  }
  if (C == Esc) {
    FState = TState::Escape;
    return TResult::Swallowed;
  }
  return TResult::Text;
}

void TControlSequences::Reset() {
  FState = TState::Text;
  FParameters.clear();
}

TConsoleScreen::TConsoleScreen(int MaxLines) : FMaxLines(std::max(1, MaxLines)) {}

void TConsoleScreen::Clear() {
  FLines = QStringList{QString()};
  FRow = FColumn = 0;
  FSequences.Reset();
  FDecoder.resetState();
}

void TConsoleScreen::Feed(const QByteArray& Chunk) {
  const QString text = FDecoder.decode(Chunk);
  for (const QChar c : text) Put(c);
}

QString TConsoleScreen::Text() const {
  qsizetype end = FLines.size();
  while (end > 0 && FLines[end - 1].isEmpty()) --end;
  return FLines.mid(0, end).join(u'\n');
}

QString& TConsoleScreen::Line() {
  while (FLines.size() <= FRow) FLines.append(QString());
  return FLines[FRow];
}

void TConsoleScreen::Put(QChar c) {
  switch (FSequences.Put(c)) {
    case TControlSequences::TResult::Swallowed: return;
    case TControlSequences::TResult::Sequence:
      Control(FSequences.Final(), FSequences.Parameters());
      return;
    case TControlSequences::TResult::Text: break;
  }

  switch (c.unicode()) {
    case u'\r': FColumn = 0; return;
    case u'\n':
      ++FRow;
      FColumn = 0;
      Line();
      if (FLines.size() > FMaxLines) {
        const qsizetype drop = FLines.size() - FMaxLines;
        FLines.remove(0, drop);
        FRow = int(std::max<qsizetype>(0, FRow - drop));
      }
      return;
    case u'\b': FColumn = std::max(0, FColumn - 1); return;
    case u'\t': FColumn = MovedRight(FColumn, TabWidth - FColumn % TabWidth); return;
    default: break;
  }
  if (c.unicode() < 0x20 || c.unicode() == 0x7f) return;
  QString& line = Line();
  if (line.size() < FColumn) line.append(QString(FColumn - line.size(), u' '));
  if (line.size() == FColumn)
    line.append(c);
  else
    line[FColumn] = c;
  ++FColumn;
}

void TConsoleScreen::Control(QChar Final, const QString& Parameters) {
  // Private sequences ("ESC [ ? 25 l") change nothing that is shown.
  if (Parameters.startsWith(u'?')) return;
  const int first = Parameters.section(u';', 0, 0).toInt();
  const int count = std::max(1, first);
  switch (Final.unicode()) {
    case u'A': FRow = std::max(0, FRow - count); break;
    case u'B':
      FRow = std::min(FRow + count, FMaxLines - 1);
      Line();
      break;
    case u'C': FColumn = MovedRight(FColumn, count); break;
    case u'D': FColumn = std::max(0, FColumn - count); break;
    case u'G': FColumn = std::min(count - 1, MaxColumns); break;
    case u'K': {
      QString& line = Line();
      if (first == 0) {
        line.truncate(FColumn);
      } else if (first == 1) {
        for (int i = 0; i <= FColumn && i < line.size(); ++i) line[i] = u' ';
      } else {
        line.clear();
      }
      break;
    }
    case u'J':
      if (first == 2) {
        for (QString& line : FLines) line.clear();
      } else if (first == 0) {
        Line().truncate(FColumn);
        FLines.remove(FRow + 1, FLines.size() - FRow - 1);
      }
      break;
    default: break;  // colours and the like
  }
}

bool TLameProgressReader::Feed(const QByteArray& Chunk) {
  bool updated = false;
  const QString text = FDecoder.decode(Chunk);
  for (const QChar c : text) {
    if (FSequences.Put(c) != TControlSequences::TResult::Text) continue;
    if (c != u'\r' && c != u'\n') {
      // A piece without an end that grows this long is no progress line.
      if (FPending.size() < MaxPendingChars) FPending += c;
      continue;
    }
    if (const auto progress = ParseLameProgress(FPending)) {
      FLast = progress;
      updated = true;
    }
    FPending.clear();
  }
  return updated;
}

void TLameProgressReader::Clear() {
  FPending.clear();
  FSequences.Reset();
  FDecoder.resetState();
  FLast.reset();
}

namespace {

// A piece of the encoder's progress display besides the progress line: the
// bitrate histogram ("128 [ 90] %%%"), its time ruler ("---00:22---"), its
// heading ("kbps  LR  %  long switch short %") and its figures ("84.7
// 100.0  99.5  0.3  0.2").
bool IsHistogramPiece(const QString& Piece) {
  static const QRegularExpression pattern(
      QStringLiteral(R"(^(\d+\s*\[\s*\d+\]\s*%*|[-\d:]*--[-\d:]*|kbps\b.*|[\d.%\s]+)$)"));
  return pattern.match(Piece).hasMatch();
}

}  // namespace

QString LastOutputLine(const QByteArray& Output) {
  // Pieces between carriage returns, line feeds and the sequences that move
  // the cursor or erase (the histogram ends its rows with them, and the
  // encoder's last message follows on the same line), without the progress
  // display, which says nothing about a failure. Colours split nothing.
  QStringList pieces{QString()};
  TControlSequences sequences;
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString decoded = decoder.decode(Output);
  for (const QChar c : decoded) {
    const TControlSequences::TResult kind = sequences.Put(c);
    const bool cut = kind == TControlSequences::TResult::Sequence
                         ? sequences.Final() != u'm'
                         : kind == TControlSequences::TResult::Text && (c == u'\r' || c == u'\n');
    if (cut) {
      if (!pieces.last().isEmpty()) pieces.append(QString());
    } else if (kind == TControlSequences::TResult::Text) {
      pieces.last() += c;
    }
  }
  for (qsizetype i = pieces.size() - 1; i >= 0; --i) {
    const QString piece = pieces[i].trimmed();
    if (piece.isEmpty() || ParseLameProgress(pieces[i]) ||
        piece.startsWith(QStringLiteral("Frame ")) || IsHistogramPiece(piece))
      continue;
    return piece;
  }
  return QString();
}
