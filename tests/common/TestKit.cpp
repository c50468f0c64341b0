/*
 * Helpers for tests that deal with files and child processes: readable printing of Qt strings, a
 * WAV writer, a fake encoder, and ways to make a path unwritable or a disk full. The fake encoder
 * is a shell script that records each of its calls in a folder, and the reading functions find
 * those records by name alone, so both sides must agree on "call-N.kind". The path and mount
 * helpers run system commands that may be refused; they remember whether that worked, and their
 * destructors undo only what succeeded.
 */
#include "common/TestKit.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

// GoogleTest finds these overloads through the argument's namespace, so they have to stay in the
// global one, beside Qt's types.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

void PrintTo(const QStringList& list, std::ostream* out) {
  *out << '{';
  for (qsizetype i = 0; i < list.size(); ++i) {
    if (i) *out << ", ";
    PrintTo(list[i], out);
  }
  *out << '}';
}

namespace {

// Low byte first on any host. The callers name T because it sets the field's width:
// Append<quint16>(bytes, 1) adds 01 00.
template <typename T>
void Append(QByteArray& bytes, T value) {
  char raw[sizeof(T)];
  qToLittleEndian(value, raw);
  bytes.append(raw, sizeof(T));
}

// Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
// one and opens it again: it's becomes 'it'\''s'.
QString ShellQuoted(const QString& text) {
  QString quoted = text;
  quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
  return u'\'' + quoted + u'\'';
}

QString RecordName(const QString& dir, int call, const QString& kind) {
  return QDir(dir).filePath(QStringLiteral("call-%1.%2").arg(call).arg(kind));
}

// A file that cannot be opened gives the same empty list as an empty one. Only one final newline
// is dropped, so a trailing empty argument after others is kept.
QStringList ReadLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QString text = QString::fromUtf8(file.readAll());
  if (text.endsWith(u'\n')) text.chop(1);
  return text.isEmpty() ? QStringList() : text.split(u'\n');
}

}  // namespace

bool WriteSineWav(const QString& Path, double Seconds, int SampleRate, int Channels) {
  // Half a second at 44100 Hz in stereo is 22050 frames of 4 bytes, so 88200 bytes of data.
  const quint32 frames = quint32(std::lround(Seconds * SampleRate));
  const quint16 blockAlign = quint16(Channels * 2);
  const quint32 dataSize = frames * blockAlign;
  QByteArray bytes;
  bytes.reserve(int(44 + dataSize));
  bytes.append("RIFF");
  // The RIFF size leaves out its own first 8 bytes: 44 bytes of header less 8 is 36.
  Append<quint32>(bytes, 36 + dataSize);
  bytes.append("WAVEfmt ");
  Append<quint32>(bytes, 16);
  Append<quint16>(bytes, 1);  // PCM
  Append<quint16>(bytes, quint16(Channels));
  Append<quint32>(bytes, quint32(SampleRate));
  Append<quint32>(bytes, quint32(SampleRate) * blockAlign);
  Append<quint16>(bytes, blockAlign);
  Append<quint16>(bytes, 16);
  bytes.append("data");
  Append<quint32>(bytes, dataSize);
  const double step = 2 * M_PI * 440.0 / SampleRate;
  for (quint32 i = 0; i < frames; ++i) {
    const auto sample = qint16(std::lround(12000 * std::sin(step * i)));
    for (int c = 0; c < Channels; ++c) Append<qint16>(bytes, sample);
  }
  QFile file(Path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool WriteFakeEncoder(const QString& ScriptPath, const QString& RecordDir,
                      const FakeEncoderOptions& Options) {
  // The script is put together in the order it runs: trap, records, progress, output, sleep, exit.
  // The trap stands first so that an early TERM is already ignored, and the sleep it starts
  // inherits that. "argv" keeps arguments as passed, while "args" resolves /dev/fd/N to its
  // target, which is possible only while the descriptor is open. "nice" gets the script's own
  // value, then its starter's: with two fields cut off, field 19 becomes 17.
  QString script =
      QStringLiteral(
          "#!/bin/sh\n"
          "%2"
          "dir=%1\n"
          "n=1\n"
          // mkdir is atomic: encoders started together never share a number.
          // Without its folder it would count for ever: it fails instead.
          "while ! mkdir \"$dir/call-$n.claim\" 2>/dev/null; do [ -d \"$dir\" ] || exit 97; n=$((n+1)); done\n"
          ": > \"$dir/call-$n.args\"\n"
          ": > \"$dir/call-$n.argv\"\n"
          "for a in \"$@\"; do\n"
          "  printf '%s\\n' \"$a\" >> \"$dir/call-$n.argv\"\n"
          "  case \"$a\" in /dev/fd/[0-9]*) a=$(readlink \"$a\" 2>/dev/null || printf '%s' \"$a\");; esac\n"
          "  printf '%s\\n' \"$a\" >> \"$dir/call-$n.args\"\n"
          "done\n"
          "printf '%s\\n' \"$LC_ALL\" \"$LC_CTYPE\" \"$LANG\" > \"$dir/call-$n.env\"\n"
          "echo $$ > \"$dir/call-$n.pid\"\n"
          "nice > \"$dir/call-$n.nice\"\n"
          // Field 19 of the starter's stat, counted after the name in brackets.
          "sed 's/.*) //' /proc/$PPID/stat | cut -d' ' -f17 >> \"$dir/call-$n.nice\"\n")
          .arg(ShellQuoted(RecordDir),
               Options.IgnoreTerm ? QStringLiteral("trap '' TERM\n") : QString());
  // Progress lines end in a carriage return, so a reader waiting for a newline gets none from
  // stdout. No arg() touches this text; printf turns %% into one percent sign.
  if (Options.PrintProgress)
    script += QStringLiteral(
        "printf '    Frame          |  CPU time/estim | REAL time/estim | play/CPU |    ETA \\r'\n"
        "printf '  100/200   (50%%)|    0:00/    0:00|    0:00/    0:00|   10.0x|    0:00 \\r'\n"
        "echo 'fake encoder note' >&2\n");
  // The empty loop leaves the last argument in "last", which is taken as the output path.
  if (Options.WriteOutput && !Options.OutputFrom.isEmpty())
    script += QStringLiteral(
                  "for last in \"$@\"; do :; done\n"
                  "[ -n \"$last\" ] && cat %1 > \"$last\"\n")
                  .arg(ShellQuoted(Options.OutputFrom));
  else if (Options.WriteOutput)
    script += QStringLiteral(
        "for last in \"$@\"; do :; done\n"
        "[ -n \"$last\" ] && printf 'ID3fake' > \"$last\"\n");
  // Sleeping comes after the output is written, so a test that stops the encoder here finds the
  // file already present.
  if (Options.SleepSeconds > 0 && Options.SleepOnlyOnCall > 0)
    script += QStringLiteral("[ $n -eq %1 ] && sleep %2\n")
                  .arg(Options.SleepOnlyOnCall)
                  .arg(Options.SleepSeconds);
  else if (Options.SleepSeconds > 0)
    script += QStringLiteral("sleep %1\n").arg(Options.SleepSeconds);
  // An argument match takes precedence over a call number, and without either every call ends with
  // ExitCode. "$*" joins the arguments with spaces, so the text may span two of them; quoting it
  // keeps wildcards in it literal.
  if (!Options.FailWhenAnArgumentHolds.isEmpty())
    script += QStringLiteral("case \"$*\" in *%1*) exit %2;; esac\nexit 0\n")
                  .arg(ShellQuoted(Options.FailWhenAnArgumentHolds))
                  .arg(Options.ExitCode);
  else if (Options.ExitCodeOnlyOnCall > 0)
    script += QStringLiteral("[ $n -eq %1 ] && exit %2\nexit 0\n")
                  .arg(Options.ExitCodeOnlyOnCall)
                  .arg(Options.ExitCode);
  else
    script += QStringLiteral("exit %1\n").arg(Options.ExitCode);
  QFile file(ScriptPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  if (file.write(script.toUtf8()) < 0) return false;
  // Linux refuses to execute a file that is still open for writing.
  file.close();
  return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                             QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                             QFile::ExeOther);
}

// Counts up to the first gap: with calls 1, 2 and 4 on record it returns two. Call N is at index N
// - 1.
QList<QStringList> ReadRecordedCalls(const QString& RecordDir) {
  QList<QStringList> calls;
  for (int n = 1; QFile::exists(RecordName(RecordDir, n, QStringLiteral("args"))); ++n)
    calls.append(ReadLines(RecordName(RecordDir, n, QStringLiteral("args"))));
  return calls;
}

QStringList ReadRecordedFile(const QString& RecordDir, int Call, const QString& Kind) {
  return ReadLines(RecordName(RecordDir, Call, Kind));
}

QByteArray ReadFileBytes(const QString& Path) {
  QFile file(Path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFileBytes(const QString& Path, const QByteArray& Bytes) {
  QFile file(Path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(Bytes) == Bytes.size();
}

// The immutable flag stops even root from writing, which plain permissions do not.
ImmutablePath::ImmutablePath(const QString& Path) : path_(Path) {
  ok_ = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0;
}

// While the flag is set the path cannot be deleted, so it must go before any cleanup of the
// folder.
ImmutablePath::~ImmutablePath() {
  if (ok_) QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
}

// mount_ uses dir_, so dir_ must be declared first; it is then also destroyed last, after the
// unmount.
SmallTmpfs::SmallTmpfs(qint64 SizeBytes) : mount_(dir_.path(), QString(), SizeBytes) {
  filler_ = dir_.filePath(QStringLiteral("filler"));
  if (!mount_.Ok()) reason_ = QStringLiteral("mount -t tmpfs is not allowed here");
}

// Writes until the file system is full, then cuts the filler back by whole pages to leave
// FreeBytes, rounded up. Exact filling needs the second step, since write() only tells when
// nothing more fits.
bool SmallTmpfs::Fill(qint64 FreeBytes) {
  if (!Ok()) return false;
  const QByteArray name = QFile::encodeName(filler_);
  // Appending lets a repeated call continue from a filler that is already there.
  const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const QByteArray chunk(64 * 1024, 'f');
  bool full = false;
  while (!full) {
    const ssize_t n = write(fd, chunk.constData(), size_t(chunk.size()));
    if (n < 0 && errno == EINTR) continue;
    // A short write is not yet the end; the next one reports ENOSPC, the only error that counts as
    // full.
    full = n <= 0;
    if (n < 0 && errno != ENOSPC) {
      close(fd);
      return false;
    }
  }
  struct stat st {};
  struct statvfs fs {};
  bool ok = fstat(fd, &st) == 0 && fstatvfs(fd, &fs) == 0;
  const qint64 page = ok ? qint64(fs.f_frsize) : 1;
  // With pages of 4096 bytes, 10000 bytes become 3 pages.
  const qint64 freePages = (FreeBytes + page - 1) / page;
  if (ok && freePages > 0) {
    // A filler of 1 MiB has 256 pages and is cut to 253. A negative result means that the filler
    // is smaller than the space asked for. The file system is queried again because the first
    // figures date from when it was full.
    const qint64 pages = (qint64(st.st_size) + page - 1) / page - freePages;
    ok = pages >= 0 && ftruncate(fd, off_t(pages * page)) == 0 && fstatvfs(fd, &fs) == 0;
  }
  close(fd);
  return ok && qint64(fs.f_bavail) == freePages;
}

void SmallTmpfs::Unfill() { QFile::remove(filler_); }

ScopedMount::ScopedMount(const QString& Target, const QString& Source, qint64 TmpfsBytes)
    : target_(Target) {
  const QString size = QStringLiteral("size=%1,mode=0755").arg(TmpfsBytes);
  // An empty Source mounts a new tmpfs, the only case that uses TmpfsBytes; otherwise Source is
  // bound to Target.
  const QStringList arguments = Source.isEmpty()
                                    ? QStringList{QStringLiteral("-t"),
                                                  QStringLiteral("tmpfs"),
                                                  QStringLiteral("-o"),
                                                  size,
                                                  QStringLiteral("tonkelter-test"),
                                                  Target}
                                    : QStringList{QStringLiteral("--bind"), Source, Target};
  QProcess mount;
  mount.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  mount.start(QStringLiteral("mount"), arguments);
  // The exit code means nothing after a crash, so the exit status is checked first.
  ok_ = mount.waitForFinished(30000) && mount.exitStatus() == QProcess::NormalExit &&
        mount.exitCode() == 0;
}

ScopedMount::~ScopedMount() {
  // After a failed mount, umount could take away something else mounted at the target.
  if (!ok_) return;
  // Lazily when something still holds it, so that no mount outlives the test.
  if (QProcess::execute(QStringLiteral("umount"), {target_}) != 0)
    QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), target_});
}
