#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

#include "base/Result.h"

struct TAudioTags;

// What the encoder finds in an input file. The encoder reads through
// libsndfile, which knows a file by its content, and takes any other bytes
// for raw samples; so a file is audio exactly when libsndfile can open it.
// A file whose header reads but that holds no frames keeps its figures.
struct TAudioProbe {
  TResult<void> Verdict;  // failed: "keine Audiodatei" or "keine Audiodaten"
  qint64 Frames = 0;      // sample frames (one sample per channel), as read
  int SampleRate = 0;
  int Channels = 0;
  QString Format;      // libsndfile's name of the container, e.g. "WAV (Microsoft)"
  bool Lossy = false;  // MPEG audio, Vorbis or Opus: a copy of a copy loses more

  double Seconds() const { return SampleRate > 0 ? double(Frames) / SampleRate : 0.0; }
};

// Opens the file read-only without blocking (a FIFO or a device is no audio
// file) and counts the frames the encoder would read.
TAudioProbe ProbeAudio(const QString& Path);

// Whether an MP3 file the encoder wrote is complete: it decodes, it lasts
// as long as its input (within one MPEG frame, 1152 samples, at its own
// sample rate, since the encoder may resample; a stream without a LAME
// header may be longer by the encoder's delay and padding), and, when
// asked, its ID3v2 title and artist are the given ones. An empty expected
// tag also accepts a missing one. Without an expected length (raw input,
// whose length is not known) the length is not checked. A file that
// decodes keeps its figures when it fails a later check.
struct TMp3Check {
  TResult<void> Verdict;  // failed: a short German text
  double Seconds = 0;     // the decoded length, gapless (encoder delay and padding removed)
  int SampleRate = 0;
};

// With Tags, the file's ID3v2 tag must hold them as CheckMp3Tags compares.
TMp3Check CheckMp3(const QString& Mp3Path, std::optional<double> ExpectedSeconds,
                   const QString& Title, const QString& Artist, bool CheckTags,
                   const TAudioTags* Tags = nullptr);

// True when Head, the first bytes of a file, begin an MP3: an ID3v2 tag
// ("ID3") or an MPEG audio frame header (the sync bits, then a version,
// layer, bitrate and sample rate that are not reserved).
bool StartsAsMp3(const QByteArray& Head);

// Whether a new MP3 may take the place of the entry at Path: nothing is
// there or an MP3 is. Else why not: a folder, no regular file (a FIFO, a
// device, a link to nothing), or a file that does not start as an MP3 (an
// empty one or one that cannot be read too: only what reads as MP3 data is
// taken for an earlier output).
TResult<void> CheckOutputPlace(const QString& Path);
