#pragma once

#include <QString>

#include <functional>

#include "platform/PathStyle.h"

// The path ending in one delimiter; an empty path stays empty.
QString WithTrailingDelimiter(const QString& Path, PathStyle style = NativePathStyle);

// The text behind the dot of the last path component, without the dot.
QString ExtensionOf(const QString& Name, PathStyle style = NativePathStyle);

// Name without the dot and extension of its last path component.
QString WithoutExtension(const QString& Name, PathStyle style = NativePathStyle);

// Up to and including the last delimiter (empty when there is none), and the rest.
QString FolderPart(const QString& Path, PathStyle style = NativePathStyle);
QString NamePart(const QString& Path, PathStyle style = NativePathStyle);

// Folder joined with Name; Extension is added when Name holds no dot at all.
// A complete Name (see PathStyle) or an empty Folder leaves Folder out.
QString ComposeFileName(const QString& Folder, const QString& Name, const QString& Extension,
                        PathStyle style = NativePathStyle);

// Name with a dot and Extension added when its last path component holds no
// dot; a dot in a folder part does not count.
QString WithExtensionIfNone(const QString& Name, const QString& Extension,
                            PathStyle style = NativePathStyle);

// The name of the file made from Name with Extension in place of Name's own:
// the last component of Name without its extension (a leading dot belongs
// to the name: ".hidden" gives ".hidden.<Extension>"), at the folder path
// Name's folder parts give below Folder, "." and ".." resolved. A Name whose
// ".." climbs out of Folder keeps only its last component, so the result
// lies below Folder whatever Name says; a complete Name keeps its own
// folder. Empty when the last component is "." or ".." (a folder's name).
QString ConvertedFileName(const QString& Folder, const QString& Name, const QString& Extension,
                          PathStyle style = NativePathStyle);

// False for "." and ".." and for names beginning with one of Chars.
bool IsRealEntryName(const QString& Name, const QString& Chars = QString());

// Deletes base/subPath depth first and adds 1 to the caller's counters for
// every folder removed, file deleted and failure. Links are removed as links,
// never followed; a file system mounted in the tree is not entered (its
// removal fails). A base/subPath that is itself a mount point is neither
// entered nor removed and adds one failure, whatever DeleteBase says.
void DeleteFolderTree(const QString& Base, const QString& SubPath, bool DeleteBase,
                      quint32& Folders, quint32& Files, quint32& Failures);

// Asked with the full path before each removal; false makes that removal
// fail as if the system had refused it (a seam for tests).
using RemovalCheck = std::function<bool(const QString& Path)>;
void DeleteFolderTree(const QString& Base, const QString& SubPath, bool DeleteBase,
                      quint32& Folders, quint32& Files, quint32& Failures,
                      const RemovalCheck& MayRemove);
