#pragma once

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>

#include "encoder/EncoderOptions.h"
#include "main/OpenDialog.h"
#include "run/ConversionRun.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTabWidget;
class QToolButton;
class QComboBox;
class TConsoleWindow;
class TRunListWindow;
class TIniFile;
class THistoryCombo;
class TRadioGroup;
struct TFieldTexts;
struct TSettings;

// The folder browser as the window calls it (TShellDirDialog::Execute).
using TFolderBrowser = std::function<bool(const QString& Title, bool Hidden, bool FileView,
                                          bool ZipAsFiles, const QString& HomeDir, QString& Dir)>;

// The main window: the three input rows, the quality settings, the buttons
// and the status bar; it reads its settings when it is created and writes
// them when it is destroyed.
class THauptForm : public QMainWindow {
  Q_OBJECT
 public:
  // FormCreate.
  explicit THauptForm(QWidget* Parent = nullptr);
  // The settings are saved when the window closes (FormDestroy); a window
  // destroyed without closing saves them now.
  ~THauptForm() override;

  // Part of the window's state that other units and tests read.
  QString PersPath, AppPath, PrgPath, PrgName, IniName, LameProg;

  QWidget* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  THistoryCombo* SourceDirEdit = nullptr;
  QToolButton* SourceSelectBtn = nullptr;
  QLabel* Label2 = nullptr;
  THistoryCombo* FileEdit = nullptr;
  QToolButton* FileBtn = nullptr;
  QLabel* Label3 = nullptr;
  THistoryCombo* DestDirEdit = nullptr;
  QToolButton* DestSelectBtn = nullptr;
  QWidget* Panel4 = nullptr;
  QWidget* Panel3 = nullptr;
  QLabel* Label5 = nullptr;
  QPushButton* ConvertBtn = nullptr;
  QPushButton* StopBtn = nullptr;
  QPushButton* InfoBtn = nullptr;
  QPushButton* LameBtn = nullptr;
  QPushButton* EndeBtn = nullptr;
  QWidget* Panel2 = nullptr;
  QTabWidget* QPageControl = nullptr;
  QWidget* tsQuality = nullptr;
  QWidget* tsOptions = nullptr;
  QWidget* paOptions = nullptr;  // the scrolled content of tsOptions
  TRadioGroup* PresetRG = nullptr;
  TRadioGroup* BitrateRG = nullptr;
  QWidget* paBitrate = nullptr;
  QLabel* BRLabel = nullptr;
  QComboBox* BitrateCB = nullptr;
  QLabel* BRUnits = nullptr;
  QLabel* VQLabel = nullptr;
  QSpinBox* VQuality = nullptr;
  TRadioGroup* StereoRG = nullptr;
  // What becomes of an MP3 that is already there, the check of every MP3,
  // how many files at once and the cover picture beside the input.
  QLabel* ExistingLabel = nullptr;
  QComboBox* ExistingCB = nullptr;
  QLabel* JobsLabel = nullptr;
  QSpinBox* JobsEdit = nullptr;
  QLabel* JobsUnits = nullptr;
  QCheckBox* VerifyCB = nullptr;
  QCheckBox* CoverCB = nullptr;
  QCheckBox* SourceTagsCB = nullptr;
  QCheckBox* Id3v24CB = nullptr;  // the tag as ID3v2.4, else as ID3v2.3
  QCheckBox* TitelCB = nullptr;
  // The encoders below the desktop's work; the inputs' dates on the MP3s.
  QCheckBox* LowPriorityCB = nullptr;
  QCheckBox* KeepTimeCB = nullptr;
  // The template of the outputs' paths and the path it gives the first file.
  QLabel* NameTemplateLabel = nullptr;
  QLineEdit* NameTemplateEdit = nullptr;
  QLabel* NamePreview = nullptr;
  // What the MP3s get of ReplayGain: none, the track's, the album's too.
  QLabel* ReplayGainLabel = nullptr;
  QComboBox* ReplayGainCB = nullptr;
  // "Verzeichnis spiegeln", and what a pass of the mirror would do.
  QCheckBox* MirrorCB = nullptr;
  QPushButton* PreviewBtn = nullptr;
  QWidget* Panel5 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* OptionEdit = nullptr;
  QStatusBar* StatusBar = nullptr;
  QLabel* StatusPanels[2] = {nullptr, nullptr};
  // Files done of files listed, beside the message panel during a run.
  QProgressBar* RunProgress = nullptr;
  // The encoder's console for one file at a time; the list of every file
  // when several are converted at once.
  TConsoleWindow* Console = nullptr;
  TRunListWindow* RunList = nullptr;
  std::unique_ptr<TOpenDialog> OpenDialog;

  // The folder browser; the global ShellDirDialog unless a test puts in its own.
  TFolderBrowser FolderBrowser;

  void FormShow();
  void FormActivate();
  void EndeBtnClick();
  void InfoBtnClick();
  void LameClick();
  void ConvertBtnClick();
  void StopBtnClick();
  // A trial pass of the mirror: the report tells what it would do.
  void PreviewBtnClick();
  void PresetRGClick();
  void BitrateRGClick();
  void BitrateCBChange();
  void SourceSelectBtnClick();
  void DestSelectBtnClick();
  void FileBtnClick();

  bool ChooseEncoder();
  QString EncoderOptions();
  void ShowBitrateControls();

  // The conversion run behind the Convert and Stop buttons.
  const TConversionRun& Run() const { return *FRun; }
  // What the window tells the run: its inputs as the run reads them.
  const IRunSettings& RunWindow() const;
  // A close request waiting for the end of the run: closing during a run
  // asks first, and "Ja" stops the run and closes the window after it.
  bool CloseRequested() const { return FCloseRequested; }
  // The session ends (SIGTERM, SIGHUP): what "Ja" to the close question
  // does, without asking: a run is stopped and the window closes after it;
  // outside a run it closes now. Open dialogs are cancelled first. Once only.
  void EndSession();

  // Files or a folder given to the window as FileBtnClick takes a choice:
  // false when they are no WAV or list files of one folder, nor one folder.
  bool TakeDroppedPaths(const QStringList& Paths);

 protected:
  void showEvent(QShowEvent* Event) override;
  void changeEvent(QEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  class TRunWindow;

  void CreateControls();
  void SetTabOrder();
  void FormCreate();
  // Writes the settings; the failure's text, or empty.
  QString FormDestroy();
  void ReportSaveFailure(const QString& Failure);
  // "Erzeuge MP3" enabled once an encoder is chosen; else grey, and its
  // tooltip and the status line say why.
  void ShowEncoderChoice(bool Chosen);
  void ApplySettings(const TSettings& Settings);
  TSettings CurrentSettings() const;
  // The quality controls into the option composer and its result back.
  void ReadQualityControls();
  void ApplyQualityControls();
  // A handler of the composer, with the controls read before and set after.
  void Compose(void (TEncoderOptionComposer::*Handler)(bool Active));
  // Texts chosen for the boxes go into them and their histories.
  void TakeFieldTexts(const TFieldTexts& Texts);
  bool RouteDialogKey(QObject* Watched, QKeyEvent* Key);
  int Scaled(int Value) const;
  // The preview of the first file's output path, for the fields as they
  // stand, while the page "Optionen" is shown.
  void UpdateNamePreview();

  int FPixelDensity = 96;
  bool FShown = false;
  bool FCloseRequested = false;
  bool FPreview = false;  // the run going on is a trial pass of the mirror
  bool FAskingToStop = false;
  bool FSessionEnding = false;
  bool FSettingsSaved = false;
  QString FEncoderHint;  // the status line's hint while no encoder is chosen
  TEncoderOptionComposer FComposer;
  bool FApplying = false;
  // The first file of the file field, found once for each field and folder.
  QString FPreviewFileField, FPreviewSource, FPreviewFile;
  bool FPreviewFound = false;
  std::unique_ptr<TRunWindow> FRunWindow;
  std::unique_ptr<TConversionRun> FRun;
};
