// Opening the folder browser on a folder whose parent holds 10,000 folders:
// the time from Execute until that folder is selected and shown (and until
// all its siblings are in the tree), against `ls -f` of the parent in the
// same run. Also the longest stall of the event loop meanwhile.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shelldlg/ShellDirDlg.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int FolderCount = 10000;
constexpr int Runs = 5;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ListParent(const QString& Parent) {
  QProcess ls;
  ls.setStandardOutputFile(QProcess::nullDevice());
  QElapsedTimer t;
  t.start();
  ls.start(QStringLiteral("ls"), {QStringLiteral("-f"), Parent});
  ls.waitForFinished(-1);
  return t.nsecsElapsed() / 1e6;
}

struct Opening {
  double visible = -1;   // the dialog on the screen
  double selected = -1;  // the folder selected and in view
  double complete = -1;  // and all its siblings in the tree
  double stall = 0;      // longest gap between two ticks of the event loop
};

Opening OpenOn(const QString& Target, const QString& Parent) {
  Opening o;
  TShellDirDialog dlg;
  auto* tree = dlg.findChild<QTreeView*>(QStringLiteral("ShellTreeView"));
  QElapsedTimer clock, gap;
  QTimer poll;
  poll.setInterval(1);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    const double now = clock.nsecsElapsed() / 1e6;
    o.stall = std::max(o.stall, gap.nsecsElapsed() / 1e6);
    gap.start();
    if (!dlg.isVisible()) return;
    if (o.visible < 0) o.visible = now;
    const QModelIndex current = tree->currentIndex();
    if (current.data(QFileSystemModel::FilePathRole).toString() != Target) return;
    if (!tree->viewport()->rect().contains(tree->visualRect(current).center())) return;
    if (o.selected < 0) o.selected = now;
    const QModelIndex parent = current.parent();
    if (parent.data(QFileSystemModel::FilePathRole).toString() == Parent &&
        tree->model()->rowCount(parent) == FolderCount) {
      o.complete = now;
      dlg.reject();
    }
  });
  QString dir = Target;
  clock.start();
  gap.start();
  poll.start();
  // Give up after a minute rather than hang the benchmark.
  QTimer::singleShot(60000, &dlg, [&] {
    const QModelIndex c = tree->currentIndex();
    std::printf("stuck: visible %d current %s rows %d rect %d\n", dlg.isVisible(),
                qPrintable(c.data(QFileSystemModel::FilePathRole).toString()),
                tree->model()->rowCount(c.parent()),
                tree->viewport()->rect().contains(tree->visualRect(c).center()));
    dlg.reject();
  });
  dlg.Execute(QStringLiteral("Quelle"), false, true, true, QString(), dir);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir tmp;
  if (!tmp.isValid()) return 1;
  // Keep the real home out of it.
  qputenv("HOME", tmp.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (tmp.path() + u"/.config"_s).toLocal8Bit());
  qputenv("XDG_RUNTIME_DIR", (tmp.path() + u"/run"_s).toLocal8Bit());
  QApplication app(argc, argv);

  const QString parent = QDir::cleanPath(tmp.path()) + QStringLiteral("/eltern");
  QDir().mkpath(parent);
  for (int i = 0; i < FolderCount; ++i)
    QDir().mkdir(parent + QStringLiteral("/d%1").arg(i, 5, 10, QLatin1Char('0')));
  const QString target = parent + QStringLiteral("/d05000");

  ListParent(parent);
  OpenOn(target, parent);  // warm both up
  std::vector<double> ls, visible, selected, complete, stall;
  for (int r = 0; r < Runs; ++r) {
    ls.push_back(ListParent(parent));
    const Opening o = OpenOn(target, parent);
    if (o.complete < 0) {
      std::printf("folder browser: the folder was not shown within a minute\n");
      return 1;
    }
    visible.push_back(o.visible);
    selected.push_back(o.selected);
    complete.push_back(o.complete);
    stall.push_back(o.stall);
  }
  const double lsMs = Median(ls);
  std::printf("Folder browser on a folder among %d siblings (median of %d runs)\n", FolderCount,
              Runs);
  std::printf("  ls -f of the parent:                 %8.2f ms\n", lsMs);
  std::printf("  Execute to the dialog on the screen:   %8.2f ms  ratio %6.1f\n", Median(visible),
              Median(visible) / lsMs);
  std::printf("  Execute to folder selected and shown: %8.2f ms  ratio %6.1f\n", Median(selected),
              Median(selected) / lsMs);
  std::printf("  Execute to all siblings in the tree:  %8.2f ms  ratio %6.1f\n", Median(complete),
              Median(complete) / lsMs);
  std::printf("  longest event-loop stall meanwhile:   %8.2f ms\n", Median(stall));
  return 0;
}
