/*
 * Turns the program's arguments into a filled TCliOptions and an action, and builds the German
 * usage, version and help texts. Parse walks the arguments once, looks an option up in OptionInfos
 * and hands its value to Apply, which checks it and writes it straight into the caller's struct. A
 * step that fails leaves its message in FError, and the parse ends at that first error. The rules
 * on --mirror, --stereo and the entries wait until the last argument is read, so the options may
 * come in any order.
 */
#include "cli/CliOptions.h"

#include <algorithm>
#include <iterator>

#include "encoder/EncoderCommand.h"
#include "encoder/EncoderOptions.h"
#include "settings/Settings.h"

namespace {

// Links a row of OptionInfos to its case in TParser::Apply. The values are compared but not used
// as an index, so their order is free.
enum class TId {
  Source,
  Destination,
  Recursive,
  Mirror,
  DryRun,
  Force,
  Preset,
  Abr,
  Cbr,
  Vbr,
  Stereo,
  Options,
  Lame,
  Jobs,
  Existing,
  Verify,
  Settings,
  Nice,
  KeepTime,
  Title,
  Artist,
  Album,
  Year,
  Track,
  Genre,
  Cover,
  TagsFromName,
  NoSourceTags,
  Id3v2,
  Name,
  ReplayGain,
  Json,
  Quiet,
  Help,
  Version,
};

// What Parse must know about an option before it can tell where its value stands; what the value
// may be is known to Apply alone.
struct TOptionInfo {
  char Short;  // 0: none
  // Without the leading "--"; Parse puts that in front for its messages.
  const char* Long;
  bool TakesValue;
  TId Id;
};

// Parse accepts a long name cut short as long as it fits one row only, so a new row can make a
// shorthand that used to work ambiguous. "--rec" means recursive, while "--re" fits replaygain
// too. The short letters must stay unique, since the search for them does not stop at a hit.
const TOptionInfo OptionInfos[] = {
    {'s', "source", true, TId::Source},
    {'d', "dest", true, TId::Destination},
    {'r', "recursive", false, TId::Recursive},
    {0, "mirror", false, TId::Mirror},
    {0, "dry-run", false, TId::DryRun},
    {0, "force", false, TId::Force},
    {0, "preset", true, TId::Preset},
    {0, "abr", true, TId::Abr},
    {0, "cbr", true, TId::Cbr},
    {0, "vbr", true, TId::Vbr},
    {0, "stereo", true, TId::Stereo},
    {0, "options", true, TId::Options},
    {0, "lame", true, TId::Lame},
    {'j', "jobs", true, TId::Jobs},
    {0, "existing", true, TId::Existing},
    {0, "verify", false, TId::Verify},
    {0, "settings", false, TId::Settings},
    {0, "nice", true, TId::Nice},
    {0, "keep-time", false, TId::KeepTime},
    {0, "title", true, TId::Title},
    {0, "artist", true, TId::Artist},
    {0, "album", true, TId::Album},
    {0, "year", true, TId::Year},
    {0, "track", true, TId::Track},
    {0, "genre", true, TId::Genre},
    {0, "cover", true, TId::Cover},
    {0, "tags-from-name", true, TId::TagsFromName},
    {0, "no-source-tags", false, TId::NoSourceTags},
    {0, "id3v2", true, TId::Id3v2},
    {0, "name", true, TId::Name},
    {0, "replaygain", true, TId::ReplayGain},
    {0, "json", false, TId::Json},
    {'q', "quiet", false, TId::Quiet},
    {'h', "help", false, TId::Help},
    {0, "version", false, TId::Version},
};

// The nice values there are.
constexpr int NiceLowest = -20, NiceHighest = 19;

// A value that must be one of Words; -1 when it is none.
int WordIndex(const QString& Value, const QStringList& Words) { return int(Words.indexOf(Value)); }

// A decimal number of digits only, within Low..High.
bool ReadCount(const QString& Text, int Low, int High, int& Value) {
  // Nine digits are at most 999999999, which fits an int, so toInt below cannot overflow. Leading
  // zeros count towards the nine.
  if (Text.isEmpty() || Text.size() > 9) return false;
  // toInt alone would also take a sign or surrounding spaces; here "+5" and " 5" are refused.
  for (const QChar c : Text)
    if (c < u'0' || c > u'9') return false;
  // Value is written before the range is checked, so after a false result it may hold the number
  // that was refused.
  Value = Text.toInt();
  return Value >= Low && Value <= High;
}

// Takes "+", "7" or "7/12". "7/" fails because its second part is empty, and "1/2/3" because it
// has three parts. The number read is dropped: the option keeps the text as typed.
bool IsTrackValue(const QString& Text) {
  if (Text == QStringLiteral("+")) return true;
  const QStringList parts = Text.split(u'/');
  if (parts.size() > 2) return false;
  int number = 0;
  for (const QString& part : parts)
    if (!ReadCount(part, 0, 999999999, number)) return false;
  return true;
}

// The letters are those of --tags-from-name and are case-sensitive. The loop stops one short of
// the end, so a "%" in last place has no letter to look at and counts for nothing.
bool PatternHasField(const QString& Pattern) {
  for (qsizetype i = 0; i + 1 < Pattern.size(); ++i)
    if (Pattern[i] == u'%' && QStringLiteral("atlny").contains(Pattern[i + 1])) return true;
  return false;
}

// Knows more letters than PatternHasField, with "A" and "a" as different fields. It also steps
// over pairs: in "%%a" the first two characters go together and the "a" is plain text, so the
// answer is false, while "%%%a" has a field after the pair.
bool TemplateHasField(const QString& Template) {
  for (qsizetype i = 0; i + 1 < Template.size(); ++i) {
    if (Template[i] != u'%') continue;
    if (QStringLiteral("atlnyAdgfp").contains(Template[i + 1])) return true;
    ++i;  // "%%" is no field
  }
  return false;
}

// Holds the state of a single parse: the error text and the help and version wishes start out
// empty and are not reset, so a second parse needs a new object.
class TParser {
 public:
  // Keeps a reference, so the caller's options must outlive the parser, and they are changed while
  // the parse is still running.
  explicit TParser(TCliOptions& Options) : O(Options) {}

  // Returns the action to take. After an error the options hold whatever was applied before it.
  TCliParse Parse(const QStringList& Arguments);

 private:
  // The option's effect; false with FError set when its value is not valid.
  bool Apply(const TOptionInfo& Info, const QString& Name, const QString& Value);
  // Used by the options that choose the quality, of which a command line may use only one kind.
  bool SetQuality(TQualityFlag Flag, const QString& Name, int Value);
  // Returns false so that a check can store its message and leave Apply in one return statement.
  bool Fail(const QString& Error) {
    FError = Error;
    return false;
  }
  // The three texts go in with one call of arg, which replaces all places at once; a "%2" inside
  // the typed value therefore stays as it was typed.
  bool BadChoice(const QString& Name, const QString& Value, const QString& Allowed) {
    return Fail(QStringLiteral("%1 ist kein gültiger Wert für %2 (erlaubt: %3)")
                    .arg(Quoted(Value), Name, Allowed));
  }
  bool BadNumber(const QString& Name, const QString& Value, int Low, int High) {
    return Fail(QStringLiteral("%1 ist keine gültige Zahl für %2 (%3 bis %4)")
                    .arg(Quoted(Value), Name)
                    .arg(Low)
                    .arg(High));
  }

  TCliOptions& O;
  // Must be set before Parse calls its error helper, which copies it into the result.
  QString FError;
  // Only noted while reading, so an error in a later argument still comes before the help or
  // version text.
  bool FHelp = false, FVersion = false;
};

// Repeating the same flag is allowed and the last value wins: "--vbr 2 --vbr 4" leaves 4. "--vbr 2
// --abr 128" fails, and the message names both, which is why the name is stored beside the flag.
// What Value means depends on the flag: the position of a preset word or of a bitrate text, the
// VBR quality itself, or 0 for --options.
bool TParser::SetQuality(TQualityFlag Flag, const QString& Name, int Value) {
  if (O.Quality != TQualityFlag::None && O.Quality != Flag)
    return Fail(QStringLiteral("%1 und %2 schließen einander aus").arg(O.QualityName, Name));
  O.Quality = Flag;
  O.QualityName = Name;
  O.QualityValue = Value;
  return true;
}

// Name is used for messages and stored with the quality, and Value is empty for an option that
// takes none. Plain assignments overwrite, so the last of several equal options counts, as in "-s
// a -s b", which leaves "b".
bool TParser::Apply(const TOptionInfo& Info, const QString& Name, const QString& Value) {
  int number = 0;
  switch (Info.Id) {
    case TId::Source: O.Source = Value; return true;
    case TId::Destination: O.Destination = Value; return true;
    case TId::Recursive: O.Recursive = true; return true;
    case TId::Mirror: O.Mirror = true; return true;
    case TId::DryRun: O.DryRun = true; return true;
    case TId::Force: O.Force = true; return true;
    case TId::Preset: {
      // The position in this list is what gets stored, so the order matters: "gut" gives 2. The
      // comparison is exact, and "Gut" is refused.
      const int index = WordIndex(Value, {QStringLiteral("normal"), QStringLiteral("mittel"),
                                          QStringLiteral("gut"), QStringLiteral("sehr-gut")});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("normal, mittel, gut, sehr-gut"));
      return SetQuality(TQualityFlag::Preset, Name, index);
    }
    case TId::Abr:
    case TId::Cbr: {
      // What is stored is the position in BitrateTexts, not the rate. The message lists the same
      // texts, so it follows a change of that list.
      const int index = WordIndex(Value, BitrateTexts);
      if (index < 0)
        return Fail(QStringLiteral("%1 ist keine Bitrate für %2 (erlaubt: %3)")
                        .arg(Quoted(Value), Name, BitrateTexts.join(QStringLiteral(", "))));
      return SetQuality(Info.Id == TId::Abr ? TQualityFlag::Abr : TQualityFlag::Cbr, Name, index);
    }
    case TId::Vbr:
      // Checked as a number rather than a word, so "07" is taken as 7.
      if (!ReadCount(Value, 0, 9, number)) return BadNumber(Name, Value, 0, 9);
      return SetQuality(TQualityFlag::Vbr, Name, number);
    case TId::Stereo: {
      // The position, 0 for standard to 3 for mono, is stored as the mode. Whether it goes
      // together with --options is decided at the end of Parse.
      const int index = WordIndex(Value, {QStringLiteral("standard"), QStringLiteral("normal"),
                                          QStringLiteral("joint"), QStringLiteral("mono")});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("standard, normal, joint, mono"));
      O.Stereo = index;
      return true;
    }
    // The text is not checked here. It counts as a quality choice of its own, so it excludes a
    // preset or a bitrate through SetQuality; the 0 only fills the place of a number.
    case TId::Options: O.OptionText = Value; return SetQuality(TQualityFlag::Options, Name, 0);
    case TId::Lame: O.Lame = Value; return true;
    case TId::Jobs:
      if (!ReadCount(Value, 1, 64, number)) return BadNumber(Name, Value, 1, 64);
      O.Jobs = number;
      return true;
    case TId::Existing: {
      // The position is cast to TExistingOutput, so the words must stand in the order of its
      // enumerators.
      const int index = WordIndex(
          Value, {QStringLiteral("overwrite"), QStringLiteral("skip"), QStringLiteral("rename")});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("overwrite, skip, rename"));
      O.Existing = TExistingOutput(index);
      return true;
    }
    case TId::Verify: O.Verify = true; return true;
    case TId::NoSourceTags: O.NoSourceTags = true; return true;
    case TId::Id3v2: {
      // "3" is at position 0 and "4" at 1, so adding 3 gives the version back as a number.
      const int index = WordIndex(Value, {QStringLiteral("3"), QStringLiteral("4")});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("3, 4"));
      O.Id3Version = 3 + index;
      return true;
    }
    case TId::ReplayGain: {
      // Cast by position as for --existing: the words must keep the order of TReplayGain.
      const int index = WordIndex(
          Value, {QStringLiteral("off"), QStringLiteral("track"), QStringLiteral("album")});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("off, track, album"));
      O.ReplayGain = TReplayGain(index);
      return true;
    }
    case TId::Settings: O.UseSettings = true; return true;
    case TId::Nice: {
      // A nice value may be negative: a higher priority, where the system allows it.
      const bool negative = Value.startsWith(u'-');
      // ReadCount knows no sign, so the minus is cut off and the amount checked up to 20, the
      // larger of the two limits; the second condition then refuses a positive 20. "-20" gives 20
      // and is stored as -20, "20" fails, and so do "-" (nothing left) and "--5" (a minus left
      // over).
      if (!ReadCount(negative ? Value.mid(1) : Value, 0, 20, number) ||
          (!negative && number > NiceHighest))
        return BadNumber(Name, Value, NiceLowest, NiceHighest);
      O.Nice = negative ? -number : number;
      return true;
    }
    case TId::KeepTime: O.KeepTime = true; return true;
    case TId::Title: O.Title = Value; return true;
    case TId::Artist: O.Artist = Value; return true;
    case TId::Album: O.Album = Value; return true;
    case TId::Year:
      if (!IsValidYear(Value))
        return Fail(QStringLiteral("%1 ist keine Jahreszahl für %2 (eine bis vier Ziffern)")
                        .arg(Quoted(Value), Name));
      O.Year = Value;
      return true;
    case TId::Track:
      // Checked here but stored as text, because "+" and "3/12" are not single numbers.
      if (!IsTrackValue(Value))
        return Fail(QStringLiteral("%1 ist keine Nummer für %2 (eine Zahl, n/N oder +)")
                        .arg(Quoted(Value), Name));
      O.Track = Value;
      return true;
    case TId::Genre: O.Genre = Value; return true;
    case TId::Cover:
      // Only an empty value is refused; "auto" and a file name are both stored as they are, and no
      // file is opened here.
      if (Value.isEmpty())
        return Fail(QStringLiteral("%1 verlangt eine Bilddatei oder „auto“").arg(Name));
      O.Cover = Value;
      return true;
    case TId::TagsFromName:
      // A pattern without a field could take nothing from a file name, so it is refused as a
      // mistake in the call.
      if (!PatternHasField(Value))
        return Fail(QStringLiteral("das Muster %1 für %2 enthält keines von %a, %t, %l, %n, %y")
                        .arg(Quoted(Value), Name));
      O.TagsFromName = Value;
      return true;
    case TId::Name:
      // Without a field the template would be the same fixed text for all files.
      if (!TemplateHasField(Value))
        return Fail(
            QStringLiteral("die Vorlage %1 für %2 enthält keines von %a, %t, %l, %n, %y, %A, %d, "
                           "%g, %f, %p")
                .arg(Quoted(Value), Name));
      O.NameTemplate = Value;
      return true;
    case TId::Json: O.Json = true; return true;
    case TId::Quiet: O.Quiet = true; return true;
    case TId::Help: FHelp = true; return true;
    case TId::Version: FVersion = true; return true;
  }
  // The cases above all return and cover the whole of TId. The switch has no default, so a
  // compiler that warns about missing enumerators can point out a new TId without a case.
  return true;
}

TCliParse TParser::Parse(const QStringList& Arguments) {
  // Reads FError when it is called, not here, so the message has to be stored first.
  const auto error = [this] { return TCliParse{TCliAction::Error, FError}; };
  bool optionsEnd = false;
  // The body moves i on as well when an option takes the next argument as its value, so that
  // argument is not read again as an entry or option.
  for (qsizetype i = 0; i < Arguments.size(); ++i) {
    const QString& argument = Arguments[i];
    // Must come before the test for "--": once that has been seen, even another "--" is an entry,
    // and "-- -a.wav" names the file "-a.wav". An empty argument also lands here.
    if (optionsEnd || argument == QStringLiteral("-") || !argument.startsWith(u'-')) {
      O.Entries.append(argument);
      continue;
    }
    if (argument == QStringLiteral("--")) {
      optionsEnd = true;
      continue;
    }
    if (argument.startsWith(QStringLiteral("--"))) {
      // The first "=" divides, so a value may contain more of them: "--title=a=b" sets "a=b".
      const qsizetype equals = argument.indexOf(u'=');
      // For "--abr=128" the sign is at 5, and 3 characters from position 2 give "abr". Without a
      // sign the length -1 takes the whole rest.
      const QString typed = argument.mid(2, equals < 0 ? -1 : equals - 2);
      // The exact name, else the one name it begins.
      const TOptionInfo *info = nullptr, *begun = nullptr;
      QStringList candidates;
      for (const TOptionInfo& s : OptionInfos) {
        const QString name = QString::fromLatin1(s.Long);
        // An exact name settles the search, even if it were also the beginning of another one.
        if (name == typed) {
          info = &s;
          candidates.clear();
          break;
        }
        // Every name begins with an empty text, so without the first condition "--=x" would be
        // reported as ambiguous with the whole table instead of as unknown.
        if (!typed.isEmpty() && name.startsWith(typed)) {
          candidates.append(QStringLiteral("--") + name);
          begun = &s;
        }
      }
      // begun is the last row that matched, which is the right one only if there was just one.
      if (!info && candidates.size() == 1) info = begun;
      if (!info) {
        // Several candidates are listed for the user; none means an unknown name. The message
        // shows the option as typed, without "=" and its value.
        FError = candidates.size() > 1 ? QStringLiteral("Option %1 ist mehrdeutig (%2)")
                                             .arg(Quoted(argument.left(equals < 0 ? -1 : equals)),
                                                  candidates.join(QStringLiteral(", ")))
                                       : QStringLiteral("unbekannte Option %1")
                                             .arg(Quoted(argument.left(equals < 0 ? -1 : equals)));
        return error();
      }
      // The full name, even when it was shortened: "--rec" appears as "--recursive" in later
      // messages.
      const QString name = QStringLiteral("--") + QString::fromLatin1(info->Long);
      QString value;
      if (!info->TakesValue) {
        // The sign alone is enough: "--quiet=" is refused although nothing follows it.
        if (equals >= 0) {
          FError = QStringLiteral("Option %1 nimmt keinen Wert").arg(Quoted(name));
          return error();
        }
      } else if (equals >= 0) {
        // May be empty. "--title=" sets an empty title, while "--cover=" is turned down by Apply.
        value = argument.mid(equals + 1);
      } else if (i + 1 < Arguments.size()) {
        // Taken whatever it looks like, which lets "--nice -5" work; it also means that "--title
        // --json" makes "--json" the title.
        value = Arguments[++i];
      } else {
        FError = QStringLiteral("Option %1 verlangt einen Wert").arg(Quoted(name));
        return error();
      }
      if (!Apply(*info, name, value)) return error();
      continue;
    }
    // Short options, bundled; one that takes a value takes the rest.
    for (qsizetype at = 1; at < argument.size(); ++at) {
      const QChar letter = argument[at];
      const TOptionInfo* info = nullptr;
      // Rows without a letter hold 0 and are passed over.
      for (const TOptionInfo& s : OptionInfos)
        if (s.Short && letter == QLatin1Char(s.Short)) info = &s;
      const QString name = QStringLiteral("-") + letter;
      if (!info) {
        FError = QStringLiteral("unbekannte Option %1").arg(Quoted(name));
        return error();
      }
      if (!info->TakesValue) {
        if (!Apply(*info, name, QString())) return error();
        continue;
      }
      // Empty when the letter is the last of its argument, as in "-j 4"; the value is then the
      // next argument, whatever it begins with.
      QString value = argument.mid(at + 1);
      if (value.isEmpty()) {
        if (i + 1 >= Arguments.size()) {
          FError = QStringLiteral("Option %1 verlangt einen Wert").arg(Quoted(name));
          return error();
        }
        value = Arguments[++i];
      }
      if (!Apply(*info, name, value)) return error();
      // The rest of the argument was the value, or there was none left, so its characters must not
      // be read as options.
      break;
    }
  }
  // Before the checks below, so that "--help" works without an entry. Help goes before version
  // when both are given.
  if (FHelp) return {TCliAction::Help, {}};
  if (FVersion) return {TCliAction::Version, {}};
  // Tested after the loop because either option may come first.
  if (O.Quality == TQualityFlag::Options && O.Stereo) {
    FError = QStringLiteral("--options und --stereo schließen einander aus");
    return error();
  }
  // Both options change only how a mirror is made. The test waits for the end so that "--force
  // --mirror" is as good as the other order.
  for (const auto& [given, name] :
       {std::pair(O.DryRun, "--dry-run"), std::pair(O.Force, "--force")})
    if (given && !O.Mirror) {
      FError = QStringLiteral("%1 gilt nur mit --mirror").arg(QLatin1String(name));
      return error();
    }
  // A mirror takes every file below the source unless entries say otherwise.
  if (O.Mirror && O.Entries.isEmpty()) O.Entries.append(QStringLiteral("*"));
  // An entry of nothing but ";" names no file either.
  if (std::all_of(O.Entries.begin(), O.Entries.end(),
                  [](const QString& Entry) { return Entry.count(u';') == Entry.size(); })) {
    // all_of is true for an empty list, so this also catches a call without entries, besides ""
    // and ";;". A mirror without entries has received its "*" by now and passes.
    FError = QStringLiteral("keine Dateinamen angegeben");
    return error();
  }
  return {};
}

}  // namespace

// The marks keep a value visible in a message even when it is empty or ends in a space.
QString Quoted(const QString& Text) { return QStringLiteral("„%1“").arg(Text); }

// Arguments must not contain the program's own name. Options is filled in place and should be used
// only if the action is Run, since an error can leave it half set.
TCliParse ParseCliArguments(const QStringList& Arguments, TCliOptions& Options) {
  return TParser(Options).Parse(Arguments);
}

// Has no line break at the end, unlike the version and help texts; TonkelterCliMain adds one after
// it.
QString CliUsageHint() {
  return QStringLiteral("„%1 --help“ gibt weitere Informationen.").arg(CliProgramName);
}

// TONKELTER_VERSION must be a string literal in Latin-1, defined outside this code.
QString CliVersionText() {
  return QStringLiteral("%1 (Tonkelter) %2\n")
      .arg(CliProgramName, QLatin1String(TONKELTER_VERSION));
}

// The option names, word lists and limits are written out by hand here, so a change in OptionInfos
// or in Apply needs the same change in this text. arg replaces only a "%" with a number, which
// leaves "%a" or "%%" in the text untouched; "%1" is the place for the number of jobs, and if
// MaxJobs() is 8 the line reads "hier 8".
QString CliHelpText() {
  return QStringLiteral(
             "Aufruf: tonkelter-cli [OPTION]... EINTRAG...\n"
             "Wandelt WAV-Dateien mit dem Encoder Lame in MP3-Dateien um, ohne Fenster.\n"
             "\n"
             "Ein EINTRAG ist, was das Feld „Dateinamen“ nimmt: ein Name, ein Muster mit\n"
             "Jokerzeichen wie '*.wav' (in Hochkommas, damit die Shell es nicht auflöst)\n"
             "oder eine Stapel-Datei (.lbt) mit Zeilen „Name|Titel|Interpret“. Namen und\n"
             "Muster gelten im Quell-Verzeichnis; mehrere Einträge wie mit „;“ verbunden.\n"
             "\n"
             "Die Argumente, die für lange Optionen nötig sind, sind es auch für kurze.\n"
             "\n"
             "Verzeichnisse:\n"
             "  -s, --source=VERZ        Quell-Verzeichnis (Vorgabe: das aktuelle)\n"
             "  -d, --dest=VERZ          Ziel-Verzeichnis (Vorgabe: neben den Eingaben)\n"
             "  -r, --recursive          Muster auch in allen Unterverzeichnissen; jede MP3\n"
             "                           kommt an denselben Unterpfad im Ziel-Verzeichnis\n"
             "      --mirror             das Ziel-Verzeichnis spiegelt den Baum der Quelle\n"
             "                           (wie -r, ohne EINTRAG jede Datei): aktuelle MP3s\n"
             "                           bleiben, geänderte Quellen werden neu umgewandelt,\n"
             "                           MP3s des Spiegels ohne Quelle kommen in den\n"
             "                           Papierkorb; MP3s, die kein Spiegel machte, bleiben\n"
             "      --dry-run            mit --mirror: nur zeigen, was umgewandelt,\n"
             "                           übergangen und entfernt würde; nichts ändern\n"
             "      --force              mit --mirror: auch in ein Ziel-Verzeichnis, das\n"
             "                           Dateien, aber keine MP3 eines Spiegels enthält\n"
             "\n"
             "Qualität (zusammengesetzt wie im Fenster):\n"
             "      --preset=STUFE       normal, mittel, gut oder sehr-gut (Vorgabe: mittel)\n"
             "      --abr=KBPS           mittlere Bitrate: 64, 128, 160, 192, 256 oder 320\n"
             "      --cbr=KBPS           konstante Bitrate, dieselben Werte\n"
             "      --vbr=Q              variable Bitrate, Qualität 0 (beste) bis 9\n"
             "      --stereo=MODUS       standard, normal, joint oder mono\n"
             "      --options=TEXT       Lame-Optionen von Hand, so übernommen wie getippt\n"
             "      --lame=PROGRAMM      der Encoder (Vorgabe: „lame“ im PATH)\n"
             "\n"
             "Ablauf:\n"
             "  -j, --jobs=N             N Encoder zugleich, 1 bis 64 (Vorgabe: einer je\n"
             "                           Prozessorkern, hier %1)\n"
             "      --existing=REGEL     eine schon vorhandene MP3: overwrite (ersetzen),\n"
             "                           skip (behalten, Vorgabe) oder rename (neue Nummer)\n"
             "      --verify             jede neue MP3 prüfen; mit skip wird eine vorhandene\n"
             "                           nur behalten, wenn sie die Prüfung besteht\n"
             "      --nice=N             die Encoder mit dem nice-Wert N, -20 bis 19 (19:\n"
             "                           niedrigste Priorität; das Fenster nimmt 10); dieses\n"
             "                           Programm behält seinen eigenen\n"
             "      --keep-time          jede MP3 bekommt das Änderungsdatum ihrer Eingabe\n"
             "      --settings           die gespeicherten Einstellungen des Fensters als\n"
             "                           Vorgaben: Qualität, Verzeichnisse, Lame-Programm,\n"
             "                           Regel, Prüfung, Tags der Quelle, ID3-Version,\n"
             "                           Priorität, Datum und ReplayGain\n"
             "\n"
             "Tags für Namen und Muster (Stapel-Dateien bringen ihre eigenen mit):\n"
             "      --title=TITEL        Titel\n"
             "      --artist=NAME        Interpret\n"
             "      --album=ALBUM        Album\n"
             "      --year=JAHR          Jahr, eine bis vier Ziffern\n"
             "      --track=N|+          Nummer; + nummeriert die Dateien jedes Eintrags\n"
             "                           als n/N\n"
             "      --genre=GENRE        Genre\n"
             "      --tags-from-name=MUSTER  Tags aus dem Dateinamen: %a Interpret, %t Titel,\n"
             "                           %l Album, %n Nummer, %y Jahr, z. B. \"%n - %a - %t\";\n"
             "                           ein Name, der nicht passt, behält die übrigen Tags\n"
             "      --cover=DATEI|auto   Titelbild für jede Datei; auto: cover.jpg,\n"
             "                           folder.jpg oder cover.png neben der Eingabe; ein\n"
             "                           Bild in der Quelle geht vor\n"
             "      --no-source-tags     die Tags und Bilder der Quelle nicht übernehmen\n"
             "                           (Vorgabe: übernehmen; die Tags oben gehen vor)\n"
             "      --id3v2=3|4          Version des ID3-Tags der MP3 (Vorgabe: 3)\n"
             "      --name=VORLAGE       Pfad jeder MP3 unter dem Ziel-Verzeichnis, z. B.\n"
             "                           \"%a/%l/%n - %t\": %a Interpret, %t Titel, %l Album,\n"
             "                           %n Nummer (01), %y Jahr, %A Album-Interpret, %d CD,\n"
             "                           %g Genre, %f Name der Eingabe, %p ihr Verzeichnis,\n"
             "                           %% ein %; / legt Unterverzeichnisse an\n"
             "      --replaygain=ART     ReplayGain in den Tag: off (keins, Vorgabe), track\n"
             "                           (je Titel) oder album (je Titel und je Album)\n"
             "\n"
             "Ausgabe:\n"
             "      --json               je Datei ein JSON-Objekt in einer Zeile\n"
             "  -q, --quiet              nur fehlgeschlagene und angehaltene Dateien\n"
             "  -h, --help               diese Hilfe anzeigen und beenden\n"
             "      --version            Versionsinformation anzeigen und beenden\n"
             "\n"
             "Für jede Datei, sobald sie und die Dateien vor ihr fertig sind, eine Zeile auf\n"
             "der Standardausgabe, in der Reihenfolge der Einträge:\n"
             "ZUSTAND, Eingabe, Ausgabe, Sekunden und Grund, durch Tabulatoren getrennt;\n"
             "ZUSTAND ist converted, skipped, failed oder stopped, beim Spiegeln auch\n"
             "current (aktuell) und removed (in den Papierkorb), mit --dry-run convert und\n"
             "remove. In Eingabe, Ausgabe und\n"
             "Grund stehen Tabulator, Zeilenvorschub, Wagenrücklauf und \\ als \\t, \\n, \\r\n"
             "und \\\\, andere Steuerzeichen und jedes Byte, das kein UTF-8 ist, als \\xHH\n"
             "(--json gibt sie als JSON-Zeichenketten wieder). Die Zusammenfassung geht\n"
             "auf die Standardfehlerausgabe, eine Fortschrittszeile nur, wenn sie ein\n"
             "Terminal ist. SIGINT, SIGTERM, SIGHUP und SIGPIPE (der Leser ist gegangen)\n"
             "halten den Lauf an wie „Stopp“; ein zweites beendet das Programm sofort.\n"
             "\n"
             "Exit-Status:\n"
             "  0    jede Datei umgewandelt oder übersprungen\n"
             "  1    mindestens eine Datei fehlgeschlagen oder angehalten, oder die\n"
             "       Standardausgabe ließ sich nicht schreiben\n"
             "  2    falscher Aufruf, oder der Lauf kann nicht beginnen\n"
             "  128+N  durch das Signal N angehalten (130 SIGINT, 143 SIGTERM)\n"
             "\n"
             "Beispiel:\n"
             "  tonkelter-cli -s ~/Aufnahmen -d ~/MP3 -r --vbr 2 '*.wav'\n"
             "  tonkelter-cli -s ~/Musik -d /media/stick/Musik --mirror --vbr 4\n"
             "\n"
             "Mehr in tonkelter-cli(1).\n")
      .arg(MaxJobs());
}
