#pragma once

#include <QComboBox>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QActionGroup;
class QFocusEvent;
class QMenu;
class QPainter;
class QRect;
class TIniFile;

// An ordered list of strings, each with an optional object that the list
// does not own. Unsorted; IndexOf ignores case.
class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const;
  const QString& Strings(int Index) const;
  void SetStrings(int Index, const QString& S);
  QObject* Objects(int Index) const;
  // First entry, from the top, equal to S with case ignored; -1 if none.
  int IndexOf(const QString& S) const;
  int Add(const QString& S);
  int AddObject(const QString& S, QObject* AObject);
  void Insert(int Index, const QString& S);
  void InsertObject(int Index, const QString& S, QObject* AObject);
  void Delete(int Index);
  void Clear();
  QStringList Texts() const;

 private:
  struct TItem {
    QString Text;
    QObject* Object = nullptr;
  };
  QList<TItem> FItems;
};

// Case ignored, the same for every entry of a history.
bool SameHistoryText(const QString& A, const QString& B);

using TListMenuEvent = std::function<void(QObject* Sender, const QString& MenuText)>;
using TListMenuEventIndex = std::function<void(QObject* Sender, int Index)>;
// Qt menus paint their items themselves; a menu that paints history items
// on its own passes its calls through AutoDrawItem/AutoMeasureItem.
using TMenuDrawItemEvent =
    std::function<void(QObject* Sender, QPainter* ACanvas, const QRect& ARect, bool Selected)>;
using TMenuMeasureItemEvent =
    std::function<void(QObject* Sender, QPainter* ACanvas, int& Width, int& Height)>;

// Most recently used entries first, no two equal with case ignored, at most
// MaxLen of them; saved to and loaded from a section of an INI file as
// History0, History1, ...; optionally shown as numbered items of a menu (with
// copies in a second menu) and mirrored into another string list.
// The inherited list operations bypass these rules and touch neither the
// menu nor the mirror list. This program shows its histories in combo boxes
// only; the menus and the mirror list are kept complete for other owners.
class THistoryList : public TStringList {
 public:
  THistoryList();
  // Removes the history items from Menu and empties Menu2.
  ~THistoryList() override;
  THistoryList(const THistoryList&) = delete;
  THistoryList& operator=(const THistoryList&) = delete;

  void AddString(const QString& s);
  void AddStringObject(const QString& s, QObject* AObject);
  void RemString(const QString& s);
  void ClearAll();
  // Whether s is an entry; if so its menu item is checked.
  bool SelectMenuItem(const QString& s);
  // Throws EIniFileException when the file cannot be written.
  void SaveToIni(const QString& IniName, const QString& IniSection, bool Erase);
  // The same into a file the caller holds (and writes).
  void SaveToIni(TIniFile& Ini, const QString& IniSection, bool Erase);
  void LoadFromIni(const QString& IniName, const QString& IniSection);
  void AssignList(const TStringList& AList);
  void AssignList(const QStringList& AList);

  // The layout of a history section, History0 being the first entry.
  // Writes every entry given; reads the non-empty values of the first
  // MaxEntries keys, in order.
  static void WriteEntries(TIniFile& Ini, const QString& Section, const QStringList& Entries);
  static QStringList ReadEntries(const TIniFile& Ini, const QString& Section, int MaxEntries);

  int MaxLen() const;
  // 1 to 100; any other value is ignored.
  void SetMaxLen(int Value);
  // Entries that are folders: a folder typed with and without its trailing
  // delimiter is one entry, in the spelling added last.
  bool FolderEntries() const { return FFolderEntries; }
  void SetFolderEntries(bool Value) { FFolderEntries = Value; }
  QMenu* Menu() const;
  // nullptr detaches the menu: its history items are removed.
  void SetMenu(QMenu* Value);
  QMenu* Menu2() const;
  void SetMenu2(QMenu* Value);
  TStringList* StrList() const;
  // nullptr detaches the mirror list: its mirrored entries are removed.
  void SetStrList(TStringList* Value);
  bool ShowHotKeys() const;
  void SetShowHotKeys(bool Value);
  bool RadioMenu() const;
  void SetRadioMenu(bool Value);

  // Click handler of every history menu item (and of its copy in Menu2).
  // Throws std::bad_cast when Sender is no QAction and std::invalid_argument
  // when its caption does not begin with a hexadecimal number.
  virtual void AutoItemClick(QObject* Sender);
  void AutoDrawItem(QObject* Sender, QPainter* ACanvas, const QRect& ARect, bool Selected);
  void AutoMeasureItem(QObject* Sender, QPainter* ACanvas, int& Width, int& Height);

  TListMenuEvent OnAutoItemClick;
  TListMenuEventIndex OnAutoItemClickIndex;
  TMenuDrawItemEvent OnAutoDrawItem;
  TMenuMeasureItemEvent OnAutoMeasureItem;

  // 1 while a separator stands in front of the history items in Menu.
  int SeparatorCount = 0;
  int ListSizeBefore = 0;
  int MenuSizeBefore = 0;

 private:
  void RemoveMenuItems();
  void AddMenuItems();
  void RemoveListItems();
  void AddListItems();
  void CopyMenuItem(QAction* Source, QAction* Dest);
  // Stores a flag that changes the look of the items and rebuilds them.
  void SetMenuFlag(bool& Flag, bool Value);
  void ConnectClick(QAction* Item);
  // The entry that stands for s, -1 if none.
  int EntryOf(const QString& s) const;

  QPointer<QMenu> FMenu;
  QPointer<QMenu> FMenu2;
  TStringList* FList = nullptr;
  bool FShowHotKeys = true;
  bool FRadioMenu = false;
  QString FCheckedItem;
  int FMaxLen = 15;
  bool FFolderEntries = false;
  QPointer<QActionGroup> FGroup;
  QPointer<QActionGroup> FGroup2;
};

// An input field with the history of earlier inputs in its drop-down list.
// Without entries, or when ReadOnly, it shows no arrow and opens no list.
// Leaving the field (a real focus change inside the window, not a popup,
// a menu or another window taking the focus) adds its text to the history.
class THistoryCombo : public QComboBox {
  Q_OBJECT
 public:
  explicit THistoryCombo(QWidget* AOwner = nullptr);
  // Saves the history when both INI names are set, unless SaveHistory has
  // saved exactly this state already; a failure here is not reported, so
  // call SaveHistory first where it must be.
  ~THistoryCombo() override;

  QString Text() const;
  void SetText(const QString& Value);

  int MaxItems() const;
  void SetMaxItems(int Value);
  THistoryList* HistoryList() const;
  // Takes ownership of Value and frees the list held before; nullptr is ignored.
  void SetHistoryList(THistoryList* Value);

  bool Modified() const;
  void SetModified(bool Value);
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  bool AutoUpdate() const;
  void SetAutoUpdate(bool Value);
  bool EraseSection() const;
  void SetEraseSection(bool Value);
  const QString& IniFileName() const;
  void SetIniFileName(const QString& Value);
  const QString& IniSection() const;
  void SetIniSection(const QString& Value);

  void AddItem(const QString& s);
  void AddItemObject(const QString& s, QObject* AObject);
  void DeleteItem(const QString& s);
  int FindItem(const QString& AText) const;
  void UpdateList();
  // Remembers file and section and loads the history when the file exists.
  void LoadFromIni(const QString& IniName, const QString& IniSection);
  void AssignList(const TStringList& AList);
  void AssignList(const QStringList& AList);
  // To be called once the owner has set the properties: loads the history
  // when both INI names are set.
  void Loaded();
  // Writes the history to its section when both INI names are set; throws
  // EIniFileException when the file cannot be written.
  void SaveHistory();
  // The same into Ini, which stands for the field's INI file: an owner that
  // saves more of that file passes its own object, so that one replace
  // writes all of it, and reports a failure where it ends its update.
  void SaveHistory(TIniFile& Ini);

  // True while the field shows no arrow and opens no list.
  bool IsSimpleStyle() const;

  void showPopup() override;

 signals:
  // The field is left; emitted before its text is added to the history.
  void Exited();

 protected:
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;

 private:
  void SetSimpleStyle(bool Value);

  QString FSaveText;
  bool FReadOnly = false;
  bool FModified = false;
  bool FAutoUpdate = true;
  QString FIniFileName;
  QString FIniSection;
  THistoryList* FHistoryList = nullptr;
  bool FEraseSection = false;
  bool FSimple = false;
  bool FInside = false;  // entered and not yet left
  // What SaveHistory wrote last, so the destructor does not write it again.
  QStringList FSavedEntries;
  QString FSavedFile;
  QString FSavedSection;
  bool FSavedErase = false;
  bool FSaved = false;
};
