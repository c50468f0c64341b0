/*
 * Merges the parsed command line with the window's saved settings, when there are any, into one
 * checked setup for the run. For most values a given option wins, then the saved setting, then a
 * default; a few, such as the job count and the cover, ignore the saved settings. The source
 * folder is settled first because batch files, entries and the mirror check are resolved against
 * it. Checks stop at the first failure and hand back its message, so the caller gets either a
 * complete setup or one error.
 */
#include "cli/CliSetup.h"

#include <QStandardPaths>

#include <unistd.h>

#include "encoder/EncoderOptions.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"
#include "platform/ShellFolders.h"
#include "platform/TIniFile.h"
#include "settings/Choices.h"
#include "settings/Settings.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"

namespace {

// Looks at the name part only: a "*" in the folder part does not make the entry a wildcard, so its
// file must exist.
bool HasWildcard(const QString& Entry) {
  const QString mask = NamePart(Entry);
  return mask.contains(u'*') || mask.contains(u'?');
}

// The encoder as a path: a name without "/" is looked up on the PATH.
TResult<QString> FindEncoder(const QString& Given) {
  if (!Given.contains(u'/')) {
    const QString path = QStandardPaths::findExecutable(Given);
    if (path.isEmpty())
      return TError{QStringLiteral("das Lame-Programm %1 ist nicht im PATH (--lame gibt es an)")
                        .arg(Quoted(Given))};
    return path;
  }
  // Being a file is tested as well, since X_OK also holds for a folder that may be entered.
  if (!IdentityOf(Given).IsFile || ::access(EncodeFileName(Given).constData(), X_OK) != 0)
    return TError{QStringLiteral("das Lame-Programm %1 gibt es nicht oder es ist nicht ausführbar")
                      .arg(Quoted(Given))};
  return Given;
}

}  // namespace

QString WindowSettingsFile() { return ProgramSettingsFile(false); }

TResult<TSettings> ReadWindowSettings() {
  const QString file = WindowSettingsFile();
  if (!IdentityOf(file).IsFile)
    return TError{
        QStringLiteral("--settings: es gibt keine gespeicherten Einstellungen (%1)").arg(file)};
  return ReadSettings(TIniFile(file));
}

QString CliOptionText(const TCliOptions& Options, const TSettings* Saved) {
  // Without saved settings a default-constructed TSettings supplies the starting controls.
  const TSettings base = Saved ? *Saved : TSettings();
  TEncoderOptionComposer composer;
  composer.Preset = base.Preset;
  composer.BitrateType = base.BitrateType;
  composer.Bitrate = base.BitrateValue;
  composer.VbrQualityText = QString::number(base.BitrateQuality);
  composer.Stereo = base.Stereo;
  composer.OptionText = base.Options;
  // As the user would set the controls for the flag.
  switch (Options.Quality) {
    case TQualityFlag::None: break;
    case TQualityFlag::Preset:
      composer.Preset = Options.QualityValue;
      // Resets the type too, or a saved average or variable one would stay set beside the new
      // preset.
      composer.BitrateType = BitrateStandard;
      break;
    case TQualityFlag::Abr:
    case TQualityFlag::Cbr:
      composer.Preset = PresetIndividual;
      composer.BitrateType =
          Options.Quality == TQualityFlag::Abr ? BitrateAverage : BitrateConstant;
      // An index into BitrateTexts, not a rate in kbit/s.
      composer.Bitrate = Options.QualityValue;
      break;
    case TQualityFlag::Vbr:
      composer.Preset = PresetIndividual;
      composer.BitrateType = BitrateVariable;
      composer.VbrQualityText = QString::number(Options.QualityValue);
      break;
    case TQualityFlag::Options:
      composer.Preset = PresetManual;
      composer.OptionText = Options.OptionText;
      break;
  }
  if (Options.Stereo) composer.Stereo = *Options.Stereo;
  // Composes from the controls set above, so each of them, stereo included, has to be in place
  // before this call; the result is read back from OptionText.
  composer.StartUp();
  return composer.OptionText;
}

TResult<QString> NormalizeEntry(const QString& Entry, const QString& Source, bool HasDestination) {
  const QString entryFolder = FolderPart(Entry);
  // A bare name has no folder to resolve and stays as typed.
  if (entryFolder.isEmpty()) return Entry;
  const QString mask = NamePart(Entry);
  const QString folder = CleanAbsolutePath(ComposeFileName(Source, entryFolder, QString()));
  const QString source = CleanAbsolutePath(Source.isEmpty() ? QStringLiteral(".") : Source);
  // The trailing delimiter keeps a sibling out: with the source "/music", "/music2" does not begin
  // with "/music/".
  const QString inside = WithTrailingDelimiter(source);
  // Tested on its own, because the source folder itself lacks the delimiter and would fail the
  // prefix test below.
  if (folder == source) return mask;
  if (folder.startsWith(inside)) return QString(folder.mid(inside.size()) + u'/' + mask);
  if (HasDestination)
    return TError{
        QStringLiteral("%1 liegt nicht im Quell-Verzeichnis %2; mit einem Ziel-Verzeichnis müssen "
                       "die Eingaben darin liegen (-s gibt es an)")
            .arg(Quoted(Entry), Quoted(source))};
  return WithTrailingDelimiter(folder) + mask;
}

TResult<TCliSetup> PrepareCliSetup(const TCliOptions& Options, const TSettings* Saved) {
  TCliSetup Setup;
  // An option given as empty text still counts as given and hides the saved folder.
  Setup.Source = Options.Source.value_or(Saved ? Saved->SourcePath : QString());
  Setup.Destination = Options.Destination.value_or(Saved ? Saved->DestPath : QString());
  if (!Setup.Source.isEmpty() && !IdentityOf(Setup.Source).IsFolder) {
    return TError{QStringLiteral("Quell-Verzeichnis %1 gibt es nicht").arg(Quoted(Setup.Source))};
  }
  const TFileIdentity destination = IdentityOf(Setup.Destination);
  // A destination that does not exist yet passes; only something other than a folder in its place
  // is refused.
  if (destination.Exists && !destination.IsFolder) {
    return TError{
        QStringLiteral("Ziel-Verzeichnis %1 ist kein Verzeichnis").arg(Quoted(Setup.Destination))};
  }

  const QString savedLame = Saved ? Saved->LamePath : QString();
  const TResult<QString> encoder =
      FindEncoder(Options.Lame.value_or(savedLame.isEmpty() ? EncoderFileName() : savedLame));
  if (!encoder) return TError{encoder.Error()};
  Setup.Encoder = *encoder;

  // --options with --stereo the parser refuses already.
  const bool manual =
      Options.Quality == TQualityFlag::None && Saved && Saved->Preset == PresetManual;
  // A quality flag replaces the saved hand-written options, so --stereo is refused only when those
  // would really be used.
  if (manual && Options.Stereo) {
    return TError{QStringLiteral(
        "--stereo gilt nicht für die von Hand geschriebenen Optionen der Einstellungen")};
  }
  Setup.OptionText = CliOptionText(Options, Saved);
  Setup.Policy = Options.Existing.value_or(Saved ? TExistingOutput(Saved->ExistingOutput)
                                                 : TExistingOutput::Skip);
  // The option can only add to the saved choice: a saved yes stays on without it.
  Setup.Verify = Options.Verify || (Saved && Saved->Verify);
  Setup.Nice = Options.Nice;
  // Asks whether a value was given, not whether it is nonzero, so an explicit 0 keeps the saved
  // low priority from applying.
  if (!Setup.Nice && Saved && Saved->LowPriority) Setup.Nice = LowPriorityNice;
  Setup.KeepTime = Options.KeepTime || (Saved && Saved->KeepTime);
  Setup.Jobs = Options.Jobs.value_or(MaxJobs());
  Setup.Recursive = Options.Recursive || Options.Mirror;
  Setup.Mirror = Options.Mirror;
  Setup.DryRun = Options.DryRun;
  Setup.Force = Options.Force;
  if (Setup.Mirror) {
    // Tests the merged value, so a saved destination is enough for --mirror.
    if (Setup.Destination.isEmpty()) {
      return TError{QStringLiteral("--mirror verlangt ein Ziel-Verzeichnis (-d)")};
    }
    // Its own MP3s would be inputs of the next pass.
    const QString source =
        CleanAbsolutePath(Setup.Source.isEmpty() ? QStringLiteral(".") : Setup.Source);
    const QString cleanDestination = CleanAbsolutePath(Setup.Destination);
    // Refuses the source itself and anything below it; "/music-mp3" beside "/music" is accepted.
    if (cleanDestination == source || cleanDestination.startsWith(WithTrailingDelimiter(source))) {
      return TError{QStringLiteral("--mirror: das Ziel-Verzeichnis %1 liegt im Quell-Verzeichnis")
                        .arg(Quoted(Setup.Destination))};
    }
  }

  const std::pair<const std::optional<QString>*, QString TTags::*> tags[] = {
      {&Options.Title, &TTags::Title}, {&Options.Artist, &TTags::Artist},
      {&Options.Album, &TTags::Album}, {&Options.Year, &TTags::Year},
      {&Options.Track, &TTags::Track}, {&Options.Genre, &TTags::Genre}};
  // Moves one place per row, so the rows must keep the order of the Given flags. Title and album
  // alone set GivenTitle and GivenTitle << 2.
  unsigned bit = GivenTitle;
  for (const auto& [given, field] : tags) {
    // An empty text counts as given too, and its bit tells it apart from a tag that was not named.
    if (*given) {
      Setup.HasEntryTags = true;
      Setup.EntryTags.*field = **given;
      Setup.EntryTags.Given |= bit;
    }
    // Shifts for skipped rows as well, or later tags would get the wrong bit.
    bit <<= 1;
  }
  Setup.NamePattern = Options.TagsFromName.value_or(QString());
  // Either side can switch the source tags off; neither can switch them back on against the other.
  Setup.SourceTags = !Options.NoSourceTags && (!Saved || Saved->SourceTags);
  Setup.Id3Version = Options.Id3Version.value_or(Saved ? Saved->Id3Version : 3);
  Setup.NameTemplate = Options.NameTemplate.value_or(QString());
  Setup.ReplayGain =
      Options.ReplayGain.value_or(Saved ? TReplayGain(Saved->ReplayGain) : TReplayGain::Off);
  Setup.Cover = Options.Cover.value_or(QString());
  if (!Setup.Cover.isEmpty() && Setup.Cover != QStringLiteral("auto")) {
    if (const TResult<void> cover = CheckCoverPicture(Setup.Cover); !cover)
      return TError{QStringLiteral("--cover: ") + cover.Error()};
  }

  // The entries, each argument cut at ";" as the file field is.
  QStringList entries;
  TFolderListings listings;
  for (const QString& argument : Options.Entries) {
    QString rest = argument;
    // The body runs before the test, so an empty argument still passes through once.
    do {
      const QString entry = TakeNextField(rest, u';');
      if (IsBatchEntry(entry)) {
        if (LocateBatchFile(entry, Setup.Source).isEmpty()) {
          return TError{BatchFileMissingText(entry)};
        }
        entries.append(entry);
        // In a do loop this goes to the test of rest, so fields after a batch entry are still
        // read. The batch entry itself is kept as typed, without normalizing.
        continue;
      }
      const TResult<QString> normalized =
          NormalizeEntry(entry, Setup.Source, !Setup.Destination.isEmpty());
      if (!normalized) return TError{normalized.Error()};
      const QString& normal = *normalized;
      // Only a plain name must match now; a wildcard without a match does not stop the setup. The
      // search takes the normalized form, while the message quotes what was typed.
      if (!entry.isEmpty() && !HasWildcard(normal) &&
          ExpandSearchEntry(Setup.Source, normal, Setup.Recursive, true, &listings).isEmpty()) {
        return TError{QStringLiteral("%1: keine solche Datei").arg(Quoted(entry))};
      }
      entries.append(normal);
    } while (!rest.isEmpty());
  }
  Setup.FileSpecification = entries.join(u';');
  Setup.Json = Options.Json;
  Setup.Quiet = Options.Quiet;
  return Setup;
}
