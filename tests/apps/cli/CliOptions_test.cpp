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
#include "encoder/EncoderOptions.h"
#include "platform/FileName.h"
#include "settings/Settings.h"
#include "cli/TerminalWindow.h"
#include "run/RunTexts.h"
#include "common/ScopedEnv.h"
#include "common/TestKit.h"

namespace {

TCliParse Parse(const QStringList& args, TCliOptions& options) { return ParseCliArguments(args, options); }

TEST(CliArguments, ErrorsSayWhatIsWrong) {
  const struct {
    QStringList Args;
    const char* Error;
  } cases[] = {
      {{"--foo", "a.wav"}, "unbekannte Option „--foo“"},
      {{"--foo=1", "a.wav"}, "unbekannte Option „--foo“"},
      {{"-x", "a.wav"}, "unbekannte Option „-x“"},
      {{"-rx", "a.wav"}, "unbekannte Option „-x“"},
      {{"--t", "a.wav"}, "Option „--t“ ist mehrdeutig (--title, --track, --tags-from-name)"},
      {{"a.wav", "-j"}, "Option „-j“ verlangt einen Wert"},
      {{"a.wav", "--source"}, "Option „--source“ verlangt einen Wert"},
      {{"a.wav", "--sou"}, "Option „--source“ verlangt einen Wert"},
      {{"--verify=1", "a.wav"}, "Option „--verify“ nimmt keinen Wert"},
      {{"--keep-time=1", "a.wav"}, "Option „--keep-time“ nimmt keinen Wert"},
      {{"--nice=20", "a.wav"}, "„20“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{"--nice", "-21", "a.wav"}, "„-21“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{"--nice=zehn", "a.wav"}, "„zehn“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{"--nice=", "a.wav"}, "„“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{"--nice=+5", "a.wav"}, "„+5“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{"--nice=--3", "a.wav"}, "„--3“ ist keine gültige Zahl für --nice (-20 bis 19)"},
      {{"a.wav", "--nice"}, "Option „--nice“ verlangt einen Wert"},
      {{"-j", "abc", "a.wav"}, "„abc“ ist keine gültige Zahl für -j (1 bis 64)"},
      {{"--jobs=0", "a.wav"}, "„0“ ist keine gültige Zahl für --jobs (1 bis 64)"},
      {{"-j65", "a.wav"}, "„65“ ist keine gültige Zahl für -j (1 bis 64)"},
      {{"-j", "-3", "a.wav"}, "„-3“ ist keine gültige Zahl für -j (1 bis 64)"},
      {{"--jobs", "", "a.wav"}, "„“ ist keine gültige Zahl für --jobs (1 bis 64)"},
      {{"--vbr", "10", "a.wav"}, "„10“ ist keine gültige Zahl für --vbr (0 bis 9)"},
      {{"--vbr", "2.5", "a.wav"}, "„2.5“ ist keine gültige Zahl für --vbr (0 bis 9)"},
      {{"--abr", "100", "a.wav"}, "„100“ ist keine Bitrate für --abr (erlaubt: 64, 128, 160, 192, 256, 320)"},
      {{"--cbr=128k", "a.wav"}, "„128k“ ist keine Bitrate für --cbr (erlaubt: 64, 128, 160, 192, 256, 320)"},
      {{"--preset", "super", "a.wav"}, "„super“ ist kein gültiger Wert für --preset (erlaubt: normal, mittel, gut, sehr-gut)"},
      {{"--stereo", "quad", "a.wav"}, "„quad“ ist kein gültiger Wert für --stereo (erlaubt: standard, normal, joint, mono)"},
      {{"--existing", "keep", "a.wav"}, "„keep“ ist kein gültiger Wert für --existing (erlaubt: overwrite, skip, rename)"},
      {{"--abr", "128", "--cbr", "192", "a.wav"}, "--abr und --cbr schließen einander aus"},
      {{"--preset", "gut", "--options", "-b 96", "a.wav"}, "--preset und --options schließen einander aus"},
      {{"--options", "-b 96", "--stereo", "mono", "a.wav"}, "--options und --stereo schließen einander aus"},
      {{"--year", "19x8", "a.wav"}, "„19x8“ ist keine Jahreszahl für --year (eine bis vier Ziffern)"},
      {{"--year", "12345", "a.wav"}, "„12345“ ist keine Jahreszahl für --year (eine bis vier Ziffern)"},
      {{"--track", "a", "a.wav"}, "„a“ ist keine Nummer für --track (eine Zahl, n/N oder +)"},
      {{"--track", "1/2/3", "a.wav"}, "„1/2/3“ ist keine Nummer für --track (eine Zahl, n/N oder +)"},
      {{"--cover=", "a.wav"}, "--cover verlangt eine Bilddatei oder „auto“"},
      {{"--id3v2=2", "a.wav"}, "„2“ ist kein gültiger Wert für --id3v2 (erlaubt: 3, 4)"},
      {{"--id3v2", "2.4", "a.wav"}, "„2.4“ ist kein gültiger Wert für --id3v2 (erlaubt: 3, 4)"},
      {{"--replaygain=Album", "a.wav"}, "„Album“ ist kein gültiger Wert für --replaygain (erlaubt: off, track, album)"},
      {{"--replaygain=", "a.wav"}, "„“ ist kein gültiger Wert für --replaygain (erlaubt: off, track, album)"},
      {{"--tags-from-name", "%x - %q", "a.wav"},
       "das Muster „%x - %q“ für --tags-from-name enthält keines von %a, %t, %l, %n, %y"},
      {{"--name=Alle", "a.wav"},
       "die Vorlage „Alle“ für --name enthält keines von %a, %t, %l, %n, %y, %A, %d, %g, %f, %p"},
      {{"--name", "100%%f", "a.wav"},
       "die Vorlage „100%%f“ für --name enthält keines von %a, %t, %l, %n, %y, %A, %d, %g, %f, %p"},
      {{"--name=", "a.wav"}, "die Vorlage „“ für --name enthält keines von %a, %t, %l, %n, %y, %A, %d, %g, %f, %p"},
      {{}, "keine Dateinamen angegeben"},
      {{"-s", "Musik", "-r"}, "keine Dateinamen angegeben"},
      {{""}, "keine Dateinamen angegeben"},
      {{";", "", ";;"}, "keine Dateinamen angegeben"},
  };
  for (const auto& c : cases) {
    TCliOptions options;
    const TCliParse parse = Parse(c.Args, options);
    EXPECT_EQ(parse.Action, TCliAction::Error) << c.Args.join(' ').toStdString();
    EXPECT_EQ(parse.Error, QString::fromUtf8(c.Error)) << c.Args.join(' ').toStdString();
  }
}

TEST(CliArguments, NiceValuesAndTheSourcesTime) {
  const struct {
    QStringList Args;
    std::optional<int> Nice;
    bool KeepTime;
  } cases[] = {
      {{"a.wav"}, std::nullopt, false},
      {{"--nice=0", "a.wav"}, 0, false},
      {{"--nice", "19", "a.wav"}, 19, false},
      {{"--nice", "-20", "a.wav"}, -20, false},
      {{"--ni=7", "--keep", "a.wav"}, 7, true},
      {{"--nice=-0", "--keep-time", "a.wav"}, 0, true},
  };
  for (const auto& c : cases) {
    TCliOptions o;
    ASSERT_EQ(Parse(c.Args, o).Action, TCliAction::Run) << c.Args.join(' ').toStdString();
    EXPECT_EQ(o.Nice, c.Nice) << c.Args.join(' ').toStdString();
    EXPECT_EQ(o.KeepTime, c.KeepTime) << c.Args.join(' ').toStdString();
  }
}

TEST(CliArguments, ReplayGainChoices) {
  const struct {
    QStringList Args;
    std::optional<TReplayGain> Expected;
  } cases[] = {
      {{"a.wav"}, std::nullopt},
      {{"--replaygain=off", "a.wav"}, TReplayGain::Off},
      {{"--replaygain", "track", "a.wav"}, TReplayGain::Track},
      {{"--replay=album", "a.wav"}, TReplayGain::Album},
      {{"--replaygain=album", "--replaygain=track", "a.wav"}, TReplayGain::Track},
  };
  for (const auto& c : cases) {
    TCliOptions o;
    ASSERT_EQ(Parse(c.Args, o).Action, TCliAction::Run) << c.Args.join(' ').toStdString();
    EXPECT_EQ(o.ReplayGain, c.Expected) << c.Args.join(' ').toStdString();
  }
}

TEST(CliArguments, TakesTheFormsOfGnuTools) {
  TCliOptions o;
  ASSERT_EQ(Parse({"--source=Musik", "-dZiel", "-rqj", "4", "--rec", "--jobs=3", "--existing", "rename",
                   "--verify", "--settings", "--json", "--lame", "/opt/lame", "--title=", "--artist", "Die Ärzte",
                   "--album=A=B", "--year", "1999", "--track", "+", "--genre", "Rock", "--cover", "auto",
                   "--tags-from", "%n - %t", "--no-source", "--id3v2", "4", "*.wav", "-", "--", "-seltsam.wav",
                   "--json"},
                  o)
                .Action,
            TCliAction::Run);
  EXPECT_EQ(o.Source, "Musik");
  EXPECT_EQ(o.Destination, "Ziel");
  EXPECT_TRUE(o.Recursive);
  EXPECT_TRUE(o.Quiet);
  EXPECT_EQ(o.Jobs, 3);  // given last
  EXPECT_EQ(o.Existing, TExistingOutput::Renumber);
  EXPECT_TRUE(o.Verify);
  EXPECT_TRUE(o.UseSettings);
  EXPECT_TRUE(o.Json);
  EXPECT_EQ(o.Lame, "/opt/lame");
  EXPECT_EQ(o.Title, "");  // given, and empty
  EXPECT_EQ(o.Artist, "Die Ärzte");
  EXPECT_EQ(o.Album, "A=B");
  EXPECT_EQ(o.Year, "1999");
  EXPECT_EQ(o.Track, "+");
  EXPECT_EQ(o.Genre, "Rock");
  EXPECT_EQ(o.Cover, "auto");
  EXPECT_EQ(o.TagsFromName, "%n - %t");
  EXPECT_TRUE(o.NoSourceTags);
  EXPECT_EQ(o.Id3Version, 4);
  EXPECT_EQ(o.Entries, QStringList({"*.wav", "-", "-seltsam.wav", "--json"}));

  TCliOptions untouched;
  ASSERT_EQ(Parse({"a.wav"}, untouched).Action, TCliAction::Run);
  EXPECT_FALSE(untouched.Source || untouched.Destination || untouched.Jobs || untouched.Existing ||
               untouched.Title || untouched.Track || untouched.Cover || untouched.NoSourceTags ||
               untouched.Id3Version);
  EXPECT_EQ(untouched.Quality, TQualityFlag::None);

  // The same quality flag twice: the last counts.
  TCliOptions twice;
  ASSERT_EQ(Parse({"--vbr", "2", "--vbr=5", "a.wav"}, twice).Action, TCliAction::Run);
  EXPECT_EQ(twice.QualityValue, 5);

  for (const QStringList& args : {QStringList{"--help"}, QStringList{"-h", "--foo"}, QStringList{"a", "--he"}}) {
    TCliOptions help;
    // A wrong option before it is still a wrong option.
    const TCliAction expected = args.contains("--foo") ? TCliAction::Error : TCliAction::Help;
    EXPECT_EQ(Parse(args, help).Action, expected) << args.join(' ').toStdString();
  }
  TCliOptions version;
  EXPECT_EQ(Parse({"--version"}, version).Action, TCliAction::Version);
}

// Each quality flag gives what the window composes for the same choices.
TEST(CliArguments, QualityFlagsComposeAsTheWindowDoes) {
  const struct {
    QStringList Args;
    QString Expected;
  } cases[] = {
      {{}, ComposeEncoderOptions(1, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{"--preset", "normal"}, ComposeEncoderOptions(0, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{"--preset", "mittel"}, ComposeEncoderOptions(1, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{"--preset", "gut"}, ComposeEncoderOptions(2, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{"--preset", "sehr-gut"}, ComposeEncoderOptions(3, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{"--abr", "64"}, ComposeEncoderOptions(PresetIndividual, BitrateAverage, "64", 4, 0)},
      {{"--abr", "128"}, ComposeEncoderOptions(PresetIndividual, BitrateAverage, "128", 4, 0)},
      {{"--cbr", "192"}, ComposeEncoderOptions(PresetIndividual, BitrateConstant, "192", 4, 0)},
      {{"--cbr", "320", "--stereo", "mono"}, ComposeEncoderOptions(PresetIndividual, BitrateConstant, "320", 4, 3)},
      {{"--vbr", "0"}, ComposeEncoderOptions(PresetIndividual, BitrateVariable, BitrateTexts[1], 0, 0)},
      {{"--vbr", "2", "--stereo", "joint"}, ComposeEncoderOptions(PresetIndividual, BitrateVariable, BitrateTexts[1], 2, 2)},
      {{"--stereo", "normal"}, ComposeEncoderOptions(1, BitrateStandard, BitrateTexts[1], 4, 1)},
      {{"--stereo", "standard", "--preset", "gut"}, ComposeEncoderOptions(2, BitrateStandard, BitrateTexts[1], 4, 0)},
      {{"--options", "-b 96  -h"}, "-b 96  -h"},
      {{"--options", ""}, ""},
  };
  for (const auto& c : cases) {
    TCliOptions options;
    ASSERT_EQ(Parse(c.Args + QStringList{"a.wav"}, options).Action, TCliAction::Run);
    EXPECT_EQ(CliOptionText(options, nullptr), c.Expected) << c.Args.join(' ').toStdString();
  }
  // And what that is, in the encoder's words.
  const struct {
    QStringList Args;
    const char* Text;
  } words[] = {
      {{}, "--preset medium"},
      {{"--preset", "sehr-gut"}, "--preset insane"},
      {{"--abr", "128"}, "--preset 128"},
      {{"--cbr", "320", "--stereo", "mono"}, "--preset cbr 320 -m m"},
      {{"--vbr", "2", "--stereo", "joint"}, "-V 2 -m j"},
  };
  for (const auto& w : words) {
    TCliOptions options;
    ASSERT_EQ(Parse(w.Args + QStringList{"a.wav"}, options).Action, TCliAction::Run);
    EXPECT_EQ(CliOptionText(options, nullptr), w.Text);
  }
}

TEST(CliArguments, SavedQualityIsTheStartAndTheFlagsGoOverIt) {
  TSettings saved;
  saved.Preset = 2;
  saved.BitrateType = BitrateConstant;
  saved.BitrateValue = 3;
  saved.Stereo = 3;
  const struct {
    QStringList Args;
    const char* Text;
  } cases[] = {
      {{}, "--preset cbr 192 -m m"},
      {{"--stereo", "standard"}, "--preset cbr 192"},
      {{"--vbr", "1"}, "-V 1 -m m"},
      {{"--preset", "normal"}, "--preset standard -m m"},
      {{"--options", "-b 32"}, "-b 32"},
  };
  for (const auto& c : cases) {
    TCliOptions options;
    ASSERT_EQ(Parse(c.Args + QStringList{"a.wav"}, options).Action, TCliAction::Run);
    EXPECT_EQ(CliOptionText(options, &saved), c.Text) << c.Args.join(' ').toStdString();
  }
  // "manuell": the saved text as the user typed it.
  saved.Preset = PresetManual;
  saved.Options = "-b 96 --resample 32";
  TCliOptions none;
  ASSERT_EQ(Parse({"a.wav"}, none).Action, TCliAction::Run);
  EXPECT_EQ(CliOptionText(none, &saved), "-b 96 --resample 32");
}

TEST(CliArguments, EntriesStayRelativeToTheSourceFolder) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString source = temp.filePath("Musik");
  ASSERT_TRUE(QDir().mkpath(source + "/Alben/Eins"));
  ASSERT_TRUE(QDir().mkpath(temp.filePath("anderswo")));
  const ScopedCurrentDir current(temp.path());
  const QString elsewhere = temp.filePath("anderswo");
  const struct {
    QString Entry, Source;
    bool Destination;
    QString Normal;  // empty: refused
  } cases[] = {
      {"*.wav", "Musik", true, "*.wav"},
      {"Alben/*.wav", "Musik", true, "Alben/*.wav"},
      {"Alben/./Eins//a.wav", "Musik", true, "Alben/Eins/a.wav"},
      {source + "/Alben/*.wav", "Musik", true, "Alben/*.wav"},
      {source + "/*.wav", "Musik", true, "*.wav"},
      {"Musik/Alben/*.wav", "", true, "Musik/Alben/*.wav"},
      {source + "/Alben/x.wav", "", true, "Musik/Alben/x.wav"},
      {"../anderswo/*.wav", "Musik", false, elsewhere + "/*.wav"},
      {elsewhere + "/*.wav", "Musik", false, elsewhere + "/*.wav"},
      {"../anderswo/*.wav", "Musik", true, ""},
      {elsewhere + "/a.wav", "Musik", true, ""},
      {"/*.wav", "", false, "/*.wav"},
  };
  for (const auto& c : cases) {
    QString normal, error;
    const bool ok = NormalizeEntry(c.Entry, c.Source, c.Destination, normal, error);
    EXPECT_EQ(ok, !c.Normal.isEmpty()) << c.Entry.toStdString();
    if (ok) {
      EXPECT_EQ(normal, c.Normal) << c.Entry.toStdString();
    } else {
      EXPECT_TRUE(error.contains("liegt nicht im Quell-Verzeichnis")) << error.toStdString();
    }
  }
}

// Each field of a line as it is written: one line per file, and every
// escape stands for exactly one thing, so the name's bytes can be read back.
TEST(CliLines, FieldsEscapeWhatWouldSplitOrHideAName) {
  const struct {
    QString Text;
    QByteArray Field;
  } cases[] = {
      {"a\tb", "a\\tb"},
      {"a\nb", "a\\nb"},
      {"a\rb", "a\\rb"},
      {"a\\b", "a\\\\b"},
      {"C:\\x41", "C:\\\\x41"},  // a backslash before "x41" is no byte
      {DecodeFileName("Lied\xff\xfe.wav"), "Lied\\xff\\xfe.wav"},
      {DecodeFileName("halb\xc3"), "halb\\xc3"},
      {DecodeFileName("\xed\xa0\x80"), "\\xed\\xa0\\x80"},  // an encoded surrogate is no UTF-8
      {QString::fromUtf8("\x01\x1b[31mrot\x7f"), "\\x01\\x1b[31mrot\\x7f"},
      {QString(QChar(0x9B)) + "2J", "\\xc2\\x9b2J"},
      {QString::fromUtf8("Grüße \xF0\x9F\x8E\xB5 \xE2\x80\x94 ok"), "Grüße \xF0\x9F\x8E\xB5 \xE2\x80\x94 ok"},
      {"", ""},
  };
  for (const auto& c : cases) {
    TRunFile file;
    file.InputName = c.Text;
    file.OutputName = c.Text;
    file.Reason = c.Text;
    file.State = TFileState::Skipped;
    const QByteArray line = FileLine(file);
    EXPECT_EQ(line, "skipped\t" + c.Field + '\t' + c.Field + "\t0.00\t" + c.Field + '\n') << c.Field.constData();
  }
}

TEST(CliLines, LinesAndJsonKeepEveryName) {
  TRunFile file;
  file.Name = "a.wav";
  file.InputName = "Musik/Grüße \"Öl\"\tneu.wav";
  file.OutputName = "MP3/Grüße \"Öl\"\tneu.mp3";
  file.State = TFileState::Failed;
  file.Reason = "Lame endete mit dem Fehlercode 3: Zeile\r\nzwei";
  file.Seconds = 1.234;
  EXPECT_EQ(FileLine(file), QString("failed\tMusik/Grüße \"Öl\"\\tneu.wav\tMP3/Grüße \"Öl\"\\tneu.mp3\t1.23\t"
                                    "Lame endete mit dem Fehlercode 3: Zeile\\r\\nzwei\n")
                                .toUtf8());
  const QByteArray json = FileJsonLine(file);
  ASSERT_TRUE(json.endsWith("}\n"));
  EXPECT_EQ(json.count('\n'), 1);
  QJsonParseError error;
  const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
  ASSERT_EQ(error.error, QJsonParseError::NoError) << json.constData();
  EXPECT_EQ(object.value("state").toString(), "failed");
  EXPECT_EQ(object.value("input").toString(), file.InputName);
  EXPECT_EQ(object.value("output").toString(), file.OutputName);
  EXPECT_DOUBLE_EQ(object.value("seconds").toDouble(), 1.23);
  EXPECT_EQ(object.value("reason").toString(), file.Reason);

  // A name that is not UTF-8: its bytes escaped on the line and in JSON.
  const QByteArray raw("Lied\xff\xfe.wav");
  file.InputName = DecodeFileName(raw);
  EXPECT_TRUE(FileLine(file).contains("\tLied\\xff\\xfe.wav\t"));
  EXPECT_EQ(JsonString(file.InputName), "\"Lied\\udcff\\udcfe.wav\"");
  EXPECT_EQ(JsonString(QString::fromUtf8("\xF0\x9F\x8E\xB5 \\ \x01")), "\"\xF0\x9F\x8E\xB5 \\\\ \\u0001\"");

}

TEST(CliLines, TheSummaryIsTheRunsOwnText) {
  QByteArray out, err;
  TTerminalWindow window(
      TCliSetup(), [&out](const QByteArray& bytes) { out += bytes; }, [&err](const QByteArray& bytes) { err += bytes; },
      false);
  TRunSummary summary;
  summary.Listed = summary.Converted = 2;
  window.SetMessage(SummaryText(summary, true));
  window.RunFinished(summary);
  EXPECT_EQ(QString::fromUtf8(err), "tonkelter-cli: 2 Datei(en) konvertiert, Quell-Verzeichnis fehlt\n");
  EXPECT_TRUE(out.isEmpty());
}

TEST(CliLines, ProgressLineFitsTheTerminal) {
  // The line is the run's own (see ProgressLineText), cut to the width.
  EXPECT_EQ(ProgressText(3, 30, 0.125, 95, "Lied.wav", 80), "3 von 30, 12 %, noch 1:35: Lied.wav");
  EXPECT_EQ(ProgressText(3, 30, 0.125, 95, "Lied.wav", 12), "3 von 30, 1");

  // Cut between characters, by the cells they take: "1 von 2: " takes nine.
  const char* const before = setlocale(LC_CTYPE, nullptr);
  const std::string former = before ? before : "C";
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5x");  // a wide character outside the BMP
  const QString decomposed = QString::fromUtf8("e\xCC\x81" "a");  // e and a combining accent
  const struct {
    QString Name;
    int Columns;
    QString Shown;
  } cuts[] = {
      {note, 11, ""},
      {note, 12, note.left(2)},
      {note, 13, note},
      {QString::fromUtf8("日本語"), 14, QString::fromUtf8("日本")},
      {decomposed, 11, decomposed.left(2)},
      {DecodeFileName("\xff\xfe"), 11, DecodeFileName("\xff")},
  };
  for (const auto& c : cuts)
    EXPECT_EQ(ProgressText(1, 2, 0, -1, c.Name, c.Columns), "1 von 2: " + c.Shown)
        << c.Name.toStdString() << " " << c.Columns;
  setlocale(LC_CTYPE, former.c_str());
}

}  // namespace
