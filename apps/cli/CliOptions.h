#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "run/ConversionRun.h"

// The quality flags of the command line; at most one of them is given.
enum class TQualityFlag { None, Preset, Abr, Cbr, Vbr, Options };

// The command line as typed, before anything is looked up.
struct TCliOptions {
  QStringList Entries;
  std::optional<QString> Source, Destination, Lame;
  bool Recursive = false;
  bool Mirror = false, DryRun = false, Force = false;

  TQualityFlag Quality = TQualityFlag::None;
  QString QualityName;   // the flag as typed, for messages
  int QualityValue = 0;  // preset index, index into BitrateTexts, or VBR quality
  QString OptionText;    // --options
  std::optional<int> Stereo;

  std::optional<int> Jobs;
  std::optional<TExistingOutput> Existing;
  bool Verify = false;
  bool UseSettings = false;
  std::optional<int> Nice;  // the encoders' nice value
  bool KeepTime = false;

  std::optional<QString> Title, Artist, Album, Year, Track, Genre;
  std::optional<QString> Cover, TagsFromName;
  bool NoSourceTags = false;
  std::optional<int> Id3Version;        // 3 or 4
  std::optional<QString> NameTemplate;  // --name
  std::optional<TReplayGain> ReplayGain;

  bool Json = false;
  bool Quiet = false;
};

enum class TCliAction { Run, Help, Version, Error };

struct TCliParse {
  TCliAction Action = TCliAction::Run;
  QString Error;  // for TCliAction::Error, without the program's name
};

// Reads the arguments after the program's name in the manner of GNU tools:
// "--name=value" or "--name value", a long name shortened as long as it
// stays unique, short options bundled ("-rj4"), "--" before entries that
// begin with "-". A repeated option counts as given last.
TCliParse ParseCliArguments(const QStringList& Arguments, TCliOptions& Options);

// The program's name in its messages.
inline const QString CliProgramName = QStringLiteral("tonkelter-cli");

// Text in German quotation marks, for the messages.
QString Quoted(const QString& Text);

QString CliHelpText();
QString CliVersionText();
// The line below a usage error.
QString CliUsageHint();
