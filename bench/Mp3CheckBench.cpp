// The cost of checking the audio files around the encoder against the cost
// of the encoding itself: for a 20 s and a 180 s WAV, the real
// `lame --preset medium` against ProbeAudio on its input and CheckMp3 on its
// output; beside them, decoding the whole MP3 (the alternative to the scan
// CheckMp3 does).

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <mpg123.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "audio/AudioFiles.h"

#include "BenchKit.h"

namespace {

// Title and Artist go both into the encoder's tag options and into CheckMp3, so the two sides must
// keep sharing these constants. Their umlauts and the ß carry non-ASCII text through the tags.
const QString Title = QStringLiteral("Grüße aus Köln");
const QString Artist = QStringLiteral("Die Ärzte");

bool Encode(const QString& Input, const QString& Output) {
  QProcess lame;
  // The arguments go as a list with no shell between, so the spaces in the title need no quoting.
  lame.start(QStringLiteral("/usr/bin/lame"),
             {QStringLiteral("--quiet"), QStringLiteral("--preset"), QStringLiteral("medium"),
              QStringLiteral("--tt"), Title, QStringLiteral("--ta"), Artist, Input, Output});
  // The wait, up to ten minutes, comes first because the exit code means something only once the
  // process has ended. It also yields false when lame could not be started.
  return lame.waitForFinished(600000) && lame.exitCode() == 0;
}

// Samples of the whole MP3, decoded gapless frame by frame.
long long DecodeAll(const QString& Path) {
  int error = 0;
  mpg123_handle* handle = mpg123_new(nullptr, &error);
  // Gapless decoding drops the delay and padding that the encoder adds. Without it the sum would
  // exceed the frames of the input, and the comparison in main would fail.
  mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0);
  const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
  // Stays -1 if the stream cannot be opened or has no readable format, which no frame count of an
  // input can equal.
  long long samples = -1;
  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_open_fd(handle, fd) == MPG123_OK &&
      mpg123_getformat(handle, &rate, &channels, &encoding) == MPG123_OK) {
    samples = 0;
    off_t frame;
    unsigned char* audio;
    size_t bytes;
    int result;
    // A new-format result brings no audio and must not end the loop. The end of the stream or an
    // error does end it, so a broken file gives a short sum. A stereo frame of 4608 bytes adds
    // 4608 / (2 * 2) = 1152 samples.
    while ((result = mpg123_decode_frame(handle, &frame, &audio, &bytes)) == MPG123_OK ||
           result == MPG123_NEW_FORMAT)
      samples += (long long)(bytes / (2 * size_t(channels)));
  }
  // The handle reads through the descriptor but does not own it, so the handle goes first and the
  // descriptor is closed separately.
  mpg123_delete(handle);
  ::close(fd);
  return samples;
}

// Median milliseconds of Rounds calls.
double Time(int Rounds, const std::function<bool()>& Work) {
  std::vector<double> times;
  for (int i = 0; i < Rounds; ++i) {
    QElapsedTimer timer;
    timer.start();
    // One failed call spoils the whole measurement: -1 stands for failure, and no median is formed
    // from the other rounds.
    if (!Work()) return -1;
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  std::sort(times.begin(), times.end());
  // With the odd round counts used here this is the true middle: index 4 of 9, 2 of 5, 10 of 21.
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  for (const double seconds : {20.0, 180.0}) {
    const QString wav = dir.filePath(QStringLiteral("in.wav"));
    const QString flac = dir.filePath(QStringLiteral("in.flac"));
    const QString mp3 = dir.filePath(QStringLiteral("out.mp3"));
    if (!WriteToneFile(wav, seconds, SF_FORMAT_WAV | SF_FORMAT_PCM_16) ||
        !WriteToneFile(flac, seconds, SF_FORMAT_FLAC | SF_FORMAT_PCM_16)) {
      std::fprintf(stderr, "cannot write the inputs\n");
      return 1;
    }
    const int rounds = seconds < 60 ? 9 : 5;
    // Besides the time, this leaves the MP3 of the last round behind, which the checks and the
    // full decode below read.
    const double encode = Time(rounds, [&] { return Encode(wav, mp3); });
    const TAudioProbe probe = ProbeAudio(wav);
    const TMp3Check check = CheckMp3(mp3, probe.Seconds(), Title, Artist, true);
    // Past this point encode is a real time, which the ratios below divide by, and both checks
    // have passed once before they are timed.
    if (encode < 0 || !probe.Verdict || !check.Verdict) {
      std::fprintf(stderr, "encoding or check failed: %s\n",
                   qPrintable(check.Verdict.Error() + probe.Verdict.Error()));
      return 1;
    }
    const double probeWav = Time(21, [&] { return ProbeAudio(wav).Verdict.Ok(); });
    const double probeFlac = Time(21, [&] { return ProbeAudio(flac).Verdict.Ok(); });
    const double checkMp3 =
        Time(21, [&] { return CheckMp3(mp3, probe.Seconds(), Title, Artist, true).Verdict.Ok(); });
    const long long expected = probe.Frames;
    // Each decode must give exactly as many samples per channel as the WAV has frames; otherwise
    // Time returns -1 in place of a median.
    const double decodeAll = Time(rounds, [&] { return DecodeAll(mp3) == expected; });
    std::printf("%.0f s, 44.1 kHz stereo; medians of %d (encoder, full decode) and 21 rounds:\n",
                seconds, rounds);
    std::printf("  lame --preset medium:        %8.1f ms\n", encode);
    const auto line = [&](const char* what, double ms) {
      std::printf("  %-28s %8.2f ms   ratio to the encoder %.5f\n", what, ms, ms / encode);
    };
    line("ProbeAudio on the WAV input:", probeWav);
    line("ProbeAudio on it as FLAC:", probeFlac);
    line("CheckMp3 (scan, tags):", checkMp3);
    line("full gapless decode:", decodeAll);
  }
  return 0;
}
