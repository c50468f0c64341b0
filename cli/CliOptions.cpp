/*
 * Turns the program's arguments into a TCliOptions and tells the caller whether to run, print a
 * text or report an error. ParseCliArguments hands both to a short-lived TParser, whose Parse
 * looks options up in the OptionInfos table and passes their values to Apply, which checks them
 * and writes them into the caller's struct. The first invalid argument ends the parse, with its
 * message carried in FError. Help, version, the clash of --options with --stereo and a lack of
 * entries are judged only after the last argument. The remaining functions supply the usage hint,
 * version and help texts.
 */
#include "CliOptions.h"

#include <algorithm>
#include <iterator>

#include "EncoderCommand.h"
#include "EncoderOptions.h"
#include "Settings.h"

namespace {

// Links a row of OptionInfos to its case in TParser::Apply. That switch has no default, so a
// compiler that warns about unhandled enumerators points out a new one without a case.
enum class TId {
  Source, Destination, Recursive, Preset, Abr, Cbr, Vbr, Stereo, Options, Lame, Jobs, Existing,
  Verify, Settings, Title, Artist, Album, Year, Track, Genre, Cover, TagsFromName, Json, Quiet,
  Help, Version,
};

// One row describes an option for both spellings, so the long and the short form share their value
// rule and effect.
struct TOptionInfo {
  char Short;  // 0: none
  const char* Long;
  // Decides whether Parse may consume the following argument as the value; a wrong setting here
  // would also shift the meaning of the arguments after it.
  bool TakesValue;
  TId Id;
};

// Long names may be abbreviated, so a new row can make a prefix ambiguous that worked before:
// "--ver" already fits both verify and version, while "--veri" fits one.
const TOptionInfo OptionInfos[] = {
    {'s', "source", true, TId::Source},
    {'d', "dest", true, TId::Destination},
    {'r', "recursive", false, TId::Recursive},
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
    {0, "title", true, TId::Title},
    {0, "artist", true, TId::Artist},
    {0, "album", true, TId::Album},
    {0, "year", true, TId::Year},
    {0, "track", true, TId::Track},
    {0, "genre", true, TId::Genre},
    {0, "cover", true, TId::Cover},
    {0, "tags-from-name", true, TId::TagsFromName},
    {0, "json", false, TId::Json},
    {'q', "quiet", false, TId::Quiet},
    {'h', "help", false, TId::Help},
    {0, "version", false, TId::Version},
};

// A value that must be one of Words; -1 when it is none.
int WordIndex(const QString& Value, const QStringList& Words) { return int(Words.indexOf(Value)); }

// A decimal number of digits only, within Low..High.
bool ReadCount(const QString& Text, int Low, int High, int& Value) {
  // Nine digits are at most 999999999, which fits an int, so toInt below cannot overflow. Leading
  // zeros count towards the nine.
  if (Text.isEmpty() || Text.size() > 9) return false;
  for (const QChar c : Text)
    if (c < u'0' || c > u'9') return false;
  // Value is set even when the range test then fails, so a caller may use it only after true.
  // Signs and blanks were refused above; "007" gives 7.
  Value = Text.toInt();
  return Value >= Low && Value <= High;
}

// Accepts "+", "3" and "3/12". "3/" fails because split keeps the empty second part, which
// ReadCount refuses, and "1/2/3" fails on its three parts. Only the form is checked; the option
// keeps the text as typed.
bool IsTrackValue(const QString& Text) {
  if (Text == QStringLiteral("+")) return true;
  const QStringList parts = Text.split(u'/');
  if (parts.size() > 2) return false;
  int number = 0;
  for (const QString& part : parts)
    if (!ReadCount(part, 0, 999999999, number)) return false;
  return true;
}

// True when at least one % is directly followed by one of the six letters a, t, l, n, y. The bound
// i + 1 leaves out a % at the very end, which has no letter after it, and copes with an empty
// pattern.
bool PatternHasField(const QString& Pattern) {
  for (qsizetype i = 0; i + 1 < Pattern.size(); ++i)
    if (Pattern[i] == u'%' && QStringLiteral("atlny").contains(Pattern[i + 1])) return true;
  return false;
}

// Serves one parse: the flags and the error text are not reset between calls. Options are written
// as they are met, so after an error the caller's struct holds the effects of the arguments before
// it.
class TParser {
 public:
  explicit TParser(TCliOptions& Options) : O(Options) {}

  TCliParse Parse(const QStringList& Arguments);

 private:
  // The option's effect; false with FError set when its value is not valid.
  bool Apply(const TOptionInfo& Info, const QString& Name, const QString& Value);
  bool SetQuality(TQualityFlag Flag, const QString& Name, int Value);
  // Returns false so that a case in Apply can set the message and leave in one statement.
  bool Fail(const QString& Error) {
    FError = Error;
    return false;
  }
  // The three texts are filled in by one arg call, which replaces the places in a single pass; a
  // typed value such as "%2" therefore appears unchanged in the message.
  bool BadChoice(const QString& Name, const QString& Value, const QString& Allowed) {
    return Fail(QStringLiteral("%1 ist kein gültiger Wert für %2 (erlaubt: %3)").arg(Quoted(Value), Name, Allowed));
  }
  bool BadNumber(const QString& Name, const QString& Value, int Low, int High) {
    return Fail(QStringLiteral("%1 ist keine gültige Zahl für %2 (%3 bis %4)").arg(Quoted(Value), Name).arg(Low).arg(High));
  }

  // Refers to the caller's struct, which must outlive the parser.
  TCliOptions& O;
  QString FError;
  // Only remembered while parsing, so an invalid option after --help is still reported as an
  // error.
  bool FHelp = false, FVersion = false;
};

// Allows one kind of quality setting per call: "--abr 128 --vbr 2" fails and names both options,
// the first through the stored QualityName. The same kind given twice is accepted and the later
// value wins. What Value means depends on the kind: a list position for preset, abr and cbr, the
// quality number itself for vbr.
bool TParser::SetQuality(TQualityFlag Flag, const QString& Name, int Value) {
  if (O.Quality != TQualityFlag::None && O.Quality != Flag)
    return Fail(QStringLiteral("%1 und %2 schließen einander aus").arg(O.QualityName, Name));
  O.Quality = Flag;
  O.QualityName = Name;
  O.QualityValue = Value;
  return true;
}

// Validates before it stores, apart from the --options text, and takes Name only for messages, in
// the form Parse built. For a flag, Value is empty and ignored.
bool TParser::Apply(const TOptionInfo& Info, const QString& Name, const QString& Value) {
  int number = 0;
  switch (Info.Id) {
    case TId::Source: O.Source = Value; return true;
    case TId::Destination: O.Destination = Value; return true;
    case TId::Recursive: O.Recursive = true; return true;
    case TId::Preset: {
      // The position in the list is what gets stored, so "gut" becomes 2. Reordering the words
      // would change the meaning of the stored number.
      const int index = WordIndex(Value, {"normal", "mittel", "gut", "sehr-gut"});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("normal, mittel, gut, sehr-gut"));
      return SetQuality(TQualityFlag::Preset, Name, index);
    }
    case TId::Abr:
    case TId::Cbr: {
      // Keeps the index into BitrateTexts, not the bitrate, so whoever reads QualityValue has to
      // look it up in the same list.
      const int index = WordIndex(Value, BitrateTexts);
      if (index < 0)
        return Fail(QStringLiteral("%1 ist keine Bitrate für %2 (erlaubt: %3)")
                        .arg(Quoted(Value), Name, BitrateTexts.join(QStringLiteral(", "))));
      return SetQuality(Info.Id == TId::Abr ? TQualityFlag::Abr : TQualityFlag::Cbr, Name, index);
    }
    case TId::Vbr:
      if (!ReadCount(Value, 0, 9, number)) return BadNumber(Name, Value, 0, 9);
      return SetQuality(TQualityFlag::Vbr, Name, number);
    case TId::Stereo: {
      const int index = WordIndex(Value, {"standard", "normal", "joint", "mono"});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("standard, normal, joint, mono"));
      // "standard" is stored as 0, which the test against --options in Parse treats as no stereo
      // choice.
      O.Stereo = index;
      return true;
    }
    case TId::Options:
      // Taken over unchecked as one text; the quality value 0 carries no information for this
      // kind. Storing it before SetQuality can refuse does no harm, because a refusal ends the
      // parse.
      O.OptionText = Value;
      return SetQuality(TQualityFlag::Options, Name, 0);
    case TId::Lame: O.Lame = Value; return true;
    case TId::Jobs:
      if (!ReadCount(Value, 1, 64, number)) return BadNumber(Name, Value, 1, 64);
      O.Jobs = number;
      return true;
    case TId::Existing: {
      const int index = WordIndex(Value, {"overwrite", "skip", "rename"});
      if (index < 0) return BadChoice(Name, Value, QStringLiteral("overwrite, skip, rename"));
      // The cast relies on the words standing in the order of the TExistingOutput enumerators;
      // change both together.
      O.Existing = TExistingOutput(index);
      return true;
    }
    case TId::Verify: O.Verify = true; return true;
    case TId::Settings: O.UseSettings = true; return true;
    case TId::Title: O.Title = Value; return true;
    case TId::Artist: O.Artist = Value; return true;
    case TId::Album: O.Album = Value; return true;
    case TId::Year:
      if (!IsValidYear(Value))
        return Fail(QStringLiteral("%1 ist keine Jahreszahl für %2 (eine bis vier Ziffern)").arg(Quoted(Value), Name));
      O.Year = Value;
      return true;
    case TId::Track:
      if (!IsTrackValue(Value))
        return Fail(QStringLiteral("%1 ist keine Nummer für %2 (eine Zahl, n/N oder +)").arg(Quoted(Value), Name));
      O.Track = Value;
      return true;
    case TId::Genre: O.Genre = Value; return true;
    case TId::Cover:
      // An empty value would otherwise look like an option that was not given. Whether the picture
      // exists is not examined here.
      if (Value.isEmpty()) return Fail(QStringLiteral("%1 verlangt eine Bilddatei oder „auto“").arg(Name));
      O.Cover = Value;
      return true;
    case TId::TagsFromName:
      // A pattern without a field could never yield a tag, so it is refused here rather than
      // accepted without effect.
      if (!PatternHasField(Value))
        return Fail(QStringLiteral("das Muster %1 für %2 enthält keines von %a, %t, %l, %n, %y")
                        .arg(Quoted(Value), Name));
      O.TagsFromName = Value;
      return true;
    case TId::Json: O.Json = true; return true;
    case TId::Quiet: O.Quiet = true; return true;
    case TId::Help: FHelp = true; return true;
    case TId::Version: FVersion = true; return true;
  }
  return true;
}

// Walks the arguments once with an index instead of a range loop, because an option may also
// consume the argument after it. Options and entries may be mixed freely until "--".
TCliParse TParser::Parse(const QStringList& Arguments) {
  // Captures this, not the text, so it returns whatever FError holds at the moment of the call.
  const auto error = [this] { return TCliParse{TCliAction::Error, FError}; };
  bool optionsEnd = false;
  for (qsizetype i = 0; i < Arguments.size(); ++i) {
    const QString& argument = Arguments[i];
    // Besides ordinary names this takes a lone "-" and, once "--" was seen, names that begin with
    // a dash, such as "-x.wav".
    if (optionsEnd || argument == QStringLiteral("-") || !argument.startsWith(u'-')) {
      O.Entries.append(argument);
      continue;
    }
    // Has to come before the next test, which "--" would pass as well, only to end as an unknown
    // option with an empty name.
    if (argument == QStringLiteral("--")) {
      optionsEnd = true;
      continue;
    }
    if (argument.startsWith(QStringLiteral("--"))) {
      const qsizetype equals = argument.indexOf(u'=');
      // For "--abr=128" equals is 5, so mid(2, 3) gives "abr"; without "=" the length -1 takes the
      // rest. Only the first "=" separates, so a value may contain more of them.
      const QString typed = argument.mid(2, equals < 0 ? -1 : equals - 2);
      // The exact name, else the one name it begins.
      const TOptionInfo *info = nullptr, *begun = nullptr;
      QStringList candidates;
      for (const TOptionInfo& s : OptionInfos) {
        const QString name = QString::fromLatin1(s.Long);
        // An exact name ends the search and drops the candidates, so it would win even over a
        // longer name that begins with it, wherever the two stand in the table.
        if (name == typed) {
          info = &s;
          candidates.clear();
          break;
        }
        // The empty text is excluded because every name starts with it; "--=x" is thus reported as
        // unknown, not as ambiguous.
        if (!typed.isEmpty() && name.startsWith(typed)) {
          candidates.append(QStringLiteral("--") + name);
          begun = &s;
        }
      }
      // With a single candidate, begun points to its row: "--rec" becomes recursive. With several
      // it points to the last one found and must not be used.
      if (!info && candidates.size() == 1) info = begun;
      if (!info) {
        FError = candidates.size() > 1
                     ? QStringLiteral("Option %1 ist mehrdeutig (%2)")
                           .arg(Quoted(argument.left(equals < 0 ? -1 : equals)), candidates.join(QStringLiteral(", ")))
                     : QStringLiteral("unbekannte Option %1").arg(Quoted(argument.left(equals < 0 ? -1 : equals)));
        return error();
      }
      // Messages from here on show the full name, even when an abbreviation was typed.
      const QString name = QStringLiteral("--") + QString::fromLatin1(info->Long);
      QString value;
      if (!info->TakesValue) {
        // Tests for the sign, not for text after it, so "--json=" is refused as well.
        if (equals >= 0) {
          FError = QStringLiteral("Option %1 nimmt keinen Wert").arg(Quoted(name));
          return error();
        }
      } else if (equals >= 0) {
        value = argument.mid(equals + 1);
      } else if (i + 1 < Arguments.size()) {
        // Takes the next argument whatever it looks like: "--title --json" sets the title to
        // "--json". Advancing i keeps the outer loop from reading it again.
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
      // Rows without a short form hold 0 and are passed over. The loop runs to the end, so the
      // letters must stay unique, or the later row would win.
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
      // In "-rqj4" r and q are flags and j gets "4"; in "-rqj 4" the rest is empty and the next
      // argument serves. A "=" is not a separator here but part of the value.
      QString value = argument.mid(at + 1);
      if (value.isEmpty()) {
        if (i + 1 >= Arguments.size()) {
          FError = QStringLiteral("Option %1 verlangt einen Wert").arg(Quoted(name));
          return error();
        }
        value = Arguments[++i];
      }
      if (!Apply(*info, name, value)) return error();
      // The rest of this argument was the value, so its characters must not be read as further
      // options.
      break;
    }
  }
  // Help wins over version, and both come before the remaining checks, so "--help" works without
  // an entry.
  if (FHelp) return {TCliAction::Help, {}};
  if (FVersion) return {TCliAction::Version, {}};
  // Checked here, not in Apply, so that the result is the same whichever of the two options comes
  // first.
  if (O.Quality == TQualityFlag::Options && O.Stereo) {
    FError = QStringLiteral("--options und --stereo schließen einander aus");
    return error();
  }
  // An entry of nothing but ";" names no file either.
  if (std::all_of(O.Entries.begin(), O.Entries.end(),
                  [](const QString& Entry) { return Entry.count(u';') == Entry.size(); })) {
    // all_of is true for an empty list, so this also covers a call without entries. An empty entry
    // counts too, with 0 semicolons in 0 characters.
    FError = QStringLiteral("keine Dateinamen angegeben");
    return error();
  }
  return {};
}

}  // namespace

QString Quoted(const QString& Text) { return QStringLiteral("„%1“").arg(Text); }

// Fields whose options are not given keep the values the caller put in, which makes those values
// the defaults.
TCliParse ParseCliArguments(const QStringList& Arguments, TCliOptions& Options) {
  return TParser(Options).Parse(Arguments);
}

QString CliUsageHint() {
  return QStringLiteral("„%1 --help“ gibt weitere Informationen.").arg(CliProgramName);
}

QString CliVersionText() {
  return QStringLiteral("%1 (Tonkelter) %2\n").arg(CliProgramName, QLatin1String(TONKELTER_VERSION));
}

// The final arg fills in the one numbered place, %1, with the default number of jobs. %a, %t, %l,
// %n and %y survive it because no digit follows the percent sign; any other numbered place added
// to the text would need its own argument. The words, bitrates and ranges are written out here by
// hand and have to be changed together with Apply.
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
             "      --settings           die gespeicherten Einstellungen des Fensters als\n"
             "                           Vorgaben: Qualität, Verzeichnisse, Lame-Programm,\n"
             "                           Regel und Prüfung\n"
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
             "                           folder.jpg oder cover.png neben der Eingabe\n"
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
             "ZUSTAND ist converted, skipped, failed oder stopped. In Eingabe, Ausgabe und\n"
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
             "\n"
             "Mehr in tonkelter-cli(1).\n")
      .arg(MaxJobs());
}
