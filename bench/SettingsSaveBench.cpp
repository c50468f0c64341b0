// The save at exit: 13 keys of "Config" through TIniFile and three histories
// of 15 entries, against a single safe write of the same bytes.
#include "history/HListBox.h"
#include "platform/TIniFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// With an even count the median taken in MedianMs is the upper of the two middle values, index 30
// of 0 to 59.
constexpr int kRounds = 60;
constexpr int kHistoryLength = 15;

const char* const kHistorySections[] = {"Source", "Dest", "Files"};

// Writes the 13 keys one call at a time and opens no update itself. Whether they reach the disk
// singly or together is up to the caller, and that is the difference between the first two
// candidates.
void WriteConfig(TIniFile& ini) {
  ini.WriteInteger(u"Config"_s, u"Left"_s, 120);
  ini.WriteInteger(u"Config"_s, u"Top"_s, 80);
  ini.WriteString(u"Config"_s, u"SourcePath"_s, u"/home/anna/Musik/Aufnahmen 2026/"_s);
  ini.WriteString(u"Config"_s, u"DestPath"_s, u"/home/anna/Musik/mp3/"_s);
  ini.WriteString(u"Config"_s, u"FileMask"_s, u"*.wav"_s);
  ini.WriteString(u"Config"_s, u"LamePath"_s, u"/usr/bin/lame"_s);
  ini.WriteString(u"Config"_s, u"Options"_s, u"-V 4 -m j"_s);
  ini.WriteInteger(u"Config"_s, u"Preset"_s, 1);
  ini.WriteInteger(u"Config"_s, u"BitrateType"_s, 2);
  ini.WriteInteger(u"Config"_s, u"BitrateValue"_s, 3);
  ini.WriteInteger(u"Config"_s, u"BitrateQuality"_s, 4);
  ini.WriteInteger(u"Config"_s, u"Stereo"_s, 0);
  ini.WriteBool(u"Config"_s, u"Title"_s, true);
}

// Takes the file's name, not the caller's TIniFile. Each section gets a list of its own, so no
// entries pass from one to the next, and is saved by its own call: three saves unless an update is
// open.
void SaveHistories(const QString& name) {
  for (const char* section : kHistorySections) {
    THistoryList list;
    for (int i = kHistoryLength - 1; i >= 0; --i)
      list.AddString(
          QStringLiteral("/home/anna/Musik/%1/Album %2/").arg(QString::fromUtf8(section)).arg(i));
    list.SaveToIni(name, QString::fromUtf8(section), false);
  }
}

// Runs the candidates in turn, round after round, so a drift of the
// machine's speed touches all of them alike; returns each one's median.
std::vector<double> MedianMs(const std::vector<std::function<void()>>& runs) {
  // One row of times per candidate, in the order of runs; the medians keep that order.
  std::vector<std::vector<double>> times(runs.size());
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < runs.size(); ++i) {
      QElapsedTimer timer;
      timer.start();
      runs[i]();
      times[i].push_back(double(timer.nsecsElapsed()) / 1e6);
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& t : times) {
    std::sort(t.begin(), t.end());
    medians.push_back(t[t.size() / 2]);
  }
  return medians;
}

// The two baselines. The safe way writes a temporary file and puts it in place of the old one at
// commit; the plain way truncates the file and writes into it. A failure is only reported on
// stderr, and the measurement goes on.
void Write(const QString& name, const QByteArray& bytes, bool safe) {
  if (safe) {
    QSaveFile file(name);
    // Without commit QSaveFile discards what was written and leaves the old file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
      std::fprintf(stderr, "write failed\n");
  } else {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
      std::fprintf(stderr, "write failed\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTemporaryDir dir;
  const QString name = dir.filePath(u"Tonkelter.ini"_s);

  // No update is open, so each of the 13 keys replaces the file, and the three histories do so
  // once each: 16 in all.
  auto saveKeyByKey = [&] {
    TIniFile ini(name);
    WriteConfig(ini);
    SaveHistories(name);
  };
  auto saveInOneUpdate = [&] {
    {
      // The inner block ends the update and the object before the histories are saved, so these
      // cannot join it: one replace for Config and three for the histories make 4.
      TIniFile ini(name);
      ini.BeginUpdate();
      WriteConfig(ini);
      ini.EndUpdate();
    }
    SaveHistories(name);
  };

  // The main window's way: one update open over Config and the histories,
  // which join it, so the file is replaced once.
  auto saveInOneScope = [&] {
    TIniFile ini(name);
    ini.BeginUpdate();
    WriteConfig(ini);
    SaveHistories(name);
    // The update has to stay open until SaveHistories is through; ended earlier, each history
    // would replace the file by itself again.
    ini.EndUpdate();
  };

  // An untimed save that creates the file, whose contents then serve the two baselines. It also
  // means that the first timed candidate already finds a full file.
  saveInOneScope();
  QFile file(name);
  file.open(QIODevice::ReadOnly);
  const QByteArray bytes = file.readAll();
  file.close();

  // The positions in this list are the indices read from ms below, so a candidate added or moved
  // here must be moved there too. All five work on the same file name.
  const std::vector<double> ms =
      MedianMs({saveKeyByKey, saveInOneUpdate, saveInOneScope, [&] { Write(name, bytes, true); },
                [&] { Write(name, bytes, false); }});
  const double keyByKey = ms[0], oneUpdate = ms[1], oneScope = ms[2];
  const double safeWrite = ms[3], plainWrite = ms[4];

  std::printf("settings file: %lld bytes, median of %d rounds\n", qint64(bytes.size()), kRounds);
  std::printf("real save, every key at once (16 replaces): %8.3f ms\n", keyByKey);
  std::printf("real save, Config in one update (4 replaces): %6.3f ms\n", oneUpdate);
  std::printf("real save, all in one update (1 replace):   %8.3f ms\n", oneScope);
  std::printf("single safe write of the same bytes:        %8.3f ms\n", safeWrite);
  std::printf("single plain write (no sync, no rename):    %8.3f ms\n", plainWrite);
  // The figure to watch for the main window's way of saving: near 1.00, the work on the keys and
  // histories adds little to the unavoidable safe write.
  std::printf("ratio real save (all in one update) / single safe write: %.2f\n",
              oneScope / safeWrite);
  std::printf("ratio real save (one update) / single safe write: %.2f\n", oneUpdate / safeWrite);
  std::printf("ratio real save (key by key) / single safe write: %.2f\n", keyByKey / safeWrite);
  std::printf("ratio real save (all in one update) / single plain write: %.2f\n",
              oneScope / plainWrite);
  return 0;
}
