#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

// Tags written and read by mutagen (Debian's python3-mutagen), a tag
// library that is not the one the program uses.

struct TMutagenPicture {
  int Type = 3;
  QString Mime = QStringLiteral("image/jpeg");
  QString Description;
  QByteArray Data;
};

// Tags a FLAC, Ogg Vorbis, Opus or MP3 file: Vorbis comments by their names,
// or for an MP3 ID3v2.4 frames by the names "TIT2", "TXXX:desc", "COMM",
// "USLT", "UFID:owner"; and the pictures. False, with the reason in Error.
bool TagWithMutagen(const QString& Path, const QMap<QString, QStringList>& Fields,
                    const QList<TMutagenPicture>& Pictures, QString* Error = nullptr);

// The ID3v2 tag of an MP3 file as mutagen reads it, frames untranslated:
// "version" (3 or 4), every text frame by its name ("TIT2", "TXXX:desc",
// "COMM", "USLT", "UFID:owner") as a list of texts, and "APIC" as a list of
// {"type", "mime", "desc", "data" (hex)}. "error" when it cannot be read.
QJsonObject ReadId3WithMutagen(const QString& Path);

// The bytes of a small JPEG file (a JFIF header, NUL bytes, an end mark);
// Marker tells pictures apart, Size pads it.
QByteArray SmallJpeg(int Marker = 0, int Size = 600);
