#pragma once

#include <QHash>
#include <QPair>
#include <QSet>
#include <QString>

#include <functional>

#include "platform/FileSystem.h"
#include "run/NameTemplate.h"
#include "run/RunBoundary.h"

// The names the run's outputs get: in the output folder or below it by the
// name template, numbered apart, never an input of the run nor its own
// input.

// True when both names denote the same file: the same inode when both exist,
// else the same cleaned absolute spelling.
bool NamesSameFile(const QString& InputName, const QString& OutputName);
// "Name (2).mp3" for "Name.mp3" and 2.
QString NumberedName(const QString& Name, int Number);
// NamesSameFile with both names looked at already.
bool SameFile(const QString& InputName, const TFileIdentity& Input, const QString& OutputName,
              const TFileIdentity& Output);
// The output of Name without a template: an MP3 name in Destination, or in
// Source when there is none.
QString OutputNameIn(const QString& Destination, const QString& Name, const QString& Source);

// The outputs of one run and the inputs they must not replace.
class TOutputNames {
 public:
  TOutputNames() = default;
  TOutputNames(const QString& NameTemplate, TExistingOutput Policy)
      : FNameTemplate(NameTemplate), FPolicy(Policy) {}

  // The output of the listed file Name in Source before the policy is
  // applied: always an MP3 name, below the output folder (Destination, or
  // Source without one) unless the name is complete; with a template always
  // below it, named by the Fields it asks for. Empty when Name names no file.
  QString OutputName(const QString& Destination, const QString& Source, const QString& Name,
                     const std::function<TNameFields()>& Fields) const;
  // With a template, names that differ only in letter case are one name
  // (FAT, exFAT and phones cannot hold both): the key to compare names by.
  QString ClaimKey(const QString& Name) const;
  // With a template: Relative below Folder, each part spelled as it is
  // there when it is there in another letter case only (a folder or a
  // file). Each folder is read once per run; the outputs the run writes are
  // noted as they are begun.
  QString SpellingOnDisk(const QString& Folder, const QString& Relative) const;
  // Whether Name is taken in another letter case.
  bool TakenInOtherCase(const QString& Name) const;
  void NoteOutput(const QString& Name);

  // The outputs an encoder of this run is writing.
  void Claim(const QString& Name) { FClaimed.insert(ClaimKey(Name)); }
  void Release(const QString& Name) { FClaimed.remove(ClaimKey(Name)); }
  bool Claimed(const QString& Name) const { return FClaimed.contains(ClaimKey(Name)); }
  // The first of Base ("Base (Number)", or Base itself for 1) from Number
  // on that is neither there nor written by an encoder of this run; Number
  // becomes its number.
  QString FreeNumberedName(const QString& Base, int& Number) const;

  // Every existing input of the run, and its list files.
  void NoteInput(const TFileIdentity& Identity);
  bool IsInputOfTheRun(const TFileIdentity& Identity) const;

 private:
  const QHash<QString, QString>& FoldedNamesIn(const QString& Folder) const;

  QString FNameTemplate;
  TExistingOutput FPolicy = TExistingOutput::Overwrite;
  QSet<QString> FClaimed;  // by ClaimKey
  // By folder: the names in it by their case-folded spelling.
  mutable QHash<QString, QHash<QString, QString>> FFoldedNames;
  QSet<QPair<quint64, quint64>> FInputs;
};
