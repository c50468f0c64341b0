// The cost of carrying a source's tags per file against the encoding
// itself: a 20 s FLAC with a full set of fields and a 200 KiB front cover,
// the real `lame --preset medium` against ReadSourceTags on the FLAC plus
// WriteMp3Tags into a fresh copy of the encoder's MP3 (as ID3v2.3 and 2.4),
// and the check's CheckMp3Tags on the result.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/tpropertymap.h>
#include <taglib/xiphcomment.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "BenchKit.h"
#include "audio/AudioTags.h"

namespace {

// The arguments go to lame as a list without a shell, so paths with blanks need no quoting.
// waitForFinished gives up after 600000 ms, ten minutes, and also returns false when the program
// could not be started, so the exit code is looked at only after a real finish.
bool Encode(const QString& Input, const QString& Output) {
  QProcess lame;
  lame.start(QStringLiteral("/usr/bin/lame"),
             {QStringLiteral("--quiet"), QStringLiteral("--preset"), QStringLiteral("medium"),
              Input, Output});
  return lame.waitForFinished(600000) && lame.exitCode() == 0;
}

// Gives the tone file 18 text fields and one cover, so that reading it later has realistic work to
// do. Nothing reaches the disk before save() at the end.
bool TagSource(const QString& Path) {
  TagLib::FLAC::File file(QFile::encodeName(Path).constData());
  // The argument true makes TagLib create the comment block when the fresh FLAC has none, so the
  // pointer can be used at once.
  TagLib::Ogg::XiphComment* comment = file.xiphComment(true);
  const std::pair<const char*, const char*> fields[] = {
      {"TITLE", "Grüße aus Köln"},
      {"ARTIST", "Кино"},
      {"ALBUM", "東京物語"},
      {"ALBUMARTIST", "Verschiedene"},
      {"DATE", "2001"},
      {"TRACKNUMBER", "3"},
      {"TRACKTOTAL", "12"},
      {"DISCNUMBER", "1"},
      {"GENRE", "Rock"},
      {"COMPOSER", "Иван"},
      {"COMMENT", "Kommentar"},
      {"LYRICS", "Zeile eins\nZeile zwei"},
      {"BPM", "120"},
      {"ISRC", "DEA120000001"},
      {"MUSICBRAINZ_TRACKID", "0b9a6a4e-1a7c-4b5e-9a43-3c6f0f5b7e01"},
      {"MUSICBRAINZ_ALBUMID", "5d7e0f3c-2b1a-4c9d-8e7f-6a5b4c3d2e1f"},
      {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
      {"MEINFELD", "eigener Wert"}};
  // The encoding is named because TagLib takes a plain char string as Latin-1, which would garble
  // the umlauts, Cyrillic and Japanese above.
  for (const auto& [key, value] : fields)
    comment->addField(key, TagLib::String(value, TagLib::String::UTF8));
  auto* picture = new TagLib::FLAC::Picture;
  picture->setType(TagLib::FLAC::Picture::FrontCover);
  picture->setMimeType("image/jpeg");
  TagLib::ByteVector jpeg("\xFF\xD8\xFF\xE0", 4);
  // 4 + 200 * 1024 = 204804 bytes in total; all but the first four are filler.
  jpeg.append(TagLib::ByteVector(200 * 1024, 'j'));
  picture->setData(jpeg);
  // The file takes ownership of the picture and deletes it, so there is no delete here.
  file.addPicture(picture);
  return file.save();
}

bool Copy(const QString& From, const QString& To) {
  // QFile::copy refuses to replace an existing file, so the previous round's copy has to go first.
  // In the first round there is none, which is why the result of remove is not checked.
  QFile::remove(To);
  return QFile::copy(From, To);
}

// Median milliseconds of Rounds calls; Prepare runs untimed before each.
double Time(int Rounds, const std::function<bool()>& Work,
            const std::function<bool()>& Prepare = {}) {
  std::vector<double> times;
  for (int i = 0; i < Rounds; ++i) {
    // An empty Prepare tests as false and is skipped. The -1 cannot be mistaken for a measured
    // time, so a caller can test for a value below zero.
    if (Prepare && !Prepare()) return -1;
    QElapsedTimer timer;
    timer.start();
    if (!Work()) return -1;
    times.push_back(timer.nsecsElapsed() / 1e6);
  }
  return StatsOf(times).Median;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QString flac = dir.filePath(QStringLiteral("in.flac"));
  const QString encoded = dir.filePath(QStringLiteral("encoded.mp3"));
  const QString mp3 = dir.filePath(QStringLiteral("out.mp3"));
  if (!WriteToneFile(flac, 20.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16) || !TagSource(flac)) {
    std::fprintf(stderr, "cannot write the input\n");
    return 1;
  }
  // Each round encodes to the same path; the file the last one leaves is the template that Copy
  // hands out further down.
  const double encode = Time(7, [&] { return Encode(flac, encoded); });
  if (encode < 0) {
    std::fprintf(stderr, "the encoder failed\n");
    return 1;
  }
  const TAudioTags source = ReadSourceTags(flac);
  // Guards the figures below: TagSource wrote 18 fields and one picture, and timing a nearly empty
  // read would make the tags look cheaper than they are.
  if (source.Fields.size() < 15 || source.Pictures.size() != 1) {
    std::fprintf(stderr, "the source's tags were not read\n");
    return 1;
  }
  std::printf(
      "20 s FLAC, 44.1 kHz stereo, %d fields and a 200 KiB cover; medians of 7 (encoder) and 31 rounds:\n",
      int(source.Fields.size()));
  std::printf("  lame --preset medium:                 %8.1f ms\n", encode);
  // Relates a time to the encoder's median: 5 ms against 400 ms prints 1.25 %. The target is only
  // printed, the exit status does not depend on it.
  const auto line = [&](const char* what, double ms) {
    std::printf("  %-37s %8.2f ms   share of the encoder %.2f %% (target: at most 2 %%)\n", what,
                ms, 100 * ms / encode);
  };
  line("ReadSourceTags:", Time(31, [&] { return !ReadSourceTags(flac).IsEmpty(); }));
  // Lives outside the loop because the check at the end needs what the last round wrote. Version 4
  // runs last, so this and out.mp3 both belong to the ID3v2.4 result.
  TAudioTags written;
  for (const int version : {3, 4}) {
    const double both = Time(
        31,
        [&] {
          // Opening and closing the file count towards the measured time; the copy made by Prepare
          // does not. Without that copy, later rounds would work on an MP3 that already has tags.
          const int fd = ::open(QFile::encodeName(mp3).constData(), O_RDWR | O_CLOEXEC);
          const TResult<TTagWriteResult> result = WriteMp3Tags(fd, ReadSourceTags(flac), version);
          if (result) written = result->Written;
          ::close(fd);
          return fd >= 0 && result.Ok();
        },
        [&] { return Copy(encoded, mp3); });
    line(version == 3 ? "read and write, ID3v2.3:" : "read and write, ID3v2.4:", both);
  }
  // One descriptor serves all 31 rounds of the check, so opening is not part of this figure,
  // unlike in the write rounds.
  const int fd = ::open(QFile::encodeName(mp3).constData(), O_RDONLY | O_CLOEXEC);
  line("CheckMp3Tags (the check):", Time(31, [&] { return CheckMp3Tags(fd, written).Ok(); }));
  ::close(fd);
  return 0;
}
