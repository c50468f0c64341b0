#pragma once

#include <QGroupBox>
#include <QList>
#include <QStringList>

#include <functional>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

// A group box of radio buttons with an item index. OnClick runs, nested and
// at once, whenever the index changes to another item, by the user or by
// program; setting the current item again runs nothing.
class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  explicit TRadioGroup(const QString& Caption, QWidget* Parent = nullptr);

  // The items, laid out top to bottom in Columns columns; the index becomes -1.
  void SetItems(const QStringList& Items);
  int Count() const { return int(FButtons.size()); }
  int Columns() const { return FColumns; }
  void SetColumns(int Value);

  // -1 when no item is selected.
  int ItemIndex() const { return FItemIndex; }
  // An index outside the items selects none.
  void SetItemIndex(int Value);
  QRadioButton* Button(int Index) const;

  std::function<void()> OnClick;

 private:
  void ButtonToggled(int Id, bool Checked);
  void Arrange();

  QButtonGroup* FGroup = nullptr;
  QGridLayout* FLayout = nullptr;
  QList<QRadioButton*> FButtons;
  int FColumns = 1;
  int FItemIndex = -1;
};
