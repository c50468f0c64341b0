#pragma once

#include <QByteArrayView>
#include <QString>

// Text in the Windows ANSI code page, Windows-1252: Latin-1 but for
// 0x80..0x9F; the five codes it leaves undefined map to the control
// characters of the same number, as Windows maps them.
QString FromWindows1252(QByteArrayView Bytes);
