#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Seconds of a two-tone signal written by libsndfile in Format (an SF_FORMAT
// value: WAV, AIFF, FLAC, Ogg Vorbis, AU ...). False when it cannot be written.
bool WriteAudio(const QString& Path, int Format, double Seconds, int Rate = 44100,
                int Channels = 2);

// Seconds of Sample(frame, channel), full scale at 1, written by libsndfile.
bool WriteSignal(const QString& Path, int Format, int Rate, int Channels, double Seconds,
                 const std::function<double(qint64 Frame, int Channel)>& Sample);

// What ffmpeg's ebur128 filter says of the files played one after the other
// (they share rate and channels): the summary's integrated loudness (LUFS)
// and sample peak (dBFS), each to one decimal.
struct TFfmpegLoudness {
  bool Ok = false;
  double Integrated = 0, SamplePeak = 0;
  QString Output;
};
TFfmpegLoudness FfmpegLoudness(const QStringList& Paths);
