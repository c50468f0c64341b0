#include "support/Throttle.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(TThrottle, TheFirstRequestRunsAtOnceTheNextOnesOnceLater) {
  int updates = 0;
  TThrottle throttle(20, [&] { ++updates; });
  throttle.Request();
  EXPECT_EQ(updates, 1);
  for (int i = 0; i < 100; ++i) throttle.Request();
  ASSERT_TRUE(QTest::qWaitFor([&] { return updates >= 2; }, 5000));
  EXPECT_FALSE(throttle.Pending());
  // Nothing more comes of the requests that waited.
  QTest::qWait(60);
  EXPECT_EQ(updates, 2);
}

TEST(TThrottle, NowCancelAndReset) {
  int updates = 0;
  // An interval no test run reaches: every request after the first waits.
  TThrottle throttle(3600 * 1000, [&] { ++updates; });
  throttle.Request();
  throttle.Request();
  EXPECT_EQ(updates, 1);
  EXPECT_TRUE(throttle.Pending());
  throttle.Now();
  EXPECT_EQ(updates, 2);
  EXPECT_FALSE(throttle.Pending());
  throttle.Request();
  EXPECT_TRUE(throttle.Pending());
  throttle.Cancel();
  EXPECT_FALSE(throttle.Pending());
  EXPECT_EQ(updates, 2);
  throttle.Reset();
  throttle.Request();
  EXPECT_EQ(updates, 3);
  EXPECT_FALSE(throttle.Pending());
}

}  // namespace
