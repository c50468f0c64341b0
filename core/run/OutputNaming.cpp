/*
 * Works out the path each MP3 of a run gets and tells whether a name is still free. OutputName
 * builds the path from the folder and the listed name or from the name template, and
 * FreeNumberedName steps through numbered variants of a base name. With a template, names are
 * compared case-folded against FFoldedNames, which holds each folder's listing from its first
 * lookup on. Since a folder is not read again, new outputs appear there only through NoteOutput.
 */
#include "run/OutputNaming.h"

#include <QDir>
#include <QStringList>

#include "platform/FileName.h"
#include "support/FileUtils.h"

bool SameFile(const QString& InputName, const TFileIdentity& Input, const QString& OutputName,
              const TFileIdentity& Output) {
  // Identities see through links and differing spellings; when either file is missing, only the
  // paths are left to compare.
  if (Input.Exists && Output.Exists) return Input.SameFileAs(Output);
  return CleanAbsolutePath(InputName) == CleanAbsolutePath(OutputName);
}

bool NamesSameFile(const QString& InputName, const QString& OutputName) {
  return SameFile(InputName, IdentityOf(InputName), OutputName, IdentityOf(OutputName));
}

QString NumberedName(const QString& Name, int Number) {
  const QString stem = WithoutExtension(Name);
  // The extension is whatever was cut off, so a name without one gets its number at the very end.
  const QString extension = Name.mid(stem.size());
  return stem + QStringLiteral(" (%1)").arg(Number) + extension;
}

QString OutputNameIn(const QString& Destination, const QString& Name, const QString& Source) {
  return ConvertedFileName(Destination.isEmpty() ? Source : Destination, Name,
                           QStringLiteral("mp3"));
}

QString TOutputNames::OutputName(const QString& Destination, const QString& Source,
                                 const QString& Name,
                                 const std::function<TNameFields()>& Fields) const {
  const QString folder = Destination.isEmpty() ? Source : Destination;
  const QString named = ConvertedFileName(folder, Name, QStringLiteral("mp3"));
  // Fields is called only past this point, so nothing is asked of it without a template or a
  // usable name.
  if (FNameTemplate.isEmpty() || named.isEmpty()) return named;
  // The expansion holds no "..", no empty part and no leading "/": it stays below the folder.
  const QString relative = ExpandNameTemplate(FNameTemplate, Fields());
  // A new number keeps the template's spelling of the file; the others
  // replace or keep the file that is there under another.
  const QString output = SpellingOnDisk(folder, relative);
  // With "ABBA/song.mp3" on a case-sensitive disk and "abba/Song.mp3" from the template, Renumber
  // gives "ABBA/Song.mp3", the other policies "ABBA/song.mp3".
  return FPolicy == TExistingOutput::Renumber ? FolderPart(output) + NamePart(relative) : output;
}

QString TOutputNames::ClaimKey(const QString& Name) const {
  const QString key = CleanAbsolutePath(Name);
  return FNameTemplate.isEmpty() ? key : key.toCaseFolded();
}

// The reference points into FFoldedNames and may not outlast the next insertion, so callers take
// their value from it at once. A folder that is missing is remembered as empty.
const QHash<QString, QString>& TOutputNames::FoldedNamesIn(const QString& Folder) const {
  const QString key = CleanAbsolutePath(Folder.isEmpty() ? QStringLiteral(".") : Folder);
  auto found = FFoldedNames.find(key);
  if (found == FFoldedNames.end()) {
    QHash<QString, QString> names;
    for (const QString& name :
         QDir(key).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
      names.insert(name.toCaseFolded(), name);
    found = FFoldedNames.insert(key, names);
  }
  return *found;
}

QString TOutputNames::SpellingOnDisk(const QString& Folder, const QString& Relative) const {
  QString path = WithTrailingDelimiter(Folder);
  const QStringList parts = Relative.split(u'/');
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString there = FoldedNamesIn(path).value(parts[i].toCaseFolded());
    // The map keeps one spelling per folded name, so the wanted one may exist beside it, or be
    // reached because the file system ignores case. Either way it is kept as it is.
    const bool other = !there.isEmpty() && there != parts[i] && !IdentityOf(path + parts[i]).Exists;
    path += other ? there : parts[i];
    if (i + 1 < parts.size()) path += u'/';
  }
  return path;
}

bool TOutputNames::TakenInOtherCase(const QString& Name) const {
  if (FNameTemplate.isEmpty()) return false;
  const QString there = FoldedNamesIn(FolderPart(Name)).value(NamePart(Name).toCaseFolded());
  return !there.isEmpty() && there != NamePart(Name);
}

void TOutputNames::NoteOutput(const QString& Name) {
  if (FNameTemplate.isEmpty()) return;
  // The file in its folder, and each new folder in the one above it, as far
  // as the folders were read.
  for (QString path = CleanAbsolutePath(Name); path.size() > 1;) {
    // Climbs from the file towards the root and ends at the first folder that was not read. With
    // "/m/ABBA" and "/m" read, "/m/ABBA/x.mp3" adds "x.mp3" to the first and "ABBA" to the second.
    const QString parent = CleanAbsolutePath(path + QStringLiteral("/.."));
    auto found = FFoldedNames.find(parent);
    if (found == FFoldedNames.end() || parent == path) break;
    found->insert(NamePart(path).toCaseFolded(), NamePart(path));
    path = parent;
  }
}

// The name is not claimed here: until the caller does so or the file exists, a second call can
// return the same one. From 1, with "a.mp3" on disk and "a (2).mp3" claimed, the result is "a
// (3).mp3" and Number is 3.
QString TOutputNames::FreeNumberedName(const QString& Base, int& Number) const {
  for (;; ++Number) {
    const QString candidate = Number == 1 ? Base : NumberedName(Base, Number);
    if (!IdentityOf(candidate).Exists && !TakenInOtherCase(candidate) &&
        !FClaimed.contains(ClaimKey(candidate)))
      return candidate;
  }
}

void TOutputNames::NoteInput(const TFileIdentity& Identity) {
  // Inode numbers are unique only within a device, so both make up the key.
  if (Identity.Exists) FInputs.insert({Identity.Device, Identity.Inode});
}

bool TOutputNames::IsInputOfTheRun(const TFileIdentity& Identity) const {
  return Identity.Exists && FInputs.contains({Identity.Device, Identity.Inode});
}
