#include "run/RunScheduler.h"

#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A file's encoder as the scheduler sees it: a shell that writes and ends
// as the test says.
struct Job {
  explicit Job(int Number) : Id(Number) {}
  int Id;
  TProcess Process;
  QByteArray Output;
};

std::unique_ptr<Job> Started(int Id, const QString& Script) {
  auto job = std::make_unique<Job>(Id);
  EXPECT_EQ(job->Process.Start(QStringLiteral("/bin/sh"),
                               {QStringLiteral("sh"), QStringLiteral("-c"), Script},
                               CurrentEnvironment()),
            0);
  return job;
}

// Waits in slices, as the run does, until every job has ended.
void WaitForAll(TRunScheduler<Job>& Scheduler) {
  QElapsedTimer clock;
  clock.start();
  while (!Scheduler.Idle() && clock.elapsed() < 10000) {
    Scheduler.Wait(100, [](Job& Job, const QByteArray& Chunk) { Job.Output += Chunk; });
    Scheduler.CollectEnded();
  }
}

TEST(RunScheduler, HasRoomForJobsEncodersAndAtLeastOne) {
  const struct { int Asked, Jobs; } cases[] = {{1, 1}, {3, 3}, {0, 1}, {-2, 1}};
  for (const auto& c : cases) {
    TRunScheduler<Job> scheduler(c.Asked);
    EXPECT_EQ(scheduler.Jobs(), c.Jobs);
    for (int i = 0; i < c.Jobs; ++i) {
      EXPECT_TRUE(scheduler.HasRoom()) << c.Asked << " " << i;
      scheduler.Add(Started(i, QStringLiteral("sleep 5")));
    }
    EXPECT_FALSE(scheduler.HasRoom()) << c.Asked;
    EXPECT_EQ(int(scheduler.StopAll(1000, {}).size()), c.Jobs);
    EXPECT_TRUE(scheduler.Idle());
    EXPECT_TRUE(scheduler.HasRoom());
  }
}

// Each chunk reaches its own job; the ended ones wait to be finished.
TEST(RunScheduler, OutputGoesToItsJobAndTheEndedWaitToBeFinished) {
  TRunScheduler<Job> scheduler(3);
  scheduler.Add(Started(0, QStringLiteral("sleep 0.3; printf null")));
  scheduler.Add(Started(1, QStringLiteral("printf eins")));
  scheduler.Add(Started(2, QStringLiteral("sleep 0.1; printf zwei")));
  WaitForAll(scheduler);
  ASSERT_TRUE(scheduler.Idle());
  ASSERT_EQ(scheduler.Ended().size(), 3u);
  QStringList outputs(3);
  while (std::unique_ptr<Job> job = scheduler.TakeEnded()) {
    outputs[job->Id] = QString::fromLatin1(job->Output);
    EXPECT_EQ(job->Process.ExitCode(), 0);
  }
  EXPECT_EQ(outputs,
            QStringList({QStringLiteral("null"), QStringLiteral("eins"), QStringLiteral("zwei")}));
  EXPECT_TRUE(scheduler.Ended().empty());
  EXPECT_EQ(scheduler.TakeEnded(), nullptr);
}

TEST(RunScheduler, EndedTogetherTheyKeepTheirStartOrder) {
  TRunScheduler<Job> scheduler(2);
  scheduler.Add(Started(0, QStringLiteral("exit 3")));
  scheduler.Add(Started(1, QStringLiteral("exit 0")));
  // Both end before the ended ones are collected.
  for (const auto& job : scheduler.Running())
    ASSERT_TRUE(job->Process.WaitForEnd(10000)) << job->Id;
  scheduler.CollectEnded();
  ASSERT_EQ(scheduler.Ended().size(), 2u);
  const std::unique_ptr<Job> first = scheduler.TakeEnded();
  EXPECT_EQ(first->Id, 0);
  EXPECT_EQ(first->Process.ExitCode(), 3);
  EXPECT_EQ(scheduler.TakeEnded()->Id, 1);
}

// A stop ends all running encoders, one that ignores the request too, and
// hands their jobs back; the ended ones stay.
TEST(RunScheduler, AStopEndsEveryRunningEncoderAndHandsItBack) {
  TRunScheduler<Job> scheduler(4);
  scheduler.Add(Started(0, QStringLiteral("printf fertig")));
  WaitForAll(scheduler);
  scheduler.Add(Started(1, QStringLiteral("sleep 30")));
  scheduler.Add(Started(2, QStringLiteral("trap '' TERM; sleep 30")));
  scheduler.Add(Started(3, QStringLiteral("sleep 30")));
  scheduler.Wait(200, {});
  int between = 0;
  const auto stopped = scheduler.StopAll(500, [&] { ++between; });
  ASSERT_EQ(stopped.size(), 3u);
  for (const auto& job : stopped) EXPECT_TRUE(job->Process.HasEnded()) << job->Id;
  EXPECT_GT(between, 0);
  EXPECT_TRUE(scheduler.Idle());
  ASSERT_EQ(scheduler.Ended().size(), 1u);
  EXPECT_EQ(scheduler.Ended()[0]->Id, 0);
}

}  // namespace
