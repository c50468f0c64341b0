#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

#include "platform/FileSearch.h"
#include "platform/FileSystem.h"
#include "run/RunBoundary.h"

// The inputs of a run: the file field's entries, each a name, a wildcard or
// a list file ("lbt"), read once into the files the run takes.

// True for an entry whose extension is "lbt" in any letter case.
bool IsBatchEntry(const QString& Entry);

// Folders read once for the plain names (no wildcard) of entries: thousands
// of names of one folder must not read the folder once for each name. A
// name is checked on the disk when it is asked for, so a listed file gone
// since is not found; one made since is found in the entry's own spelling.
class TFolderListings {
 public:
  // FindMatchingFiles(Pattern) for a Pattern whose last component is a plain name.
  QStringList Matching(const QString& Pattern);
  // The same as FindMatchingEntries(Pattern): FIFOs, devices and the like too.
  std::vector<TFoundEntry> Entries(const QString& Pattern);

 private:
  // By folder: its files by their names with letter case folded.
  QHash<QString, QHash<QString, QStringList>> FFolders;
};

// The bare names a wildcard or name entry lists in the source folder; with
// Recursive, in its sub-folders too, as paths relative to the source folder.
// With KeepFolder every name keeps the entry's folder part in front. With
// Listings, plain names are looked up in the folders it has read.
QStringList ExpandSearchEntry(const QString& SourceFolder, const QString& Entry,
                              bool Recursive = false, bool KeepFolder = false,
                              TFolderListings* Listings = nullptr);
// The same names with the entries that are no regular file (FIFOs,
// devices, sockets, links that lead nowhere) and those whose path is too
// long for the system, each with its kind, in the same order.
std::vector<TFoundEntry> ExpandSearchEntryWithKinds(const QString& SourceFolder,
                                                    const QString& Entry, bool Recursive = false,
                                                    bool KeepFolder = false,
                                                    TFolderListings* Listings = nullptr);

QString BatchFileMissingText(const QString& Entry);

// Where a batch entry is read from: the entry as typed; a bare name that is
// not in the current folder is looked up in the source folder too. Empty
// when no such file exists.
QString LocateBatchFile(const QString& Entry, const QString& SourceFolder);

// The input a line's file Name in Source names: "wav" added when the
// name itself holds no dot.
QString InputNameFor(const QString& Name, const QString& Source);

// Whether a path is longer than the system takes, and the reason a file
// with such a name gets.
bool TooLongForTheSystem(const QString& Path);
QString TooLongReason();

// One file as the file field lists it.
struct TListedInput {
  QString Line;  // the list line, or the name a search found
  // Waiting, or how it ends as it is listed (no regular file, a name too
  // long, a list line that names no file), with its input as it is named
  // and why.
  TFileState State = TFileState::Waiting;
  QString Input, Reason;
  bool Found = false;  // a waiting file's input was there when it was listed
};

// What the listing needs of the run and tells it, entry by entry.
class IInputListener {
 public:
  virtual ~IInputListener() = default;

  // Read for every entry as its turn comes.
  virtual QString SourceFolder() const = 0;
  virtual bool Stopped() const = 0;
  // Now and then while a long list or search is read; Now: at once.
  virtual void Yield(bool Now) = 0;

  virtual void EntryBegun(bool Batch) = 0;
  virtual void Listed(const TListedInput& Input) = 0;
  // Every existing input, and every list file read.
  virtual void InputNoted(const TFileIdentity& Input) = 0;
  // A list that is missing or cannot be read, to be told when its turn
  // comes; a source folder that is not there; a name or wildcard that
  // lists nothing.
  virtual void EntryError(const QString& Error) = 0;
  virtual void SourceMissing(const QString& Folder) = 0;
  virtual void NothingMatched(const QString& Entry) = 0;
  virtual void EntryListed() = 0;
};

// Lists every entry of a file field, once, before the first file is
// taken up: every input of the run is known before an output can take its
// place, and a file gone by its turn still has its line.
class TInputList {
 public:
  TInputList(IInputListener& Listener, bool Recursive, bool KeepFolder)
      : FListener(Listener), FRecursive(Recursive), FKeepFolder(KeepFolder) {}

  void List(const QString& FileSpec);

 private:
  void TakeEntry(const QString& Entry);
  void ReadBatchFile(const QString& Path, const QString& Entry, const QString& Source);

  IInputListener& FListener;
  bool FRecursive, FKeepFolder;
  TFolderListings FListings;  // for the plain names of the entries
};
