#pragma once

#include <QString>

// Whether an optional feature is switched on; false for unknown names and on
// every error.
bool IsOptionalFeatureInstalled(const QString& Name);
// "SMB1Protocol-Client": network shares can be browsed as folders.
bool IsSmb1ClientInstalled();
