#pragma once

#include <QString>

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
class TIniFile {
 public:
  explicit TIniFile(const QString& FileName);
  ~TIniFile();
  TIniFile(const TIniFile&) = delete;
  TIniFile& operator=(const TIniFile&) = delete;

  const QString& FileName() const;

  QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
  int ReadInteger(const QString& Section, const QString& Ident, int Default) const;
  bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
  bool SectionExists(const QString& Section) const;

  // Throw EIniFileException when the file cannot be written.
  void WriteString(const QString& Section, const QString& Ident, const QString& Value);
  void WriteInteger(const QString& Section, const QString& Ident, int Value);
  void WriteBool(const QString& Section, const QString& Ident, bool Value);
  void EraseSection(const QString& Section);
};
