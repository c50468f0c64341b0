/*
 * Feeds decoded audio into libebur128 and turns its answers into a TLoudness or a short German
 * reason. Samples run from the descriptor through libsndfile into a block of interleaved floats
 * and on into the meter, which holds what the later queries need. A TLoudnessMeter keeps that
 * meter only after a read to the end, so Measure has to come before JoinedLoudness for each file
 * of an album.
 */
#include "audio/Loudness.h"

#include <ebur128.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace {

const QString NoAudioFile = QStringLiteral("keine Audiodatei");
const QString NoAudioData = QStringLiteral("keine Audiodaten");
const QString Unreadable = QStringLiteral("die Audiodaten sind nicht lesbar");
const QString TooQuiet = QStringLiteral("zu leise oder zu kurz für eine Lautheit");
const QString NoMeter = QStringLiteral("die Lautheit lässt sich nicht messen");

// Frames per read: large enough that the meter's per-call cost vanishes.
constexpr sf_count_t FramesPerRead = 16384;

struct TSndFileCloser {
  void operator()(SNDFILE* File) const { sf_close(File); }
};
struct TMeterDestroyer {
  void operator()(ebur128_state* State) const { ebur128_destroy(&State); }
};

}  // namespace

TResult<TLoudness> MeasureLoudness(const QString& Path) {
  TLoudnessMeter meter;
  return meter.Measure(Path, true);
}

struct TLoudnessMeter::TState {
  std::unique_ptr<ebur128_state, TMeterDestroyer> Meter;
};

TLoudnessMeter::~TLoudnessMeter() { delete FState; }

TResult<TLoudness> TLoudnessMeter::Measure(const QString& Path, bool TruePeak,
                                           const std::atomic<bool>* Cancel) {
  // The old meter goes first: after any early return below HasMeter is false, and no earlier
  // file's meter can slip into an album.
  delete std::exchange(FState, nullptr);
  const TFileDescriptor fd(OpenRegularFile(Path));
  if (fd.Get() < 0) return TError{NoAudioFile};
  SF_INFO info{};
  // SF_FALSE leaves the descriptor to fd, which is declared earlier and so outlives file.
  const std::unique_ptr<SNDFILE, TSndFileCloser> file(
      sf_open_fd(fd.Get(), SFM_READ, &info, SF_FALSE));
  if (!file || info.channels <= 0 || info.samplerate <= 0) return TError{NoAudioFile};

  // libebur128's true peak mode includes its sample peak mode, so the sample peak can be asked for
  // either way.
  const int mode = EBUR128_MODE_I | (TruePeak ? EBUR128_MODE_TRUE_PEAK : EBUR128_MODE_SAMPLE_PEAK);
  std::unique_ptr<ebur128_state, TMeterDestroyer> meter(
      ebur128_init(unsigned(info.channels), unsigned(info.samplerate), mode));
  if (!meter) return TError{NoMeter};

  std::vector<float> buffer(size_t(FramesPerRead) * size_t(info.channels));
  qint64 frames = 0;
  sf_count_t got;
  while ((got = sf_readf_float(file.get(), buffer.data(), FramesPerRead)) > 0) {
    // Looked at once per block, about 0.37 s of audio at 44100 Hz; a cancelled run keeps no meter.
    if (Cancel && Cancel->load(std::memory_order_relaxed)) return TError{NoMeter};
    if (ebur128_add_frames_float(meter.get(), buffer.data(), size_t(got)) != EBUR128_SUCCESS)
      return TError{NoMeter};
    frames += got;
  }
  // sf_readf_float returns 0 at the end and on an error alike. Asking for the error before the
  // frame count lets a file that fails at once report unreadable data, not missing data.
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) return TError{Unreadable};
  if (frames == 0) return TError{NoAudioData};

  TLoudness loudness;
  if (ebur128_loudness_global(meter.get(), &loudness.Integrated) != EBUR128_SUCCESS)
    return TError{NoMeter};
  for (unsigned channel = 0; channel < unsigned(info.channels); ++channel) {
    double sample = 0, truePeak = 0;
    if (ebur128_sample_peak(meter.get(), channel, &sample) != EBUR128_SUCCESS ||
        (TruePeak && ebur128_true_peak(meter.get(), channel, &truePeak) != EBUR128_SUCCESS))
      return TError{NoMeter};
    loudness.SamplePeak = std::max(loudness.SamplePeak, sample);
    loudness.TruePeak = std::max(loudness.TruePeak, truePeak);
  }
  // Read to its end: a quiet track still belongs to its album.
  FState = new TState{std::move(meter)};
  // Nothing above the absolute gate (-70 LUFS), or not one block of 400 ms.
  if (!std::isfinite(loudness.Integrated)) return TError{TooQuiet};
  return loudness;
}

TResult<TLoudness> JoinedLoudness(const std::vector<const TLoudnessMeter*>& Meters) {
  std::vector<ebur128_state*> states;
  TLoudness loudness;
  for (const TLoudnessMeter* meter : Meters) {
    if (!meter || !meter->FState) return TError{NoMeter};
    ebur128_state* state = meter->FState->Meter.get();
    states.push_back(state);
    for (unsigned channel = 0; channel < state->channels; ++channel) {
      double sample = 0;
      if (ebur128_sample_peak(state, channel, &sample) != EBUR128_SUCCESS) return TError{NoMeter};
      loudness.SamplePeak = std::max(loudness.SamplePeak, sample);
    }
  }
  if (states.empty()) return TError{NoAudioData};
  // Gates the blocks of all meters together, so the result is not the mean of the single
  // loudnesses. A silent track adds no block above the gate and does not fail the album.
  if (ebur128_loudness_global_multiple(states.data(), states.size(), &loudness.Integrated) !=
      EBUR128_SUCCESS)
    return TError{NoMeter};
  if (!std::isfinite(loudness.Integrated)) return TError{TooQuiet};
  return loudness;
}

QString ReplayGainText(double Gain) {
  // Rounded first, so that a gain just below zero reads "+0.00", not "-0.00".
  const double rounded = std::round(Gain * 100) / 100;
  // A gain of -0.004 rounds to -0.0, which equals 0 and is replaced by the positive 0.0.
  return QString::asprintf("%+.2f dB", rounded == 0 ? 0.0 : rounded);
}

QString ReplayGainPeakText(double Peak) { return QString::asprintf("%.6f", Peak); }
