#include "audio/AudioFiles.h"

#include <QFile>

#include <mpg123.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "audio/AudioTags.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"

namespace {

const QString NoAudioFile = QStringLiteral("keine Audiodatei");
const QString NoAudioData = QStringLiteral("keine Audiodaten");
const QString Mp3Unreadable = QStringLiteral("MP3-Datei nicht lesbar");

// One MPEG-1 Layer III frame: the tolerance of the length check.
constexpr double SamplesPerMpegFrame = 1152;
// Without its LAME header (too small a frame at a very low bitrate, or the
// option -t) a stream keeps the encoder's delay of 576 samples, up to a
// frame of padding and a frame of flush: the decoder cannot remove them.
constexpr double UntrimmedExcessSamples = 576 + 2 * SamplesPerMpegFrame;

struct TSndFileCloser {
  void operator()(SNDFILE* File) const { sf_close(File); }
};
using TSndFile = std::unique_ptr<SNDFILE, TSndFileCloser>;

// Opens the descriptor from its start; the descriptor stays ours.
TSndFile OpenSndFile(int Fd, SF_INFO& Info) {
  Info = SF_INFO();
  if (::lseek(Fd, 0, SEEK_SET) != 0) return nullptr;
  TSndFile file(sf_open_fd(Fd, SFM_READ, &Info, SF_FALSE));
  if (file && (Info.channels <= 0 || Info.samplerate <= 0)) file.reset();
  return file;
}

QString FormatName(int Format) {
  SF_FORMAT_INFO info{};
  info.format = Format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return {};
  return QString::fromUtf8(info.name);
}

bool IsLossy(int Format) {
  switch (Format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return (Format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
  }
}

// The header's frame count holds when its last frame can be read.
bool LastFrameReadable(SNDFILE* File, const SF_INFO& Info) {
  if (!Info.seekable || Info.frames <= 0 || Info.frames == SF_COUNT_MAX) return false;
  std::vector<short> frame(size_t(Info.channels));
  return sf_seek(File, Info.frames - 1, SEEK_SET) == Info.frames - 1 &&
         sf_readf_short(File, frame.data(), 1) == 1;
}

// Frames as the encoder gets them: read from the start until the data ends.
qint64 ReadAllFrames(SNDFILE* File, int Channels) {
  const sf_count_t framesPerRead = std::max<sf_count_t>(1, 16384 / Channels);
  std::vector<short> buffer(size_t(framesPerRead) * size_t(Channels));
  qint64 total = 0;
  sf_count_t got;
  while ((got = sf_readf_short(File, buffer.data(), framesPerRead)) > 0) total += got;
  return total;
}

TAudioProbe Rejected(const QString& Reason) {
  TAudioProbe probe;
  probe.Verdict = TError{Reason};
  return probe;
}

// Seconds with a decimal comma; more digits when one is not enough to tell
// the two lengths apart.
void FormatLengths(double Actual, double Expected, QString& ActualText, QString& ExpectedText) {
  for (int decimals : {1, 3}) {
    ActualText = QString::number(Actual, 'f', decimals).replace(u'.', u',');
    ExpectedText = QString::number(Expected, 'f', decimals).replace(u'.', u',');
    if (ActualText != ExpectedText) return;
  }
}

struct TMpg123Deleter {
  void operator()(mpg123_handle* Handle) const { mpg123_delete(Handle); }
};
using TMpg123 = std::unique_ptr<mpg123_handle, TMpg123Deleter>;

TMpg123 NewMpg123() {
  static const int initialised = mpg123_init();
  if (initialised != MPG123_OK) return nullptr;
  int error = MPG123_OK;
  TMpg123 handle(mpg123_new(nullptr, &error));
  if (!handle) return nullptr;
  // Gapless: the encoder's delay and padding from its LAME header are left out.
  if (mpg123_param(handle.get(), MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0) != MPG123_OK)
    return nullptr;
  return handle;
}

QString Id3Text(const mpg123_string* Text) {
  if (!Text || !Text->p || Text->fill == 0) return {};
  return QString::fromUtf8(Text->p);  // up to the first NUL: the first value
}

// Whether the tag holds the expected text.
TResult<void> CheckTagText(const mpg123_id3v2* Tag, mpg123_string* mpg123_id3v2::*Field,
                           const QString& Expected, const QString& Name) {
  const QString actual = Tag ? Id3Text(Tag->*Field) : QString();
  if (actual == Expected) return {};
  if (actual.isEmpty()) return TError{Name + QStringLiteral(" fehlt in der MP3-Datei")};
  return TError{
      QStringLiteral("Falscher %1 in der MP3-Datei: „%2“ statt „%3“").arg(Name, actual, Expected)};
}

TMp3Check Mp3Failed(const QString& Reason, double Seconds = 0, int SampleRate = 0) {
  TMp3Check check;
  check.Verdict = TError{Reason};
  check.Seconds = Seconds;
  check.SampleRate = SampleRate;
  return check;
}

// Whether the first frame decodes, as far as the stream has one.
bool FirstFrameDecodes(mpg123_handle* Handle, off_t Length) {
  off_t frame = 0;
  unsigned char* audio = nullptr;
  size_t bytes = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int result = mpg123_decode_frame(Handle, &frame, &audio, &bytes);
    if (result == MPG123_OK && bytes > 0) return true;
    if (result == MPG123_DONE) return Length == 0;
    if (result != MPG123_OK && result != MPG123_NEW_FORMAT) return false;
  }
  return false;
}

}  // namespace

TAudioProbe ProbeAudio(const QString& Path) {
  const TFileDescriptor fd(OpenRegularFile(Path));
  if (fd.Get() < 0) return Rejected(NoAudioFile);
  SF_INFO info;
  TSndFile file = OpenSndFile(fd.Get(), info);
  if (!file) return Rejected(NoAudioFile);

  TAudioProbe probe;
  probe.SampleRate = info.samplerate;
  probe.Channels = info.channels;
  probe.Format = FormatName(info.format);
  probe.Lossy = IsLossy(info.format);
  if (LastFrameReadable(file.get(), info)) {
    probe.Frames = info.frames;
  } else {
    // The header does not know the length or claims more than there is
    // (a cut FLAC or MP3 file): count afresh from the start, since a failed
    // seek may leave the decoder anywhere.
    file.reset();
    file = OpenSndFile(fd.Get(), info);
    if (!file) return Rejected(NoAudioFile);
    probe.Frames = ReadAllFrames(file.get(), info.channels);
  }
  if (probe.Frames <= 0) {
    probe.Frames = 0;
    probe.Verdict = TError{NoAudioData};
  }
  return probe;
}

TMp3Check CheckMp3(const QString& Mp3Path, std::optional<double> ExpectedSeconds,
                   const QString& Title, const QString& Artist, bool CheckTags,
                   const TAudioTags* Tags) {
  const TFileDescriptor fd(OpenRegularFile(Mp3Path));
  if (fd.Get() < 0) return Mp3Failed(Mp3Unreadable);
  TMpg123 handle = NewMpg123();
  if (!handle || mpg123_open_fd(handle.get(), fd.Get()) != MPG123_OK)
    return Mp3Failed(Mp3Unreadable);

  long rate = 0;
  int channels = 0, encoding = 0;
  if (mpg123_getformat(handle.get(), &rate, &channels, &encoding) != MPG123_OK || rate <= 0)
    return Mp3Failed(Mp3Unreadable);
  // The scan walks every frame of the file, so a cut file shows its real
  // length here, not the one its LAME header promises.
  if (mpg123_scan(handle.get()) != MPG123_OK) return Mp3Failed(Mp3Unreadable);
  const off_t length = mpg123_length(handle.get());
  if (length < 0 || !FirstFrameDecodes(handle.get(), length)) return Mp3Failed(Mp3Unreadable);

  long encoderDelay = -1;
  if (mpg123_getstate(handle.get(), MPG123_ENC_DELAY, &encoderDelay, nullptr) != MPG123_OK)
    encoderDelay = -1;
  const double seconds = double(length) / double(rate);
  const double tolerance = SamplesPerMpegFrame / double(rate);
  const double longTolerance =
      encoderDelay < 0 ? tolerance + UntrimmedExcessSamples / double(rate) : tolerance;
  const double expected = ExpectedSeconds.value_or(seconds);
  if (seconds < expected - tolerance || seconds > expected + longTolerance) {
    QString actualText, expectedText;
    FormatLengths(seconds, expected, actualText, expectedText);
    const QString what = seconds < expected ? QStringLiteral("MP3-Datei zu kurz: ")
                                            : QStringLiteral("MP3-Datei zu lang: ");
    return Mp3Failed(
        what + actualText + QStringLiteral(" s statt ") + expectedText + QStringLiteral(" s"),
        seconds, int(rate));
  }

  if (CheckTags) {
    mpg123_id3v1* v1 = nullptr;
    mpg123_id3v2* v2 = nullptr;
    if (mpg123_id3(handle.get(), &v1, &v2) != MPG123_OK) v2 = nullptr;
    TResult<void> tag = CheckTagText(v2, &mpg123_id3v2::title, Title, QStringLiteral("Titel"));
    if (tag) tag = CheckTagText(v2, &mpg123_id3v2::artist, Artist, QStringLiteral("Interpret"));
    if (!tag) return Mp3Failed(tag.Error(), seconds, int(rate));
  }
  if (Tags) {
    const TResult<void> tag = CheckMp3Tags(fd.Get(), *Tags);
    if (!tag) return Mp3Failed(tag.Error(), seconds, int(rate));
  }

  TMp3Check check;
  check.Seconds = seconds;
  check.SampleRate = int(rate);
  return check;
}

bool StartsAsMp3(const QByteArray& Head) {
  if (Head.startsWith("ID3")) return true;
  if (Head.size() < 3) return false;
  const auto byte = [&](int i) { return quint8(Head[i]); };
  const int version = (byte(1) >> 3) & 3, layer = (byte(1) >> 1) & 3;
  const int bitrate = byte(2) >> 4, sampleRate = (byte(2) >> 2) & 3;
  return byte(0) == 0xFF && (byte(1) & 0xE0) == 0xE0 && version != 1 && layer != 0 &&
         bitrate != 15 && sampleRate != 3;
}

TResult<void> CheckOutputPlace(const QString& Path) {
  const QByteArray name = EncodeFileName(Path);
  struct stat entry;
  if (name.isEmpty() || ::lstat(name.constData(), &entry) != 0) return {};
  struct stat target;
  const bool resolves = ::stat(name.constData(), &target) == 0;
  if (resolves && S_ISDIR(target.st_mode))
    return TError{QStringLiteral("%1 ist ein Verzeichnis und bleibt unverändert").arg(Path)};
  if (!resolves || !S_ISREG(target.st_mode))
    return TError{
        QStringLiteral("%1 ist keine gewöhnliche Datei und bleibt unverändert").arg(Path)};
  const TFileDescriptor fd(OpenRegularFile(Path));
  char head[4];
  const ssize_t got = fd.Get() < 0 ? -1 : ::pread(fd.Get(), head, sizeof head, 0);
  if (got <= 0 || !StartsAsMp3(QByteArray(head, int(got))))
    return TError{
        QStringLiteral("die Datei %1 ist keine MP3-Datei und bleibt unverändert").arg(Path)};
  return {};
}
