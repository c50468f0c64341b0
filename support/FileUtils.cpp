/*
 * Takes file names apart and joins them as plain text, by the delimiter of the given path style
 * and without touching the disk. Both extension functions rest on ExtensionDot, so they agree on
 * where a name splits.
 */
#include "FileUtils.h"

namespace {

// Index of the dot that starts the extension of the last path component,
// or -1 when the walk back meets a delimiter or the start first.
qsizetype ExtensionDot(const QString& name, PathStyle style) {
  const QChar delimiter = PathDelimiter(style);
  for (qsizetype i = name.size() - 1; i >= 0; --i) {
    if (name[i] == u'.') return i;
    // Stops at the folder part: "a.b/c" has no extension.
    if (name[i] == delimiter) return -1;
  }
  return -1;
}

bool IsCompleteName(const QString& name, PathStyle style) {
  if (style == PathStyle::Windows)
    return name.contains(u':') || name.startsWith(u'\\');
  return name.startsWith(u'/');
}

}  // namespace

QString WithTrailingDelimiter(const QString& Path, PathStyle style) {
  if (Path.isEmpty()) return Path;
  const QChar delimiter = PathDelimiter(style);
  return Path.endsWith(delimiter) ? Path : Path + delimiter;
}

QString ExtensionOf(const QString& Name, PathStyle style) {
  const qsizetype dot = ExtensionDot(Name, style);
  return dot < 0 ? QString() : Name.mid(dot + 1);
}

QString WithoutExtension(const QString& Name, PathStyle style) {
  const qsizetype dot = ExtensionDot(Name, style);
  return dot < 0 ? Name : Name.left(dot);
}

QString ComposeFileName(const QString& Folder, const QString& Name, const QString& Extension,
                        PathStyle style) {
  QString extension = Extension;
  if (extension.startsWith(u'.')) extension.remove(0, 1);
  QString name = Name;
  // A dot anywhere in the name keeps the extension off: "Lied" and "wav" give "Lied.wav", "take.1"
  // stays as it is.
  if (!name.contains(u'.') && !extension.isEmpty()) name += u'.' + extension;
  if (IsCompleteName(name, style) || Folder.isEmpty()) return name;
  return WithTrailingDelimiter(Folder, style) + name;
}
