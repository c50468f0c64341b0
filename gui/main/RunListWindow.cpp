/*
 * Takes the events of a run and shows them as a table of files with the selected file's encoder
 * output below. File changes go to the model, which gathers them and passes them to the view on a
 * timer; encoder output goes to a store bounded in bytes and, for the selected file, also straight
 * to the terminal screen. A change of selection rebuilds that screen from the store, and later
 * chunks are added to it. Begin has to come before each new run, since it empties model, store and
 * screen together and lets the window be shown again.
 */
#include "main/RunListWindow.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <algorithm>

#include "controls/Screen.h"
#include "run/RunTexts.h"
#include "support/StringUtils.h"

namespace {

// The output pane is drawn anew at most this often while its encoder writes.
constexpr int RenderDelayMs = 100;
// The window's first size, in characters and lines of the output font and in rows of the list.
constexpr int OutputColumns = 80;
constexpr int OutputRows = 14;
constexpr int ListRows = 10;

// The progress column: a bar per row, drawn by the style, no widget.
class TProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override {
    QStyledItemDelegate::paint(Painter, Option, Index);  // background and selection
    const QVariant percent = Index.data(TRunListModel::PercentRole);
    // The model answers -1 for a row without a bar; such a cell keeps just its background.
    if (!percent.isValid() || percent.toInt() < 0) return;
    QStyleOptionProgressBar bar;
    bar.rect = Option.rect.adjusted(3, 3, -3, -3);
    bar.state = (Option.state & QStyle::State_Enabled) | QStyle::State_Horizontal;
    bar.direction = Option.direction;
    bar.palette = Option.palette;
    bar.fontMetrics = Option.fontMetrics;
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent.toInt();
    bar.textVisible = false;
    const QWidget* widget = Option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, Painter, widget);
  }
};

// The end of Bytes, at most Keep of them, from the first line that begins
// among them: a cut inside a line could leave half a character or half a
// control sequence at the top of the pane.
QByteArray LineTail(const QByteArray& Bytes, qsizetype Keep) {
  if (Bytes.size() <= Keep) return Bytes;
  const qsizetype from = Bytes.size() - Keep;
  // The search starts one byte before the cut: if that byte ends a line, the kept part already
  // begins a line and stays whole. "ab\ncdef" with Keep 4 gives "cdef" this way, and Keep 5 gives
  // the same after skipping the line end.
  for (qsizetype i = from - 1; i < Bytes.size(); ++i) {
    if (Bytes[i] != '\n' && Bytes[i] != '\r') continue;
    // CR LF is one line end; taken as two, the tail would begin with an empty line.
    if (Bytes[i] == '\r' && i + 1 < Bytes.size() && Bytes[i + 1] == '\n') ++i;
    return Bytes.mid(i + 1);
  }
  // One line longer than Keep: no half character at least.
  qsizetype start = from;
  while (start < Bytes.size() && (uchar(Bytes[start]) & 0xC0) == 0x80) ++start;
  return Bytes.mid(start);
}

// Decides whether a row has a bar and a time. Failed and Stopped can also be reached without an
// encoder having worked, so these two count only with time on record.
bool HasRun(const TRunFile& File) {
  switch (File.State) {
    case TFileState::Running:
    case TFileState::Converted: return true;
    case TFileState::Failed:
    case TFileState::Stopped: return File.Seconds > 0;
    default: return false;
  }
}

}  // namespace

// --- the rows -----------------------------------------------------------------

TRunListModel::TRunListModel(TFileAt FileAt, QObject* Parent)
    : QAbstractTableModel(Parent), FFileAt(std::move(FileAt)), FFlushTimer(new QTimer(this)) {
  // Single shot: the timer rests while nothing changes, and Flush starts it again as long as a
  // file is running.
  FFlushTimer->setSingleShot(true);
  FFlushTimer->setInterval(FlushDelayMs);
  connect(FFlushTimer, &QTimer::timeout, this, &TRunListModel::Flush);
  FClock.start();
}

void TRunListModel::Clear() {
  FFlushTimer->stop();
  beginResetModel();
  FRows = FListed = 0;
  FDirtyFirst = FDirtyLast = -1;
  FStarted.clear();
  endResetModel();
}

// Only the target count moves here; FRows must wait for Flush, because a model may change its row
// count only between beginInsertRows and endInsertRows. The maximum keeps a repeated or late index
// from shrinking the list.
void TRunListModel::Listed(int Index) {
  FListed = std::max(FListed, Index + 1);
  ScheduleFlush();
}

void TRunListModel::Changed(const TRunFile& File) {
  if (File.State == TFileState::Running) {
    // A running file reports many changes; only the first sets its start, or its time would keep
    // jumping back to zero.
    if (!FStarted.contains(File.Index)) FStarted.insert(File.Index, FClock.elapsed());
  } else {
    FStarted.remove(File.Index);
  }
  Mark(File.Index);
  ScheduleFlush();
}

// Changes are kept as one span, not as a set: rows 3 and 90 are reported as 3 to 90. -1 means that
// nothing is marked.
void TRunListModel::Mark(int Row) {
  FDirtyFirst = FDirtyFirst < 0 ? Row : std::min(FDirtyFirst, Row);
  FDirtyLast = std::max(FDirtyLast, Row);
}

void TRunListModel::ScheduleFlush() {
  // A timer already counting is left alone. Restarting it with each change would put off the flush
  // for as long as changes keep coming.
  if (!FFlushTimer->isActive()) FFlushTimer->start();
}

void TRunListModel::Flush() {
  FFlushTimer->stop();
  // Rows inserted below are read by the view anyway, so dataChanged covers only those it knew
  // before. With 10 known, 12 listed and 8 to 11 marked, rows 10 and 11 are inserted and 8 to 9
  // reported as changed.
  const int known = FRows;
  if (FListed > FRows) {
    beginInsertRows(QModelIndex(), FRows, FListed - 1);
    FRows = FListed;
    endInsertRows();
  }
  // The time of a running file goes on by itself.
  for (auto it = FStarted.cbegin(); it != FStarted.cend(); ++it) Mark(it.key());
  const int last = std::min(FDirtyLast, known - 1);
  if (FDirtyFirst >= 0 && FDirtyFirst <= last)
    emit dataChanged(index(FDirtyFirst, 0), index(last, ColumnCount - 1));
  FDirtyFirst = FDirtyLast = -1;
  // Keeps the times of running files ticking even when the run reports nothing.
  if (!FStarted.isEmpty()) FFlushTimer->start();
}

double TRunListModel::RunningSeconds(int Index) const {
  const auto it = FStarted.constFind(Index);
  return it == FStarted.cend() ? 0 : (FClock.elapsed() - it.value()) / 1000.0;
}

int TRunListModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : FRows;
}

int TRunListModel::columnCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : ColumnCount;
}

QVariant TRunListModel::data(const QModelIndex& Index, int Role) const {
  if (!Index.isValid() || Index.row() >= FRows) return QVariant();
  // FFileAt returns a value; the reference keeps it alive until the end of this call.
  const TRunFile& file = FFileAt(Index.row());
  const int column = Index.column();
  if (Role == PercentRole) {
    if (column != ProgressColumn || !HasRun(file)) return -1;
    // A converted file has a full bar whatever percentage its encoder reported last.
    return file.State == TFileState::Converted ? 100 : file.Percent;
  }
  if (Role == Qt::TextAlignmentRole && column == TimeColumn)
    return int(Qt::AlignRight | Qt::AlignVCenter);
  if (Role == Qt::ToolTipRole) {
    if (column == NameColumn)
      return file.InputName.isEmpty()
                 ? file.Name
                 : file.InputName + (file.OutputName.isEmpty()
                                         ? QString()
                                         : QStringLiteral(" → ") + file.OutputName);
    if (column == StateColumn) return StateText(file);
    return QVariant();
  }
  if (Role != Qt::DisplayRole) return QVariant();
  switch (column) {
    case NameColumn: return file.Name;
    case StateColumn: return StateText(file);
    case TimeColumn:
      if (file.State == TFileState::Running) return TimeText(RunningSeconds(file.Index));
      return HasRun(file) ? TimeText(file.Seconds) : QString();
    // The progress column has no text; its delegate draws from PercentRole.
    default: return QVariant();
  }
}

QVariant TRunListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const {
  if (Orientation != Qt::Horizontal || Role != Qt::DisplayRole) return QVariant();
  switch (Section) {
    case NameColumn: return QStringLiteral("Datei");
    case StateColumn: return QStringLiteral("Zustand");
    case ProgressColumn: return QStringLiteral("Fortschritt");
    case TimeColumn: return QStringLiteral("Zeit");
    default: return QVariant();
  }
}

QString TRunListModel::TimeText(double Seconds) {
  // From 59.95 on, one decimal would round to "60,0 s"; 59.94 still gives "59,9 s". Negative times
  // show as "0,0 s".
  if (Seconds < 59.95)
    return QString::number(std::max(0.0, Seconds), 'f', 1).replace(u'.', u',') +
           QStringLiteral(" s");
  return ClockText(Seconds);
}

// --- the output -----------------------------------------------------------------

TRunOutputs::TRunOutputs(qsizetype TailBytes, qsizetype Budget)
    : FTailBytes(std::max<qsizetype>(1, TailBytes)), FBudget(Budget) {}

// Counts the contents only, not the containers around them. Whoever changes an entry subtracts its
// size before and adds it after, which keeps FBytes the exact sum over FOutputs.
qsizetype TRunOutputs::Size(const TOutput& Output) {
  return Output.CommandLine.size() * qsizetype(sizeof(QChar)) + Output.Tail.size() +
         Output.Packed.size();
}

void TRunOutputs::Clear() {
  FOutputs.clear();
  FConverted.clear();
  FOthers.clear();
  FDropped.clear();
  FBytes = 0;
}

void TRunOutputs::Start(int Index, const QString& CommandLine) {
  // Creates the entry if there is none. A file encoded again loses its earlier output here, and
  // its mark as dropped below.
  TOutput& output = FOutputs[Index];
  FBytes -= Size(output);
  output = TOutput();
  output.CommandLine = CommandLine;
  FBytes += Size(output);
  if (size_t(Index) < FDropped.size()) FDropped[size_t(Index)] = false;
}

void TRunOutputs::Add(int Index, const QByteArray& Chunk) {
  const auto it = FOutputs.find(Index);
  // Chunks for a file that was not started, or that come after Finish, are ignored.
  if (it == FOutputs.end() || it->Finished) return;
  FBytes -= Size(*it);
  it->Tail += Chunk;
  // Cut back only now and then, so that a chunk costs no copy of the tail.
  if (it->Tail.size() > 2 * FTailBytes) it->Tail = LineTail(it->Tail, FTailBytes);
  FBytes += Size(*it);
  Trim();
}

void TRunOutputs::Finish(int Index, bool Converted) {
  const auto it = FOutputs.find(Index);
  // A second Finish is ignored: it would pack the emptied fields over the real output and queue
  // the file twice.
  if (it == FOutputs.end() || it->Finished) return;
  FBytes -= Size(*it);
  // Progress lines repeat themselves: the tail packs to a fraction.
  it->Packed = qCompress(it->CommandLine.toUtf8() + '\0' + LineTail(it->Tail, FTailBytes), 1);
  // Both now live in Packed; kept here too, they would count twice against the budget.
  it->CommandLine = QString();
  it->Tail = QByteArray();
  it->Finished = true;
  FBytes += Size(*it);
  (Converted ? FConverted : FOthers).push_back(Index);
  Trim();
}

void TRunOutputs::Trim() {
  // Running files are in neither queue, so their output is never dropped; the loop ends with both
  // queues empty even if they alone exceed the budget.
  while (FBytes > FBudget && (!FConverted.empty() || !FOthers.empty())) {
    std::deque<int>& from = !FConverted.empty() ? FConverted : FOthers;
    const int index = from.front();
    from.pop_front();
    const auto it = FOutputs.find(index);
    // A queued file may have been started again since; its new output is left alone and only the
    // queue entry goes.
    if (it == FOutputs.end() || !it->Finished) continue;
    FBytes -= Size(*it);
    FOutputs.erase(it);
    // Grows on demand, index 40 making it 41 long; Dropped takes an index past the end as not
    // dropped.
    if (FDropped.size() <= size_t(index)) FDropped.resize(size_t(index) + 1);
    FDropped[size_t(index)] = true;
  }
}

bool TRunOutputs::Output(int Index, QString& CommandLine, QByteArray& Tail) const {
  const auto it = FOutputs.constFind(Index);
  if (it == FOutputs.cend()) return false;
  if (!it->Finished) {
    CommandLine = it->CommandLine;
    // The stored tail may be up to twice as long between cuts, so the caller gets a shortened
    // copy.
    Tail = LineTail(it->Tail, FTailBytes);
    return true;
  }
  const QByteArray unpacked = qUncompress(it->Packed);
  // The first NUL is the separator; further ones from the encoder stay in the tail. Without any,
  // both results are empty.
  const qsizetype cut = unpacked.indexOf('\0');
  CommandLine = QString::fromUtf8(unpacked.left(std::max<qsizetype>(0, cut)));
  Tail = cut < 0 ? QByteArray() : unpacked.mid(cut + 1);
  return true;
}

bool TRunOutputs::Dropped(int Index) const {
  return Index >= 0 && size_t(Index) < FDropped.size() && FDropped[size_t(Index)];
}

// --- the window -----------------------------------------------------------------

TRunListWindow::TRunListWindow(TRunListModel::TFileAt FileAt, QWidget* Parent)
    : TToolWindow(Parent), FFileAt(FileAt) {
  setWindowTitle(QStringLiteral("Lame"));

  // FFileAt above took a copy, so the parameter itself can be moved on.
  Model = new TRunListModel(std::move(FileAt), this);
  View = new QTableView(this);
  View->setModel(Model);
  // The view does not take ownership of a column's delegate; its parent deletes it.
  View->setItemDelegateForColumn(TRunListModel::ProgressColumn, new TProgressDelegate(View));
  View->setSelectionBehavior(QAbstractItemView::SelectRows);
  View->setSelectionMode(QAbstractItemView::SingleSelection);
  View->setEditTriggers(QAbstractItemView::NoEditTriggers);
  View->setShowGrid(false);
  View->setWordWrap(false);
  View->setCornerButtonEnabled(false);
  // Every row as high as the first: the view never measures 50,000 rows.
  QHeaderView* rows = View->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(View->fontMetrics().height() + 6);
  QHeaderView* columns = View->horizontalHeader();
  columns->setHighlightSections(false);
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setSectionResizeMode(TRunListModel::StateColumn, QHeaderView::Stretch);
  const QFontMetrics metrics = View->fontMetrics();
  View->setColumnWidth(TRunListModel::NameColumn, metrics.horizontalAdvance(QString(24, u'x')));
  View->setColumnWidth(TRunListModel::ProgressColumn, metrics.horizontalAdvance(QString(14, u'x')));
  View->setColumnWidth(TRunListModel::TimeColumn,
                       metrics.horizontalAdvance(QStringLiteral("00:00:00")) + 16);
  // The selection model comes with setModel, so this has to follow it. Clicks and SelectFile both
  // reach Reload through this signal.
  connect(View->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TRunListWindow::Reload);

  OutputView = new TTerminalPane(
      RenderDelayMs, [this] { Render(); }, this);
  OutputView->setPlaceholderText(
      QStringLiteral("Eine Zeile wählen, um die Ausgabe von Lame zu sehen."));

  FSplitter = new QSplitter(Qt::Vertical, this);
  FSplitter->addWidget(View);
  FSplitter->addWidget(OutputView);
  FSplitter->setChildrenCollapsible(false);
  SetContent(FSplitter);

  const QFontMetrics fixedMetrics(OutputView->font());
  const int listHeight = rows->defaultSectionSize() * ListRows + columns->sizeHint().height();
  const int outputHeight = fixedMetrics.lineSpacing() * OutputRows;
  FSplitter->setSizes({listHeight, outputHeight});
  setMinimumSize(320, 240);
  resize(fixedMetrics.horizontalAdvance(QString(OutputColumns, u'0')) + 40,
         listHeight + outputHeight + CloseBtn->sizeHint().height() + 40);
}

void TRunListWindow::Begin() {
  hide();
  OutputView->CancelShow();
  // Runs Reload if a row was selected, while the old rows still exist; the fields below are
  // therefore reset after it.
  View->clearSelection();
  Model->Clear();
  Outputs.Clear();
  FScreen.Clear();
  FShownFile = -1;
  FShownHasOutput = false;
  FShownCommandLine.clear();
  FShownThisRun = false;
  setWindowTitle(QStringLiteral("Lame"));
  OutputView->clear();
}

void TRunListWindow::ShowAt(QPoint Pos) {
  // Later calls in the same run do nothing, so a window the user has closed does not come back.
  if (FShownThisRun) return;
  FShownThisRun = true;
  move(Pos);
  show();
}

void TRunListWindow::FileListed(const TRunFile& File) { Model->Listed(File.Index); }

void TRunListWindow::FileChanged(const TRunFile& File) {
  Model->Changed(File);
  // Needed without new output too: for a file that has none, the pane shows its state.
  if (File.Index == FShownFile) ScheduleRender();
}

void TRunListWindow::EncoderStarted(const TRunFile& File, const QString& CommandLine) {
  Outputs.Start(File.Index, CommandLine);
  // The pane may still hold the file's state text or an earlier output; the store must have the
  // new entry before Reload asks for it.
  if (File.Index == FShownFile) Reload();
}

void TRunListWindow::EncoderOutput(const TRunFile& File, const QByteArray& Chunk) {
  Outputs.Add(File.Index, Chunk);
  if (File.Index != FShownFile) return;
  // Feeding just the new bytes continues the screen where it stands, without a rebuild from the
  // stored tail.
  FScreen.Feed(Chunk);
  ScheduleRender();
}

void TRunListWindow::EncoderFinished(const TRunFile& File) {
  Outputs.Finish(File.Index, File.State == TFileState::Converted);
  if (File.Index == FShownFile) ScheduleRender();
}

void TRunListWindow::RunFinished(const TRunSummary& Summary) {
  // Brings the last listed files into the rows, which are counted and searched below.
  Model->Flush();
  // Stopped files alone do not keep the window open.
  if (Summary.Failed + Summary.Skipped == 0) {
    hide();
    return;
  }
  // Counted from the rows themselves, every end that is not a conversion,
  // so the title names what the list shows (the files Stopp left too).
  int failed = 0, skipped = 0, stopped = 0, notStarted = 0;
  for (int row = 0; row < Model->rowCount(); ++row) {
    switch (FFileAt(row).State) {
      case TFileState::Failed: ++failed; break;
      case TFileState::Skipped: ++skipped; break;
      case TFileState::Stopped: ++stopped; break;
      case TFileState::NotStarted:
      case TFileState::Waiting: ++notStarted; break;
      case TFileState::Running:
      case TFileState::Converted:
      case TFileState::UpToDate:
      case TFileState::Planned:
      case TFileState::Removed: break;
    }
  }
  setWindowTitle(QStringLiteral("Lame: ") + ShortfallText(failed, skipped, stopped, notStarted));
  // A row the user has chosen stays chosen.
  if (SelectedFile() >= 0) return;
  // Nothing chosen yet: the first file that did not go well.
  for (int row = 0; row < Model->rowCount(); ++row) {
    const TFileState state = FFileAt(row).State;
    if (state == TFileState::Failed || state == TFileState::Skipped) {
      SelectFile(row);
      View->scrollTo(Model->index(row, TRunListModel::NameColumn));
      break;
    }
  }
}

int TRunListWindow::SelectedFile() const {
  const QModelIndexList selected = View->selectionModel()->selectedRows();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void TRunListWindow::SelectFile(int Index) {
  // A file just listed may not be a row yet; without the flush it would be refused as out of
  // range.
  Model->Flush();
  if (Index < 0 || Index >= Model->rowCount()) {
    View->clearSelection();
    return;
  }
  View->selectRow(Index);
}

void TRunListWindow::Reload() {
  FShownFile = SelectedFile();
  // Without this the new file's output would continue on the previous file's screen.
  FScreen.Clear();
  FShownCommandLine.clear();
  QByteArray tail;
  FShownHasOutput = FShownFile >= 0 && Outputs.Output(FShownFile, FShownCommandLine, tail);
  if (FShownHasOutput) FScreen.Feed(tail);
  Render();
}

void TRunListWindow::ScheduleRender() { OutputView->ShowSoon(); }

void TRunListWindow::Render() { OutputView->ShowText(OutputText()); }

QString TRunListWindow::OutputText() {
  if (FShownFile < 0) return QString();
  // FShownHasOutput dates from the last Reload, so output that gives way in the store while its
  // file is selected stays readable here; the message below appears once the file is selected
  // again.
  if (FShownHasOutput) return FShownCommandLine + u'\n' + FScreen.Text();
  if (Outputs.Dropped(FShownFile))
    return QStringLiteral("Die Ausgabe von Lame wird für diese Datei nicht mehr aufbewahrt.");
  // Lame never ran for it: why not.
  return StateText(FFileAt(FShownFile));
}

void TRunListWindow::RestoreSize(QSize Size) {
  if (Size.isEmpty()) return;
  FSizeRestored = true;
  const QWidget* owner = parentWidget() ? parentWidget()->window() : this;
  // Each side is only ever reduced: 1600 x 700 in a work area of 1280 x 984 becomes 1280 x 700.
  resize(Size.boundedTo(Screen().WorkAreaAt(owner->frameGeometry().center()).size()));
}

// Until then the size is merely the one the constructor worked out from the fonts, and is not
// reported.
QSize TRunListWindow::SizeToKeep() const { return FSizeRestored || FWasShown ? size() : QSize(); }

void TRunListWindow::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  // Stays set for the window's life, unlike FShownThisRun, which Begin resets.
  FWasShown = true;
}
