#include "cli/TerminalWindow.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <cwchar>

#include "cli/SignalStop.h"
#include "platform/FileName.h"
#include "run/RunTexts.h"
#include "support/StringUtils.h"

namespace {

constexpr int DrawIntervalMs = 100;

void AppendHexEscape(QByteArray& Out, uint Byte) {
  static const char Digits[] = "0123456789abcdef";
  Out += "\\x";
  Out += Digits[(Byte >> 4) & 0xF];
  Out += Digits[Byte & 0xF];
}

// A field of a tab-separated line, so that the line holds one file and each
// name reads back to its bytes: tab, line feed, carriage return and the
// backslash as \t, \n, \r and \\; any other control character (C1 ones as
// their two UTF-8 bytes) and each byte of a name that is not UTF-8 as \xHH.
QByteArray LineBytes(const QString& Text) {
  QByteArray out;
  out.reserve(Text.size());
  qsizetype plain = 0;  // start of the characters not yet written
  const auto flush = [&](qsizetype End) {
    if (End > plain) out += EncodeFileName(Text.mid(plain, End - plain));
  };
  for (qsizetype i = 0; i < Text.size(); ++i) {
    const char16_t c = Text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
      ++i;  // a character beyond the first plane, written as it is
      continue;
    }
    const bool rawByte = c >= 0xDC80 && c <= 0xDCFF;  // see DecodeFileName
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
    if (!rawByte && !control && c != u'\\') continue;
    flush(i);
    plain = i + 1;
    switch (c) {
      case u'\t': out += "\\t"; break;
      case u'\n': out += "\\n"; break;
      case u'\r': out += "\\r"; break;
      case u'\\': out += "\\\\"; break;
      default:
        if (rawByte) {
          AppendHexEscape(out, c - 0xDC00);
        } else if (c >= 0x80) {
          AppendHexEscape(out, 0xC2);
          AppendHexEscape(out, c);
        } else {
          AppendHexEscape(out, c);
        }
    }
  }
  flush(Text.size());
  return out;
}

QString Seconds(double Value) { return QString::number(Value, 'f', 2); }

// Text cut to Cells terminal cells between code points: a wide character
// takes two, a combining one none, as far as the locale knows them; one
// that it does not know (a name's raw byte, a control character shown as
// "?") takes one.
QString FitCells(const QString& Text, int Cells) {
  int used = 0;
  for (qsizetype i = 0; i < Text.size();) {
    const bool pair =
        i + 1 < Text.size() && Text[i].isHighSurrogate() && Text[i + 1].isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(Text[i], Text[i + 1]) : Text[i].unicode();
    const int width = ::wcwidth(wchar_t(code));
    const int cells = width < 0 ? 1 : width;
    if (used + cells > Cells) return Text.left(i);
    used += cells;
    i += pair ? 2 : 1;
  }
  return Text;
}

// One line of a message for the terminal.
QString OneLine(const QString& Message) {
  QString text = Message;
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  text.replace(u'\n', u' ');
  return text.simplified();
}

}  // namespace

QByteArray FileLine(const TRunFile& File, bool DryRun) {
  const QString input = File.InputOrName();
  return EndWord(File.State, DryRun).toLatin1() + '\t' + LineBytes(input) + '\t' +
         LineBytes(File.OutputName) + '\t' + Seconds(File.Seconds).toLatin1() + '\t' +
         LineBytes(EndReason(File)) + '\n';
}

QByteArray JsonString(const QString& Text) {
  const QByteArray array = QJsonDocument(QJsonArray{Text}).toJson(QJsonDocument::Compact);
  return array.mid(1, array.size() - 2);
}

QByteArray FileJsonLine(const TRunFile& File, bool DryRun) {
  const QString input = File.InputOrName();
  const QJsonObject line{{QStringLiteral("state"), EndWord(File.State, DryRun)},
                         {QStringLiteral("input"), input},
                         {QStringLiteral("output"), File.OutputName},
                         {QStringLiteral("seconds"), std::round(File.Seconds * 100) / 100},
                         {QStringLiteral("reason"), EndReason(File)}};
  return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

QString ProgressText(int Done, int Listed, double Share, double SecondsLeft, const QString& Name,
                     int Columns) {
  return FitCells(ProgressLineText(Done, Listed, Share, SecondsLeft, Name),
                  std::max(1, Columns - 1));
}

TTerminalWindow::TTerminalWindow(const TCliSetup& Setup, TWrite Out, TWrite Err, bool ShowProgress,
                                 std::function<int()> PollSignal, std::function<int()> Columns)
    : FSetup(Setup),
      FOut(std::move(Out)),
      FErr(std::move(Err)),
      FShowProgress(ShowProgress && !Setup.Quiet),
      FPollSignal(std::move(PollSignal)),
      FColumns(std::move(Columns)) {}

TRunPolicies TTerminalWindow::Policies() const {
  TRunPolicies policies;
  policies.ExistingOutput = FSetup.Policy;
  policies.Verify = FSetup.Verify;
  policies.Jobs = FSetup.Jobs;
  policies.Recursive = FSetup.Recursive;
  policies.SearchNamesKeepFolder = true;
  // Every field, so that nothing a list before left behind goes along.
  if (FSetup.HasEntryTags) policies.EntryTags = FSetup.EntryTags;
  policies.TagsFromNamePattern = FSetup.NamePattern;
  policies.CoverPicture = FSetup.Cover;
  policies.SourceTags = FSetup.SourceTags;
  policies.Id3Version = FSetup.Id3Version;
  policies.ReplayGain = FSetup.ReplayGain;
  policies.EncoderNice = FSetup.Nice;
  policies.KeepSourceTime = FSetup.KeepTime;
  policies.NameTemplate = FSetup.NameTemplate;
  policies.Mirror = FSetup.Mirror;
  policies.DryRun = FSetup.DryRun;
  return policies;
}

void TTerminalWindow::SetMessage(const QString& Text) {
  if (FFinished) return;
  FCurrent = Text;
  DrawProgress(false);
}

void TTerminalWindow::ProcessPendingEvents() {
  const int signal = FPollSignal ? FPollSignal() : 0;
  if (signal && !FSignal) {
    FSignal = signal;
    if (FRun && !FFinished) FRun->RequestStop();
  }
  DrawProgress(false);
}

void TTerminalWindow::ReportError(const QString&, const QString& Message) {
  // The report at the end names again what the lines have told.
  if (FFinished) return;
  FErrors = true;
  ErrorLine(CliProgramName + QStringLiteral(": ") + OneLine(Message));
}

void TTerminalWindow::FileChanged(const TRunFile& File) {
  if (EndWord(File.State).isEmpty()) return;
  if (FPrinted.size() <= size_t(File.Index)) FPrinted.resize(size_t(File.Index) + 1, false);
  if (FPrinted[size_t(File.Index)]) return;
  FPrinted[size_t(File.Index)] = true;
  if (!FRun) return PrintLine(File);
  // The lines keep list order however the files end: a line waits for the
  // lines before it. The run still holds every file, so nothing waits here.
  for (; size_t(FNextLine) < FPrinted.size() && FPrinted[size_t(FNextLine)]; ++FNextLine)
    PrintLine(FNextLine == File.Index ? File : FRun->File(FNextLine));
}

void TTerminalWindow::PrintLine(const TRunFile& File) {
  const bool failure = File.State == TFileState::Failed || File.State == TFileState::Stopped ||
                       File.State == TFileState::NotStarted;
  if (FSetup.Quiet && !failure) return;
  ClearProgress();
  FOut(FSetup.Json ? FileJsonLine(File, FSetup.DryRun) : FileLine(File, FSetup.DryRun));
  DrawProgress(true);
}

void TTerminalWindow::Notice(const TRunFile& File, const QString& Text) {
  if (FSetup.Quiet) return;
  ErrorLine(CliProgramName + QStringLiteral(": ") +
            OneLine(File.InputName + QStringLiteral(": ") + Text));
}

bool TTerminalWindow::ConfirmForeignMirror(const QString& Destination) {
  if (FSetup.Force) return true;
  FRefused = true;
  ErrorLine(CliProgramName +
            QStringLiteral(": das Ziel-Verzeichnis %1 enthält Dateien, aber keine MP3-Datei "
                           "eines Spiegels; --force spiegelt trotzdem hinein")
                .arg(Quoted(Destination)));
  return false;
}

void TTerminalWindow::EntryMatchedNothing(const QString& Entry) {
  FErrors = true;
  ErrorLine(CliProgramName + QStringLiteral(": „%1“: keine passende Datei").arg(Entry));
}

void TTerminalWindow::Progress(int Done, int Listed) {
  FDone = Done;
  FListed = Listed;
  DrawProgress(false);
}

void TTerminalWindow::WeightedProgress(double Share, double SecondsLeft) {
  FShare = Share;
  FSecondsLeft = SecondsLeft;
  DrawProgress(false);
}

void TTerminalWindow::RunFinished(const TRunSummary& Summary) {
  FSummary = Summary;
  FFinished = true;
  ClearProgress();
  if (FSignal)
    ErrorLine(CliProgramName + QStringLiteral(": durch %1 angehalten").arg(SignalName(FSignal)));
  // The run has just set its summary as the message, with what the counts
  // do not tell (a source folder that is missing).
  if (!FSetup.Quiet) ErrorLine(CliProgramName + QStringLiteral(": ") + FCurrent.trimmed());
}

int TTerminalWindow::ExitStatus() const {
  if (FSignal) return 128 + FSignal;
  if (FRefused) return 2;
  if (FErrors || !FFinished) return 1;
  return FSummary.Failed + FSummary.Stopped + FSummary.NotStarted > 0 ? 1 : 0;
}

void TTerminalWindow::ErrorLine(const QString& Text) {
  ClearProgress();
  FErr(LineBytes(Text) + '\n');
  DrawProgress(true);
}

void TTerminalWindow::DrawProgress(bool Force) {
  if (!FShowProgress || FFinished || FListed == 0) return;
  if (!Force && FSinceDraw.isValid() && FSinceDraw.elapsed() < DrawIntervalMs) return;
  FSinceDraw.start();
  const int columns = FColumns ? FColumns() : 80;
  FErr("\r" + LineBytes(ProgressText(FDone, FListed, FShare, FSecondsLeft, FCurrent, columns)) +
       "\x1b[K");
  FProgressShown = true;
}

void TTerminalWindow::ClearProgress() {
  if (!FProgressShown) return;
  FErr("\r\x1b[K");
  FProgressShown = false;
}
