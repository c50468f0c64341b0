#pragma once

#include <QString>

#include <sndfile.h>

#include "run/ConversionRun.h"

#include <vector>

// What the benchmarks share: their inputs, their figures, their memory.

// Seconds of two tones with a little noise (so the encoder has real work),
// stereo at Rate, written by libsndfile in Format; Seed shifts the first
// tone, so files differ.
bool WriteToneFile(const QString& Path, double Seconds,
                   int Format = SF_FORMAT_WAV | SF_FORMAT_PCM_16, unsigned Seed = 0,
                   int Rate = 44100);

struct TStats {
  double Min = 0, Median = 0, Max = 0;
};
// Min, median (of the middle two for an even count) and max; Values must not be empty.
TStats StatsOf(std::vector<double> Values);

// A window for the run that asks nothing and shows nothing: the benchmarks
// set its inputs and read what the run told it.
class TQuietWindow : public IRunSettings, public IRunReport, public IRunQuestions {
 public:
  QString Encoder, FileSpec, Source, Destination;
  QString Options = QStringLiteral("--preset standard");
  int JobCount = 1;
  QString LastMessage;
  int Errors = 0;
  QString EncoderPath() const override { return Encoder; }
  QString FileSpecification() const override { return FileSpec; }
  QString SourceFolder() const override { return Source; }
  QString DestinationFolder() const override { return Destination; }
  QString OptionText() const override { return Options; }
  bool AskForTitleAndArtist() const override { return false; }
  TRunPolicies Policies() const override {
    TRunPolicies policies;
    policies.Jobs = JobCount;
    return policies;
  }
  void SetMessage(const QString& Text) override { LastMessage = Text; }
  void SetRunning(bool) override {}
  void ProcessPendingEvents() override;
  void ChooseEncoder() override {}
  void ReportError(const QString&, const QString&) override { ++Errors; }
  void ReportRunEnd(const QString&, const QString&, const QString&, bool) override { ++Errors; }
  bool AskForTags(const QString&, QString&, QString&) override { return false; }
};

// The peak resident size of this process so far, and its resident size now.
double PeakRssMb();
double CurrentRssMb();
