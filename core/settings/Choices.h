#pragma once

#include <QString>
#include <QStringList>

// The rules behind the buttons that choose folders, files and the encoder,
// and behind a drop on the window; the window runs the dialogs.

// Where the source folder browser starts: the field's folder, else Music.
QString SourceStartFolder(const QString& SourceText, const QString& MusicFolder);

// What a chosen source folder fills in: the source, the destination too
// while it is empty, and "*.wav" as the file list. An empty text is a field
// left as it is.
struct TFieldTexts {
  QString Source;
  QString Files;
  QString Destination;
};
TFieldTexts SourceFolderChosen(const QString& Folder, const QString& DestinationText);

// Where the destination folder browser starts: the destination, else the
// source, else Music. Its home folder is the source folder.
QString DestinationStartFolder(const QString& DestinationText, const QString& SourceText,
                               const QString& MusicFolder);

// Files picked in the file dialog or dropped: the folder of the first with
// its trailing delimiter (a source left as it is when it equals the field's
// text exactly), and the bare names joined by ";".
TFieldTexts FilesChosen(const QStringList& Files, const QString& SourceText);

// Several paths dropped on the window, as the file dialog would deliver
// them; the folder and the names, or nothing when they do not qualify:
// one folder (then "*.wav"), or WAV or list files of one folder.
struct TDroppedFiles {
  bool Valid = false;
  QString Folder;     // with a trailing delimiter
  QStringList Names;  // bare names; "*.wav" for a dropped folder
};
TDroppedFiles ExamineDroppedPaths(const QStringList& Paths);

// Where the encoder dialog opens and what it proposes: the known encoder,
// else the encoder on the search path (OnPath, empty when none), else one
// beside the program.
struct TEncoderProposal {
  QString InitialDir;
  QString FileName;
};
TEncoderProposal ProposeEncoder(const QString& LameProg, const QString& OnPath,
                                const QString& PrgPath);
// The encoder's file name on this system ("lame", or "lame.exe" on Windows).
QString EncoderFileName();

// What the window says while no encoder is chosen: in its status line and
// in the tooltip of the grey "Erzeuge MP3". OnPath: an encoder is on the
// search path (it was proposed, the user did not take it); else none is
// installed, and the hint says how to get one.
struct TEncoderHint {
  QString Status;
  QString ToolTip;
};
TEncoderHint EncoderMissingHint(bool OnPath);
