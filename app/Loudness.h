#pragma once

#include <QString>

// ReplayGain 2.0 plays every track at this loudness (LUFS).
constexpr double ReplayGainReference = -18.0;

// The loudness of a decoded input by EBU R128 (ITU-R BS.1770): the
// integrated loudness over the gated blocks, and the highest sample and
// true (oversampled) peak over all channels.
struct TLoudness {
  bool Ok = false;
  double Integrated = 0;  // LUFS
  double SamplePeak = 0;  // linear: 1 is full scale
  double TruePeak = 0;    // linear
  QString Reason;         // empty when Ok; a short German text otherwise

  // The gain that brings the track to the reference, in dB.
  double TrackGain() const { return ReplayGainReference - Integrated; }
};

// Reads the file through libsndfile, as the encoder does, and measures it.
// A file that is no audio, has no samples or only silence (nothing above
// the absolute gate) gives no loudness and says why.
TLoudness MeasureLoudness(const QString& Path);
