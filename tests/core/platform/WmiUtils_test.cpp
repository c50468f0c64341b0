/*
 * Points XDG_RUNTIME_DIR at a fresh temporary folder and checks that the SMB1 client counts as
 * installed just when a folder named gvfs lies in it, and that the query by feature name knows
 * that one feature, in either letter case.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "platform/WmiUtils.h"

using namespace Qt::StringLiterals;

namespace {

TEST(IsOptionalFeatureInstalled, NetworkBrowsingFollowsTheGvfsFolder) {
  QTemporaryDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  EXPECT_FALSE(IsSmb1ClientInstalled());
  QFile file(runtime.filePath(u"gvfs"_s));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(IsSmb1ClientInstalled());  // a file is no folder
  QFile::remove(runtime.filePath(u"gvfs"_s));
  ASSERT_TRUE(QDir(runtime.path()).mkdir(u"gvfs"_s));
  EXPECT_TRUE(IsSmb1ClientInstalled());
  EXPECT_TRUE(IsOptionalFeatureInstalled(u"SMB1Protocol-Client"_s));
  EXPECT_TRUE(IsOptionalFeatureInstalled(u"smb1protocol-client"_s));
  {
    ScopedEnv none("XDG_RUNTIME_DIR", QString());
    EXPECT_FALSE(IsSmb1ClientInstalled());
  }
}

TEST(IsOptionalFeatureInstalled, UnknownNamesAreFalse) {
  QTemporaryDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  ASSERT_TRUE(QDir(runtime.path()).mkdir(u"gvfs"_s));
  // The gvfs folder exists here, so a false answer can only come from the name: a shortened one, a
  // trailing blank or appended query text must not match.
  for (const char* name : {"", "NoSuchFeature", "SMB1Protocol", "SMB1Protocol-Client ",
                           "SMB1Protocol-Client\" or Name like \"%"})
    EXPECT_FALSE(IsOptionalFeatureInstalled(QString::fromUtf8(name))) << name;
}

}  // namespace
