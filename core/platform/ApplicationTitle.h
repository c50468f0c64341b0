#pragma once

#include <QString>

// The application's title, the caption of messages that have no title of
// their own. Kept apart from Qt's display name, which the window system
// would append to every window caption.
void SetApplicationTitle(const QString& Title);
// The title set, else the application name.
QString ApplicationTitle();
