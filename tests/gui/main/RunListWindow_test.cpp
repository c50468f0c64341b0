/*
 * Tests the list of a run's files from the model up to the window. The run owns the file records;
 * the model gets only an accessor and reads a record when a cell is asked for. Listed and Changed
 * merely note what is new, and a flush, called or timed, hands it to the view in one go, which is
 * why many tests flush before they look at rows. TRunOutputs keeps the end of each encoder's
 * output within a budget, and the window shows the one belonging to the selected row. Begin starts
 * a run and empties the list, RunFinished sets the title and decides whether the window stays.
 */
#include "main/RunListWindow.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "common/TestKit.h"
#include "controls/Screen.h"
#include "run/RunTexts.h"

namespace {

// A file that cannot be opened is reported but does not stop the test; the result is then empty.
QByteArray Captured(const char* Name) {
  QFile file(QStringLiteral(TK_TEST_DATA "/") + QString::fromLatin1(Name));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << Name;
  return file.readAll();
}

// The run's rows as the run keeps them: the model reads them from here.
struct Rows {
  // A deque, because push_back leaves references to earlier elements valid. The tests hold on to
  // several results of Add while they add more; a vector could move them.
  std::deque<TRunFile> Files;
  // The accessor keeps a pointer to this object, so the rows must outlive the model or window that
  // is given it.
  TRunListModel::TFileAt At() {
    return [this](int Index) -> const TRunFile& { return Files[size_t(Index)]; };
  }
  TRunFile& Add(const QString& Name) {
    TRunFile file;
    // Taken before the push, so Index is the record's own position: the first file gets 0.
    file.Index = int(Files.size());
    file.Name = Name;
    Files.push_back(file);
    return Files.back();
  }
};

// A cell without a value reads as an empty string, which is how a missing time is recognised.
QString Cell(const QAbstractItemModel& Model, int Row, int Column, int Role = Qt::DisplayRole) {
  return Model.index(Row, Column).data(Role).toString();
}

// The state texts themselves are the run's (RunTexts); the list shows them
// with a bar and a time where they belong.
TEST(TRunListModel, EveryStateReadsAsTheListShowsIt) {
  struct Case {
    TFileState State;
    int Percent;
    double Seconds;
    const char* Reason;
    int Bar;  // -1: no bar
    bool Time;
  };
  // A converted file shows a full bar even if its last report was 97. A failed or stopped one
  // keeps the percentage it reached, and a failure at 0 with no time spent has neither bar nor
  // time.
  const Case cases[] = {
      {TFileState::Waiting, 0, 0, "", -1, false},
      {TFileState::Running, 42, 0, "", 42, true},
      {TFileState::Converted, 97, 2.25, "", 100, true},
      {TFileState::Skipped, 0, 0, "keine Audiodatei", -1, false},
      {TFileState::Failed, 30, 1.5, "Lame endete mit dem Fehlercode 2", 30, true},
      {TFileState::Failed, 0, 0, "Lame konnte nicht gestartet werden (Fehler $00000002)", -1,
       false},
      {TFileState::Stopped, 12, 0.5, "durch Stopp beendet", 12, true},
      {TFileState::NotStarted, 0, 0, "", -1, false},
      {TFileState::UpToDate, 0, 0, "aktuell", -1, false},
      {TFileState::Planned, 0, 0, "neu", -1, false},
      {TFileState::Removed, 0, 0, "die Quelle /m/a.wav fehlt", -1, false},
  };
  Rows rows;
  TRunListModel model(rows.At());
  for (const Case& c : cases) {
    TRunFile& file = rows.Add(QStringLiteral("f%1.wav").arg(rows.Files.size()));
    file.State = c.State;
    file.Percent = c.Percent;
    file.Seconds = c.Seconds;
    file.Reason = QString::fromUtf8(c.Reason);
    // The row has to be listed before a change to it can be told.
    model.Listed(file.Index);
    model.Changed(file);
  }
  model.Flush();
  ASSERT_EQ(model.rowCount(), int(std::size(cases)));
  EXPECT_EQ(model.columnCount(), 4);
  const char* const headers[] = {"Datei", "Zustand", "Fortschritt", "Zeit"};
  for (int column = 0; column < 4; ++column)
    EXPECT_EQ(model.headerData(column, Qt::Horizontal).toString(),
              QString::fromUtf8(headers[column]));
  for (int row = 0; row < model.rowCount(); ++row) {
    const Case& c = cases[row];
    EXPECT_EQ(Cell(model, row, TRunListModel::NameColumn), QStringLiteral("f%1.wav").arg(row));
    EXPECT_EQ(Cell(model, row, TRunListModel::StateColumn), StateText(rows.Files[size_t(row)]))
        << row;
    // "No bar" must be an explicit -1: a role without data would turn into 0 here and fail the
    // comparison.
    EXPECT_EQ(
        model.index(row, TRunListModel::ProgressColumn).data(TRunListModel::PercentRole).toInt(),
        c.Bar)
        << row;
    EXPECT_EQ(!Cell(model, row, TRunListModel::TimeColumn).isEmpty(), c.Time) << row;
  }
  // 2.25 seconds, with a decimal comma and rounded up to one digit.
  EXPECT_EQ(Cell(model, 2, TRunListModel::TimeColumn), QStringLiteral("2,3 s"));
  EXPECT_EQ(Cell(model, 4, TRunListModel::StateColumn, Qt::ToolTipRole),
            QStringLiteral("fehlgeschlagen: Lame endete mit dem Fehlercode 2"));
}

TEST(TRunListModel, TimesReadAsSecondsMinutesOrHours) {
  // Rounding comes before the choice of the form: 59.96 would become 60,0 and so reads 1:00, while
  // 59.9 stays in seconds. From a minute on whole seconds are shown, so 3599.4 gives 59:59, and
  // 3723 = 3600 + 2 * 60 + 3 gives 1:02:03.
  const std::pair<double, const char*> cases[] = {
      {0, "0,0 s"},      {0.04, "0,0 s"},   {0.45, "0,5 s"},     {12, "12,0 s"},
      {59.9, "59,9 s"},  {59.96, "1:00"},   {65, "1:05"},        {600, "10:00"},
      {3599.4, "59:59"}, {3723, "1:02:03"}, {36000, "10:00:00"},
  };
  for (const auto& [seconds, text] : cases)
    EXPECT_EQ(TRunListModel::TimeText(seconds), QString::fromUtf8(text)) << seconds;
}

// 50,000 files listed and changed reach the view in one insertion and one
// change, not one signal per file; nothing is read of a file the view does
// not show.
TEST(TRunListModel, RowsAndChangesReachTheViewTogether) {
  Rows rows;
  int reads = 0;
  // The accessor counts its calls, so a read of any record by the model is noticed.
  TRunListModel model([&](int Index) -> const TRunFile& {
    ++reads;
    return rows.Files[size_t(Index)];
  });
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  for (int i = 0; i < 50000; ++i) model.Listed(rows.Add(QStringLiteral("f%1.wav").arg(i)).Index);
  // No event loop has run yet: the files are counted as listed, but the view has not been told of
  // any row.
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.ListedCount(), 50000);
  ASSERT_TRUE(inserted.wait(5000));  // the flush comes by itself
  EXPECT_EQ(inserted.count(), 1);
  // The arguments of rowsInserted are the parent, the first and the last row, so this is one range
  // from 0 to 49999.
  EXPECT_EQ(inserted.first().at(1).toInt(), 0);
  EXPECT_EQ(inserted.first().at(2).toInt(), 49999);
  EXPECT_EQ(model.rowCount(), 50000);
  EXPECT_EQ(reads, 0);

  // 1000 neighbouring rows, 100 to 1099, which have to come out as a single range.
  for (int i = 100; i < 1100; ++i) {
    TRunFile& file = rows.Files[size_t(i)];
    file.State = TFileState::Converted;
    model.Changed(file);
  }
  EXPECT_EQ(changed.count(), 0);
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 100);
  EXPECT_EQ(changed.first().at(1).value<QModelIndex>().row(), 1099);
  EXPECT_EQ(reads, 0);

  // A running file's time goes on without the run telling: its row changes.
  TRunFile& running = rows.Files[7];
  running.State = TFileState::Running;
  model.Changed(running);
  model.Flush();
  // The explicit flush has already sent its signal. With that one cleared, the wait below can only
  // be met by a change the model sends on its own.
  changed.clear();
  ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 7);
  running.State = TFileState::Converted;
  model.Changed(running);
  model.Flush();
  changed.clear();
  // Three flush periods without a signal show that the ticking ends with the last running file.
  EXPECT_FALSE(changed.wait(3 * TRunListModel::FlushDelayMs));

  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.ListedCount(), 0);
}

TEST(TRunOutputs, EachFileKeepsItsCommandLineAndTheEndOfItsOutput) {
  // The first number is the end kept per file, the second the budget for all files together.
  TRunOutputs outputs(1024, 1 << 20);
  outputs.Start(0, QStringLiteral("lame a.wav a.mp3"));
  QByteArray all;
  for (int i = 0; i < 500; ++i) {
    // Each piece has 11 bytes, six for the number and five for the rest, so 500 of them make 5500
    // bytes and the beginning has to be cut off. A lone carriage return ends a line, as in a
    // progress display.
    const QByteArray chunk = QByteArray::number(i).rightJustified(6, ' ') + "/500\r";
    all += chunk;
    outputs.Add(0, chunk);
  }
  // While the file runs more than the end may be held, but no more than three times as much.
  EXPECT_LE(outputs.Bytes(), 3 * 1024);
  // The last 1024 bytes from the first line that begins in them.
  const QByteArray end = all.mid(all.indexOf('\r', all.size() - 1024) + 1);
  QString commandLine;
  QByteArray tail;
  ASSERT_TRUE(outputs.Output(0, commandLine, tail));
  EXPECT_EQ(commandLine, QStringLiteral("lame a.wav a.mp3"));
  // Byte 5500 - 1024 = 4476 is itself a carriage return, the last byte of piece 406. The end
  // therefore begins with piece 407 and has 93 * 11 = 1023 bytes.
  EXPECT_EQ(tail, end);
  // The flag tells whether the file went well; the budget test below passes false for its failure.
  outputs.Finish(0, true);
  ASSERT_TRUE(outputs.Output(0, commandLine, tail));
  EXPECT_EQ(commandLine, QStringLiteral("lame a.wav a.mp3"));
  EXPECT_EQ(tail, end);
  // Packed once finished.
  EXPECT_LT(outputs.Bytes(), 1024);
  // A file that was never started has no output, and it does not count as dropped either: Dropped
  // is for output that was there and had to go.
  EXPECT_FALSE(outputs.Output(1, commandLine, tail));
  EXPECT_FALSE(outputs.Dropped(1));
  outputs.Clear();
  EXPECT_EQ(outputs.Bytes(), 0);
  EXPECT_FALSE(outputs.Output(0, commandLine, tail));
}

// The end kept begins with a whole line: never with half an umlaut or the
// rest of a control sequence, while running and once packed, in whatever
// pieces the output came.
TEST(TRunOutputs, TheEndKeptBeginsWithAWholeLine) {
  QByteArray all;
  // Every line carries two-byte umlauts and escape sequences, and the three kinds of line end take
  // turns, so a cut at a fixed distance from the end can land inside any of them.
  for (int i = 0; all.size() < 20000; ++i)
    all += "Zeile " + QByteArray::number(i) + " \xc3\xa4\xc3\xb6\xc3\xbc \x1b[1mfett\x1b[0m" +
           (i % 3 == 0   ? "\r\n"
            : i % 3 == 1 ? "\n"
                         : "\r");
  // Neighbouring sizes move the cut by one byte each, so that it does not hit the same spot of a
  // line every time.
  const qsizetype keeps[] = {1000, 1001, 1002, 1003, 4097};
  for (const qsizetype keep : keeps) {
    // Pieces of 7 bytes split characters, sequences and "\r\n" between two calls; the last size
    // hands over everything at once.
    for (const qsizetype piece : {qsizetype(7), qsizetype(300), all.size()}) {
      TRunOutputs outputs(keep, 1 << 20);
      outputs.Start(0, QStringLiteral("lame"));
      for (qsizetype at = 0; at < all.size(); at += piece) outputs.Add(0, all.mid(at, piece));
      // The order matters: the first pass reads the output of the running file, the second
      // finishes it and reads the packed form, which must give the same kind of end.
      for (const bool finished : {false, true}) {
        if (finished) outputs.Finish(0, true);
        QString commandLine;
        QByteArray tail;
        ASSERT_TRUE(outputs.Output(0, commandLine, tail));
        const auto where = [&] {
          return "keep " + std::to_string(keep) + ", pieces of " + std::to_string(piece);
        };
        EXPECT_TRUE(all.endsWith(tail)) << where();
        // This also rules out an end that begins with the "\n" of a "\r\n" cut in two.
        EXPECT_TRUE(tail.startsWith("Zeile ")) << where() << ": " << tail.left(20).toStdString();
        // The longest line has 31 bytes (29 and a "\r\n"), so dropping the rest of one line leaves
        // more than keep - 40.
        EXPECT_LE(tail.size(), keep) << where();
        // Nothing more than the part of a line is given up.
        EXPECT_GT(tail.size(), keep - 40) << where();
      }
    }
  }
  // Output as short as the end kept stays whole.
  TRunOutputs outputs(all.size(), 1 << 20);
  // Nothing needs cutting when the size kept equals the size of the output, so the first line must
  // not be dropped as if it were a part.
  outputs.Start(0, QStringLiteral("lame"));
  outputs.Add(0, all);
  QString commandLine;
  QByteArray tail;
  ASSERT_TRUE(outputs.Output(0, commandLine, tail));
  EXPECT_EQ(tail, all);
}

// Thousands of files stay within the budget: the oldest converted files'
// output goes first, a failure's output stays longest.
TEST(TRunOutputs, ManyFilesStayWithinTheBudgetAndFailuresLast) {
  const QByteArray output = Captured("lame-preset-medium.out");
  TRunOutputs outputs(TRunOutputs::DefaultTailBytes, 64 * 1024);
  qsizetype most = 0;
  for (int i = 0; i < 3000; ++i) {
    outputs.Start(i, QStringLiteral("lame f%1.wav f%1.mp3").arg(i));
    for (qsizetype at = 0; at < output.size(); at += 300) outputs.Add(i, output.mid(at, 300));
    // File 5 is the only failure among the 3000.
    outputs.Finish(i, i != 5);
    // The peak is taken after each file, so going over the budget for a while is noticed even if
    // the final size is right.
    most = std::max(most, outputs.Bytes());
  }
  // The budget may be exceeded by two uncut ends and 1 KiB.
  EXPECT_LE(most, 64 * 1024 + 2 * TRunOutputs::DefaultTailBytes + 1024);
  QString commandLine;
  QByteArray tail;
  // 2994 converted files came after this one, yet its output is still there, while that of file 4,
  // converted just before it, is gone and reported as dropped.
  ASSERT_TRUE(outputs.Output(5, commandLine, tail));
  EXPECT_EQ(commandLine, QStringLiteral("lame f5.wav f5.mp3"));
  // Only the last bytes are compared, since the first line depends on where the cut fell.
  EXPECT_TRUE(tail.endsWith(output.right(200)));
  EXPECT_FALSE(outputs.Output(4, commandLine, tail));
  EXPECT_TRUE(outputs.Dropped(4));
  ASSERT_TRUE(outputs.Output(2999, commandLine, tail));
  // The expected end is worked out separately: the last DefaultTailBytes without the part of a
  // line they begin with.
  const QByteArray last = output.right(TRunOutputs::DefaultTailBytes);
  qsizetype lineEnd = 0;
  while (last[lineEnd] != '\n' && last[lineEnd] != '\r') ++lineEnd;
  EXPECT_EQ(tail, last.mid(lineEnd + 1));
}

// Plays the run's part for the window: it owns the records, alters them and reports each step as
// the run would.
class RunListWindowTest : public ::testing::Test {
 protected:
  // The reference stays good until Files.Files is cleared, also when more files are added.
  TRunFile& Add(const QString& Name) {
    TRunFile& file = Files.Add(Name);
    List.FileListed(file);
    return file;
  }
  // The record is altered first and reported second, since the window reads it through the
  // accessor.
  void Change(TRunFile& File, TFileState State, const QString& Reason = QString()) {
    File.State = State;
    File.Reason = Reason;
    List.FileChanged(File);
  }
  // What the output pane shows once its pending output is drawn.
  QString Shown() {
    // OutputText has the whole text at once, while the text widget is filled a little later from
    // the event loop. Comparing the widget without waiting would depend on timing.
    const QString expected = List.OutputText();
    EXPECT_TRUE(QTest::qWaitFor([&] { return List.OutputView->toPlainText() == expected; }, 5000))
        << List.OutputView->toPlainText().toStdString();
    return List.OutputView->toPlainText();
  }

  // Must stay in front of List, whose initialiser takes the accessor from it and which has to be
  // destroyed first.
  Rows Files;
  TRunListWindow List{Files.At()};
};

// The size kept in the settings: the one restored, fitted into the work
// area, or the one the window had on the screen; none before either.
TEST(TRunListWindow, KeepsTheSizeRestoredOrShown) {
  Rows files;
  const QRect area = Screen().WorkAreaAt(QPoint(0, 0));
  {
    TRunListWindow list(files.At());
    EXPECT_TRUE(list.SizeToKeep().isEmpty());
    // A size with a zero side is no size: it is ignored, and nothing is kept.
    list.RestoreSize(QSize(0, 300));
    EXPECT_TRUE(list.SizeToKeep().isEmpty());
    // Only the side that is too long is cut: the width comes down to the work area's, the height
    // of 300 stays.
    list.RestoreSize(QSize(area.width() + 500, 300));
    EXPECT_EQ(list.size(), QSize(area.width(), 300));
    EXPECT_EQ(list.SizeToKeep(), list.size());
  }
  // A new window that had no size restored; being shown is enough to give it one worth keeping.
  TRunListWindow list(files.At());
  list.ShowAt(QPoint(0, 0));
  EXPECT_EQ(list.SizeToKeep(), list.size());
  EXPECT_FALSE(list.SizeToKeep().isEmpty());
}

TEST_F(RunListWindowTest, AppearsWithoutTheActivationAtItsPlaceOncePerRun) {
  QWidget main;
  main.show();
  main.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
  EXPECT_TRUE(List.testAttribute(Qt::WA_ShowWithoutActivating));
  // Without this, closing the list as the last visible window could end the program.
  EXPECT_FALSE(List.testAttribute(Qt::WA_QuitOnClose));
  List.Begin();
  EXPECT_FALSE(List.WasShown());
  List.ShowAt(QPoint(60, 420));
  Add(QStringLiteral("a.wav"));
  EXPECT_TRUE(List.isVisible());
  EXPECT_EQ(List.pos(), QPoint(60, 420));
  EXPECT_TRUE(List.WasShown());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&List));
  QCoreApplication::processEvents();
  // The offscreen platform activates every window it shows; X11 (run the
  // test under xvfb-run with QT_QPA_PLATFORM=xcb) honours the attribute.
  if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
    EXPECT_TRUE(main.isActiveWindow());
    EXPECT_FALSE(List.isActiveWindow());
  }
  // Moved by the user, it stays where it is for the rest of the run.
  List.move(100, 100);
  // The same call as before, in the same run: only the first one places the window.
  List.ShowAt(QPoint(60, 420));
  EXPECT_EQ(List.pos(), QPoint(100, 100));
  EXPECT_EQ(List.windowTitle(), QStringLiteral("Lame"));
  // Resizable, with a row per file.
  EXPECT_NE(List.minimumSize(), List.maximumSize());
  // The row of the file added above reaches the view with the flush, not with FileListed.
  List.Model->Flush();
  EXPECT_EQ(List.View->model()->rowCount(), 1);
  // With fixed heights the header need not measure the rows, which matters for a list of
  // thousands.
  EXPECT_EQ(List.View->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
}

// Two encoders run at once and their output is mixed in time, so each text must be kept apart by
// its file and only the selected one shown.
TEST_F(RunListWindowTest, TheSelectedRowShowsItsEncodersOutputLive) {
  List.Begin();
  List.ShowAt(QPoint(0, 0));
  TRunFile& a = Add(QStringLiteral("a.wav"));
  TRunFile& b = Add(QStringLiteral("b.wav"));
  TRunFile& c = Add(QStringLiteral("c.wav"));
  const QByteArray medium = Captured("lame-preset-medium.out");
  const QByteArray missing = Captured("lame-missing-input.out");
  Change(a, TFileState::Running);
  List.EncoderStarted(a, QStringLiteral("\"lame\" \"a.wav\" \"a.mp3\""));
  Change(b, TFileState::Running);
  List.EncoderStarted(b, QStringLiteral("\"lame\" \"b.wav\" \"b.mp3\""));
  // Cut at 600 bytes so that the rest can arrive while the row is already selected.
  List.EncoderOutput(a, medium.left(600));
  List.EncoderOutput(b, missing);

  // Nothing chosen: nothing shown.
  EXPECT_EQ(List.SelectedFile(), -1);
  EXPECT_EQ(Shown(), QString());
  List.SelectFile(0);
  EXPECT_EQ(List.SelectedFile(), 0);
  QString text = Shown();
  // The command line stands on a line of its own before the output.
  EXPECT_TRUE(text.startsWith(QStringLiteral("\"lame\" \"a.wav\" \"a.mp3\"\n")))
      << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("Could not find")));
  // More output of the file shown comes into view as it arrives.
  List.EncoderOutput(a, medium.mid(600));
  text = Shown();
  EXPECT_TRUE(text.contains(QStringLiteral("Writing LAME Tag...done"))) << text.toStdString();
  // The captured output is drawn as plain text, so no escape character may be left in it.
  EXPECT_FALSE(text.contains(QChar(0x1b)));
  a.Seconds = 1.2;
  Change(a, TFileState::Converted);
  List.EncoderFinished(a);

  // A click on another row.
  List.Model->Flush();
  // visualRect is in the coordinates of the viewport, so the click goes to the viewport and not to
  // the view.
  const QRect rowB = List.View->visualRect(List.Model->index(1, TRunListModel::NameColumn));
  QTest::mouseClick(List.View->viewport(), Qt::LeftButton, {}, rowB.center());
  EXPECT_EQ(List.SelectedFile(), 1);
  text = Shown();
  EXPECT_TRUE(text.startsWith(QStringLiteral("\"lame\" \"b.wav\" \"b.mp3\"\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("Could not find \"missing.wav\".")))
      << text.toStdString();
  // Back to the finished file: its output is still there.
  List.SelectFile(0);
  EXPECT_TRUE(Shown().contains(QStringLiteral("Writing LAME Tag...done")));
  // A file whose encoder never ran says why.
  Change(c, TFileState::Skipped, QStringLiteral("keine Audiodatei"));
  List.SelectFile(2);
  // With no encoder output to show, the pane gives the state and its reason instead.
  EXPECT_EQ(Shown(), QStringLiteral("übersprungen: keine Audiodatei"));
}

TEST_F(RunListWindowTest, StaysOpenAfterAFailureOrASkipAndClosesOtherwise) {
  struct Case {
    TFileState Second;
    bool StaysOpen;
    const char* Title;
  };
  const Case cases[] = {
      {TFileState::Converted, false, "Lame"},
      {TFileState::Stopped, false, "Lame"},
      {TFileState::Failed, true, "Lame: 1 fehlgeschlagen"},
      {TFileState::Skipped, true, "Lame: 1 übersprungen"},
  };
  for (const Case& c : cases) {
    // Begin comes before the records are cleared: it empties the model, so that no row still
    // points to a record that is gone.
    List.Begin();
    Files.Files.clear();
    List.ShowAt(QPoint(0, 0));
    TRunFile& a = Add(QStringLiteral("a.wav"));
    TRunFile& b = Add(QStringLiteral("b.wav"));
    Change(a, TFileState::Converted);
    Change(b, c.Second, c.StaysOpen ? QStringLiteral("warum") : QString());
    TRunSummary summary;
    summary.Listed = 2;
    // The comparison adds 0 or 1: two converted files in the first case, one in the others.
    summary.Converted = 1 + (c.Second == TFileState::Converted);
    summary.Failed = c.Second == TFileState::Failed;
    summary.Skipped = c.Second == TFileState::Skipped;
    summary.Stopped = c.Second == TFileState::Stopped;
    // The window flushes by itself here; the row count below is right without a call to Flush.
    List.RunFinished(summary);
    EXPECT_EQ(List.isVisible(), c.StaysOpen) << c.Title;
    EXPECT_EQ(List.windowTitle(), QString::fromUtf8(c.Title));
    // The list shows the final states; the file that did not go well is chosen.
    EXPECT_EQ(List.Model->rowCount(), 2);
    // Row 1 is the second file, the one that failed or was skipped. When both went well or the run
    // was stopped, nothing is selected.
    EXPECT_EQ(List.SelectedFile(), c.StaysOpen ? 1 : -1) << c.Title;
  }
  // A new run begins closed and empty.
  List.Begin();
  EXPECT_FALSE(List.isVisible());
  EXPECT_EQ(List.Model->rowCount(), 0);
  EXPECT_EQ(List.SelectedFile(), -1);
}

// The title after a run counts every row that did not end converted, the
// files Stopp ended or left too.
TEST_F(RunListWindowTest, TheTitleCountsTheRowsTheListShows) {
  struct Case {
    std::vector<TFileState> States;
    const char* Title;
  };
  // The order in the title is fixed, whatever the order of the rows: failed, skipped, stopped, not
  // begun. Counts of zero are left out and converted files are not mentioned.
  const Case cases[] = {
      {{TFileState::Failed, TFileState::Stopped, TFileState::NotStarted, TFileState::NotStarted},
       "Lame: 1 fehlgeschlagen, 1 angehalten, 2 nicht begonnen"},
      {{TFileState::Converted, TFileState::Skipped, TFileState::Stopped, TFileState::Skipped},
       "Lame: 2 übersprungen, 1 angehalten"},
      {{TFileState::Skipped, TFileState::Failed, TFileState::Converted},
       "Lame: 1 fehlgeschlagen, 1 übersprungen"},
  };
  for (const Case& c : cases) {
    List.Begin();
    Files.Files.clear();
    List.ShowAt(QPoint(0, 0));
    TRunSummary summary;
    for (const TFileState state : c.States) {
      // The number is taken before the file is added, so the names begin with 0.wav.
      TRunFile& file = Add(QStringLiteral("%1.wav").arg(Files.Files.size()));
      Change(file, state, QStringLiteral("warum"));
      // The summary is counted from the same states the rows get, so title and list cannot
      // disagree because of the test data.
      ++summary.Listed;
      summary.Converted += state == TFileState::Converted;
      summary.Failed += state == TFileState::Failed;
      summary.Skipped += state == TFileState::Skipped;
      summary.Stopped += state == TFileState::Stopped;
      summary.NotStarted += state == TFileState::NotStarted;
    }
    List.RunFinished(summary);
    EXPECT_TRUE(List.isVisible()) << c.Title;
    EXPECT_EQ(List.windowTitle(), QString::fromUtf8(c.Title));
  }
}

// The loop gives each way of closing a window that was opened anew, as a closed one could not show
// whether the next way works.
TEST_F(RunListWindowTest, ClosesWithItsButtonEscapeOrTheCloseBox) {
  const std::function<void(TRunListWindow&)> closers[] = {
      [](TRunListWindow& w) { QTest::mouseClick(w.CloseBtn, Qt::LeftButton); },
      [](TRunListWindow& w) {
        // A key goes to the widget with the focus, so Escape has to work from there too. If the
        // focus is in no widget of this window, the window itself gets the key.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == &w ? focus : &w, Qt::Key_Escape);
      },
      [](TRunListWindow& w) { w.windowHandle()->close(); },
  };
  for (const auto& close : closers) {
    List.Begin();
    List.ShowAt(QPoint(20, 20));
    Add(QStringLiteral("x.wav"));
    List.SelectFile(0);
    ASSERT_TRUE(List.isVisible());
    EXPECT_EQ(List.CloseBtn->text(), QStringLiteral("Schließen"));
    List.activateWindow();
    // The focus asked for by the Escape case is only settled once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&List));
    close(List);
    EXPECT_FALSE(List.isVisible());
  }
}

// 50,000 rows in the view: it draws the rows in sight only, each with its
// bar, and reads no other file.
TEST_F(RunListWindowTest, FiftyThousandRowsAreDrawnAsFarAsTheyAreSeen) {
  // Declared before the list, as its accessor uses both the counter and the rows until the list is
  // destroyed.
  int reads = 0;
  Rows rows;
  TRunListWindow list([&](int Index) -> const TRunFile& {
    ++reads;
    return rows.Files[size_t(Index)];
  });
  list.Begin();
  list.resize(640, 480);
  list.ShowAt(QPoint(0, 0));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  for (int i = 0; i < 50000; ++i) {
    TRunFile& file = rows.Add(QStringLiteral("f%1.wav").arg(i));
    // Every third file is converted, beginning with row 0, whose bar is looked for below.
    file.State = i % 3 == 0 ? TFileState::Converted : TFileState::Waiting;
    file.Seconds = 0.5;
    list.FileListed(file);
  }
  list.Model->Flush();
  ASSERT_EQ(list.View->model()->rowCount(), 50000);
  // Set back after the flush, so that only the reads for drawing are counted.
  reads = 0;
  const QImage image = list.View->viewport()->grab().toImage();
  const int rowHeight = list.View->verticalHeader()->defaultSectionSize();
  // The two extra rows allow for those partly visible at the top and the bottom.
  const int seen = image.height() / rowHeight + 2;
  EXPECT_GT(reads, 0);
  // Twelve reads per visible cell are allowed, as drawing asks for several roles. The limit
  // depends on the height of the view and not on the 50,000 rows.
  EXPECT_LE(reads, seen * TRunListModel::ColumnCount * 12) << seen << " rows seen";
  // The bar of the first (converted) row is drawn: highlight pixels in its cell.
  const QRect cell = list.View->visualRect(list.Model->index(0, TRunListModel::ProgressColumn));
  const QColor highlight = list.View->palette().color(QPalette::Highlight);
  int barPixels = 0;
  // One line of pixels through the middle of the cell is enough, because the bar runs across it.
  for (int x = cell.left(); x <= cell.right(); ++x) {
    const QColor c = image.pixelColor(x, cell.center().y());
    barPixels += std::abs(c.red() - highlight.red()) + std::abs(c.green() - highlight.green()) +
                     std::abs(c.blue() - highlight.blue()) <
                 60;
  }
  EXPECT_GT(barPixels, cell.width() / 2);
  list.View->scrollToBottom();
  // The last row can be selected like any other, though it was never drawn before the scrolling.
  list.SelectFile(49999);
  EXPECT_EQ(list.SelectedFile(), 49999);
  // Begin must also cope with a full list that is scrolled down and has its last row selected.
  list.Begin();
}

}  // namespace
