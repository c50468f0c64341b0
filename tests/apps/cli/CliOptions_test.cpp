/*
 * Feeds argument lists to the command line parser in-process and checks what it reports, without
 * starting the program or an encoder. A parse that succeeds leaves its values in a TCliOptions,
 * and CliOptionText turns the quality part of them into the encoder's option text, with or without
 * saved settings underneath. Entries are normalised against real folders in a temporary directory.
 * The second half fills run records by hand and compares the bytes of text lines, JSON, summary
 * and progress. Many tests are tables walked by one loop, so a new case is usually just a new row.
 */
#include "cli/CliOptions.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <optional>
#include <string>

#include "cli/CliSetup.h"
#include "cli/TerminalWindow.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "encoder/EncoderOptions.h"
#include "platform/FileName.h"
#include "run/RunTexts.h"
#include "settings/Settings.h"

using namespace Qt::StringLiterals;

namespace {

// Every caller passes a fresh TCliOptions, so a value from an earlier parse cannot pass for one
// that the arguments gave.
TCliParse Parse(const QStringList& args, TCliOptions& options) {
  return ParseCliArguments(args, options);
}

// Messages are compared whole, so their wording is part of what the parser promises. They name the
// option as resolved, not as typed: "--sou" is reported as "--source", and in the cluster "-rx"
// only "-x" is blamed. An option that needs a number takes the next argument even if it starts
// with a dash, so "-j -3" complains about the value "-3" and not about an option "-3".
TEST(CliArguments, ErrorsSayWhatIsWrong) {
  const struct {
    QStringList Args;
    // Held as UTF-8 bytes because of the German quotes and umlauts; the loop converts it before
    // comparing.
    const char* Error;
  } cases[] = {
      {{u"--foo"_s, u"a.wav"_s}, "unbekannte Option „--foo“"},
      {{u"--foo=1"_s, u"a.wav"_s}, "unbekannte Option „--foo“"},
      {{u"-x"_s, u"a.wav"_s}, "unbekannte Option „-x“"},
      {{u"-rx"_s, u"a.wav"_s}, "unbekannte Option „-x“"},
      {{u"--t"_s, u"a.wav"_s}, "Option „--t“ ist mehrdeutig (--title, --track, --tags-from-name)"},
      {{u"a.wav"_s, u"-j"_s}, "Option „-j“ verlangt einen Wert"},
      {{u"a.wav"_s, u"--source"_s}, "Option „--source“ verlangt einen Wert"},
      {{u"a.wav"_s, u"--sou"_s}, "Option „--source“ verlangt einen Wert"},
      {{u"--verify=1"_s, u"a.wav"_s}, "Option „--verify“ nimmt keinen Wert"},
      {{u"--keep-time=1"_s, u"a.wav"_s}, "Option „--keep-time“ nimmt keinen Wert"},
      {{u"--nice=20"_s, u"a.wav"_s}, "„20“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{u"--nice"_s, u"-21"_s, u"a.wav"_s}, "„-21“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{u"--nice=zehn"_s, u"a.wav"_s}, "„zehn“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{u"--nice="_s, u"a.wav"_s}, "„“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{u"--nice=+5"_s, u"a.wav"_s}, "„+5“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{u"--nice=--3"_s, u"a.wav"_s}, "„--3“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{u"a.wav"_s, u"--nice"_s}, "Option „--nice“ verlangt einen Wert"},
      {{u"-j"_s, u"abc"_s, u"a.wav"_s}, "„abc“ ist keine gültige Zahl für -j (1 bis 64)"},
      {{u"--jobs=0"_s, u"a.wav"_s}, "„0“ ist keine gültige Zahl für --jobs (1 bis 64)"},
      {{u"-j65"_s, u"a.wav"_s}, "„65“ ist keine gültige Zahl für -j (1 bis 64)"},
      {{u"-j"_s, u"-3"_s, u"a.wav"_s}, "„-3“ ist keine gültige Zahl für -j (1 bis 64)"},
      {{u"--jobs"_s, u""_s, u"a.wav"_s}, "„“ ist keine gültige Zahl für --jobs (1 bis 64)"},
      {{u"--vbr"_s, u"10"_s, u"a.wav"_s}, "„10“ ist keine gültige Zahl für --vbr (0 bis 9)"},
      {{u"--vbr"_s, u"2.5"_s, u"a.wav"_s}, "„2.5“ ist keine gültige Zahl für --vbr (0 bis 9)"},
      {{u"--abr"_s, u"100"_s, u"a.wav"_s},
       "„100“ ist keine Bitrate für --abr (erlaubt: 64, 128, 160, 192, 256, 320)"},
      {{u"--cbr=128k"_s, u"a.wav"_s},
       "„128k“ ist keine Bitrate für --cbr (erlaubt: 64, 128, 160, 192, 256, 320)"},
      {{u"--preset"_s, u"super"_s, u"a.wav"_s},
       "„super“ ist kein gültiger Wert für --preset (erlaubt: normal, mittel, gut, sehr-gut)"},
      {{u"--stereo"_s, u"quad"_s, u"a.wav"_s},
       "„quad“ ist kein gültiger Wert für --stereo (erlaubt: standard, normal, joint, mono)"},
      {{u"--existing"_s, u"keep"_s, u"a.wav"_s},
       "„keep“ ist kein gültiger Wert für --existing (erlaubt: overwrite, skip, rename)"},
      {{u"--abr"_s, u"128"_s, u"--cbr"_s, u"192"_s, u"a.wav"_s},
       "--abr und --cbr schließen einander aus"},
      {{u"--preset"_s, u"gut"_s, u"--options"_s, u"-b 96"_s, u"a.wav"_s},
       "--preset und --options schließen einander aus"},
      {{u"--options"_s, u"-b 96"_s, u"--stereo"_s, u"mono"_s, u"a.wav"_s},
       "--options und --stereo schließen einander aus"},
      {{u"--year"_s, u"19x8"_s, u"a.wav"_s},
       "„19x8“ ist keine Jahreszahl für --year (eine bis vier Ziffern)"},
      {{u"--year"_s, u"12345"_s, u"a.wav"_s},
       "„12345“ ist keine Jahreszahl für --year (eine bis vier Ziffern)"},
      {{u"--track"_s, u"a"_s, u"a.wav"_s},
       "„a“ ist keine Nummer für --track (eine Zahl, n/N oder +)"},
      {{u"--track"_s, u"1/2/3"_s, u"a.wav"_s},
       "„1/2/3“ ist keine Nummer für --track (eine Zahl, n/N oder +)"},
      {{u"--cover="_s, u"a.wav"_s}, "--cover verlangt eine Bilddatei oder „auto“"},
      {{u"--id3v2=2"_s, u"a.wav"_s}, "„2“ ist kein gültiger Wert für --id3v2 (erlaubt: 3, 4)"},
      {{u"--id3v2"_s, u"2.4"_s, u"a.wav"_s},
       "„2.4“ ist kein gültiger Wert für --id3v2 (erlaubt: 3, 4)"},
      {{u"--replaygain=Album"_s, u"a.wav"_s},
       "„Album“ ist kein gültiger Wert für --replaygain (erlaubt: off, track, album)"},
      {{u"--replaygain="_s, u"a.wav"_s},
       "„“ ist kein gültiger Wert für --replaygain (erlaubt: off, track, album)"},
      {{u"--tags-from-name"_s, u"%x - %q"_s, u"a.wav"_s},
       "das Muster „%x - %q“ für --tags-from-name enthält keines von %a, %t, %l, %n, %y"},
      {{u"--name=Alle"_s, u"a.wav"_s},
       "die Vorlage „Alle“ für --name enthält keines von %a, %t, %l, %n, %y, %A, %d, %g, %f, %p"},
      {{u"--name"_s, u"100%%f"_s, u"a.wav"_s},
       "die Vorlage „100%%f“ für --name enthält keines von %a, %t, %l, %n, %y, %A, %d, %g, %f, %p"},
      {{u"--name="_s, u"a.wav"_s},
       "die Vorlage „“ für --name enthält keines von %a, %t, %l, %n, %y, %A, %d, %g, %f, %p"},
      {{}, "keine Dateinamen angegeben"},
      {{u"-s"_s, u"Musik"_s, u"-r"_s}, "keine Dateinamen angegeben"},
      {{u""_s}, "keine Dateinamen angegeben"},
      {{u";"_s, u""_s, u";;"_s}, "keine Dateinamen angegeben"},
  };
  for (const auto& c : cases) {
    TCliOptions options;
    const TCliParse parse = Parse(c.Args, options);
    // Only the action and the message are looked at; what a failed parse leaves in the options is
    // not pinned down here.
    EXPECT_EQ(parse.Action, TCliAction::Error) << c.Args.join(u' ').toStdString();
    EXPECT_EQ(parse.Error, QString::fromUtf8(c.Error)) << c.Args.join(u' ').toStdString();
  }
}

// Covers both ends of the range, -20 and 19, the abbreviations "--ni" and "--keep", and "-0",
// which is accepted and gives plain 0.
TEST(CliArguments, NiceValuesAndTheSourcesTime) {
  const struct {
    QStringList Args;
    // No value means the flag was not given, which must stay distinct from a given 0.
    std::optional<int> Nice;
    bool KeepTime;
  } cases[] = {
      {{u"a.wav"_s}, std::nullopt, false},
      {{u"--nice=0"_s, u"a.wav"_s}, 0, false},
      {{u"--nice"_s, u"19"_s, u"a.wav"_s}, 19, false},
      {{u"--nice"_s, u"-20"_s, u"a.wav"_s}, -20, false},
      {{u"--ni=7"_s, u"--keep"_s, u"a.wav"_s}, 7, true},
      {{u"--nice=-0"_s, u"--keep-time"_s, u"a.wav"_s}, 0, true},
  };
  for (const auto& c : cases) {
    TCliOptions o;
    // Stops the test at the first row that does not parse, since comparing its fields would then
    // say nothing.
    ASSERT_EQ(Parse(c.Args, o).Action, TCliAction::Run) << c.Args.join(u' ').toStdString();
    EXPECT_EQ(o.Nice, c.Nice) << c.Args.join(u' ').toStdString();
    EXPECT_EQ(o.KeepTime, c.KeepTime) << c.Args.join(u' ').toStdString();
  }
}

// Not given and "off" are different results: the first leaves the option unset, the second is an
// explicit choice. When the flag is repeated the later one wins, so album followed by track gives
// Track.
TEST(CliArguments, ReplayGainChoices) {
  const struct {
    QStringList Args;
    std::optional<TReplayGain> Expected;
  } cases[] = {
      {{u"a.wav"_s}, std::nullopt},
      {{u"--replaygain=off"_s, u"a.wav"_s}, TReplayGain::Off},
      {{u"--replaygain"_s, u"track"_s, u"a.wav"_s}, TReplayGain::Track},
      {{u"--replay=album"_s, u"a.wav"_s}, TReplayGain::Album},
      {{u"--replaygain=album"_s, u"--replaygain=track"_s, u"a.wav"_s}, TReplayGain::Track},
  };
  for (const auto& c : cases) {
    TCliOptions o;
    ASSERT_EQ(Parse(c.Args, o).Action, TCliAction::Run) << c.Args.join(u' ').toStdString();
    EXPECT_EQ(o.ReplayGain, c.Expected) << c.Args.join(u' ').toStdString();
  }
}

// One long list mixes the spellings that must work together: a value joined to a short option
// ("-dZiel"), a cluster whose last letter takes the next argument ("-rqj 4"), unambiguous
// abbreviations ("--rec", "--tags-from") and values after "=" or as the next argument. A lone "-"
// is an entry, and everything after "--" is one too, even if it looks like an option.
TEST(CliArguments, TakesTheFormsOfGnuTools) {
  TCliOptions o;
  ASSERT_EQ(Parse({u"--source=Musik"_s,
                   u"-dZiel"_s,
                   u"-rqj"_s,
                   u"4"_s,
                   u"--rec"_s,
                   u"--jobs=3"_s,
                   u"--existing"_s,
                   u"rename"_s,
                   u"--verify"_s,
                   u"--settings"_s,
                   u"--json"_s,
                   u"--lame"_s,
                   u"/opt/lame"_s,
                   u"--title="_s,
                   u"--artist"_s,
                   u"Die Ärzte"_s,
                   u"--album=A=B"_s,
                   u"--year"_s,
                   u"1999"_s,
                   u"--track"_s,
                   u"+"_s,
                   u"--genre"_s,
                   u"Rock"_s,
                   u"--cover"_s,
                   u"auto"_s,
                   u"--tags-from"_s,
                   u"%n - %t"_s,
                   u"--no-source"_s,
                   u"--id3v2"_s,
                   u"4"_s,
                   u"*.wav"_s,
                   u"-"_s,
                   u"--"_s,
                   u"-seltsam.wav"_s,
                   u"--json"_s},
                  o)
                .Action,
            TCliAction::Run);
  EXPECT_EQ(o.Source, u"Musik"_s);
  EXPECT_EQ(o.Destination, u"Ziel"_s);
  EXPECT_TRUE(o.Recursive);
  EXPECT_TRUE(o.Quiet);
  EXPECT_EQ(o.Jobs, 3);  // given last
  EXPECT_EQ(o.Existing, TExistingOutput::Renumber);
  EXPECT_TRUE(o.Verify);
  EXPECT_TRUE(o.UseSettings);
  EXPECT_TRUE(o.Json);
  EXPECT_EQ(o.Lame, u"/opt/lame"_s);
  // An unset title would not compare equal to an empty string, so this line also proves that
  // "--title=" counts as given.
  EXPECT_EQ(o.Title, u""_s);  // given, and empty
  EXPECT_EQ(o.Artist, u"Die Ärzte"_s);
  // Only the first "=" separates name and value; later ones belong to the value.
  EXPECT_EQ(o.Album, u"A=B"_s);
  EXPECT_EQ(o.Year, u"1999"_s);
  EXPECT_EQ(o.Track, u"+"_s);
  EXPECT_EQ(o.Genre, u"Rock"_s);
  EXPECT_EQ(o.Cover, u"auto"_s);
  EXPECT_EQ(o.TagsFromName, u"%n - %t"_s);
  EXPECT_TRUE(o.NoSourceTags);
  EXPECT_EQ(o.Id3Version, 4);
  // Entries keep their order. The "--json" after "--" is a file name here, while the earlier one
  // was the switch checked above.
  EXPECT_EQ(o.Entries, QStringList({u"*.wav"_s, u"-"_s, u"-seltsam.wav"_s, u"--json"_s}));

  TCliOptions untouched;
  ASSERT_EQ(Parse({u"a.wav"_s}, untouched).Action, TCliAction::Run);
  // Fields without a flag stay unset instead of taking a default, so later code can tell "not
  // given" from a given zero or empty text.
  EXPECT_FALSE(untouched.Source || untouched.Destination || untouched.Jobs || untouched.Existing ||
               untouched.Title || untouched.Track || untouched.Cover || untouched.NoSourceTags ||
               untouched.Id3Version);
  // None makes CliOptionText fall back to the saved quality or, without settings, to the medium
  // preset, as the tests below show.
  EXPECT_EQ(untouched.Quality, TQualityFlag::None);

  // The same quality flag twice: the last counts.
  TCliOptions twice;
  // Repeating one flag is allowed, unlike giving two different quality flags such as --abr and
  // --cbr, which is an error.
  ASSERT_EQ(Parse({u"--vbr"_s, u"2"_s, u"--vbr=5"_s, u"a.wav"_s}, twice).Action, TCliAction::Run);
  EXPECT_EQ(twice.QualityValue, 5);

  // Help works abbreviated and after an entry. In the second row "-h" comes first and the result
  // is still Error, so asking for help does not hide an unknown option that follows it.
  for (const QStringList& args : {QStringList{u"--help"_s}, QStringList{u"-h"_s, u"--foo"_s},
                                  QStringList{u"a"_s, u"--he"_s}}) {
    TCliOptions help;
    // A wrong option before it is still a wrong option.
    const TCliAction expected = args.contains(u"--foo"_s) ? TCliAction::Error : TCliAction::Help;
    EXPECT_EQ(Parse(args, help).Action, expected) << args.join(u' ').toStdString();
  }
  // Like help, the version needs no file name, although an empty argument list is otherwise an
  // error.
  TCliOptions version;
  EXPECT_EQ(Parse({u"--version"_s}, version).Action, TCliAction::Version);
}

// Each quality flag gives what the window composes for the same choices.
TEST(CliArguments, QualityFlagsComposeAsTheWindowDoes) {
  const struct {
    // Only the quality flags; the loop appends "a.wav", because a list without an entry would end
    // in an error.
    QStringList Args;
    // The arguments of ComposeEncoderOptions are the preset index, the kind of bitrate, the
    // bitrate text, the VBR level and the stereo index. "--vbr 2 --stereo joint" therefore gives
    // level 2 and stereo 2, while rows without --vbr carry level 4. Text from --options is
    // expected unchanged, double spaces included.
    QString Expected;
  } cases[] = {
      {{}, ComposeEncoderOptions(1, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{u"--preset"_s, u"normal"_s},
       ComposeEncoderOptions(0, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{u"--preset"_s, u"mittel"_s},
       ComposeEncoderOptions(1, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{u"--preset"_s, u"gut"_s}, ComposeEncoderOptions(2, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{u"--preset"_s, u"sehr-gut"_s},
       ComposeEncoderOptions(3, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{u"--abr"_s, u"64"_s},
       ComposeEncoderOptions(PresetIndividual, BitrateAverage, u"64"_s, 4, 0)},
      {{u"--abr"_s, u"128"_s},
       ComposeEncoderOptions(PresetIndividual, BitrateAverage, u"128"_s, 4, 0)},
      {{u"--cbr"_s, u"192"_s},
       ComposeEncoderOptions(PresetIndividual, BitrateConstant, u"192"_s, 4, 0)},
      {{u"--cbr"_s, u"320"_s, u"--stereo"_s, u"mono"_s},
       ComposeEncoderOptions(PresetIndividual, BitrateConstant, u"320"_s, 4, 3)},
      {{u"--vbr"_s, u"0"_s},
       ComposeEncoderOptions(PresetIndividual, BitrateVariable, BitrateTexts[1], 0, 0)},
      {{u"--vbr"_s, u"2"_s, u"--stereo"_s, u"joint"_s},
       ComposeEncoderOptions(PresetIndividual, BitrateVariable, BitrateTexts[1], 2, 2)},
      {{u"--stereo"_s, u"normal"_s},
       ComposeEncoderOptions(1, BitrateStandard, BitrateTexts[1], 4, 1)},
      {{u"--stereo"_s, u"standard"_s, u"--preset"_s, u"gut"_s},
       ComposeEncoderOptions(2, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{u"--options"_s, u"-b 96  -h"_s}, u"-b 96  -h"_s},
      {{u"--options"_s, u""_s}, u""_s},
  };
  for (const auto& c : cases) {
    TCliOptions options;
    ASSERT_EQ(Parse(c.Args + QStringList{u"a.wav"_s}, options).Action, TCliAction::Run);
    // The null pointer stands for no saved settings, so the flags go over the built-in start:
    // preset 1 ("mittel") and stereo 0.
    EXPECT_EQ(CliOptionText(options, nullptr), c.Expected) << c.Args.join(u' ').toStdString();
  }
  // And what that is, in the encoder's words.
  const struct {
    // The table above would still pass if ComposeEncoderOptions itself changed, since both sides
    // use it. These literal texts catch that.
    QStringList Args;
    const char* Text;
  } words[] = {
      {{}, "--preset medium"},
      {{u"--preset"_s, u"sehr-gut"_s}, "--preset insane"},
      {{u"--abr"_s, u"128"_s}, "--preset 128"},
      {{u"--cbr"_s, u"320"_s, u"--stereo"_s, u"mono"_s}, "--preset cbr 320 -m m"},
      {{u"--vbr"_s, u"2"_s, u"--stereo"_s, u"joint"_s}, "-V 2 -m j"},
  };
  for (const auto& w : words) {
    TCliOptions options;
    ASSERT_EQ(Parse(w.Args + QStringList{u"a.wav"_s}, options).Action, TCliAction::Run);
    EXPECT_EQ(CliOptionText(options, nullptr), QString::fromUtf8(w.Text));
  }
}

// A flag replaces just its own part of the saved quality. Saved are a constant bitrate and mono:
// "--vbr 1" replaces the bitrate and keeps "-m m", "--stereo standard" drops "-m m" and keeps the
// bitrate, and "--options" replaces both.
TEST(CliArguments, SavedQualityIsTheStartAndTheFlagsGoOverIt) {
  TSettings saved;
  // Saved along with a constant bitrate, this preset does not show in the result: the first row
  // expects "--preset cbr 192".
  saved.Preset = 2;
  saved.BitrateType = BitrateConstant;
  // An index, not a bitrate: counted from 0 in 64, 128, 160, 192, 256, 320, the 3 means 192.
  saved.BitrateValue = 3;
  saved.Stereo = 3;
  const struct {
    QStringList Args;
    const char* Text;
  } cases[] = {
      {{}, "--preset cbr 192 -m m"},
      {{u"--stereo"_s, u"standard"_s}, "--preset cbr 192"},
      {{u"--vbr"_s, u"1"_s}, "-V 1 -m m"},
      {{u"--preset"_s, u"normal"_s}, "--preset standard -m m"},
      {{u"--options"_s, u"-b 32"_s}, "-b 32"},
  };
  for (const auto& c : cases) {
    TCliOptions options;
    ASSERT_EQ(Parse(c.Args + QStringList{u"a.wav"_s}, options).Action, TCliAction::Run);
    EXPECT_EQ(CliOptionText(options, &saved), QString::fromUtf8(c.Text))
        << c.Args.join(u' ').toStdString();
  }
  // "manuell": the saved text as the user typed it.
  saved.Preset = PresetManual;
  // The mono setting is still saved at this point, yet no "-m m" may be added to the manual text.
  saved.Options = u"-b 96 --resample 32"_s;
  TCliOptions none;
  ASSERT_EQ(Parse({u"a.wav"_s}, none).Action, TCliAction::Run);
  EXPECT_EQ(CliOptionText(none, &saved), u"-b 96 --resample 32"_s);
}

// An entry is read relative to the source folder, or to the current directory if the source is
// empty. Below that folder it comes back relative and tidied, so "Alben/./Eins//a.wav" becomes
// "Alben/Eins/a.wav". An absolute path into the folder is shortened the same way.
TEST(CliArguments, EntriesStayRelativeToTheSourceFolder) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString source = temp.filePath(u"Musik"_s);
  ASSERT_TRUE(QDir().mkpath(source + u"/Alben/Eins"_s));
  ASSERT_TRUE(QDir().mkpath(temp.filePath(u"anderswo"_s)));
  // The cases name the source as plain "Musik" or leave it empty, so they depend on the current
  // directory. Declared after temp, this object is destroyed before the temporary folder is
  // removed.
  const ScopedCurrentDir current(temp.path());
  const QString elsewhere = temp.filePath(u"anderswo"_s);
  const struct {
    QString Entry, Source;
    bool Destination;
    QString Normal;  // empty: refused
  } cases[] = {
      {u"*.wav"_s, u"Musik"_s, true, u"*.wav"_s},
      {u"Alben/*.wav"_s, u"Musik"_s, true, u"Alben/*.wav"_s},
      {u"Alben/./Eins//a.wav"_s, u"Musik"_s, true, u"Alben/Eins/a.wav"_s},
      {source + u"/Alben/*.wav"_s, u"Musik"_s, true, u"Alben/*.wav"_s},
      {source + u"/*.wav"_s, u"Musik"_s, true, u"*.wav"_s},
      {u"Musik/Alben/*.wav"_s, u""_s, true, u"Musik/Alben/*.wav"_s},
      {source + u"/Alben/x.wav"_s, u""_s, true, u"Musik/Alben/x.wav"_s},
      {u"../anderswo/*.wav"_s, u"Musik"_s, false, elsewhere + u"/*.wav"_s},
      {elsewhere + u"/*.wav"_s, u"Musik"_s, false, elsewhere + u"/*.wav"_s},
      {u"../anderswo/*.wav"_s, u"Musik"_s, true, u""_s},
      {elsewhere + u"/a.wav"_s, u"Musik"_s, true, u""_s},
      {u"/*.wav"_s, u""_s, false, u"/*.wav"_s},
  };
  for (const auto& c : cases) {
    const TResult<QString> normal = NormalizeEntry(c.Entry, c.Source, c.Destination);
    EXPECT_EQ(normal.Ok(), !c.Normal.isEmpty()) << c.Entry.toStdString();
    // The value may be read only on success and the error text only on failure, hence the two
    // branches after the check above.
    if (normal) {
      EXPECT_EQ(*normal, c.Normal) << c.Entry.toStdString();
    } else {
      EXPECT_TRUE(normal.Error().contains(u"liegt nicht im Quell-Verzeichnis"_s))
          << normal.Error().toStdString();
    }
  }
}

// Each field of a line as it is written: one line per file, and every
// escape stands for exactly one thing, so the name's bytes can be read back.
TEST(CliLines, FieldsEscapeWhatWouldSplitOrHideAName) {
  // One text goes into the input name, the output name and the reason alike, so all three must be
  // escaped by the same rules. Readable UTF-8 such as umlauts or a note symbol passes through
  // unescaped; control characters and bytes that are not UTF-8 do not.
  const struct {
    QString Text;
    // The expected bytes, with C++ escaping on top: "a\\tb" is the four characters a, backslash,
    // t, b. A control character beyond ASCII is escaped byte by byte in its UTF-8 form, so U+009B
    // becomes \xc2\x9b.
    QByteArray Field;
  } cases[] = {
      {u"a\tb"_s, "a\\tb"},
      {u"a\nb"_s, "a\\nb"},
      {u"a\rb"_s, "a\\rb"},
      {u"a\\b"_s, "a\\\\b"},
      {u"C:\\x41"_s, "C:\\\\x41"},  // a backslash before "x41" is no byte
      {DecodeFileName("Lied\xff\xfe.wav"), "Lied\\xff\\xfe.wav"},
      {DecodeFileName("halb\xc3"), "halb\\xc3"},
      {DecodeFileName("\xed\xa0\x80"), "\\xed\\xa0\\x80"},  // an encoded surrogate is no UTF-8
      {QString::fromUtf8("\x01\x1b[31mrot\x7f"), "\\x01\\x1b[31mrot\\x7f"},
      {QString(QChar(0x9B)) + u"2J"_s, "\\xc2\\x9b2J"},
      {QString::fromUtf8("Grüße \xF0\x9F\x8E\xB5 \xE2\x80\x94 ok"),
       "Grüße \xF0\x9F\x8E\xB5 \xE2\x80\x94 ok"},
      {u""_s, ""},
  };
  for (const auto& c : cases) {
    TRunFile file;
    file.InputName = c.Text;
    file.OutputName = c.Text;
    file.Reason = c.Text;
    file.State = TFileState::Skipped;
    const QByteArray line = FileLine(file);
    // A line has five fields separated by tabs: state, input, output, seconds and reason. Seconds
    // were not set and must print as 0.00.
    EXPECT_EQ(line, "skipped\t" + c.Field + '\t' + c.Field + "\t0.00\t" + c.Field + '\n')
        << c.Field.constData();
  }
}

// The same record is written in both forms. Quotes stay bare on the tab-separated line but must be
// escaped in JSON, which is why the JSON is parsed back instead of being compared as text.
TEST(CliLines, LinesAndJsonKeepEveryName) {
  TRunFile file;
  file.Name = u"a.wav"_s;
  file.InputName = u"Musik/Grüße \"Öl\"\tneu.wav"_s;
  file.OutputName = u"MP3/Grüße \"Öl\"\tneu.mp3"_s;
  file.State = TFileState::Failed;
  file.Reason = u"Lame endete mit dem Fehlercode 3: Zeile\r\nzwei"_s;
  // Both forms round to two decimals, so 1.234 is expected as 1.23 in the line and in the JSON
  // number.
  file.Seconds = 1.234;
  EXPECT_EQ(FileLine(file),
            u"failed\tMusik/Grüße \"Öl\"\\tneu.wav\tMP3/Grüße \"Öl\"\\tneu.mp3\t1.23\t"
            u"Lame endete mit dem Fehlercode 3: Zeile\\r\\nzwei\n"_s.toUtf8());
  const QByteArray json = FileJsonLine(file);
  ASSERT_TRUE(json.endsWith("}\n"));
  // The reason contains a line break, so a count of one proves that only the closing newline is a
  // real one and that a reader can take the output line by line.
  EXPECT_EQ(json.count('\n'), 1);
  QJsonParseError error;
  const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json.constData();
  EXPECT_EQ(object.value(u"state"_s).toString(), u"failed"_s);
  EXPECT_EQ(object.value(u"input"_s).toString(), file.InputName);
  EXPECT_EQ(object.value(u"output"_s).toString(), file.OutputName);
  EXPECT_DOUBLE_EQ(object.value(u"seconds"_s).toDouble(), 1.23);
  EXPECT_EQ(object.value(u"reason"_s).toString(), file.Reason);

  // A name that is not UTF-8: its bytes escaped on the line and in JSON.
  const QByteArray raw("Lied\xff\xfe.wav");
  file.InputName = DecodeFileName(raw);
  EXPECT_TRUE(FileLine(file).contains("\tLied\\xff\\xfe.wav\t"));
  EXPECT_EQ(JsonString(file.InputName), "\"Lied\\udcff\\udcfe.wav\"");
  // A proper surrogate pair is a real character and stays UTF-8 in JSON; only the backslash and
  // the control character are escaped.
  EXPECT_EQ(JsonString(QString::fromUtf8("\xF0\x9F\x8E\xB5 \\ \x01")),
            "\"\xF0\x9F\x8E\xB5 \\\\ \\u0001\"");
}

TEST(CliLines, TheSummaryIsTheRunsOwnText) {
  QByteArray out, err;
  // The two callbacks stand in for standard output and standard error. They hold references to out
  // and err, which are declared first and so outlive the window.
  TTerminalWindow window(
      TCliSetup(), [&out](const QByteArray& bytes) { out += bytes; },
      [&err](const QByteArray& bytes) { err += bytes; }, false);
  TRunSummary summary;
  summary.Listed = summary.Converted = 2;
  // The message is handed over before the run is reported as finished. Expected is exactly one
  // line on the error side, the program's name in front of that text, and nothing on the output
  // side.
  window.SetMessage(SummaryText(summary, true));
  window.RunFinished(summary);
  EXPECT_EQ(QString::fromUtf8(err),
            u"tonkelter-cli: 2 Datei(en) konvertiert, Quell-Verzeichnis fehlt\n"_s);
  EXPECT_TRUE(out.isEmpty());
}

TEST(CliLines, ProgressLineFitsTheTerminal) {
  // The line is the run's own (see ProgressLineText), cut to the width.
  EXPECT_EQ(ProgressText(3, 30, 0.125, 95, u"Lied.wav"_s, 80),
            u"3 von 30, 12 %, noch 1:35: Lied.wav"_s);
  // One column stays free: at width 12 the text has 11 characters. In the full line above, 0.125
  // shows as 12 % and 95 seconds as 1:35.
  EXPECT_EQ(ProgressText(3, 30, 0.125, 95, u"Lied.wav"_s, 12), u"3 von 30, 1"_s);

  // Cut between characters, by the cells they take: "1 von 2: " takes nine.
  const char* const before = setlocale(LC_CTYPE, nullptr);
  // Copied because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string former = before ? before : "C";
  // A failed setlocale leaves the locale as it was, so nothing has to be restored before skipping.
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5x");  // a wide character outside the BMP
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // escape \x81.
  const QString decomposed = QString::fromUtf8(
      "e\xCC\x81"
      "a");  // e and a combining accent
  const struct {
    QString Name;
    // With one column kept free and nine taken by the prefix, Columns minus ten are left for the
    // name. At 11 that is one cell, too few for the note, which takes two; at 12 it fits, and at
    // 13 so does the "x". The combining accent takes no cell, so it stays with its "e" at 11.
    // left(2) is needed because the note is two QString units.
    int Columns;
    QString Shown;
  } cuts[] = {
      {note, 11, u""_s},
      {note, 12, note.left(2)},
      {note, 13, note},
      {QString::fromUtf8("日本語"), 14, QString::fromUtf8("日本")},
      {decomposed, 11, decomposed.left(2)},
      {DecodeFileName("\xff\xfe"), 11, DecodeFileName("\xff")},
  };
  for (const auto& c : cuts)
    EXPECT_EQ(ProgressText(1, 2, 0, -1, c.Name, c.Columns), u"1 von 2: "_s + c.Shown)
        << c.Name.toStdString() << " " << c.Columns;
  // The locale belongs to the whole process, so later tests would otherwise run with the changed
  // one.
  setlocale(LC_CTYPE, former.c_str());
}

}  // namespace
