#pragma once

#include <QAbstractTableModel>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <deque>
#include <functional>
#include <vector>

#include "encoder/EncoderConsole.h"
#include "main/ToolWindow.h"
#include "run/ConversionRun.h"

class QSplitter;
class QTableView;
class QTimer;

// The rows of the run's file list. The files themselves stay in the run and
// are read through FileAt; the model keeps only how many rows the view has,
// which rows changed since the view last heard of them, and when the
// running files began. Rows and changes reach the view together, at most
// every FlushDelayMs.
class TRunListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The run composes each file when asked, so a file comes as a value.
  using TFileAt = std::function<TRunFile(int Index)>;
  enum TColumn { NameColumn, StateColumn, ProgressColumn, TimeColumn, ColumnCount };
  // The percentage the bar of a row shows; -1 for a row without a bar.
  static constexpr int PercentRole = Qt::UserRole + 1;
  static constexpr int FlushDelayMs = 100;

  explicit TRunListModel(TFileAt FileAt, QObject* Parent = nullptr);

  // No rows; FileAt is not called again until a file is listed.
  void Clear();
  // The run has listed the file Index, or changed it.
  void Listed(int Index);
  void Changed(const TRunFile& File);
  // Rows and changes into the view now instead of at the next flush.
  void Flush();
  // Files listed, also those not yet in the view.
  int ListedCount() const { return FListed; }

  int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
  QVariant headerData(int Section, Qt::Orientation Orientation,
                      int Role = Qt::DisplayRole) const override;

  // "0,4 s", "12,0 s", "1:05", "1:02:03".
  static QString TimeText(double Seconds);

 private:
  void Mark(int Row);
  void ScheduleFlush();
  double RunningSeconds(int Index) const;

  TFileAt FFileAt;
  int FRows = 0;    // rows the view knows
  int FListed = 0;  // rows listed by the run
  int FDirtyFirst = -1, FDirtyLast = -1;
  QTimer* FFlushTimer = nullptr;
  QElapsedTimer FClock;
  QHash<int, qint64> FStarted;  // running files: ms of FClock when they began
};

// The encoders' output for the list, kept per file: the command line and
// the last TailBytes of what the encoder wrote, from the first line that
// begins in them. A finished file's output is
// kept compressed; all of it together stays within Budget bytes, the oldest
// outputs of converted files going first, then those of the other files.
class TRunOutputs {
 public:
  static constexpr qsizetype DefaultTailBytes = 8 * 1024;
  static constexpr qsizetype DefaultBudget = 16 * 1024 * 1024;
  explicit TRunOutputs(qsizetype TailBytes = DefaultTailBytes, qsizetype Budget = DefaultBudget);

  void Clear();
  void Start(int Index, const QString& CommandLine);
  void Add(int Index, const QByteArray& Chunk);
  // Converted: the file went well, its output is the first to give way.
  void Finish(int Index, bool Converted);

  // The command line and the end of the output of a file; false for a file
  // that never ran and for one whose output gave way (Dropped).
  bool Output(int Index, QString& CommandLine, QByteArray& Tail) const;
  bool Dropped(int Index) const;
  // Bytes held for all files together.
  qsizetype Bytes() const { return FBytes; }

 private:
  struct TOutput {
    QString CommandLine;  // while running
    QByteArray Tail;      // while running: up to twice TailBytes, cut as it grows
    QByteArray Packed;    // once finished: command line, NUL, tail; compressed
    bool Finished = false;
  };
  static qsizetype Size(const TOutput& Output);
  void Trim();

  qsizetype FTailBytes, FBudget;
  qsizetype FBytes = 0;
  QHash<int, TOutput> FOutputs;
  std::deque<int> FConverted, FOthers;  // finished, oldest first
  std::vector<bool> FDropped;
};

// The window listing every file of a run that converts several files at
// once: a row per file with its state, its own progress bar and its time,
// and below the rows the selected file's encoder output as a terminal shows
// it. It appears without taking the activation, stays open after a run in
// which a file failed or was skipped, and closes by itself otherwise.
class TRunListWindow : public TToolWindow {
  Q_OBJECT
 public:
  explicit TRunListWindow(TRunListModel::TFileAt FileAt, QWidget* Parent = nullptr);

  // A new run: no rows, no output, closed.
  void Begin();
  // Shown at Pos (top left corner of the frame), once per run.
  void ShowAt(QPoint Pos);
  void FileListed(const TRunFile& File);
  void FileChanged(const TRunFile& File);
  void EncoderStarted(const TRunFile& File, const QString& CommandLine);
  void EncoderOutput(const TRunFile& File, const QByteArray& Chunk);
  void EncoderFinished(const TRunFile& File);
  void RunFinished(const TRunSummary& Summary);

  // The file whose output is shown, -1 for none.
  int SelectedFile() const;
  void SelectFile(int Index);
  // What the output pane shows once pending output is drawn.
  QString OutputText();
  // True once the window has been on the screen: its size is then the one
  // to remember.
  bool WasShown() const { return FWasShown; }
  // A size the settings kept, fitted into the work area of the monitor the
  // list appears on (its owner's); an empty size is no size.
  void RestoreSize(QSize Size);
  // The size to keep in the settings: empty while neither the settings
  // gave one nor the window has been shown.
  QSize SizeToKeep() const;

  TRunListModel* Model = nullptr;
  QTableView* View = nullptr;
  TTerminalPane* OutputView = nullptr;
  TRunOutputs Outputs;

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void ScheduleRender();
  void Render();

  // The selected file's output anew into the screen.
  void Reload();

  TRunListModel::TFileAt FFileAt;
  QSplitter* FSplitter = nullptr;
  TConsoleScreen FScreen;
  int FShownFile = -1;  // the file whose output FScreen holds
  // Whether it had output when it was loaded, and its command line.
  bool FShownHasOutput = false;
  QString FShownCommandLine;
  bool FShownThisRun = false;
  bool FWasShown = false;
  bool FSizeRestored = false;
};
