#pragma once

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Process.h"

// Up to Jobs encoders at once: the jobs whose encoder runs, their output as
// it comes, the ones that have ended until the run has finished them, and
// a stop of all. TJob is the run's own record of a file's encoder; it holds
// the encoder as a TProcess named Process.
template <class TJob>
class TRunScheduler {
 public:
  using TJobs = std::vector<std::unique_ptr<TJob>>;
  using TOutput = std::function<void(TJob& Job, const QByteArray& Chunk)>;

  explicit TRunScheduler(int Jobs = 1) : FJobs(std::max(1, Jobs)) {}

  int Jobs() const { return FJobs; }
  // Room for one more encoder.
  bool HasRoom() const { return int(FRunning.size()) < FJobs; }
  bool Idle() const { return FRunning.empty(); }
  const TJobs& Running() const { return FRunning; }

  // A job whose encoder has started.
  void Add(std::unique_ptr<TJob> Job) { FRunning.push_back(std::move(Job)); }

  // Waits up to TimeoutMs for output or an encoder's end, handing each
  // chunk to Output with its job. True when one of them has ended.
  bool Wait(int TimeoutMs, const TOutput& Output) {
    QList<TProcess*> processes;
    for (const auto& job : FRunning) processes.append(&job->Process);
    return TProcess::WaitForAny(processes, TimeoutMs,
                                [&](TProcess& Process, const QByteArray& Chunk) {
                                  for (const auto& job : FRunning)
                                    if (&job->Process == &Process) return Output(*job, Chunk);
                                });
  }

  // The jobs whose encoder has ended go over to the ended ones, in the
  // order they were started.
  void CollectEnded() {
    for (size_t i = 0; i < FRunning.size();) {
      if (FRunning[i]->Process.HasEnded()) {
        FEnded.push_back(std::move(FRunning[i]));
        FRunning.erase(FRunning.begin() + qsizetype(i));
      } else {
        ++i;
      }
    }
  }
  // Ended and not yet finished by the run.
  const TJobs& Ended() const { return FEnded; }
  // The first of them, taken out; none when there is none.
  std::unique_ptr<TJob> TakeEnded() {
    if (FEnded.empty()) return nullptr;
    std::unique_ptr<TJob> job = std::move(FEnded.front());
    FEnded.erase(FEnded.begin());
    return job;
  }

  // Ends every running encoder, all of them asked at once and sharing one
  // grace of GraceMs, Between called meanwhile; hands the jobs back.
  TJobs StopAll(int GraceMs, const std::function<void()>& Between) {
    QList<TProcess*> processes;
    for (const auto& job : FRunning) processes.append(&job->Process);
    TProcess::TerminateAll(processes, GraceMs, Between);
    return std::exchange(FRunning, {});
  }

 private:
  int FJobs;
  TJobs FRunning;
  TJobs FEnded;  // ended, not yet finished
};
