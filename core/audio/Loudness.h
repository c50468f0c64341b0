#pragma once

#include <QString>

#include <atomic>
#include <vector>

#include "base/Result.h"

// ReplayGain 2.0 plays every track at this loudness (LUFS).
constexpr double ReplayGainReference = -18.0;

// The loudness of a decoded input by EBU R128 (ITU-R BS.1770): the
// integrated loudness over the gated blocks, and the highest sample and
// true (oversampled) peak over all channels.
struct TLoudness {
  double Integrated = 0;  // LUFS
  double SamplePeak = 0;  // linear: 1 is full scale
  double TruePeak = 0;    // linear

  // The gain that brings the track to the reference, in dB.
  double TrackGain() const { return ReplayGainReference - Integrated; }
};

// Reads the file through libsndfile, as the encoder does, and measures it.
// A file that is no audio, has no samples or only silence (nothing above
// the absolute gate) gives no loudness and says why (a short German text).
TResult<TLoudness> MeasureLoudness(const QString& Path);

// A file's loudness with its meter kept: an album's loudness is told over
// its files' meters joined, without reading the files again.
class TLoudnessMeter {
 public:
  TLoudnessMeter() = default;
  ~TLoudnessMeter();
  TLoudnessMeter(const TLoudnessMeter&) = delete;
  TLoudnessMeter& operator=(const TLoudnessMeter&) = delete;

  // Measures Path as MeasureLoudness does. Without TruePeak the true peak
  // stays 0: oversampling every sample costs more than the rest of the
  // measurement. A set Cancel ends the reading early, with no loudness.
  TResult<TLoudness> Measure(const QString& Path, bool TruePeak,
                             const std::atomic<bool>* Cancel = nullptr);
  // True once a measurement read the whole file, even one too quiet.
  bool HasMeter() const { return FState != nullptr; }

 private:
  friend TResult<TLoudness> JoinedLoudness(const std::vector<const TLoudnessMeter*>& Meters);
  struct TState;  // libebur128's, which cannot be declared ahead
  TState* FState = nullptr;
};

// The loudness of the meters' files played one after the other, and their
// highest sample peak; no loudness when one of them has no meter.
TResult<TLoudness> JoinedLoudness(const std::vector<const TLoudnessMeter*>& Meters);

// The texts of the ReplayGain fields: a gain with two decimals and its sign
// ("-6.51 dB"), a linear peak with six decimals ("0.988553").
QString ReplayGainText(double Gain);
QString ReplayGainPeakText(double Peak);
