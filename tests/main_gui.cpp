#include <QApplication>

#include <gtest/gtest.h>

#include "platform/PlatformTexts.h"

int main(int argc, char** argv) {
  // Test discovery runs the binary without the test's environment.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  LoadPlatformTranslations(app);
  return RUN_ALL_TESTS();
}
