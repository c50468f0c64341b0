#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

// The text of bytes in the stand-in for the ANSI code page: UTF-8 when the
// bytes are valid UTF-8, else Windows-1252. A leading UTF-8 byte order
// mark is dropped.
QString DecodeAnsiText(const QByteArray& Bytes);

// The lines of a text: CR LF or a lone LF ends a line; a last line without
// an end counts, a text that ends with a line end has no empty line after it.
QStringList SplitTextLines(const QString& Text);

// Reads the file's lines as above, through TTextLineReader. False when it
// cannot be opened or read, or when a line is longer than
// TTextLineReader::MaxLineBytes or holds a NUL byte (no list of names);
// Lines is then empty.
bool ReadTextFileLines(const QString& Path, QStringList& Lines);
