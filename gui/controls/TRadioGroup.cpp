/*
 * Keeps a row of exclusive radio buttons and one item index in step, whether the user clicks or
 * the program sets the index. Each button's id in the group is its position in the list, so a
 * toggled id is directly the new index. Both ways store the index before OnClick runs, so a
 * handler reads the new value.
 */
#include "controls/TRadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>
#include <QSignalBlocker>

TRadioGroup::TRadioGroup(const QString& Caption, QWidget* Parent)
    : QGroupBox(Caption, Parent), FGroup(new QButtonGroup(this)), FLayout(new QGridLayout(this)) {
  FGroup->setExclusive(true);
  FLayout->setContentsMargins(8, 2, 8, 2);
  FLayout->setVerticalSpacing(0);
  connect(FGroup, &QButtonGroup::idToggled, this, &TRadioGroup::ButtonToggled);
}

void TRadioGroup::SetItems(const QStringList& Items) {
  // Deleted buttons leave the group and the layout by themselves. The index is reset without
  // running OnClick.
  qDeleteAll(FButtons);
  FButtons.clear();
  FItemIndex = -1;
  for (int i = 0; i < Items.size(); ++i) {
    auto* button = new QRadioButton(Items[i], this);
    FButtons.append(button);
    FGroup->addButton(button, i);
  }
  Arrange();
}

void TRadioGroup::SetColumns(int Value) {
  if (Value < 1 || Value == FColumns) return;
  FColumns = Value;
  Arrange();
}

QRadioButton* TRadioGroup::Button(int Index) const { return FButtons.value(Index, nullptr); }

void TRadioGroup::SetItemIndex(int Value) {
  if (Value < 0 || Value >= Count()) Value = -1;
  if (Value == FItemIndex) return;
  FItemIndex = Value;
  {
    const QSignalBlocker blocker(FGroup);
    if (Value < 0) {
      // An exclusive group keeps one button checked; let go of it briefly.
      FGroup->setExclusive(false);
      for (QRadioButton* button : FButtons) button->setChecked(false);
      FGroup->setExclusive(true);
    } else {
      FButtons[Value]->setChecked(true);
    }
  }
  if (OnClick) OnClick();
}

void TRadioGroup::ButtonToggled(int Id, bool Checked) {
  // Switching items toggles two buttons, the old one off and the new one on; only the latter
  // counts.
  if (!Checked || Id == FItemIndex) return;
  FItemIndex = Id;
  if (OnClick) OnClick();
}

void TRadioGroup::Arrange() {
  // Items fill the columns top to bottom, as many per column as the widest needs.
  const int count = Count();
  // Rounded up: 7 items in 3 columns give 3 per column, so item 4 lands in row 1, column 1.
  const int perColumn = count == 0 ? 1 : (count + FColumns - 1) / FColumns;
  for (QRadioButton* button : FButtons) FLayout->removeWidget(button);
  for (int i = 0; i < count; ++i) FLayout->addWidget(FButtons[i], i % perColumn, i / perColumn);
}
