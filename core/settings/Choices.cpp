/*
 * Works out what the folder and file fields and the encoder dialog are to hold after a choice or a
 * drop, and what to say while no encoder is chosen. The functions hand back plain values and
 * change no field themselves; applying them is up to the caller. ExamineDroppedPaths asks the disk
 * what the dropped paths are, while the others go by the texts they are given.
 */
#include "settings/Choices.h"

#include <QDir>
#include <QFileInfo>

#include "support/FileUtils.h"

namespace {

const QString AllWav = QStringLiteral("*.wav");

bool IsListableFile(const QFileInfo& Info) {
  // Only the part after the last dot counts, in either case: "a.b.WAV" qualifies.
  const QString extension = Info.suffix().toLower();
  return Info.isFile() &&
         (extension == QStringLiteral("wav") || extension == QStringLiteral("lbt"));
}

}  // namespace

QString SourceStartFolder(const QString& SourceText, const QString& MusicFolder) {
  return SourceText.isEmpty() ? MusicFolder : SourceText;
}

TFieldTexts SourceFolderChosen(const QString& Folder, const QString& DestinationText) {
  // A destination that is already filled in gets the empty text and so stays.
  return {Folder, AllWav, DestinationText.isEmpty() ? Folder : QString()};
}

QString DestinationStartFolder(const QString& DestinationText, const QString& SourceText,
                               const QString& MusicFolder) {
  if (!DestinationText.isEmpty()) return DestinationText;
  return SourceText.isEmpty() ? MusicFolder : SourceText;
}

TFieldTexts FilesChosen(const QStringList& Files, const QString& SourceText) {
  TFieldTexts texts;
  if (Files.isEmpty()) return texts;
  const QString folder = FolderPart(Files.first());
  // Source stays empty when the folder is unchanged, which leaves the field alone.
  if (folder != SourceText) texts.Source = folder;
  QStringList names;
  for (const QString& file : Files) names.append(NamePart(file));
  texts.Files = names.join(u';');
  return texts;
}

TDroppedFiles ExamineDroppedPaths(const QStringList& Paths) {
  TDroppedFiles dropped;
  if (Paths.isEmpty()) return dropped;
  const QFileInfo first(Paths.first());
  // A folder qualifies only by itself; among several paths it fails IsListableFile and the whole
  // drop is refused.
  if (Paths.size() == 1 && first.isDir()) {
    dropped.Folder = WithTrailingDelimiter(QDir::cleanPath(first.absoluteFilePath()));
    dropped.Names = QStringList{AllWav};
    dropped.Valid = true;
    return dropped;
  }
  const QString folder = first.absolutePath();
  for (const QString& path : Paths) {
    // One unsuitable path discards the names gathered so far, so a drop is taken completely or not
    // at all.
    const QFileInfo info(path);
    // The file box holds names of one folder only.
    if (!IsListableFile(info) || info.absolutePath() != folder) return TDroppedFiles();
    dropped.Names.append(info.fileName());
  }
  dropped.Folder = WithTrailingDelimiter(folder);
  dropped.Valid = true;
  return dropped;
}

QString EncoderFileName() {
  return ProgramsHaveExtension ? QStringLiteral("lame.exe") : QStringLiteral("lame");
}

TEncoderProposal ProposeEncoder(const QString& LameProg, const QString& OnPath,
                                const QString& PrgPath) {
  if (!LameProg.isEmpty()) return {FolderPart(LameProg), NamePart(LameProg)};
  // Only the folder comes from OnPath; the file name is the system's usual one.
  return {OnPath.isEmpty() ? PrgPath : FolderPart(OnPath), EncoderFileName()};
}

TEncoderHint EncoderMissingHint(bool OnPath) {
  // Ends both tooltips, so it must read on after "Bitte" as well as after "danach".
  const QString choose = QStringLiteral("mit dem Knopf „Lame-Programm suchen“ wählen.");
  if (OnPath)
    return {QStringLiteral(" Kein Lame-Programm gewählt"),
            QStringLiteral("Kein Lame-Programm gewählt. Bitte ") + choose};
  const QString missing =
      QStringLiteral("Kein Lame gefunden: „sudo apt install lame“ installiert es");
  return {u' ' + missing, missing + QStringLiteral(", danach ") + choose};
}
