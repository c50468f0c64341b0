#include "main/OpenDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QSortFilterProxyModel>

#include "controls/Screen.h"
#include "controls/WinUtils.h"
#include "platform/FileSearch.h"
#include "platform/PathStyle.h"

namespace {

bool IsProgramPattern(const QString& Pattern) {
  return !ProgramsHaveExtension &&
         Pattern.compare(QStringLiteral("*.exe"), Qt::CaseInsensitive) == 0;
}

// Shows folders and the files that match the current filter by the
// Windows rules (the file system's own matching would heed letter case).
class TFilterProxy : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void SetPatterns(const QStringList& Patterns) {
    FPatterns = Patterns;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int Row, const QModelIndex& Parent) const override {
    const auto* model = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!model) return true;
    const QFileInfo info = model->fileInfo(model->index(Row, 0, Parent));
    if (info.isDir()) return true;
    for (const QString& pattern : FPatterns)
      if (MatchesFilterPattern(pattern, info.fileName(), info.isExecutable())) return true;
    return FPatterns.isEmpty();
  }

 private:
  QStringList FPatterns;
};

// Qt's file dialog, centred on the window it belongs to (on the screen
// without one) and kept inside the work area, as the program's other
// dialogs are placed: left to itself it may open in a corner of the screen.
class TFileDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  void showEvent(QShowEvent* Event) override {
    QFileDialog::showEvent(Event);
    CentreFormOver(Screen(), *this, parentWidget() ? parentWidget()->window() : nullptr);
  }
};

}  // namespace

QList<TFileFilter> ParseFileFilter(const QString& Filter) {
  QList<TFileFilter> filters;
  const QStringList parts = Filter.split(u'|');
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
    filters.append({parts[i], parts[i + 1].split(u';', Qt::SkipEmptyParts)});
  return filters;
}

bool MatchesFilterPattern(const QString& Pattern, const QString& Name, bool Executable) {
  if (IsProgramPattern(Pattern)) return Executable;
  return MatchesWildcard(Name, Pattern);
}

bool TOpenDialog::Execute(QWidget* Parent) {
  return FExecutor ? FExecutor(*this) : RunFileDialog(Parent);
}

bool TOpenDialog::RunFileDialog(QWidget* Parent) {
  // Qt's own dialog, not the desktop's: it speaks the loaded translation
  // and takes the filter model below.
  TFileDialog dialog(Parent, Title);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode((Options & ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                    : QFileDialog::ExistingFile);
  dialog.setSizeGripEnabled(Options & ofEnableSizing);
  if (!DefaultExt.isEmpty()) dialog.setDefaultSuffix(DefaultExt);

  const QList<TFileFilter> filters = ParseFileFilter(Filter);
  QStringList names;
  for (const TFileFilter& filter : filters)
    names.append(filter.Name + QStringLiteral(" (*)"));  // the proxy does the matching
  auto* proxy = new TFilterProxy(&dialog);
  dialog.setProxyModel(proxy);
  const auto choose = [&](int index) { proxy->SetPatterns(filters.value(index).Patterns); };
  if (!names.isEmpty()) {
    dialog.setNameFilters(names);
    const int index = qBound(0, FilterIndex - 1, int(names.size()) - 1);
    dialog.selectNameFilter(names[index]);
    choose(index);
  }
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                   [&](const QString& name) { choose(int(names.indexOf(name))); });

  dialog.setDirectory(InitialDir.isEmpty() ? QDir::currentPath() : InitialDir);
  if (!FileName.isEmpty()) dialog.selectFile(FileName);

  if (dialog.exec() != QDialog::Accepted) return false;
  Files = dialog.selectedFiles();
  if (Files.isEmpty()) return false;
  FileName = Files.first();
  const qsizetype chosen = names.indexOf(dialog.selectedNameFilter());
  if (chosen >= 0) FilterIndex = int(chosen) + 1;
  return true;
}
