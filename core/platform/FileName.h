#pragma once

#include <QByteArray>
#include <QString>

// File names on Linux are bytes, not always UTF-8. Valid UTF-8 decodes as
// usual; every byte that is not part of valid UTF-8 becomes the lone
// surrogate U+DC00 plus the byte (U+DC80 to U+DCFF, the "surrogateescape"
// scheme), which valid text never holds, and encoding turns exactly those
// lone surrogates back into their byte. So any name survives the round trip
// bytes -> text -> bytes unchanged, and two names never decode alike, where
// QFile::decodeName gives U+FFFD for every bad byte.

// The bytes of Name: UTF-8, except the escaped bytes; any other lone
// surrogate, which has no UTF-8, becomes U+FFFD.
QByteArray EncodeFileName(const QString& Name);
// The text of the bytes Name, bad bytes escaped.
QString DecodeFileName(const QByteArray& Name);
