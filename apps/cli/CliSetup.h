#pragma once

#include <QString>
#include <QStringList>

#include "base/Result.h"
#include "cli/CliOptions.h"
#include "run/ConversionRun.h"

struct TSettings;

// What the run of the command line takes, checked before it begins.
struct TCliSetup {
  QString FileSpecification;    // the entries joined with ";"
  QString Encoder;              // a path
  QString Source, Destination;  // empty: the current folder; beside the inputs
  QString OptionText;
  TExistingOutput Policy = TExistingOutput::Skip;
  bool Verify = false;
  std::optional<int> Nice;  // none: the program's own
  bool KeepTime = false;
  int Jobs = 1;
  bool Recursive = false;
  bool Mirror = false, DryRun = false, Force = false;
  bool HasEntryTags = false;
  TTags EntryTags;
  QString NamePattern;
  QString NameTemplate;  // the outputs' paths below the destination; empty: the inputs' names
  QString Cover;         // empty, "auto" or a picture
  bool SourceTags = true;
  int Id3Version = 3;
  TReplayGain ReplayGain = TReplayGain::Off;
  bool Json = false;
  bool Quiet = false;
};

// The settings file of the window, as it finds it.
QString WindowSettingsFile();
// The section "Config" of that file; an error when there is no file.
TResult<TSettings> ReadWindowSettings();

// The option text the window composes for the quality of Saved (or of a
// first start), with the command line's quality flags over it.
QString CliOptionText(const TCliOptions& Options, const TSettings* Saved);

// A name or wildcard entry as the run takes it: its folder part made
// relative to the source folder when it lies inside, else complete; an
// error for a folder outside the source when a destination is given,
// since the outputs could not mirror it there.
TResult<QString> NormalizeEntry(const QString& Entry, const QString& Source, bool HasDestination);

// Everything the run needs, looked up and checked: the folders, the
// encoder, the entries, the picture. An error (without the program's
// name) when the run cannot begin.
TResult<TCliSetup> PrepareCliSetup(const TCliOptions& Options, const TSettings* Saved);
