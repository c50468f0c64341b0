#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Options of the open-file dialog, by their Windows names.
enum TOpenOption : unsigned {
  ofHideReadOnly = 1u << 0,      // no read-only check box
  ofAllowMultiSelect = 1u << 1,  // several files at once
  ofPathMustExist = 1u << 2,
  ofFileMustExist = 1u << 3,
  ofEnableSizing = 1u << 4,
};
using TOpenOptions = unsigned;

// One filter of a filter text "Name|pattern;pattern|Name|pattern".
struct TFileFilter {
  QString Name;
  QStringList Patterns;
};
QList<TFileFilter> ParseFileFilter(const QString& Filter);

// True when Name matches the Windows pattern (MatchesWildcard). Off Windows,
// "*.exe" stands for programs, which carry no extension there: it matches
// executable files.
bool MatchesFilterPattern(const QString& Pattern, const QString& Name, bool Executable);

// The open-file dialog object a window keeps: set up before Execute, read
// after it. Like the Windows dialog it remembers its settings between uses.
class TOpenDialog {
 public:
  QString Title;
  QString InitialDir;
  QString FileName;  // in: the proposed name; out: the first chosen file, full path
  QString Filter;
  int FilterIndex = 1;  // from 1, as on Windows
  QString DefaultExt;
  TOpenOptions Options = ofHideReadOnly | ofEnableSizing;
  QStringList Files;  // out: the chosen files with their full paths

  // Runs the dialog; true on OK with FileName and Files set. Tests replace
  // the real dialog with an executor of their own.
  using TExecutor = std::function<bool(TOpenDialog& Dialog)>;
  void SetExecutor(TExecutor Executor) { FExecutor = std::move(Executor); }
  bool Execute(QWidget* Parent);

 private:
  bool RunFileDialog(QWidget* Parent);
  TExecutor FExecutor;
};
