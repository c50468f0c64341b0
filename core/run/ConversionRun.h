#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "base/Result.h"
#include "encoder/EncoderCommand.h"
#include "platform/FileSearch.h"
#include "run/InputList.h"
#include "run/OutputNaming.h"
#include "run/RunBoundary.h"

// The run behind the Convert button: expands the file field, starts the
// encoder for every file (up to the policies' Jobs at once), waits for them
// in slices while the window stays responsive, and tells how every listed
// file ended.
class TConversionRun {
 public:
  // One object may be all three, as a window is.
  TConversionRun(IRunSettings& Settings, IRunReport& Report, IRunQuestions& Questions);
  ~TConversionRun();
  TConversionRun(const TConversionRun&) = delete;
  TConversionRun& operator=(const TConversionRun&) = delete;

  // ConvertBtnClick: returns when the run has ended; ignored while running.
  void Execute();
  // StopBtnClick: only sets the stop request.
  void RequestStop();
  bool IsRunning() const { return FRunning; }
  bool StopRequested() const { return FStop; }

  // The files of the current or the last run. The run keeps them compactly
  // and composes each view when it is asked for.
  int FileCount() const;
  TRunFile File(int Index) const;

 private:
  class TRun;
  IRunSettings& FSettings;
  IRunReport& FReport;
  IRunQuestions& FQuestions;
  std::unique_ptr<TRun> FRun;
  bool FRunning = false;
  bool FStop = false;
};

// Pieces of the run that need no window.

// The cover picture in Folder: cover.jpg, folder.jpg or cover.png, letter
// case ignored; empty when there is none.
QString CoverPictureIn(const QString& Folder);
// Whether a picture can go into the MP3 files; it cannot when it cannot be
// read, is no JPEG, PNG or GIF, or is larger than 1 MiB.
TResult<void> CheckCoverPicture(const QString& Path);
// True when the option text asks for raw input ("-r").
bool AsksForRawInput(const QString& OptionText);
