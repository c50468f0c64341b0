#pragma once

#include <QString>

#include <memory>

#include <stdexcept>

// Raised when the settings file cannot be written; the text names the file
// and the reason.
class EIniFileException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A profile file with Windows semantics (see the notes in TIniFile.cpp):
// names compare with case ignored, the first match wins, writes keep the
// rest of the file as it was and never leave it half written.
//
// Every read looks at the file as it is now, and every write reaches the
// file at once (read, change one line, replace the file through a temporary
// file and a rename), so two objects on the same file always agree.
//
// Batching: between BeginUpdate() and the matching EndUpdate() the object
// works on one snapshot of the file; writes change only that copy, and the
// outermost EndUpdate() replaces the file once (and throws when it cannot).
// The snapshot is this object's own: another object on the file reads the
// file as it is, and what it writes meanwhile the update's end replaces.
// To save several parts with one replace, hand the one object to every
// writer. Should the object be destroyed inside an update, the pending
// changes are written then; a destructor cannot report a failure. One
// thread only.
class TIniFile {
 public:
  explicit TIniFile(const QString& FileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const QString& FileName() const;

  QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
  // Decimal with an optional sign; anything else gives Default.
  int ReadInteger(const QString& Section, const QString& Ident, int Default) const;
  // A number other than 0 is true; no number gives Default.
  bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
  // True when the file has a header of that name (even with no keys below).
  bool SectionExists(const QString& Section) const;

  // Throw EIniFileException when the file cannot be written. A value with a
  // line break has it replaced by a blank (it would split the line); a value
  // with surrounding blanks or quotes is written in quotes so it reads back
  // unchanged.
  void WriteString(const QString& Section, const QString& Ident, const QString& Value);
  void WriteInteger(const QString& Section, const QString& Ident, int Value);
  void WriteBool(const QString& Section, const QString& Ident, bool Value);
  // Removes every section of that name with all its lines.
  void EraseSection(const QString& Section);

  void BeginUpdate();
  // Throws EIniFileException when the outermost scope cannot write the file;
  // the file then stays as it was and the pending changes are dropped.
  void EndUpdate();

 private:
  struct TState;  // the file's lines as read, and whether they changed since

  // The snapshot while an update is open, else the file read anew.
  TState& State() const;
  void Save(const TState& State) const;
  void Changed(TState& State);
  void LeaveUpdate();

  QString FFileName;
  mutable std::unique_ptr<TState> FState;
  int FUpdateCount = 0;  // open BeginUpdate() calls
};
