#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "platform/WmiUtils.h"

namespace {

TEST(IsOptionalFeatureInstalled, NetworkBrowsingFollowsTheGvfsFolder) {
  QTemporaryDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  EXPECT_FALSE(IsSmb1ClientInstalled());
  QFile file(runtime.filePath("gvfs"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(IsSmb1ClientInstalled());  // a file is no folder
  QFile::remove(runtime.filePath("gvfs"));
  ASSERT_TRUE(QDir(runtime.path()).mkdir("gvfs"));
  EXPECT_TRUE(IsSmb1ClientInstalled());
  EXPECT_TRUE(IsOptionalFeatureInstalled("SMB1Protocol-Client"));
  EXPECT_TRUE(IsOptionalFeatureInstalled("smb1protocol-client"));
  {
    ScopedEnv none("XDG_RUNTIME_DIR", QString());
    EXPECT_FALSE(IsSmb1ClientInstalled());
  }
}

TEST(IsOptionalFeatureInstalled, UnknownNamesAreFalse) {
  QTemporaryDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  ASSERT_TRUE(QDir(runtime.path()).mkdir("gvfs"));
  for (const char* name : {"", "NoSuchFeature", "SMB1Protocol", "SMB1Protocol-Client ",
                           "SMB1Protocol-Client\" or Name like \"%"})
    EXPECT_FALSE(IsOptionalFeatureInstalled(name)) << name;
}

}  // namespace
