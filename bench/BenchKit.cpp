/*
 * Makes tone files through libsndfile, condenses measured values to min, median and max, and asks
 * the kernel for this process's memory. The functions share no state, so they can be called in any
 * order.
 */
#include "BenchKit.h"

#include <QCoreApplication>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <random>

bool WriteToneFile(const QString& Path, double Seconds, int Format, unsigned Seed, int Rate) {
  SF_INFO info{};
  info.samplerate = Rate;
  info.channels = 2;
  info.format = Format;
  SNDFILE* file = sf_open(QFile::encodeName(Path).constData(), SFM_WRITE, &info);
  if (!file) return false;
  // The generator depends on Seed alone, so a repeated call writes the same samples.
  std::mt19937 random(Seed + 7);
  std::uniform_int_distribution<int> noise(-800, 800);
  const sf_count_t frames = std::llround(Seconds * Rate);
  std::vector<short> block(2 * 4096);
  bool ok = true;
  for (sf_count_t done = 0; done < frames && ok; done += 4096) {
    const sf_count_t count = std::min<sf_count_t>(4096, frames - done);
    for (sf_count_t i = 0; i < count; ++i) {
      const double t = double(done + i) / Rate;
      // The sum stays within 9000 + 800 = 9800, well inside the range of short.
      block[size_t(2 * i)] = short(9000 * std::sin(2 * M_PI * (440 + Seed) * t) + noise(random));
      block[size_t(2 * i + 1)] = short(9000 * std::sin(2 * M_PI * 554 * t) + noise(random));
    }
    ok = sf_writef_short(file, block.data(), count) == count;
  }
  // sf_close comes first so that the file is closed even after a short write.
  return sf_close(file) == 0 && ok;
}

TStats StatsOf(std::vector<double> Values) {
  std::sort(Values.begin(), Values.end());
  const size_t n = Values.size();
  // Five values give Values[2]; four give the mean of Values[1] and Values[2].
  const double median = n % 2 ? Values[n / 2] : (Values[n / 2 - 1] + Values[n / 2]) / 2;
  return {Values.front(), median, Values.back()};
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

double CurrentRssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  // A line "VmRSS: 2048 kB" leaves "2048" and so returns 2.0.
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  return -1;
}

void TQuietWindow::ProcessPendingEvents() { QCoreApplication::processEvents(); }
