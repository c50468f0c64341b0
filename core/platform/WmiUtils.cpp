#include "platform/WmiUtils.h"

#include <QFileInfo>

namespace {

// Network shares can be browsed as folders when GVFS runs for the user.
bool NetworkSharesBrowsable() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo(runtime + QStringLiteral("/gvfs")).isDir();
}

struct FeatureProbe {
  const char16_t* name;
  bool (*installed)();
};

const FeatureProbe kProbes[] = {
    {u"SMB1Protocol-Client", NetworkSharesBrowsable},
};

}  // namespace

bool IsOptionalFeatureInstalled(const QString& Name) {
  // Feature names compare as the feature query compares them: case ignored.
  for (const FeatureProbe& probe : kProbes)
    if (Name.compare(QString::fromUtf16(probe.name), Qt::CaseInsensitive) == 0)
      return probe.installed();
  return false;
}

bool IsSmb1ClientInstalled() {
  return IsOptionalFeatureInstalled(QStringLiteral("SMB1Protocol-Client"));
}
