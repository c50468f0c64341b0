/*
 * Pins the exact option string composed from preset, type, bitrate text, quality and stereo, along
 * with the preset word lookup and the reading of spin text that can supply the quality. Whole
 * strings are compared, so spaces count: an empty preset word still leaves "--preset " with its
 * trailing space.
 */
#include "EncoderOptions.h"

#include <gtest/gtest.h>

#include "TestKit.h"

namespace {

// Type decides which fields matter: 0 takes the preset word, 1 the bitrate, 2 "cbr" and the
// bitrate, 3 the quality alone. Stereo 0 adds no -m switch.
struct Case {
  int Preset, Type;
  const char* Bitrate;
  int Quality, Stereo;
  const char* Expected;
};

TEST(EncoderOptions, ComposesFromTheFiveValues) {
  const Case cases[] = {
      {0, 0, "128", 4, 0, "--preset standard"},
      {1, 0, "128", 4, 0, "--preset medium"},
      {2, 0, "128", 4, 0, "--preset extreme"},
      {3, 0, "128", 4, 0, "--preset insane"},
      {4, 0, "128", 4, 0, "--preset "},
      {5, 0, "128", 4, 0, "--preset "},
      {4, 0, "128", 4, 3, "--preset  -m m"},
      {4, 0, "128", 4, 1, "--preset  -m s"},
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
  for (int i = 0; i < 6; ++i) EXPECT_EQ(PresetName(i), QString::fromLatin1(words[i])) << i;
  // A null QString equals an empty one, so out-of-range indexes compare the same as the empty
  // words at 4 and 5.
  EXPECT_EQ(PresetName(-1), QString());
  EXPECT_EQ(PresetName(6), QString());
}

TEST(EncoderOptions, SpinTextIsReadAsDecimalWithTheMinimumForNoNumber) {
  EXPECT_EQ(SpinTextValue(QStringLiteral("7"), 0), 7);
  EXPECT_EQ(SpinTextValue(QString(), 0), 0);
  EXPECT_EQ(SpinTextValue(QStringLiteral("x3"), 0), 0);
  EXPECT_EQ(SpinTextValue(QStringLiteral("0x3"), 0), 0);
  // Empty text becomes the minimum 0, which type 3 turns into "-V 0"; the null bitrate plays no
  // part.
  EXPECT_EQ(ComposeEncoderOptions(1, 3, QString(), SpinTextValue(QString(), 0), 0),
            QStringLiteral("-V 0"));
}

}  // namespace
