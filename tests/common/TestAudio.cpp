/*
 * Generates test signals through libsndfile and has the ffmpeg program measure the loudness of
 * audio files. WriteAudio only supplies a sine formula; WriteSignal samples it into one
 * interleaved buffer and writes that in a single call. FfmpegLoudness builds a filter graph, runs
 * ffmpeg from the PATH and parses the text it prints.
 */
#include "common/TestAudio.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

bool WriteSignal(const QString& Path, int Format, int Rate, int Channels, double Seconds,
                 const std::function<double(qint64 Frame, int Channel)>& Sample) {
  SF_INFO info{};
  info.samplerate = Rate;
  info.channels = Channels;
  info.format = Format;
  SNDFILE* file = sf_open(QFile::encodeName(Path).constData(), SFM_WRITE, &info);
  if (!file) return false;
  const qint64 frames = qint64(std::llround(Seconds * Rate));
  std::vector<double> samples(size_t(frames) * size_t(Channels));
  // Interleaved: in stereo, frame 2 of channel 1 lands at index 2 * 2 + 1 = 5.
  for (qint64 f = 0; f < frames; ++f)
    for (int c = 0; c < Channels; ++c) samples[size_t(f * Channels + c)] = Sample(f, c);
  const bool written = sf_writef_double(file, samples.data(), frames) == frames;
  // sf_close comes first so that the file is closed even after a short write.
  return sf_close(file) == 0 && written;
}

bool WriteAudio(const QString& Path, int Format, double Seconds, int Rate, int Channels) {
  return WriteSignal(Path, Format, Rate, Channels, Seconds, [Rate](qint64 Frame, int Channel) {
    // Channel 0 gets 440 Hz and channel 1 gets 550 Hz, both peaking at about 0.275 of full scale.
    return 9000.0 / 32767 * std::sin(2 * M_PI * (440 + 110 * Channel) * double(Frame) / Rate);
  });
}

TFfmpegLoudness FfmpegLoudness(const QStringList& Paths) {
  TFfmpegLoudness result;
  QStringList args{QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"),
                   QStringLiteral("-nostats")};
  QString graph;
  for (int i = 0; i < Paths.size(); ++i) {
    args << QStringLiteral("-i") << Paths[i];
    graph += QStringLiteral("[%1:a]").arg(i);
  }
  // Two files give "[0:a][1:a]concat=n=2:v=0:a=1,ebur128=peak=sample".
  graph += QStringLiteral("concat=n=%1:v=0:a=1,ebur128=peak=sample").arg(Paths.size());
  args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-f")
       << QStringLiteral("null") << QStringLiteral("-");
  QProcess ffmpeg;
  // ffmpeg logs the summary to stderr; merging lets readAll() return it.
  ffmpeg.setProcessChannelMode(QProcess::MergedChannels);
  ffmpeg.start(QStringLiteral("ffmpeg"), args);
  const bool ended = ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
  result.Output = QString::fromUtf8(ffmpeg.readAll());
  if (!ended) return result;
  const QString summary = result.Output.mid(result.Output.lastIndexOf(QStringLiteral("Summary:")));
  const auto number = [&](const QString& Pattern, double& Value) {
    const QRegularExpressionMatch match = QRegularExpression(Pattern).match(summary);
    Value = match.captured(1).toDouble();
    return match.hasMatch();
  };
  // A peak printed as "-inf" does not match, which leaves Ok false.
  result.Ok =
      number(QStringLiteral(R"(I:\s+(-?[\d.]+) LUFS)"), result.Integrated) &&
      number(QStringLiteral(R"(Sample peak:\s+Peak:\s+(-?[\d.]+) dBFS)"), result.SamplePeak);
  return result;
}
