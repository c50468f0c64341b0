#include "TestAudio.h"

#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <vector>

bool WriteAudio(const QString& Path, int Format, double Seconds, int Rate, int Channels) {
  SF_INFO info{};
  info.samplerate = Rate;
  info.channels = Channels;
  info.format = Format;
  SNDFILE* file = sf_open(QFile::encodeName(Path).constData(), SFM_WRITE, &info);
  if (!file) return false;
  const sf_count_t frames = std::llround(Seconds * Rate);
  const sf_count_t block = 4096;
  std::vector<short> buffer(size_t(block * Channels));
  bool ok = true;
  for (sf_count_t done = 0; done < frames && ok; done += block) {
    const sf_count_t count = std::min(block, frames - done);
    for (sf_count_t i = 0; i < count; ++i)
      for (int c = 0; c < Channels; ++c)
        buffer[size_t(i * Channels + c)] =
            short(9000 * std::sin(2 * M_PI * (440 + 110 * c) * double(done + i) / Rate));
    ok = sf_writef_short(file, buffer.data(), count) == count;
  }
  return sf_close(file) == 0 && ok;
}
