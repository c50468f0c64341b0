// Reading list files through TTextLineReader: a 1 GB sparse file (NUL bytes,
// no line end) and a file of 1,000,000 lines. Each case runs in a child
// process of its own, so its peak resident size is its own.
#include "platform/TextFile.h"
#include "platform/TextLineReader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kSparseSize = qint64(1) << 30;
constexpr int kLineCount = 1000000;

// A high-water mark that never falls, so callers take it once before the work and once after;
// Linux counts it in KiB.
long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads the file through the reader as a run loop would, keeping nothing.
void ReadThroughReader(const QString& Path) {
  TTextLineReader reader(Path);
  QElapsedTimer timer;
  // Zero stands for the moment timer starts, so the first gap is measured from just before Open.
  qint64 lastCall = 0;
  qint64 longestGap = 0;
  int calls = 0;
  reader.SetProgress([&](qint64, qint64) {
    const qint64 now = timer.nsecsElapsed();
    longestGap = qMax(longestGap, now - lastCall);
    lastCall = now;
    ++calls;
    return true;
  });
  const long residentBefore = PeakResidentKiB();
  timer.start();
  if (!reader.Open()) {
    std::printf("  open failed: %s\n", qPrintable(reader.ErrorString()));
    return;
  }
  const qint64 openNs = timer.nsecsElapsed();
  QString text;
  qint64 number = 0;
  qint64 texts = 0, others = 0;
  TTextLineReader::TLine kind;
  // End, Error and Cancelled finish the loop; of the other kinds, Text goes to texts and the rest
  // to others.
  while ((kind = reader.Next(text, number)) != TTextLineReader::TLine::End &&
         kind != TTextLineReader::TLine::Error && kind != TTextLineReader::TLine::Cancelled)
    (kind == TTextLineReader::TLine::Text ? texts : others)++;
  const qint64 totalNs = timer.nsecsElapsed();
  // The stretch after the last progress call is a gap too; with no call at all, the longest gap is
  // the whole time.
  longestGap = qMax(longestGap, totalNs - lastCall);
  std::printf("  %lld lines (%lld text, %lld skipped), %s\n", (long long)reader.LineCount(),
              (long long)texts, (long long)others, reader.IsUtf8() ? "UTF-8" : "Windows-1252");
  std::printf("  time %.1f ms (first reading %.1f ms), peak RSS %ld KiB (%ld KiB before)\n",
              totalNs / 1e6, openNs / 1e6, PeakResidentKiB(), residentBefore);
  // A forked child's CPU times start at zero, so these figures cover this case only, not the
  // writing of the inputs in the parent.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("  %d progress calls, longest gap %.2f ms; CPU user %.0f ms, system %.0f ms\n", calls,
              longestGap / 1e6, usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3,
              usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3);
}

// ReadTextFileLines: every line kept in a list.
void ReadAllLines(const QString& Path) {
  const long residentBefore = PeakResidentKiB();
  QElapsedTimer timer;
  timer.start();
  QStringList lines;
  const bool ok = ReadTextFileLines(Path, lines);
  std::printf("  %s, %lld lines kept, time %.1f ms, peak RSS %ld KiB (%ld KiB before)\n",
              ok ? "read" : "failed", (long long)lines.size(), timer.nsecsElapsed() / 1e6,
              PeakResidentKiB(), residentBefore);
}

// The former way for comparison: the whole file in memory, decoded, split.
void ReadWholeFile(const QString& Path) {
  const long residentBefore = PeakResidentKiB();
  QElapsedTimer timer;
  timer.start();
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly)) return;
  // readAll brings the whole file into memory before the first line is split off, so the peak
  // grows with the file's size as well as with the kept lines.
  const QStringList lines = SplitTextLines(DecodeAnsiText(file.readAll()));
  std::printf("  %lld lines kept, time %.1f ms, peak RSS %ld KiB (%ld KiB before)\n",
              (long long)lines.size(), timer.nsecsElapsed() / 1e6, PeakResidentKiB(),
              residentBefore);
}

// Flushes before fork, since a title still in the stdio buffer would be copied into the child and
// printed twice. The parent waits, so the cases neither overlap in time nor mix their output.
void InChild(const char* Title, const std::function<void()>& Run) {
  std::printf("%s\n", Title);
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    Run();
    std::fflush(stdout);
    // Returning instead would carry the child on through main, running the later cases and
    // removing the shared temporary folder. _exit does not flush stdio, hence the fflush before
    // it.
    _exit(0);
  }
  int status = 0;
  if (child > 0) waitpid(child, &status, 0);
}

}  // namespace

// Builds both inputs in the parent, then measures each case in turn; dir must outlive the
// children, which read their files from it.
int main() {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QString sparse = dir.filePath(u"sparse.lbt"_s);
  {
    QFile file(sparse);
    // Growing the file without writing gives a hole that reads as NUL bytes, and takes up hardly
    // any disk space where the file system supports sparse files.
    if (!file.open(QIODevice::WriteOnly) || !file.resize(kSparseSize)) return 1;
  }
  const QString million = dir.filePath(u"million.lbt"_s);
  {
    // The block closes the file, and so flushes it, before its size is asked for and the children
    // read it.
    QFile file(million);
    if (!file.open(QIODevice::WriteOnly)) return 1;
    QByteArray chunk;
    for (int i = 1; i <= kLineCount; ++i) {
      // The one arg fills both places of %1, so each line is 64 bytes with its CR LF and the file
      // is 64,000,000 bytes.
      chunk += QStringLiteral("Aufnahmen/Lied%1.wav|Titel Nummer %1|Die Interpreten\r\n")
                   .arg(i, 7, 10, QLatin1Char('0'))
                   .toUtf8();
      // 16,384 lines make exactly 1 MiB, so a chunk goes out after 16,385; the second condition
      // writes the 515 lines left after 61 such chunks.
      if (chunk.size() > (1 << 20) || i == kLineCount) {
        if (file.write(chunk) != chunk.size()) return 1;
        chunk.clear();
      }
    }
  }
  std::printf("list files in %s (the million-line file %lld bytes, in the page cache)\n",
              qPrintable(dir.path()), (long long)QFile(million).size());
  InChild("1 GB sparse file, reader:", [&] { ReadThroughReader(sparse); });
  InChild("1,000,000 lines, reader (keeping nothing):", [&] { ReadThroughReader(million); });
  InChild("1,000,000 lines, ReadTextFileLines (keeping all):", [&] { ReadAllLines(million); });
  InChild("1,000,000 lines, whole file decoded and split (the former way):",
          [&] { ReadWholeFile(million); });
  return 0;
}
