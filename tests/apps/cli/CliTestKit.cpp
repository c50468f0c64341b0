/*
 * Runs programs to their end and examines what they leave behind: processes still alive, the
 * playing time of an MP3 and the files in a folder. The process checks read Linux's /proc through
 * two local helpers, and waiting is done by polling in WaitUntil. Decoding needs a lame program
 * that can be found on the PATH.
 */
#include "CliTestKit.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <signal.h>

#include <chrono>
#include <thread>

// Started is called while the program is running, so a test can act on it in between. If the
// program does not start, the untouched default result comes back.
TProgramRun RunProgram(const QString& Program, const QStringList& Args, const QString& Folder,
                       const QProcessEnvironment& Env,
                       const std::function<void(QProcess&)>& Started) {
  TProgramRun run;
  QProcess process;
  process.setProgram(Program);
  process.setArguments(Args);
  process.setWorkingDirectory(Folder);
  process.setProcessEnvironment(Env);
  process.start();
  if (!process.waitForStarted(30000)) return run;
  if (Started) Started(process);
  if (!process.waitForFinished(300000)) {
    process.kill();
    process.waitForFinished();
    // Set here because the exit status is read only after the kill; a timeout of five minutes
    // counts as a crash.
    run.Crashed = true;
  }
  run.Out = process.readAllStandardOutput();
  run.Err = process.readAllStandardError();
  run.Crashed = run.Crashed || process.exitStatus() != QProcess::NormalExit;
  run.ExitCode = process.exitCode();
  return run;
}

// Ready is asked before the clock, so it runs at least once even with a timeout of 0.
bool WaitUntil(const std::function<bool()>& Ready, int TimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

// The state and the process group from /proc/PID/stat.
bool ReadStat(const QString& Pid, char& State, qint64& Group) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  // Splitting at the bracket skips the process name, which may contain spaces. From "12 (lame) S 1
  // 40" remain S, 1 and 40: state, parent and group.
  const QList<QByteArray> fields = stat.readAll().split(')').value(1).trimmed().split(' ');
  if (fields.size() < 3) return false;
  State = fields[0].isEmpty() ? '?' : fields[0][0];
  Group = fields[2].toLongLong();
  return true;
}

QStringList ProcessIds() {
  QStringList pids;
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs))
    if (!name.isEmpty() && name[0].isDigit()) pids.append(name);
  return pids;
}

}  // namespace

bool GroupEndsSoon(qint64 Group) {
  return WaitUntil(
      [Group] {
        for (const QString& pid : ProcessIds()) {
          char state = 0;
          qint64 group = 0;
          // A zombie has ended and only waits for its parent, so it does not count. A process that
          // vanishes after being listed fails ReadStat and counts as ended too.
          if (ReadStat(pid, state, group) && group == Group && state != 'Z') return false;
        }
        return true;
      },
      30000);
}

QList<qint64> ProcessesWith(const QByteArray& Text) {
  QList<qint64> found;
  for (const QString& pid : ProcessIds()) {
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    char state = 0;
    qint64 group = 0;
    if (!cmdline.open(QIODevice::ReadOnly) || !ReadStat(pid, state, group) || state == 'Z')
      continue;
    if (cmdline.readAll().contains(Text)) found.append(pid.toLongLong());
  }
  return found;
}

double DecodedSeconds(const QString& Mp3) {
  const QString wav = Mp3 + QStringLiteral(".decoded.wav");
  QProcess lame;
  lame.start(QStringLiteral("lame"),
             {QStringLiteral("--quiet"), QStringLiteral("--decode"), Mp3, wav});
  if (!lame.waitForFinished(60000) || lame.exitCode() != 0) return -1;
  QFile file(wav);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray bytes = file.readAll();
  file.remove();
  const qsizetype data = bytes.indexOf("data");
  if (data < 0 || bytes.size() < 44) return -1;
  const auto le16 = [&](qsizetype at) { return quint8(bytes[at]) | quint8(bytes[at + 1]) << 8; };
  const int channels = le16(22);
  const quint32 rate = le16(24) | quint32(le16(26)) << 16;
  // Assumes 16-bit samples, two bytes per channel: 176400 data bytes in stereo at 44100 Hz give 1
  // second. The 8 skips the chunk's tag and length.
  return channels && rate ? double(bytes.size() - (data + 8)) / (2.0 * channels * rate) : -1;
}

QStringList FilesBelow(const QString& Folder) {
  QStringList files;
  QDirIterator it(Folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files.append(QDir(Folder).relativeFilePath(it.next()));
  // QDirIterator promises no order, so sorting makes lists comparable.
  files.sort();
  return files;
}

// Undoes the temporary naming: "out/.a.mp3.tonkelter-Ab12Cd34.part" becomes "out/a.mp3", and other
// arguments come back unchanged.
QString FinalName(const QString& Argument) {
  static const QRegularExpression temporary(
      QStringLiteral(R"(^(.*/)?\.(.*)\.tonkelter-[A-Za-z0-9]{8}\.part$)"));
  const QRegularExpressionMatch match = temporary.match(Argument);
  return match.hasMatch() ? match.captured(1) + match.captured(2) : Argument;
}
