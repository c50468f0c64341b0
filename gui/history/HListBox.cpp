/*
 * Keeps a list of recently used texts, stores it in a section of an INI file and shows it in a
 * combo box, in menus and in another string list. Text typed into THistoryCombo enters
 * THistoryList when the field loses the focus, and UpdateList then rebuilds the drop-down from
 * that list. AddString and RemString take the history items out of the menu, change the entries
 * and build the items again; FCheckedItem carries the radio mark across. Loading, assigning and
 * shortening change only the entries, so the combo box shows the result once UpdateList has run.
 */
#include "history/HListBox.h"

#include "controls/WinUtils.h"
#include "platform/PathStyle.h"
#include "platform/TIniFile.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>

#include <stdexcept>
#include <typeinfo>

// ---------------------------------------------------------------- TStringList

int TStringList::Count() const { return int(FItems.size()); }

const QString& TStringList::Strings(int Index) const { return FItems.at(Index).Text; }

void TStringList::SetStrings(int Index, const QString& S) { FItems[Index].Text = S; }

QObject* TStringList::Objects(int Index) const { return FItems.at(Index).Object; }

// A linear search from the top, so of several equal entries the one with the lowest index is
// found.
int TStringList::IndexOf(const QString& S) const {
  for (int i = 0; i < Count(); ++i)
    if (SameHistoryText(FItems[i].Text, S)) return i;
  return -1;
}

int TStringList::Add(const QString& S) { return AddObject(S, nullptr); }

int TStringList::AddObject(const QString& S, QObject* AObject) {
  FItems.append({S, AObject});
  return Count() - 1;
}

void TStringList::Insert(int Index, const QString& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const QString& S, QObject* AObject) {
  FItems.insert(Index, {S, AObject});
}

void TStringList::Delete(int Index) { FItems.removeAt(Index); }

void TStringList::Clear() { FItems.clear(); }

QStringList TStringList::Texts() const {
  QStringList texts;
  texts.reserve(FItems.size());
  for (const TItem& item : FItems) texts.append(item.Text);
  return texts;
}

// Simple Unicode case folding: a collator would also take "ß" and "ss", or
// texts differing only in ignorable characters, for the same entry, and for
// folder names those are different entries.
bool SameHistoryText(const QString& A, const QString& B) {
  return A.compare(B, Qt::CaseInsensitive) == 0;
}

// --------------------------------------------------------------- THistoryList

namespace {

constexpr int kMaxLenLimit = 100;
constexpr int kRadioGroupIndex = 99;
// An item's caption carries a number and perhaps doubled ampersands, so the plain entry travels
// with the item as a dynamic property.
const char* const kEntryProperty = "historyEntry";
const char* const kGroupIndexProperty = "groupIndex";
const char* const kHelpContextProperty = "helpContext";
const char* const kOwnerDrawProperty = "ownerDraw";
const char* const kOwnerMeasureProperty = "ownerMeasure";

QString HistoryKey(int Index) { return QStringLiteral("History%1").arg(Index); }

// Items leave the menu at once but are freed later: a click handler may
// change the history, and with it the menu, while its item is being clicked.
void FreeItem(QMenu* Menu, QAction* Item) {
  Menu->removeAction(Item);
  // The item lives on until the event loop deletes it; without its connections it can no longer
  // call back into the history.
  QObject::disconnect(Item, nullptr, nullptr, nullptr);
  Item->deleteLater();
}

}  // namespace

THistoryList::THistoryList() = default;

THistoryList::~THistoryList() { RemoveMenuItems(); }

void THistoryList::AddString(const QString& s) { AddStringObject(s, nullptr); }

// Adding a known text moves it to the front in its new spelling and with its new object. With
// FMaxLen 3 and the entries A, B, C, adding "b" deletes index 1 and gives b, A, C; adding "D"
// instead gives D, A, B, C, and the last one is dropped.
void THistoryList::AddStringObject(const QString& s, QObject* AObject) {
  if (s.isEmpty()) return;
  const int found = EntryOf(s);
  // Must precede AddMenuItems below: it notes which entry is checked and clears the old items,
  // which would otherwise stay in front of the new ones.
  RemoveMenuItems();
  if (found >= 0) Delete(found);
  InsertObject(0, s, AObject);
  // One deletion is enough, because a single entry was inserted and the list held at most FMaxLen
  // before.
  if (Count() > FMaxLen) Delete(Count() - 1);
  AddMenuItems();
  RemoveListItems();
  AddListItems();
}

// A text that is not in the history deletes nothing, but the menu and the mirror list are still
// rebuilt from the current entries.
void THistoryList::RemString(const QString& s) {
  const int found = EntryOf(s);
  RemoveMenuItems();
  if (found >= 0) Delete(found);
  AddMenuItems();
  RemoveListItems();
  AddListItems();
}

// For folders, one trailing delimiter is taken off both sides before comparing. With "/" as the
// delimiter, "/music/" finds the entry "/Music", while "/" keeps its only character and matches
// just the root.
int THistoryList::EntryOf(const QString& s) const {
  if (!FFolderEntries) return IndexOf(s);
  // "/" alone is the root, not the root without its delimiter.
  const auto bare = [](const QString& Folder) {
    return Folder.size() > 1 && Folder.endsWith(PathDelimiter()) ? Folder.chopped(1) : Folder;
  };
  const QString wanted = bare(s);
  for (int i = 0; i < Count(); ++i)
    if (SameHistoryText(bare(Strings(i)), wanted)) return i;
  return -1;
}

void THistoryList::ClearAll() {
  RemoveMenuItems();
  RemoveListItems();
  Clear();
}

// Searches with IndexOf, so even for folder entries a trailing delimiter counts here. The result
// tells only whether the entry exists; it is true as well when there is no menu or the menu has no
// item at that place.
bool THistoryList::SelectMenuItem(const QString& s) {
  const int found = IndexOf(s);
  if (found < 0) return false;
  if (FMenu) {
    const QList<QAction*> items = FMenu->actions();
    // The owner's items and the separator come first: with 3 items, 1 separator and the entry at
    // index 2, the position is 6.
    const int position = found + MenuSizeBefore + SeparatorCount;
    if (position < items.size()) {
      items[position]->setCheckable(true);
      items[position]->setChecked(true);
    }
  }
  return true;
}

void THistoryList::SaveToIni(const QString& IniName, const QString& IniSection, bool Erase) {
  TIniFile ini(IniName);
  // One replace of the file for the whole section.
  ini.BeginUpdate();
  SaveToIni(ini, IniSection, Erase);
  ini.EndUpdate();
}

void THistoryList::SaveToIni(TIniFile& Ini, const QString& IniSection, bool Erase) {
  // Without Erase, keys beyond the current entries stay in the section. If five entries were saved
  // before and three are now, History3 and History4 keep their old values and are read again on
  // loading.
  if (Erase) Ini.EraseSection(IniSection);
  // A lone blank would read back as no entry: it is kept as "?".
  for (int i = 0; i < Count(); ++i)
    if (Strings(i) == QLatin1String(" ")) SetStrings(i, QStringLiteral("?"));
  // The texts are taken after the replacement above, which also changed the list in memory, so
  // list and file agree.
  WriteEntries(Ini, IniSection, Texts());
}

// Replaces the entries and turns a stored "?" back into the blank it stands for. The menu and the
// mirror list keep what they showed before.
void THistoryList::LoadFromIni(const QString& IniName, const QString& IniSection) {
  TIniFile ini(IniName);
  ini.BeginUpdate();  // one read of the file; nothing is written
  Clear();
  for (const QString& value : ReadEntries(ini, IniSection, FMaxLen))
    Add(value == QLatin1String("?") ? QStringLiteral(" ") : value);
  ini.EndUpdate();
}

void THistoryList::WriteEntries(TIniFile& Ini, const QString& Section, const QStringList& Entries) {
  for (int i = 0; i < Entries.size(); ++i) Ini.WriteString(Section, HistoryKey(i), Entries[i]);
}

// MaxEntries limits the keys tried, not the entries found. An empty value is skipped without
// ending the loop: "a", empty, "b" under History0 to History2 yields a, b.
QStringList THistoryList::ReadEntries(const TIniFile& Ini, const QString& Section, int MaxEntries) {
  QStringList entries;
  for (int i = 0; i < MaxEntries; ++i) {
    const QString value = Ini.ReadString(Section, HistoryKey(i), QString());
    if (!value.isEmpty()) entries.append(value);
  }
  return entries;
}

// Texts() builds a separate list first, so the history can even be assigned to itself although the
// other overload starts with Clear().
void THistoryList::AssignList(const TStringList& AList) { AssignList(AList.Texts()); }

void THistoryList::AssignList(const QStringList& AList) {
  Clear();
  for (int i = 0; i < FMaxLen && i < AList.size(); ++i) Add(AList[i]);
}

int THistoryList::MaxLen() const { return FMaxLen; }

// Shortening drops entries from the end, which are the oldest. Items already in the menu or the
// mirror list stay until the next rebuild.
void THistoryList::SetMaxLen(int Value) {
  if (Value < 1 || Value > kMaxLenLimit) return;
  FMaxLen = Value;
  while (Count() > FMaxLen) Delete(Count() - 1);
}

QMenu* THistoryList::Menu() const { return FMenu; }

// The old items must go first, while FMenu and MenuSizeBefore still describe the old menu. The
// count taken here then marks the owner's part: with 3 items present, the separator gets position
// 3 and the first entry 4. Items appended by the owner later lie behind that mark and are removed
// with the history items, so the menu has to be filled before this call.
void THistoryList::SetMenu(QMenu* Value) {
  if (FMenu) RemoveMenuItems();
  FMenu = Value;
  SeparatorCount = 0;
  MenuSizeBefore = Value ? int(Value->actions().size()) : 0;
  AddMenuItems();
}

QMenu* THistoryList::Menu2() const { return FMenu2; }

// Only stores the pointer; the copies appear when AddMenuItems next runs with FMenu set. That run
// empties the second menu, so it cannot hold items of its owner.
void THistoryList::SetMenu2(QMenu* Value) { FMenu2 = Value; }

TStringList* THistoryList::StrList() const { return FList; }

// Works like SetMenu: the strings present now belong to the owner, and those behind ListSizeBefore
// are replaced at each rebuild.
void THistoryList::SetStrList(TStringList* Value) {
  if (FList) RemoveListItems();
  FList = Value;
  ListSizeBefore = Value ? Value->Count() : 0;
  AddListItems();
}

bool THistoryList::ShowHotKeys() const { return FShowHotKeys; }

void THistoryList::SetShowHotKeys(bool Value) { SetMenuFlag(FShowHotKeys, Value); }

bool THistoryList::RadioMenu() const { return FRadioMenu; }

void THistoryList::SetRadioMenu(bool Value) { SetMenuFlag(FRadioMenu, Value); }

// Flag refers to the member itself, so it already has its new value when AddMenuItems reads it.
void THistoryList::SetMenuFlag(bool& Flag, bool Value) {
  if (Value == Flag) return;
  Flag = Value;
  RemoveMenuItems();
  AddMenuItems();
}

void THistoryList::RemoveMenuItems() {
  FCheckedItem.clear();
  if (FMenu) {
    // The loop runs over a copy of the action list, from the end down to the owner's items. If
    // several items are checked, the topmost is met last and is the one remembered.
    for (QList<QAction*> items = FMenu->actions(); items.size() > MenuSizeBefore;
         items.removeLast()) {
      QAction* item = items.last();
      // The item keeps the text it shows, which stays right even when the
      // entries were changed without rebuilding the menu.
      if (item->isChecked()) FCheckedItem = item->property(kEntryProperty).toString();
      FreeItem(FMenu, item);
    }
  }
  if (FMenu2) {
    const QList<QAction*> items = FMenu2->actions();
    for (auto it = items.rbegin(); it != items.rend(); ++it) FreeItem(FMenu2, *it);
  }
  delete FGroup;
  // The QPointer becomes null with the deletion, which lets CopyMenuItem create a fresh group for
  // the next set of copies.
  delete FGroup2;
}

void THistoryList::ConnectClick(QAction* Item) {
  // The item is also the context object, so the connection ends with it. Exceptions derived from
  // std::exception that the owner's callbacks throw are caught here too.
  QObject::connect(Item, &QAction::triggered, Item, [this, Item] {
    try {
      AutoItemClick(Item);
    } catch (const std::exception&) {
      // Our own captions always parse; nothing may escape into Qt's event loop.
    }
  });
}

// Expects the earlier history items to be gone, since it only appends. The numbers in the captions
// are one-based and hexadecimal, and AutoItemClick reads them back to find the entry.
void THistoryList::AddMenuItems() {
  if (!FMenu) return;
  if (MenuSizeBefore > 0) {
    auto* separator = new QAction(FMenu);
    separator->setSeparator(true);
    FMenu->addAction(separator);
    SeparatorCount = 1;
  }
  if (FRadioMenu) {
    FGroup = new QActionGroup(FMenu);
    FGroup->setExclusive(true);
  }
  for (int i = 0; i < Count(); ++i) {
    // The comparison is exact, so an entry added again in another spelling loses its mark.
    const bool checked = FRadioMenu && Strings(i) == FCheckedItem;
    // "%1x %s" up to the fifteenth item, "%2x %s" from the sixteenth on.
    QString caption = QString::number(i + 1, 16).toUpper().rightJustified(i < 15 ? 1 : 2, u'0') +
                      u' ' + Strings(i);
    // Qt takes a single ampersand as a mnemonic marker; doubled, "A&B" is shown as written.
    if (!FShowHotKeys) caption.replace(u'&', QLatin1String("&&"));
    auto* item = new QAction(caption, FMenu);
    item->setProperty(kEntryProperty, Strings(i));
    item->setProperty(kHelpContextProperty, 0);
    item->setProperty(kGroupIndexProperty, kRadioGroupIndex);
    item->setCheckable(true);
    item->setChecked(checked);
    item->setEnabled(true);
    ConnectClick(item);
    if (FRadioMenu) FGroup->addAction(item);
    if (OnAutoDrawItem) item->setProperty(kOwnerDrawProperty, true);
    if (OnAutoMeasureItem) item->setProperty(kOwnerMeasureProperty, true);
    FMenu->addAction(item);
  }
  if (FMenu2) {
    // SetMenu skips RemoveMenuItems when there was no menu before, so the second menu may still be
    // filled at this point.
    for (QAction* old : FMenu2->actions()) FreeItem(FMenu2, old);
    const QList<QAction*> items = FMenu->actions();
    // Starting behind the owner's items copies the separator along with the entries.
    for (int i = MenuSizeBefore; i < items.size(); ++i) {
      auto* copy = new QAction(FMenu2);
      CopyMenuItem(items[i], copy);
      FMenu2->addAction(copy);
    }
  }
}

// The group index, the name and sub-items are not copied; the copies of
// radio items therefore exclude each other only among themselves.
void THistoryList::CopyMenuItem(QAction* Source, QAction* Dest) {
  Dest->setSeparator(Source->isSeparator());
  Dest->setText(Source->text());
  Dest->setShortcut(Source->shortcut());
  // Checkable has to come before checked, because an action that is not checkable shows no mark.
  Dest->setCheckable(Source->isCheckable());
  Dest->setChecked(Source->isChecked());
  Dest->setEnabled(Source->isEnabled());
  Dest->setVisible(Source->isVisible());
  Dest->setStatusTip(Source->statusTip());
  Dest->setToolTip(Source->toolTip());
  for (const char* name :
       {kEntryProperty, kHelpContextProperty, kOwnerDrawProperty, kOwnerMeasureProperty})
    Dest->setProperty(name, Source->property(name));
  if (!Source->isSeparator()) ConnectClick(Dest);
  if (Source->actionGroup()) {
    if (!FGroup2) {
      FGroup2 = new QActionGroup(FMenu2);
      FGroup2->setExclusive(true);
    }
    FGroup2->addAction(Dest);
  }
}

// Finds the entry from the caption alone. "1F name" is cut at the first blank to "1F", which is
// 31, so the entry at index 30 is meant; "&1F name" gives the same. A caption beginning with a
// blank leaves an empty piece and throws.
void THistoryList::AutoItemClick(QObject* Sender) {
  auto* item = qobject_cast<QAction*>(Sender);
  if (!item) throw std::bad_cast();
  // Qt toggles a checkable action on a click, so clicking the item already checked would otherwise
  // take its mark away.
  item->setCheckable(true);
  item->setChecked(true);
  QString piece = item->text();
  const qsizetype blank = piece.indexOf(u' ');
  if (blank >= 0) piece.truncate(blank);
  // Some platforms put an automatic hotkey marker in front of the number.
  const qsizetype amp = piece.indexOf(u'&');
  if (amp >= 0) piece.remove(amp, 1);
  bool ok = !piece.isEmpty();
  // Digits are tested one by one because toInt with base 16 would also accept a sign or a "0x"
  // prefix.
  for (QChar c : piece)
    ok = ok && ((c >= u'0' && c <= u'9') || (c.toUpper() >= u'A' && c.toUpper() <= u'F'));
  const int n = ok ? piece.toInt(&ok, 16) : 0;
  if (!ok)
    throw std::invalid_argument(
        QStringLiteral("'%1' ist kein gültiger Hexadezimalwert").arg(piece).toStdString());
  // The text callback takes precedence; the index callback is called only when this one is not
  // set. Both receive FMenu as the sender, also for a click on a copy in the second menu.
  if (OnAutoItemClick) {
    // A menu left showing older entries may number more items than there are.
    if (n > 0 && n <= Count()) OnAutoItemClick(FMenu, Strings(n - 1));
  } else if (OnAutoItemClickIndex && n > 0) {
    OnAutoItemClickIndex(FMenu, n - 1);
  }
}

void THistoryList::AutoDrawItem(QObject* Sender, QPainter* ACanvas, const QRect& ARect,
                                bool Selected) {
  if (OnAutoDrawItem) OnAutoDrawItem(Sender, ACanvas, ARect, Selected);
}

void THistoryList::AutoMeasureItem(QObject* Sender, QPainter* ACanvas, int& Width, int& Height) {
  if (OnAutoMeasureItem) OnAutoMeasureItem(Sender, ACanvas, Width, Height);
}

void THistoryList::RemoveListItems() {
  if (!FList) return;
  while (FList->Count() > ListSizeBefore) FList->Delete(FList->Count() - 1);
}

void THistoryList::AddListItems() {
  if (!FList) return;
  for (int i = 0; i < Count(); ++i) FList->Add(Strings(i));
}

// -------------------------------------------------------------- THistoryCombo

namespace {

// Focus changes that are no entry into or exit from the field: its own list
// opening, a menu, or the whole window losing or regaining the focus.
bool IsPassingFocus(Qt::FocusReason Reason) {
  return Reason == Qt::PopupFocusReason || Reason == Qt::MenuBarFocusReason ||
         Reason == Qt::ActiveWindowFocusReason;
}

}  // namespace

THistoryCombo::THistoryCombo(QWidget* AOwner) : QComboBox(AOwner) {
  // The combo box owns this list and deletes it in the destructor or when SetHistoryList replaces
  // it.
  FHistoryList = new THistoryList();
  setEditable(true);
  // The history is the list; typed texts enter it only when the field is left.
  setInsertPolicy(QComboBox::NoInsert);
  // The field keeps the text as typed; no completion appended to it.
  setCompleter(nullptr);
  // The history is still empty here, so this call switches the field to the simple style without
  // an arrow.
  UpdateList();
}

THistoryCombo::~THistoryCombo() {
  // The texts are compared exactly and in order, so a changed spelling or a reordered entry leads
  // to another save, as does a different file, section or erase setting.
  const bool unchanged = FSaved && FSavedFile == FIniFileName && FSavedSection == FIniSection &&
                         FSavedErase == FEraseSection && FSavedEntries == FHistoryList->Texts();
  if (!unchanged) {
    try {
      SaveHistory();
    } catch (...) {
      // Nothing can be reported from here; SaveHistory is the checked way.
    }
  }
  delete FHistoryList;
}

QString THistoryCombo::Text() const { return currentText(); }

void THistoryCombo::SetText(const QString& Value) { setEditText(Value); }

int THistoryCombo::MaxItems() const { return FHistoryList->MaxLen(); }

// Entries beyond the new limit are dropped from the history at once, but stay visible in the
// drop-down until UpdateList runs.
void THistoryCombo::SetMaxItems(int Value) { FHistoryList->SetMaxLen(Value); }

THistoryList* THistoryCombo::HistoryList() const { return FHistoryList; }

// The drop-down is not rebuilt here: it shows the entries of the new list after the next
// UpdateList.
void THistoryCombo::SetHistoryList(THistoryList* Value) {
  if (!Value || Value == FHistoryList) return;
  delete FHistoryList;
  FHistoryList = Value;
}

bool THistoryCombo::Modified() const { return FModified; }

void THistoryCombo::SetModified(bool Value) { FModified = Value; }

bool THistoryCombo::ReadOnly() const { return FReadOnly; }

void THistoryCombo::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  FReadOnly = Value;
  UpdateList();
}

bool THistoryCombo::AutoUpdate() const { return FAutoUpdate; }

void THistoryCombo::SetAutoUpdate(bool Value) { FAutoUpdate = Value; }

bool THistoryCombo::EraseSection() const { return FEraseSection; }

void THistoryCombo::SetEraseSection(bool Value) { FEraseSection = Value; }

const QString& THistoryCombo::IniFileName() const { return FIniFileName; }

void THistoryCombo::SetIniFileName(const QString& Value) { FIniFileName = Value; }

const QString& THistoryCombo::IniSection() const { return FIniSection; }

void THistoryCombo::SetIniSection(const QString& Value) { FIniSection = Value; }

void THistoryCombo::AddItem(const QString& s) {
  FHistoryList->AddString(s);
  UpdateList();
}

void THistoryCombo::AddItemObject(const QString& s, QObject* AObject) {
  FHistoryList->AddStringObject(s, AObject);
  UpdateList();
}

void THistoryCombo::DeleteItem(const QString& s) {
  FHistoryList->RemString(s);
  UpdateList();
}

// Looks for an entry that begins with AText, not one equal to it: "mo" finds "Mozart" if that
// comes first.
int THistoryCombo::FindItem(const QString& AText) const {
  for (int i = 0; i < FHistoryList->Count(); ++i)
    if (FHistoryList->Strings(i).startsWith(AText, Qt::CaseInsensitive)) return i;
  return -1;
}

// Has to run after each change of the history, since the combo box holds copies of the entries.
// The typed text and the cursor are saved first because clear() and the later steps overwrite
// them.
void THistoryCombo::UpdateList() {
  const QString text = Text();
  const int cursor = lineEdit() ? lineEdit()->cursorPosition() : 0;
  {
    // Rebuilding the items passes through other texts; the owner sees none.
    const QSignalBlocker blocker(this);
    clear();
    for (int i = 0; i < FHistoryList->Count(); ++i)
      addItem(FHistoryList->Strings(i), QVariant::fromValue(FHistoryList->Objects(i)));
    // Qt makes the first item added to an empty combo box the current one and puts its text into
    // the field. This undoes the selection before the typed text is put back.
    setCurrentIndex(-1);
    setEditText(text);
    if (lineEdit()) lineEdit()->setCursorPosition(cursor);
  }
  // Comes last because the arrow depends on the new number of items.
  SetSimpleStyle(count() == 0 || FReadOnly);
}

void THistoryCombo::LoadFromIni(const QString& IniName, const QString& IniSection) {
  // Both names are kept even when nothing can be loaded, so a later SaveHistory knows where to
  // write.
  FIniFileName = IniName;
  FIniSection = IniSection;
  if (QFileInfo(FIniFileName).isFile() && !FIniSection.isEmpty()) {
    FHistoryList->LoadFromIni(FIniFileName, FIniSection);
    UpdateList();
  }
}

void THistoryCombo::AssignList(const TStringList& AList) {
  FHistoryList->AssignList(AList);
  UpdateList();
}

void THistoryCombo::AssignList(const QStringList& AList) {
  FHistoryList->AssignList(AList);
  UpdateList();
}

void THistoryCombo::Loaded() {
  if (FIniFileName.isEmpty() || FIniSection.isEmpty()) return;
  FHistoryList->LoadFromIni(FIniFileName, FIniSection);
  UpdateList();
}

void THistoryCombo::SaveHistory() {
  if (FIniFileName.isEmpty() || FIniSection.isEmpty()) return;
  TIniFile ini(FIniFileName);
  ini.BeginUpdate();
  // This call already marks the state as saved, while the file is written only in EndUpdate; the
  // handler below therefore has to take the mark back.
  SaveHistory(ini);
  try {
    ini.EndUpdate();
  } catch (...) {
    FSaved = false;  // not written: the destructor tries again
    throw;
  }
}

void THistoryCombo::SaveHistory(TIniFile& Ini) {
  if (FIniFileName.isEmpty() || FIniSection.isEmpty()) return;
  FHistoryList->SaveToIni(Ini, FIniSection, FEraseSection);
  // From here on the state counts as saved, although the holder of Ini writes the file later. The
  // destructor will not repeat it unless something changes.
  FSaved = true;
  FSavedFile = FIniFileName;
  FSavedSection = FIniSection;
  FSavedErase = FEraseSection;
  // Read after saving, because SaveToIni may have turned a blank entry into "?".
  FSavedEntries = FHistoryList->Texts();
}

bool THistoryCombo::IsSimpleStyle() const { return FSimple; }

void THistoryCombo::SetSimpleStyle(bool Value) {
  if (Value == FSimple) return;
  FSimple = Value;
  if (Value) hidePopup();
  ShowComboArrow(*this, !Value);
}

void THistoryCombo::showPopup() {
  // The list can also be requested from the keyboard, so hiding the arrow alone would not keep it
  // closed.
  if (FSimple) return;
  QComboBox::showPopup();
}

void THistoryCombo::focusInEvent(QFocusEvent* e) {
  QComboBox::focusInEvent(e);
  // When the focus returns from the field's own list or another window, the visit goes on and the
  // text noted at its start stays valid.
  if (FInside && IsPassingFocus(e->reason())) return;
  FInside = true;
  // While FModified is still set, the older text stays the reference, so changes add up over
  // several visits until the owner resets the flag.
  if (!FModified) FSaveText = Text();
}

void THistoryCombo::focusOutEvent(QFocusEvent* e) {
  QComboBox::focusOutEvent(e);
  if (!FInside || IsPassingFocus(e->reason())) return;
  FInside = false;
  // Handlers run before the comparison and the saving of the text, so they still see Modified()
  // from the previous visit, and a text they set is the one compared and added.
  emit Exited();
  // A change of case alone does not count: "Abc" on entry and "abc" on leaving give false.
  FModified = !SameHistoryText(FSaveText, Text());
  if (FAutoUpdate) {
    // Empty text is ignored by AddString, so leaving an empty field adds no entry.
    FHistoryList->AddString(Text());
    UpdateList();
  }
}
