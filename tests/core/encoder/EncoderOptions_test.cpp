/*
 * Tests how encoder options are composed from preset, bitrate type, bitrate, quality and stereo,
 * and how a form's state follows the user's clicks. The first tests call the plain functions; the
 * others drive TEncoderOptionComposer, whose public fields stand for the controls. A selection is
 * written to its field first and the matching handler called afterwards, because the handler works
 * from the fields. Started builds the state after start-up, PickPreset and PickType imitate
 * clicks, and ExpectOutcome compares the result.
 */
#include "encoder/EncoderOptions.h"

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

// Type decides which of the other values count: 0 uses the preset word, 1 and 2 the bitrate, 3 the
// quality. Stereo is independent of it and adds its switch for 1 to 3, nothing for 0.
struct Case {
  int Preset, Type;
  const char* Bitrate;
  int Quality, Stereo;
  const char* Expected;
};

TEST(EncoderOptions, ComposesFromTheFiveValues) {
  // Traced for {1, 2, "320", 4, 3}: type 2 gives "--preset cbr 320", preset 1 and quality 4 are
  // ignored, and stereo 3 appends " -m m". The switch brings its own leading space, which
  // therefore stays even when the base text is empty.
  const Case cases[] = {
      {0, 0, "128", 4, 0, "--preset standard"},
      {1, 0, "128", 4, 0, "--preset medium"},
      {2, 0, "128", 4, 0, "--preset extreme"},
      {3, 0, "128", 4, 0, "--preset insane"},
      // No preset word: no base text, the encoder's own defaults.
      {4, 0, "128", 4, 0, ""},
      {5, 0, "128", 4, 0, ""},
      {4, 0, "128", 4, 3, " -m m"},
      {4, 0, "128", 4, 1, " -m s"},
      {5, 0, "320", 9, 2, " -m j"},
      {-1, 0, "128", 4, 0, ""},
      {1, 1, "128", 4, 0, "--preset 128"},
      {1, 2, "320", 4, 3, "--preset cbr 320 -m m"},
      {2, 2, "192", 4, 0, "--preset cbr 192"},
      {1, 3, "128", 2, 2, "-V 2 -m j"},
      {1, 3, "128", 0, 1, "-V 0 -m s"},
      // The bitrate text goes in as it is, the type alone decides.
      {5, 1, "", 9, 0, "--preset "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ComposeEncoderOptions(c.Preset, c.Type, QString::fromLatin1(c.Bitrate), c.Quality,
                                    c.Stereo),
              QString::fromLatin1(c.Expected))
        << "preset " << c.Preset << " type " << c.Type << " stereo " << c.Stereo;
}

TEST(EncoderOptions, PresetWordsByIndex) {
  const char* const words[] = {"standard", "medium", "extreme", "insane", "", ""};
  // Indexes 4 and 5 are valid but have no word. QString's comparison treats null and empty as
  // equal, so these checks don't tell them apart from the out-of-range results below.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PresetName(i), QString::fromLatin1(words[i])) << i;
  EXPECT_EQ(PresetName(-1), QString());
  EXPECT_EQ(PresetName(6), QString());
}

TEST(EncoderOptions, SpinTextIsReadAsDecimalWithTheMinimumForNoNumber) {
  EXPECT_EQ(SpinTextValue(QStringLiteral("7"), 0), 7);
  EXPECT_EQ(SpinTextValue(QString(), 0), 0);
  EXPECT_EQ(SpinTextValue(QStringLiteral("x3"), 0), 0);
  // The prefix isn't read as hexadecimal, which would give 3.
  EXPECT_EQ(SpinTextValue(QStringLiteral("0x3"), 0), 0);
  EXPECT_EQ(ComposeEncoderOptions(1, 3, QString(), SpinTextValue(QString(), 0), 0),
            QStringLiteral("-V 0"));
}

// ------------------------------------------------------------- the composer

// A composer as start-up leaves it, with the window active.
TEncoderOptionComposer Started(int Preset, int Type, const char* Options = "") {
  TEncoderOptionComposer c;
  c.Preset = Preset;
  c.BitrateType = Type;
  // An index into the bitrate list, not a bitrate: 1 stands for 128 in the texts expected below,
  // and 2 for 160.
  c.Bitrate = 1;
  c.VbrQualityText = QStringLiteral("4");
  c.OptionText = QString::fromLatin1(Options);
  // The fields have to be set before this call, since it derives the enabled states and the option
  // text from them.
  c.StartUp();
  c.ShowBitrateControls();  // the window's first activation
  return c;
}

// A click on an item that is not selected; a click on the selected one runs nothing.
void PickPreset(TEncoderOptionComposer& c, int Preset, bool Active = true) {
  if (c.Preset == Preset) return;
  // The new selection must be in place before the handler runs, as with a real control that
  // changes first and then reports the click.
  c.Preset = Preset;
  c.PresetRGClick(Active);
}
void PickType(TEncoderOptionComposer& c, int Type, bool Active = true) {
  if (c.BitrateType == Type) return;
  c.BitrateType = Type;
  c.BitrateRGClick(Active);
}

struct Outcome {
  int Preset, Type;
  bool GroupEnabled, OptionEnabled;
  const char* Text;
  bool ListShown, QualityShown;
};

// The EXPECT lines in this helper are the same for each caller, so the where text is what
// identifies the failing case.
void ExpectOutcome(const TEncoderOptionComposer& c, const Outcome& o, const std::string& where) {
  EXPECT_EQ(c.Preset, o.Preset) << where;
  EXPECT_EQ(c.BitrateType, o.Type) << where;
  EXPECT_EQ(c.BitrateGroupEnabled, o.GroupEnabled) << where;
  EXPECT_EQ(c.OptionEditEnabled, o.OptionEnabled) << where;
  EXPECT_EQ(c.OptionText, QString::fromLatin1(o.Text)) << where;
  EXPECT_EQ(c.BitrateListShown, o.ListShown) << where;
  EXPECT_EQ(c.QualityShown, o.QualityShown) << where;
}

TEST(EncoderOptionComposer, PickingAPresetWhileTheTypeIsStandard) {
  const char* const texts[] = {
      "--preset standard", "--preset medium", "--preset extreme", "--preset insane", "", "typed"};
  for (int p = 0; p < 6; ++p) {
    // Starts on a preset other than p, because PickPreset ignores a click on the selected one;
    // only p == 3 needs another start than 3.
    TEncoderOptionComposer c = Started(p == 3 ? 2 : 3, BitrateStandard);
    // A marker text: presets 0 to 4 must replace it, and only 5 may keep it.
    c.OptionText = QStringLiteral("typed");
    PickPreset(c, p);
    ExpectOutcome(c, {p, 0, p == 4, p == 5, texts[p], false, false}, "preset " + std::to_string(p));
    EXPECT_EQ(c.FocusOptionEdit, p == 5);
  }
}

TEST(EncoderOptionComposer, APresetPickedWhileTheTypeIsNotStandardStaysAndTheTypeGoesToStandard) {
  const char* const texts[] = {"--preset standard", "--preset medium", "--preset extreme",
                               "--preset insane"};
  // The empty first entry is a filler, so that the type can serve as index.
  const char* const typeTexts[] = {"", "--preset 128", "--preset cbr 128", "-V 4"};
  for (int t = 1; t <= 3; ++t) {
    // Preset 4 is left out because it is the starting preset, and picking it again would run no
    // handler; it gets its own check after the loop.
    for (int p : {0, 1, 2, 3, 5}) {
      TEncoderOptionComposer c = Started(PresetIndividual, BitrateStandard);
      PickType(c, t);
      ASSERT_EQ(c.OptionText, QString::fromLatin1(typeTexts[t]));
      PickPreset(c, p);
      // As a pick of p under "Standard": "manuell" keeps the text it had.
      ExpectOutcome(c, {p, 0, false, p == 5, p == 5 ? typeTexts[t] : texts[p], false, false},
                    "type " + std::to_string(t) + " preset " + std::to_string(p));
      EXPECT_EQ(c.FocusOptionEdit, p == 5);
    }
  }
  // "individuell" picked from stored settings with another preset and type.
  TEncoderOptionComposer c = Started(2, BitrateConstant);
  PickPreset(c, PresetIndividual);
  ExpectOutcome(c, {4, 0, true, false, "", false, false}, "individuell");
  EXPECT_FALSE(c.FocusOptionEdit);
}

TEST(EncoderOptionComposer, TypesKeepThePresetAndStandardGoesBackToNormal) {
  const Outcome byType[] = {
      {4, 1, true, false, "--preset 128", true, false},
      {4, 2, true, false, "--preset cbr 128", true, false},
      {4, 3, true, false, "-V 4", false, true},
  };
  for (const Outcome& o : byType) {
    TEncoderOptionComposer c = Started(PresetIndividual, BitrateStandard);
    // Called directly, since PickPreset would return at once with this preset already selected.
    // The click enables the type group.
    c.PresetRGClick(true);  // as the user left it: "individuell" picked
    PickType(c, o.Type);
    ExpectOutcome(c, o, "type " + std::to_string(o.Type));
  }
  // Whatever the preset was, here 4, 2 or 5, going back to the standard type selects preset 0 and
  // disables both the group and the edit field.
  for (const auto& [preset, type] : {std::pair{4, 1}, std::pair{2, 3}, std::pair{5, 2}}) {
    TEncoderOptionComposer c = Started(preset, type);
    PickType(c, BitrateStandard);
    ExpectOutcome(c, {0, 0, false, false, "--preset standard", false, false},
                  "from preset " + std::to_string(preset));
  }
  // Standard while the preset is already "normal": no enabled state changes.
  for (bool enabled : {false, true}) {
    TEncoderOptionComposer c = Started(0, BitrateConstant);
    EXPECT_FALSE(c.BitrateGroupEnabled);  // as start-up leaves it for "normal"
    // Set by hand to both values, to show that the click leaves the state alone instead of setting
    // it to a fixed one.
    c.BitrateGroupEnabled = enabled;
    PickType(c, BitrateStandard);
    ExpectOutcome(c, {0, 0, enabled, false, "--preset standard", false, false},
                  enabled ? "normal, group enabled" : "normal");
  }
}

TEST(EncoderOptionComposer, BitrateQualityAndStereoComposeAnewInEveryPresetManualIncluded) {
  // With the manual preset start-up keeps the stored "-b 96", although the constant type would
  // compose "--preset cbr 128".
  TEncoderOptionComposer c = Started(PresetManual, BitrateConstant, "-b 96");
  EXPECT_EQ(c.OptionText, u"-b 96"_s);
  EXPECT_TRUE(c.OptionEditEnabled);
  c.Bitrate = 2;
  // This handler composes even under the manual preset, so the typed text is lost while the field
  // stays editable.
  c.BitrateCBChange(true);
  EXPECT_EQ(c.OptionText, u"--preset cbr 160"_s);
  EXPECT_TRUE(c.OptionEditEnabled);
  c.BitrateType = BitrateVariable;
  // An empty quality text counts as the minimum 0 and so gives "-V 0", not a bare "-V".
  c.VbrQualityText.clear();
  c.BitrateCBChange(true);
  EXPECT_EQ(c.OptionText, u"-V 0"_s);
  c.BitrateType = BitrateStandard;
  c.Preset = PresetIndividual;
  c.Stereo = 3;
  c.BitrateCBChange(true);
  EXPECT_EQ(c.OptionText, u" -m m"_s);
}

TEST(EncoderOptionComposer, InactiveHandlersDoNothing) {
  TEncoderOptionComposer c = Started(2, BitrateConstant);
  EXPECT_EQ(c.OptionText, u"--preset cbr 128"_s);
  EXPECT_FALSE(c.BitrateGroupEnabled);
  EXPECT_FALSE(c.OptionEditEnabled);
  EXPECT_TRUE(c.BitrateListShown);
  // The helpers still change the selection fields; only the handlers, told that the window is
  // inactive, must leave text, enabled states and visibility as they were.
  PickPreset(c, 5, false);
  PickType(c, BitrateVariable, false);
  c.BitrateCBChange(false);
  EXPECT_EQ(c.OptionText, u"--preset cbr 128"_s);
  EXPECT_FALSE(c.OptionEditEnabled);
  EXPECT_FALSE(c.BitrateGroupEnabled);
  EXPECT_TRUE(c.BitrateListShown);
}

TEST(EncoderOptionComposer, StartUpSetsTheEnabledStatesAsAPresetClickWould) {
  for (int p = 0; p < 6; ++p) {
    for (int t = 0; t < 4; ++t) {
      const TEncoderOptionComposer c = Started(p, t, "-b 96");
      const std::string where = "preset " + std::to_string(p) + " type " + std::to_string(t);
      EXPECT_EQ(c.BitrateGroupEnabled, p == PresetIndividual) << where;
      EXPECT_EQ(c.OptionEditEnabled, p == PresetManual) << where;
      EXPECT_FALSE(c.FocusOptionEdit) << where;
      // The selections stay as stored; the text is composed unless "manuell".
      EXPECT_EQ(c.Preset, p) << where;
      EXPECT_EQ(c.BitrateType, t) << where;
      EXPECT_EQ(c.OptionText, p == PresetManual ? QStringLiteral("-b 96") : c.EncoderOptions())
          << where;
      // Only with the standard type can start-up and a click be compared directly, because a
      // preset click under another type also resets the type.
      if (t == BitrateStandard) {
        // Again a different starting preset, so that the click on p really runs the handler.
        TEncoderOptionComposer clicked = Started(p == 0 ? 1 : 0, BitrateStandard);
        PickPreset(clicked, p);
        EXPECT_EQ(clicked.BitrateGroupEnabled, c.BitrateGroupEnabled) << where;
        EXPECT_EQ(clicked.OptionEditEnabled, c.OptionEditEnabled) << where;
      }
    }
  }
  // "gut" stored: the type group is disabled, so no click on "Konstant
  // (CBR)" can compose a bitrate under a "gut" that stays selected.
  const TEncoderOptionComposer gut = Started(2, BitrateStandard);
  EXPECT_FALSE(gut.BitrateGroupEnabled);
  EXPECT_EQ(gut.OptionText, u"--preset extreme"_s);
}

}  // namespace
