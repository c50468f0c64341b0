#include "audio/Loudness.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "common/TestAudio.h"
#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

constexpr double Pi = 3.14159265358979323846;

double Decibels(double Linear) { return 20 * std::log10(Linear); }

// Signals of different levels, spectra, channels, rates and formats, each
// measured here and by ffmpeg; the true peak where the signal's own is known.
TEST(LoudnessTest, AgreesWithFfmpegsMeterWithinATenthOfADecibel) {
  ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
      << "ffmpeg must be installed";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  std::mt19937 random(24);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  // Noise drawn once: the same for every call of a signal.
  std::vector<double> noise(size_t(48000 * 6 * 2));
  for (double& n : noise) n = uniform(random);
  double low[2] = {0, 0};

  const struct {
    const char* Name;
    int Format, Rate, Channels;
    double Seconds;
    std::function<double(qint64, int)> Sample;
    double TruePeak = 0;  // of the signal itself, linear; 0: not known here
  } cases[] = {
      {"sinus-1k-20dB.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 5,
       [](qint64 f, int) { return 0.1 * std::sin(2 * Pi * 1000 * f / 44100.0); }, 0.1},
      {"sinus-100Hz-mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 4,
       [](qint64 f, int) { return 0.5 * std::sin(2 * Pi * 100 * f / 48000.0); }, 0.5},
      {"rauschen-weiss.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 6,
       [&](qint64 f, int c) { return 0.3 * noise[size_t(f * 2 + c)]; }},
      // Noise with its highs filtered off, left louder than right, and a
      // high tone on top.
      {"rauschen-dumpf.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 5,
       [&](qint64 f, int c) {
         low[c] += 0.05 * (noise[size_t(f * 2 + c)] - low[c]);
         return (c == 0 ? 2.0 : 0.7) * low[c] + 0.05 * std::sin(2 * Pi * 9000 * f / 48000.0);
       }},
      // Loud and nearly silent halves: the relative gate leaves the quiet one out.
      {"laut-und-leise.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 2, 6,
       [](qint64 f, int) {
         return (f < 3 * 44100 ? 0.8 : 0.003) * std::sin(2 * Pi * 440 * f / 44100.0);
       }},
      // A quarter of the rate, sampled a quarter of a cycle off its peaks:
      // the true peak lies 3 dB above every sample.
      {"zwischenspitzen.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 44100, 2, 4,
       [](qint64 f, int) { return 0.9 * std::sin(2 * Pi * 11025 * f / 44100.0 + Pi / 4); }, 0.9},
      {"leise-aiff.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 22050, 2, 5,
       [](qint64 f, int c) {
         return 0.01 * std::sin(2 * Pi * (c == 0 ? 300 : 3000) * f / 22050.0);
       }},
  };
  for (const auto& c : cases) {
    const QString path = dir.filePath(QString::fromLatin1(c.Name));
    low[0] = low[1] = 0;
    ASSERT_TRUE(WriteSignal(path, c.Format, c.Rate, c.Channels, c.Seconds, c.Sample)) << c.Name;
    const TResult<TLoudness> result = MeasureLoudness(path);
    ASSERT_TRUE(result) << c.Name << ": " << result.Error().toStdString();
    EXPECT_TRUE(result.Error().isEmpty()) << c.Name;
    const TLoudness& measured = *result;
    const TFfmpegLoudness reference = FfmpegLoudness({path});
    ASSERT_TRUE(reference.Ok) << c.Name << ":\n" << reference.Output.toStdString();
    EXPECT_NEAR(measured.Integrated, reference.Integrated, 0.1) << c.Name;
    EXPECT_NEAR(measured.TrackGain(), -18 - reference.Integrated, 0.1) << c.Name;
    EXPECT_NEAR(Decibels(measured.SamplePeak), reference.SamplePeak, 0.1) << c.Name;
    EXPECT_GE(measured.TruePeak, measured.SamplePeak) << c.Name;
    // An oversampling meter's estimate: its filter's ripple allows a little
    // more than a tenth.
    if (c.TruePeak > 0) {
      EXPECT_NEAR(Decibels(measured.TruePeak), Decibels(c.TruePeak), 0.15) << c.Name;
    }
  }
}

TEST(LoudnessTest, WhatHasNoLoudnessSaysWhy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto silence = [](qint64, int) { return 0.0; };
  ASSERT_TRUE(WriteFileBytes(dir.filePath(u"text.wav"_s), "keine Audiodaten, nur Text\n"));
  ASSERT_TRUE(WriteSignal(dir.filePath(u"leer.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                          0, silence));
  ASSERT_TRUE(WriteSignal(dir.filePath(u"still.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                          3, silence));
  ASSERT_TRUE(
      WriteSignal(dir.filePath(u"kurz.wav"_s), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0.2,
                  [](qint64 f, int) { return 0.5 * std::sin(2 * Pi * 440 * f / 44100.0); }));
  const struct {
    const char* Name;
    const char* Reason;
  } cases[] = {
      {"fehlt.wav", "keine Audiodatei"},
      {"text.wav", "keine Audiodatei"},
      {"leer.wav", "keine Audiodaten"},
      {"still.wav", "zu leise oder zu kurz für eine Lautheit"},
      {"kurz.wav", "zu leise oder zu kurz für eine Lautheit"},
  };
  for (const auto& c : cases) {
    const TResult<TLoudness> measured = MeasureLoudness(dir.filePath(QString::fromLatin1(c.Name)));
    EXPECT_FALSE(measured) << c.Name;
    EXPECT_EQ(measured.Error(), QString::fromUtf8(c.Reason)) << c.Name;
  }
}

}  // namespace

namespace {

TEST(LoudnessTest, ReplayGainTextsHaveTheirDecimalsAndSign) {
  const struct {
    double Gain;
    const char* Text;
  } gains[] = {{-6.514, "-6.51 dB"}, {-6.516, "-6.52 dB"}, {3, "+3.00 dB"},
               {-0.004, "+0.00 dB"}, {0.004, "+0.00 dB"},  {12.345678, "+12.35 dB"}};
  for (const auto& g : gains)
    EXPECT_EQ(ReplayGainText(g.Gain), QString::fromLatin1(g.Text)) << g.Gain;
  const struct {
    double Peak;
    const char* Text;
  } peaks[] = {{0.9885534, "0.988553"}, {1, "1.000000"}, {1.2345678, "1.234568"}, {0, "0.000000"}};
  for (const auto& p : peaks)
    EXPECT_EQ(ReplayGainPeakText(p.Peak), QString::fromLatin1(p.Text)) << p.Peak;
}

}  // namespace
