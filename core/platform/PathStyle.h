#pragma once

#include <QChar>

// Which file-name rules the path helpers follow. Native is the default; the
// Windows rules stay available so names from Windows list files and the
// Windows behaviour can be tested everywhere.
enum class PathStyle {
  Posix,    // delimiter "/", a name is complete when it begins with "/"
  Windows,  // delimiter "\", a name is complete with a colon or a leading "\"
};

#ifdef Q_OS_WIN
inline constexpr PathStyle NativePathStyle = PathStyle::Windows;
#else
inline constexpr PathStyle NativePathStyle = PathStyle::Posix;
#endif
// Whether a program's file name ends in ".exe".
inline constexpr bool ProgramsHaveExtension = NativePathStyle == PathStyle::Windows;

inline constexpr QChar PathDelimiter(PathStyle style = NativePathStyle) {
  return style == PathStyle::Windows ? QChar(u'\\') : QChar(u'/');
}
