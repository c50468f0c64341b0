#pragma once

#include <QString>
#include <QtGlobal>

// Small file-system calls on names that may hold bytes that are not UTF-8
// (see FileName.h): the run's checks, its output folders and its
// temporary outputs.

// What a name refers to, links followed.
struct TFileIdentity {
  bool Exists = false;
  bool IsFile = false;  // a regular file
  bool IsFolder = false;
  quint64 Device = 0;
  quint64 Inode = 0;
  bool SameFileAs(const TFileIdentity& Other) const {
    return Exists && Other.Exists && Device == Other.Device && Inode == Other.Inode;
  }
};
TFileIdentity IdentityOf(const QString& Path);

// The path made absolute against the current folder and cleaned of ".",
// ".." and doubled delimiters, without following links.
QString CleanAbsolutePath(const QString& Path);

// Creates Folder with its missing parents, each new one with Mode less the
// umask. 0, or the error number.
int MakeFolderPath(const QString& Folder, unsigned Mode = 0777);

// A regular file opened for reading (links followed), or -1 with errno set;
// EINVAL when the name is no regular file. It is looked at before it is
// opened, so a device is never opened, and opened without blocking, so a
// FIFO put in its place meanwhile cannot hang us.
int OpenRegularFile(const QString& Path);

// Closes a file descriptor when it goes.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int Fd) : FFd(Fd) {}
  ~TFileDescriptor();
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  int Get() const { return FFd; }

 private:
  int FFd;
};

// The system's text for an error number.
QString SystemErrorText(int Error);

// A hidden temporary file beside an output, named so that it is recognised
// as ours (".<name>.tonkelter-<random>.part"), and locked while this object
// holds it, so that a later run can tell a leftover of a dead run from the
// temporary of one that is still going (the lock dies with its process).
// Destroying it removes the file unless it was committed.
// In a folder others can write, its name may be swapped for anything
// (a link to another file of ours) while we hold it: whatever writes into
// it goes through the descriptor (DescriptorPath), and the name is checked
// against the descriptor before it is given the final name or removed.
class TTemporaryOutput {
 public:
  // Commit's answer when the temporary's name no longer denotes our file.
  static constexpr int Swapped = -1;

  TTemporaryOutput() = default;
  ~TTemporaryOutput();
  TTemporaryOutput(const TTemporaryOutput&) = delete;
  TTemporaryOutput& operator=(const TTemporaryOutput&) = delete;

  // Creates the temporary file in the folder of FinalName. 0 or the error number.
  int Create(const QString& FinalName);
  const QString& Path() const { return FPath; }
  // The open file, read and write, close-on-exec, never 0, 1 or 2; -1
  // when there is none. A child that is to write it inherits it.
  int Descriptor() const { return FFd; }
  // The name that opens this very file, whatever became of Path:
  // "/dev/fd/N" (for this program and a child that inherits N); empty
  // when there is none.
  QString DescriptorPath() const;
  // True when Path still names the file we hold (not a link, not another).
  bool IsStillOurs() const;
  // Its size now; -1 when it cannot be told.
  qint64 Size() const;
  // Starts writing the file to the disk without waiting, so that several
  // files' syncs overlap.
  void StartWriteBack();
  // Gives the file the modification time of Source (a link followed), to
  // the nanosecond, through its descriptor. 0 or the error number.
  int TakeModificationTime(const QString& Source);

  // Syncs the file and gives it the final name. With Replace it takes over
  // the permission bits (and the owner where it may) of the file it
  // replaces; without, an existing final name is left alone and EEXIST
  // returned. 0 or the error number;
  // after a failure the temporary file is still there. The new name is on
  // the disk once its folder is synced (SyncFolder); until then a crash
  // leaves the old file or none, never a part of the new one.
  // Swapped when Path no longer names our file: then nothing is renamed,
  // and what now stands at Path is left alone.
  int Commit(const QString& FinalName, bool Replace);
  // Removes the temporary file (unless committed, and only while Path
  // still names it) and lets it go.
  void Discard();

 private:
  QString FPath;
  int FFd = -1;
};

// Writes the folder's entries to the disk, so that names given by Commit
// stay after a crash.
void SyncFolder(const QString& Folder);

// True for the name (without folder) of a temporary output.
bool IsTemporaryOutputName(const QString& Name);
// Removes the temporary outputs in Folder that no living process holds;
// the number removed.
int RemoveStaleTemporaryOutputs(const QString& Folder);
