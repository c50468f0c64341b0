#include "ConversionRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "CommandLine.h"
#include "FileSearch.h"
#include "FileUtils.h"
#include "Process.h"
#include "StringUtils.h"
#include "TextFile.h"

namespace {

const QString RunTitle = QStringLiteral("Erzeuge MP3 mit Lame");
const QString CrLf = QStringLiteral("\r\n");
constexpr int WaitSliceMs = 100;
constexpr int ConsoleGap = 5;

// What an output file looked like before the encoder started, so that only
// a file the stopped encoder wrote is removed.
struct FileStamp {
  bool Exists = false;
  struct stat Info {};
};

FileStamp StampOf(const QString& path) {
  FileStamp stamp;
  stamp.Exists = stat(QFile::encodeName(path).constData(), &stamp.Info) == 0;
  return stamp;
}

bool Changed(const FileStamp& before, const FileStamp& now) {
  if (!before.Exists) return now.Exists;
  const struct stat &a = before.Info, &b = now.Info;
  return a.st_dev != b.st_dev || a.st_ino != b.st_ino || a.st_size != b.st_size ||
         a.st_mtim.tv_sec != b.st_mtim.tv_sec || a.st_mtim.tv_nsec != b.st_mtim.tv_nsec;
}

bool IsExistingFile(const QString& path) {
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

QString ErrorCode(int error) {
  return QString::number(quint32(error), 16).toUpper().rightJustified(8, u'0');
}

// Why a file is not handed to the encoder; empty when it is.
QString SkipReason(const QString& inputName, const QString& outputName, const QString& options) {
  if (NamesSameFile(inputName, outputName))
    return QStringLiteral(": Ausgabe und Eingabe wären dieselbe Datei");
  if (!AsksForRawInput(options) && IsExistingFile(inputName)) {
    QFile input(inputName);
    if (input.open(QIODevice::ReadOnly) && !HasAudioSignature(input.read(12)))
      return QStringLiteral(": keine Audiodatei (WAV, AIFF oder MP3)");
  }
  return {};
}

}  // namespace

QString QuoteArgumentText(const QString& Value) {
  QString quoted;
  quoted.reserve(Value.size() + 8);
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

QString ComposeTagText(bool PassTags, const QString& Title, const QString& Artist) {
  if (!PassTags) return {};
  return QStringLiteral(" --tt \"") + QuoteArgumentText(Title) + QStringLiteral("\" --ta \"") +
         QuoteArgumentText(Artist) + u'"';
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

bool IsBatchEntry(const QString& Entry) {
  return ExtensionOf(Entry).toLower() == QStringLiteral("lbt");
}

void SplitListLine(const QString& Line, QString& FileName, QString& Title, QString& Artist) {
  QString rest = Line;
  FileName = TakeNextField(rest, u'|');
  if (!rest.isEmpty()) Title = TakeNextField(rest, u'|');
  if (!rest.isEmpty()) Artist = TakeNextField(rest, u'|');
}

QStringList ExpandSearchEntry(const QString& SourceFolder, const QString& Entry) {
  return FindMatchingFiles(ComposeFileName(SourceFolder, Entry, QString()));
}

QString LocateBatchFile(const QString& Entry, const QString& SourceFolder) {
  if (IsExistingFile(Entry)) return Entry;
  if (!Entry.contains(PathDelimiter()) && !SourceFolder.isEmpty()) {
    const QString inSource = ComposeFileName(SourceFolder, Entry, QString());
    if (IsExistingFile(inSource)) return inSource;
  }
  return {};
}

bool HasAudioSignature(const QByteArray& Head) {
  if (Head.size() >= 12) {
    const QByteArray form = Head.mid(8, 4);
    if (Head.startsWith("RIFF") && form == "WAVE") return true;
    if (Head.startsWith("FORM") && (form == "AIFF" || form == "AIFC")) return true;
  }
  if (Head.startsWith("ID3")) return true;
  // An MPEG audio frame: eleven sync bits and a layer other than "reserved".
  if (Head.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(Head[0]);
    const auto b1 = static_cast<unsigned char>(Head[1]);
    return b0 == 0xFF && (b1 & 0xE0) == 0xE0 && (b1 & 0x06) != 0;
  }
  return false;
}

bool AsksForRawInput(const QString& OptionText) {
  return SplitCommandLine(QStringLiteral("\"\" ") + OptionText).mid(1).contains(QStringLiteral("-r"));
}

bool NamesSameFile(const QString& InputName, const QString& OutputName) {
  struct stat in, out;
  if (stat(QFile::encodeName(InputName).constData(), &in) == 0 &&
      stat(QFile::encodeName(OutputName).constData(), &out) == 0)
    return in.st_dev == out.st_dev && in.st_ino == out.st_ino;
  return QDir::cleanPath(QFileInfo(InputName).absoluteFilePath()) ==
         QDir::cleanPath(QFileInfo(OutputName).absoluteFilePath());
}

struct TConversionRun::State {
  QString FileSpec;
  QStringList FileList;
  bool Batch = false;
  QString Title;
  QString Artist;
  int Count = 0;
  int Done = 0;
  QStringList Skipped;
};

TConversionRun::TConversionRun(IConversionWindow& Window) : FWindow(Window) {}

TConversionRun::~TConversionRun() = default;

void TConversionRun::RequestStop() { FStop = true; }

void TConversionRun::Execute() {
  if (FRunning) return;
  if (FWindow.EncoderPath().isEmpty()) FWindow.ChooseEncoder();
  State S;
  S.FileSpec = FWindow.FileSpecification();
  if (S.FileSpec.isEmpty()) {
    FWindow.SetMessage(QStringLiteral(" Nichts zu tun!"));
    return;
  }

  FRunning = true;
  // Whatever happens inside, the window ends up idle again.
  struct BackToIdle {
    TConversionRun& Run;
    ~BackToIdle() {
      Run.FStop = false;
      Run.FRunning = false;
      Run.FWindow.SetRunning(false);
    }
  } idle{*this};
  FWindow.SetRunning(true);
  FWindow.SetMessage(QString());

  RunEntries(S);

  S.FileList.clear();
  FWindow.SetMessage(u' ' + QString::number(S.Count) + QStringLiteral(" Datei(en) konvertiert"));
  if (!S.Skipped.isEmpty())
    FWindow.ReportError(RunTitle, QStringLiteral("Diese Dateien wurden übersprungen:") + CrLf +
                                      S.Skipped.join(CrLf));
}

void TConversionRun::RunEntries(State& S) {
  do {
    TakeEntry(S, TakeNextField(S.FileSpec, u';'));
  } while (!S.FileSpec.isEmpty() && !FStop);
}

void TConversionRun::TakeEntry(State& S, const QString& Entry) {
  S.FileList.clear();
  if (IsBatchEntry(Entry)) {
    S.Batch = true;
    const QString path = LocateBatchFile(Entry, FWindow.SourceFolder());
    if (path.isEmpty())
      FWindow.ReportError(RunTitle, QStringLiteral("Stapel-Datei: ") + Entry +
                                        QStringLiteral(" nicht gefunden!"));
    else if (!ReadTextFileLines(path, S.FileList))
      FWindow.ReportError(RunTitle, QStringLiteral("Stapel-Datei: ") + Entry +
                                        QStringLiteral(" konnte nicht gelesen werden!"));
  } else {
    S.Batch = false;
    S.FileList = ExpandSearchEntry(FWindow.SourceFolder(), Entry);
  }
  S.Count += int(S.FileList.size());
  FWindow.Progress(S.Done, S.Count);

  const QStringList lines = S.FileList;
  for (const QString& line : lines) {
    ConvertFile(S, line);
    if (FStop) break;
  }
}

void TConversionRun::ConvertFile(State& S, const QString& Line) {
  // Only list lines have fields: a found name is taken whole, even one that
  // holds a "|" (a valid character in names here).
  QString fileName = Line;
  if (S.Batch) SplitListLine(Line, fileName, S.Title, S.Artist);
  const QString destination = FWindow.DestinationFolder();
  const QString source = FWindow.SourceFolder();
  const QString outputFolder = destination.isEmpty() ? source : destination;
  const QString outputName =
      ComposeFileName(outputFolder, WithoutExtension(fileName), QStringLiteral("mp3"));

  FWindow.SetMessage(fileName);
  FWindow.ProcessPendingEvents();
  if (FStop) return;

  const QString inputName = ComposeFileName(FWindow.SourceFolder(), fileName, QStringLiteral("wav"));
  const QString options = FWindow.OptionText();
  const QString skipReason = SkipReason(inputName, outputName, options);
  if (skipReason.isEmpty()) {
    bool passTags = S.Batch;
    if (FWindow.AskForTitleAndArtist()) {
      QString title = S.Title, artist = S.Artist;
      passTags = FWindow.AskForTags(outputName, title, artist);
      if (passTags) {
        S.Title = title;
        S.Artist = artist;
      }
    }
    const QString encoder = FWindow.EncoderPath();
    if (FStop) return;  // stopped while the dialog was open
    RunEncoder(encoder,
               ComposeCommandLine(encoder, options, ComposeTagText(passTags, S.Title, S.Artist),
                                  inputName, outputName),
               outputName);
  } else {
    S.Skipped.append(QStringLiteral("  ") + inputName + skipReason);
  }
  FWindow.Progress(++S.Done, S.Count);
}

void TConversionRun::RunEncoder(const QString& Encoder, const QString& CommandLine,
                                const QString& OutputName) {
  const QStringList args = SplitCommandLine(CommandLine);
  const QPoint topLeft = FWindow.WindowTopLeft();
  const QPoint consolePos(topLeft.x(), topLeft.y() + FWindow.WindowOuterHeight() + ConsoleGap);
  const FileStamp before = StampOf(OutputName);

  TProcess process;
  const int error = process.Start(args.value(0), args, WithUtf8Ctype(CurrentEnvironment()));
  if (error != 0) {
    FWindow.ReportError(RunTitle, QStringLiteral("Lame:") + CrLf + Encoder + CrLf +
                                      QStringLiteral("konnte nicht gestartet werden!") + CrLf +
                                      QStringLiteral("Fehler: $") + ErrorCode(error));
    return;
  }
  FWindow.EncoderStarted(CommandLine, consolePos);

  const auto toWindow = [this](const QByteArray& chunk) { FWindow.EncoderOutput(chunk); };
  bool ended = false;
  while (true) {
    ended = process.WaitForEnd(WaitSliceMs, toWindow);
    FWindow.ProcessPendingEvents();
    if (ended || FStop) break;
  }
  const bool stopped = !ended;
  if (stopped) {
    process.Terminate();
    // The encoder was cut off: what it wrote is incomplete.
    if (Changed(before, StampOf(OutputName))) QFile::remove(OutputName);
  }
  FWindow.EncoderFinished(process.ExitCode(), stopped);
}
