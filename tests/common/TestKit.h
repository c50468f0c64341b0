#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <ostream>

// Readable gtest messages for Qt strings (found by argument-dependent lookup).
void PrintTo(const QString& text, std::ostream* out);
void PrintTo(const QStringList& list, std::ostream* out);

// Writes a PCM WAV file, 16 bits per sample, holding a 440 Hz sine tone.
// False when the file cannot be written.
bool WriteSineWav(const QString& Path, double Seconds, int SampleRate = 44100, int Channels = 2);

// A stand-in for the encoder: a shell script that records every call.
struct FakeEncoderOptions {
  double SleepSeconds = 0;     // pause after writing the output
  int SleepOnlyOnCall = 0;     // pause in this call only (from 1); 0: in every call
  bool PrintProgress = false;  // progress lines on stdout, a note on stderr
  int ExitCode = 0;
  int ExitCodeOnlyOnCall = 0;  // exit with ExitCode in this call only (from 1); 0: in every call
  QString FailWhenAnArgumentHolds;  // exit with ExitCode only then
  bool WriteOutput = true;          // write a few bytes to the last argument
  QString OutputFrom;               // a file whose bytes it writes instead
  bool IgnoreTerm = false;          // SIGTERM ignored by it and by what it runs
};

// Writes the script ScriptPath (executable). Call n (from 1) records its
// arguments one per line in RecordDir/call-n.args (an inherited descriptor
// "/dev/fd/N" as the file it denotes; call-n.argv has them as given), its
// process id in call-n.pid, its locale variables (LC_ALL, LC_CTYPE, LANG,
// one per line) in call-n.env, and in call-n.nice its nice value and that
// of the program that started it, one per line. Returns false when the
// script cannot be written.
bool WriteFakeEncoder(const QString& ScriptPath, const QString& RecordDir,
                      const FakeEncoderOptions& Options = {});

// The recorded calls of a fake encoder, in order: the argument lists.
QList<QStringList> ReadRecordedCalls(const QString& RecordDir);
// The lines of RecordDir/call-n.<Kind> ("pid", "env", "argv"); empty when missing.
QStringList ReadRecordedFile(const QString& RecordDir, int Call, const QString& Kind);

// The bytes of a file; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& Path);
// Replaces a file's contents; false when it cannot be written.
bool WriteFileBytes(const QString& Path, const QByteArray& Bytes);

// Makes a file or folder immutable (chattr +i) while it lives, since file
// permissions do not stop root; Ok() is false where chattr does not work.
class ImmutablePath {
 public:
  explicit ImmutablePath(const QString& Path);
  ~ImmutablePath();
  ImmutablePath(const ImmutablePath&) = delete;
  ImmutablePath& operator=(const ImmutablePath&) = delete;
  bool Ok() const { return ok_; }

 private:
  QString path_;
  bool ok_ = false;
};

// Mounts for one test and unmounts at its end, also when the test failed:
// Source bound at Target (mount --bind), or a tmpfs of TmpfsBytes at Target
// when Source is empty. Ok() is false where mounting is not allowed.
class ScopedMount {
 public:
  explicit ScopedMount(const QString& Target, const QString& Source = QString(),
                       qint64 TmpfsBytes = 1024 * 1024);
  ~ScopedMount();
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  bool Ok() const { return ok_; }

 private:
  QString target_;
  bool ok_ = false;
};

// A small tmpfs mounted on a temporary folder while it lives: a real file
// system that can be filled up. Ok() is false where mounting is not allowed,
// and Reason() then says why.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(qint64 SizeBytes = 1024 * 1024);
  bool Ok() const { return mount_.Ok(); }
  QString Reason() const { return reason_; }
  // The mount point.
  QString Path() const { return dir_.path(); }
  // Fills the file system with a file in the mount point until FreeBytes
  // (whole pages) stay free; the next write that needs more fails with
  // ENOSPC. False when that state cannot be reached.
  bool Fill(qint64 FreeBytes = 0);
  // Removes the filling again.
  void Unfill();

 private:
  QTemporaryDir dir_;
  ScopedMount mount_;
  QString filler_;
  QString reason_;
};
