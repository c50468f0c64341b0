#pragma once

#include <QComboBox>
#include <QString>

class THistoryList;

// An input field with the history of earlier inputs in its drop-down list.
// (The complete class, and THistoryList, are declared further below.)
class THistoryCombo : public QComboBox {
  Q_OBJECT
 public:
  explicit THistoryCombo(QWidget* AOwner = nullptr);
  // Saves the history when both INI names are set.
  ~THistoryCombo() override;

  QString Text() const;
  void SetText(const QString& Value);

  int MaxItems() const;
  void SetMaxItems(int Value);
  THistoryList* HistoryList() const;

  void AddItem(const QString& s);
  void DeleteItem(const QString& s);
  int FindItem(const QString& AText) const;
  void UpdateList();
  // Remembers file and section and loads the history when the file exists.
  void LoadFromIni(const QString& IniName, const QString& IniSection);
};
