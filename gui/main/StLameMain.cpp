#include "main/StLameMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "controls/TRadioGroup.h"
#include "controls/TSpinEdit.h"
#include "controls/WinUtils.h"
#include "dialogs/MsgDialogs.h"
#include "dialogs/TextDlg.h"
#include "encoder/EncoderOptions.h"
#include "history/HListBox.h"
#include "main/ConsoleWindow.h"
#include "main/ProgressBar.h"
#include "main/RunListWindow.h"
#include "main/RunNotice.h"
#include "platform/PathStyle.h"
#include "platform/ShellFolders.h"
#include "platform/TIniFile.h"
#include "run/NameTemplate.h"
#include "run/RunTexts.h"
#include "settings/Choices.h"
#include "settings/Settings.h"
#include "shelldlg/ShellDirDlg.h"
#include "support/FileUtils.h"
#include "support/StringUtils.h"
#include "support/Throttle.h"

namespace {

const QString FormCaption = QStringLiteral("Erzeuge MP3 mit Lame (Vers. 2.0)");
const QString ProgramTitle = QStringLiteral("Erzeuge MP3 mit Lame");
const QString CrLf = QStringLiteral("\r\n");
const QString StopAndCloseQuestion =
    QStringLiteral("Es läuft eine Umwandlung. Jetzt anhalten und beenden?");

constexpr int HistoryEntries = 15;
constexpr int MaxQuality = 9;
constexpr int InitialQuality = 4;
// Room on either side of a bitrate in its list, at 96 dpi.
constexpr int BitrateTextMargin = 3;
// The overall progress bar: its steps, and how often at most it changes
// (a repaint of the status bar for every tiny file would cost more than
// the file).
constexpr int ProgressSteps = 1000;
constexpr int ProgressDelayMs = 200;
constexpr int MessageDelayMs = 100;
// The run's windows stand this far below the main window.
constexpr int ConsoleGap = 5;
// The width of the scrolled page "Optionen": its radio group and a margin.
constexpr int OptionsPageWidth = 312;

// The label widths were laid out for a narrower font: a caption that
// would run into its field is drawn a little condensed instead.
void FitLabel(QLabel& Label, int Width) {
  const int needed = Label.fontMetrics().horizontalAdvance(Label.text());
  if (needed <= Width) return;
  QFont condensed = Label.font();
  condensed.setStretch(std::max(60, 100 * Width / needed));
  Label.setFont(condensed);
  Label.adjustSize();
}

// Holds the message panel without a layout of its own. A new text changes
// the panel's size hint; in the status bar's layout that lays out the whole
// bar anew and repaints every widget in it, the progress bar too, for every
// file of a run. Here the panel alone is repainted.
class TPanelHolder : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void resizeEvent(QResizeEvent* Event) override {
    QWidget::resizeEvent(Event);
    for (QWidget* panel : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      panel->setGeometry(rect());
  }
};

QStringList LocalPaths(const QMimeData* Data) {
  QStringList paths;
  if (!Data || !Data->hasUrls()) return paths;
  for (const QUrl& url : Data->urls()) {
    if (!url.isLocalFile()) return {};
    paths.append(url.toLocalFile());
  }
  return paths;
}

}  // namespace

// What the conversion run asks of the window and tells it.
class THauptForm::TRunWindow : public IRunSettings, public IRunReport, public IRunQuestions {
 public:
  explicit TRunWindow(THauptForm& Form) : F(Form) {}

  QString EncoderPath() const override { return F.LameProg; }
  QString FileSpecification() const override { return F.FileEdit->Text(); }
  QString SourceFolder() const override { return F.SourceDirEdit->Text(); }
  QString DestinationFolder() const override { return F.DestDirEdit->Text(); }
  QString OptionText() const override { return F.OptionEdit->text(); }
  bool AskForTitleAndArtist() const override { return F.TitelCB->isChecked(); }
  // The combo box holds the three policies and the spin box the range of
  // jobs; a stored value out of range never reaches them.
  TRunPolicies Policies() const override {
    TRunPolicies policies;
    policies.ExistingOutput = TExistingOutput(F.ExistingCB->currentIndex());
    policies.Verify = F.VerifyCB->isChecked();
    policies.Jobs = F.JobsEdit->value();
    // "auto": cover.jpg, folder.jpg or cover.png beside each input.
    policies.CoverPicture = F.CoverCB->isChecked() ? QStringLiteral("auto") : QString();
    policies.SourceTags = F.SourceTagsCB->isChecked();
    policies.Id3Version = F.Id3v24CB->isChecked() ? 4 : 3;
    if (F.LowPriorityCB->isChecked()) policies.EncoderNice = LowPriorityNice;
    policies.KeepSourceTime = F.KeepTimeCB->isChecked();
    policies.NameTemplate = F.NameTemplateEdit->text();
    policies.ReplayGain = TReplayGain(F.ReplayGainCB->currentIndex());
    policies.Mirror = F.MirrorCB->isChecked();
    policies.DryRun = F.FPreview;
    return policies;
  }
  bool ConfirmForeignMirror(const QString& Destination) override {
    return ShowMessageDialog(
               ProgramTitle,
               QStringLiteral("Das Ziel-Verzeichnis %1 enthält Dateien, aber keine MP3-Datei "
                              "eines Spiegels. Trotzdem hinein spiegeln?")
                   .arg(Destination),
               mtConfirmation, ButtonBit(mbYes) | ButtonBit(mbNo), DefaultDialogPosition, 0,
               dmActiveForm) == mrYes;
  }

  // A run of tiny files names a new file every millisecond: the panel shows
  // a new text at once when it has not changed for a while, else at the end
  // of that while.
  void SetMessage(const QString& Text) override {
    FMessage = Text;
    FMessageUpdate.Request();
  }
  void SetRunning(bool Running) override {
    F.StopBtn->setEnabled(Running);
    F.EndeBtn->setEnabled(!Running);
    F.LameBtn->setEnabled(!Running);
    if (Running) {
      F.Console->Discard();
      F.RunList->Begin();
      // One file at a time keeps its console; several share the list.
      FUseList = F.JobsEdit->value() > 1;
      FDone = FListed = 0;
      FShare = FSecondsLeft = -1;
      F.RunProgress->setRange(0, ProgressSteps);
      FProgressUpdate.Now();
      // The first count of the run shows at once.
      FProgressUpdate.Reset();
      F.RunProgress->show();
    } else {
      FProgressUpdate.Cancel();
      FMessageUpdate.Now();
      F.Console->RunEnded();
      F.RunProgress->hide();
    }
  }
  void ProcessPendingEvents() override { QCoreApplication::processEvents(); }

  void ChooseEncoder() override { F.LameClick(); }
  void ReportError(const QString& Title, const QString& Message) override {
    // The user chose to stop and quit: what the stopped run left undone is
    // no news then.
    if (F.FCloseRequested) return;
    // The status bar as the run stands, not as it stood at the last update.
    if (FMessageUpdate.Pending()) FMessageUpdate.Now();
    if (FProgressUpdate.Pending()) FProgressUpdate.Now();
    ErrorDialog(Title, Message, dmActiveForm);
  }
  bool AskForTags(const QString& Caption, QString& Title, QString& Artist) override {
    return InputTexts(PointBesideControl(*F.ConvertBtn), Caption, QStringLiteral("Titel:"),
                      QStringLiteral("Interpret:"), Title, Artist);
  }

  void EncoderStarted(const TRunFile& File, const QString& CommandLine) override {
    if (FUseList)
      F.RunList->EncoderStarted(File, CommandLine);
    else
      F.Console->Start(CommandLine, ConsolePos(), NamePart(File.InputName));
  }
  void EncoderOutput(const TRunFile& File, const QByteArray& Chunk) override {
    if (FUseList)
      F.RunList->EncoderOutput(File, Chunk);
    else
      F.Console->Output(Chunk);
  }
  void EncoderFinished(const TRunFile& File, int ExitCode, bool Stopped) override {
    if (FUseList)
      F.RunList->EncoderFinished(File);
    else
      F.Console->Finish(ExitCode, Stopped,
                        File.State == TFileState::Failed ? File.Reason : QString());
  }
  void FileListed(const TRunFile& File) override {
    if (!FUseList) return;
    // Where the console would stand.
    F.RunList->ShowAt(ConsolePos());
    F.RunList->FileListed(File);
  }
  void FileChanged(const TRunFile& File) override {
    if (FUseList) F.RunList->FileChanged(File);
  }
  void Progress(int Done, int Listed) override {
    FDone = Done;
    FListed = Listed;
    FProgressUpdate.Request();
  }
  void WeightedProgress(double Share, double SecondsLeft) override {
    FShare = std::clamp(Share, 0.0, 1.0);
    FSecondsLeft = SecondsLeft;
    FProgressUpdate.Request();
  }
  void RunFinished(const TRunSummary& Summary) override {
    // The bar and its time left go with the run: the whole summary has the
    // status bar to itself while the report is up.
    FProgressUpdate.Cancel();
    F.RunProgress->hide();
    FMessageUpdate.Now();
    if (FUseList) F.RunList->RunFinished(Summary);
    if (!F.FCloseRequested) NotifyRunEnded(F, FMessage);
  }
  void ReportRunEnd(const QString& Title, const QString& Summary, const QString& Message,
                    bool Failures) override {
    if (F.FCloseRequested) return;
    // Skips and a stop the user asked for are news, no fault.
    ReportDialog(Title, Summary, Message, Failures ? mtWarning : mtInformation, dmActiveForm);
  }

 private:
  // Where the console belongs: the main window's left edge, 5 pixels below it.
  QPoint ConsolePos() const {
    const QRect frame = F.frameGeometry();
    return QPoint(frame.left(), frame.top() + frame.height() + ConsoleGap);
  }
  // The label and the bar repaint only for a text or value of their own
  // that changes.
  void ApplyMessage() { F.StatusPanels[1]->setText(FMessage); }
  void ApplyProgress() {
    // By the inputs' lengths once the run knows them, else by files.
    const bool weighted = FShare >= 0;
    const QString text = RunProgressText(FDone, FListed, weighted ? FSecondsLeft : -1);
    const int value = weighted ? int(std::lround(FShare * ProgressSteps))
                      : FListed > 0
                          ? int(qint64(std::min(FDone, FListed)) * ProgressSteps / FListed)
                          : 0;
    F.RunProgress->setFormat(text);
    F.RunProgress->setValue(value);
  }

  THauptForm& F;
  bool FUseList = false;
  int FDone = 0, FListed = 0;
  double FShare = -1, FSecondsLeft = -1;
  QString FMessage;
  // The bar changes at once when it has not changed for a while, else at
  // the end of that while; the message panel likewise.
  TThrottle FProgressUpdate{ProgressDelayMs, [this] { ApplyProgress(); }};
  TThrottle FMessageUpdate{MessageDelayMs, [this] { ApplyMessage(); }};
};

THauptForm::THauptForm(QWidget* Parent)
    : QMainWindow(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      OpenDialog(std::make_unique<TOpenDialog>()),
      FRunWindow(std::make_unique<TRunWindow>(*this)),
      FRun(std::make_unique<TConversionRun>(*FRunWindow, *FRunWindow, *FRunWindow)) {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    FPixelDensity = qRound(screen->logicalDotsPerInch());
  FolderBrowser = [](const QString& Title, bool Hidden, bool FileView, bool ZipAsFiles,
                     const QString& HomeDir, QString& Dir) {
    return ShellDirDialog &&
           ShellDirDialog->Execute(Title, Hidden, FileView, ZipAsFiles, HomeDir, Dir);
  };
  CreateControls();
  setAcceptDrops(true);
  qApp->installEventFilter(this);
  FormCreate();
}

THauptForm::~THauptForm() {
  qApp->removeEventFilter(this);
  // The quality field loses the focus as the controls go and then pulls its
  // text into range: that must not reach this window's handlers any more.
  disconnect(VQuality, nullptr, this, nullptr);
  disconnect(VQuality->findChild<QLineEdit*>(), nullptr, this, nullptr);
  // Closed windows have saved and reported already; one destroyed without
  // closing saves now, with no window left to report a failure on.
  if (!FSettingsSaved) FormDestroy();
  // The list reads its rows from the run, which goes before the list does.
  RunList->Begin();
}

const IRunSettings& THauptForm::RunWindow() const { return *FRunWindow; }

int THauptForm::Scaled(int Value) const { return ::Scaled(Value, FPixelDensity); }

void THauptForm::CreateControls() {
  const auto place = [this](QWidget* control, int left, int top, int width, int height) {
    control->setGeometry(Scaled(left), Scaled(top), Scaled(width), Scaled(height));
  };
  const auto label = [this](QWidget* parent, const QString& text, int left, int top) {
    auto* l = new QLabel(text, parent);
    l->move(Scaled(left), Scaled(top));
    l->adjustSize();
    return l;
  };
  const auto flatButton = [this, &place](QWidget* parent, int left, int top, const QIcon& icon,
                                         void (THauptForm::*handler)()) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);  // a speed button takes no focus
    b->setIcon(icon);
    place(b, left, top, 24, 24);
    connect(b, &QToolButton::clicked, this, handler);
    return b;
  };
  const auto pictureButton = [this, &place](QWidget* parent, const QString& text, const QIcon& icon,
                                            int left, int top, int width, int height,
                                            void (THauptForm::*handler)()) {
    auto* b = new QPushButton(icon, text, parent);
    b->setAutoDefault(false);
    place(b, left, top, width, height);
    connect(b, &QPushButton::clicked, this, handler);
    return b;
  };
  const auto historyBox = [this, &place](QWidget* parent, int top) {
    auto* c = new THistoryCombo(parent);
    c->SetMaxItems(HistoryEntries);
    place(c, 105, top, 351, 21);
    return c;
  };

  QFont formFont = font();
  formFont.setPixelSize(Scaled(11));
  setFont(formFont);

  auto* client = new QWidget(this);
  setCentralWidget(client);

  Panel1 = new QWidget(client);
  place(Panel1, 0, 0, 491, 106);
  Label1 = label(Panel1, QStringLiteral("Quell-Verzeichnis:"), 10, 15);
  SourceDirEdit = historyBox(Panel1, 10);
  SourceSelectBtn =
      flatButton(Panel1, 460, 10, ThemeIcon("folder-open", QStyle::SP_DirOpenIcon, this),
                 &THauptForm::SourceSelectBtnClick);
  Label2 = label(Panel1, QStringLiteral("Dateinamen:"), 10, 45);
  FileEdit = historyBox(Panel1, 40);
  FileEdit->setToolTip(QStringLiteral("Dateinamen (trennen mit \";\") oder Jokerzeichen eingeben"));
  FileBtn = flatButton(Panel1, 460, 40, ThemeIcon("document-open", QStyle::SP_FileIcon, this),
                       &THauptForm::FileBtnClick);
  Label3 = label(Panel1, QStringLiteral("Ziel-Verzeichnis:"), 10, 75);
  for (QLabel* caption : {Label1, Label2, Label3}) FitLabel(*caption, Scaled(105 - 10 - 3));
  DestDirEdit = historyBox(Panel1, 70);
  DestSelectBtn =
      flatButton(Panel1, 460, 70, ThemeIcon("folder-open", QStyle::SP_DirOpenIcon, this),
                 &THauptForm::DestSelectBtnClick);
  for (THistoryCombo* folders : {SourceDirEdit, DestDirEdit})
    folders->HistoryList()->SetFolderEntries(true);
  SourceSelectBtn->setAccessibleName(QStringLiteral("Quell-Verzeichnis wählen"));
  FileBtn->setAccessibleName(QStringLiteral("Dateien wählen"));
  DestSelectBtn->setAccessibleName(QStringLiteral("Ziel-Verzeichnis wählen"));

  Panel4 = new QWidget(client);
  place(Panel4, 0, 106, 491, 237);
  Panel3 = new QWidget(Panel4);
  place(Panel3, 340, 0, 151, 201);
  Label5 = new QLabel(QStringLiteral("Ton-Kelter"), Panel3);
  place(Label5, 10, 20, 130, 24);
  QFont titleFont = formFont;
  titleFont.setPixelSize(Scaled(19));
  titleFont.setBold(true);
  titleFont.setItalic(true);
  Label5->setFont(titleFont);
  QPalette titlePalette = Label5->palette();
  titlePalette.setColor(QPalette::WindowText, Qt::blue);
  Label5->setPalette(titlePalette);

  ConvertBtn = pictureButton(Panel3, QStringLiteral("Erzeuge MP3"),
                             ThemeIcon("media-playback-start", QStyle::SP_MediaPlay, this), 5, 48,
                             141, 63, &THauptForm::ConvertBtnClick);
  ConvertBtn->setIconSize(QSize(Scaled(32), Scaled(32)));
  StopBtn = pictureButton(Panel3, QStringLiteral("Stopp"),
                          ThemeIcon("process-stop", QStyle::SP_BrowserStop, this), 5, 120, 141, 36,
                          &THauptForm::StopBtnClick);
  StopBtn->setEnabled(false);
  InfoBtn = pictureButton(Panel3, QString(),
                          ThemeIcon("help-about", QStyle::SP_MessageBoxInformation, this), 5, 170,
                          31, 31, &THauptForm::InfoBtnClick);
  InfoBtn->setAccessibleName(QStringLiteral("Info"));
  LameBtn = pictureButton(Panel3, QString(),
                          ThemeIcon("application-x-executable", QStyle::SP_ComputerIcon, this), 40,
                          170, 31, 31, &THauptForm::LameClick);
  LameBtn->setAccessibleName(QStringLiteral("Lame-Programm suchen"));
  EndeBtn = pictureButton(Panel3, QStringLiteral("Ende"),
                          ThemeIcon("application-exit", QStyle::SP_DialogCloseButton, this), 75,
                          170, 71, 31, &THauptForm::EndeBtnClick);

  Panel2 = new QWidget(Panel4);
  place(Panel2, 0, 0, 340, 201);
  QPageControl = new QTabWidget(Panel2);
  place(QPageControl, 0, 0, 340, 201);
  tsQuality = new QWidget;
  // The page holds more rows than fit its height: it scrolls.
  auto* const optionsScroll = new QScrollArea;
  optionsScroll->setFrameShape(QFrame::NoFrame);
  optionsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  tsOptions = optionsScroll;
  paOptions = new QWidget;
  optionsScroll->setWidget(paOptions);
  QPageControl->addTab(tsQuality, QStringLiteral("Qualität"));
  QPageControl->addTab(tsOptions, QStringLiteral("Optionen"));

  PresetRG = new TRadioGroup(QStringLiteral("Voreinstellungen"), tsQuality);
  PresetRG->SetColumns(3);
  PresetRG->SetItems(PresetItems);
  place(PresetRG, 1, 0, 326, 61);
  BitrateRG = new TRadioGroup(QStringLiteral("Bitraten"), tsQuality);
  BitrateRG->SetItems(BitrateTypeItems);
  place(BitrateRG, 1, 66, 170, 105);
  paBitrate = new QWidget(tsQuality);
  place(paBitrate, 180, 70, 191, 116);
  BRLabel = label(paBitrate, QStringLiteral("Bitraten:"), 2, 15);
  BitrateCB = new QComboBox(paBitrate);
  BitrateCB->addItems(BitrateTexts);
  place(BitrateCB, 60, 10, 46, 21);
  {
    int widest = 0;
    for (const QString& text : BitrateTexts)
      widest = std::max(widest, BitrateCB->fontMetrics().horizontalAdvance(text));
    // The list is laid out 46 pixels wide: the platform style's arrow leaves
    // too little room for "128".
    NarrowComboArrow(*BitrateCB, widest + 2 * Scaled(BitrateTextMargin));
  }
  BRUnits = label(paBitrate, QStringLiteral("kbps"), 113, 15);
  VQLabel = label(paBitrate, QStringLiteral("Qualität:"), 2, 50);
  VQuality = new TSpinEdit(paBitrate);
  VQuality->setRange(0, MaxQuality);
  VQuality->setValue(InitialQuality);
  place(VQuality, 60, 45, 46, 22);

  StereoRG = new TRadioGroup(QStringLiteral("Stereo"), paOptions);
  StereoRG->SetColumns(2);
  StereoRG->SetItems(StereoItems);
  place(StereoRG, 1, 1, 309, 62);
  ExistingLabel = label(paOptions, QStringLiteral("Vorhandene MP3-Dateien:"), 10, 71);
  FitLabel(*ExistingLabel, Scaled(158 - 10 - 3));
  ExistingCB = new QComboBox(paOptions);
  ExistingCB->addItems({QStringLiteral("überschreiben"), QStringLiteral("überspringen"),
                        QStringLiteral("neu nummerieren")});
  place(ExistingCB, 158, 66, 130, 21);
  JobsLabel = label(paOptions, QStringLiteral("Gleichzeitig:"), 10, 96);
  JobsEdit = new QSpinBox(paOptions);
  JobsEdit->setRange(1, MaxJobs());
  place(JobsEdit, 158, 91, 46, 22);
  JobsUnits = label(paOptions, QStringLiteral("Datei(en)"), 210, 96);
  VerifyCB = new QCheckBox(QStringLiteral("MP3-Dateien prüfen"), paOptions);
  place(VerifyCB, 10, 118, 150, 17);
  CoverCB = new QCheckBox(QStringLiteral("Titelbild einbetten"), paOptions);
  place(CoverCB, 170, 118, 140, 17);
  TitelCB = new QCheckBox(QStringLiteral("nach Titel und Interpret fragen"), paOptions);
  place(TitelCB, 10, 140, 266, 17);
  SourceTagsCB = new QCheckBox(QStringLiteral("Tags der Quelle übernehmen"), paOptions);
  place(SourceTagsCB, 10, 160, 190, 17);
  // Without it ID3v2.3, which more players and car radios read.
  Id3v24CB = new QCheckBox(QStringLiteral("als ID3v2.4"), paOptions);
  place(Id3v24CB, 210, 160, 100, 17);
  KeepTimeCB = new QCheckBox(QStringLiteral("Datum der Quelle übernehmen"), paOptions);
  place(KeepTimeCB, 10, 180, 200, 17);
  LowPriorityCB = new QCheckBox(QStringLiteral("Niedrige Priorität"), paOptions);
  place(LowPriorityCB, 10, 200, 200, 17);
  NameTemplateLabel = label(paOptions, QStringLiteral("Dateiname:"), 10, 222);
  FitLabel(*NameTemplateLabel, Scaled(70 - 10 - 3));
  NameTemplateEdit = new QLineEdit(paOptions);
  NameTemplateEdit->setPlaceholderText(QStringLiteral("%a/%l/%n - %t"));
  NameTemplateEdit->setToolTip(QStringLiteral(
      "Pfad unter dem Ziel-Verzeichnis: %a Interpret, %t Titel, %l Album, %n Nummer, "
      "%y Jahr, %A Album-Interpret, %d CD, %g Genre, %f Name der Eingabe, %p ihr "
      "Verzeichnis; leer: der Name der Eingabe"));
  place(NameTemplateEdit, 70, 220, 120, 17);
  NamePreview = new QLabel(paOptions);
  place(NamePreview, 195, 221, 115, 15);
  ReplayGainLabel = label(paOptions, QStringLiteral("ReplayGain:"), 10, 247);
  FitLabel(*ReplayGainLabel, Scaled(158 - 10 - 3));
  // In the order of TReplayGain.
  ReplayGainCB = new QComboBox(paOptions);
  ReplayGainCB->addItems(
      {QStringLiteral("aus"), QStringLiteral("Titel"), QStringLiteral("Titel und Album")});
  place(ReplayGainCB, 158, 242, 130, 21);
  MirrorCB = new QCheckBox(QStringLiteral("Verzeichnis spiegeln"), paOptions);
  place(MirrorCB, 10, 268, 200, 17);
  PreviewBtn = new QPushButton(QStringLiteral("Vorschau"), paOptions);
  place(PreviewBtn, 215, 266, 85, 21);
  PreviewBtn->setEnabled(false);
  connect(MirrorCB, &QCheckBox::toggled, PreviewBtn, &QWidget::setEnabled);
  connect(PreviewBtn, &QPushButton::clicked, this, &THauptForm::PreviewBtnClick);
  paOptions->resize(Scaled(OptionsPageWidth), Scaled(266 + 21 + 4));

  Panel5 = new QWidget(Panel4);
  place(Panel5, 0, 201, 491, 36);
  Label4 = label(Panel5, QStringLiteral("Optionen:"), 5, 10);
  FitLabel(*Label4, Scaled(55 - 5 - 3));
  OptionEdit = new QLineEdit(Panel5);
  place(OptionEdit, 55, 7, 431, 21);

  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  StatusBar->setFixedHeight(Scaled(23));
  setStatusBar(StatusBar);
  StatusPanels[0] = new QLabel(QStringLiteral(" Status:"), StatusBar);
  StatusPanels[0]->setFixedWidth(Scaled(50));
  auto* messageHolder = new TPanelHolder(StatusBar);
  StatusPanels[1] = new QLabel(messageHolder);
  StatusBar->addWidget(StatusPanels[0]);
  StatusBar->addWidget(messageHolder, 1);
  RunProgress = new TProgressBar(StatusBar);
  // Room for the bar beside "12 / 345 · noch 12:34".
  RunProgress->setFixedWidth(Scaled(210));
  RunProgress->setMaximumHeight(Scaled(16));
  RunProgress->hide();
  StatusBar->addPermanentWidget(RunProgress);

  // All selections start with the first item.
  PresetRG->SetItemIndex(0);
  BitrateRG->SetItemIndex(0);
  StereoRG->SetItemIndex(0);
  BitrateCB->setCurrentIndex(0);

  // A selection the composer made is applied without running the handler
  // again: the composer runs the nested handlers itself.
  PresetRG->OnClick = [this] {
    if (!FApplying) PresetRGClick();
  };
  BitrateRG->OnClick = [this] {
    if (!FApplying) BitrateRGClick();
  };
  StereoRG->OnClick = [this] {
    if (!FApplying) BitrateCBChange();
  };
  // Only a user's choice changes the text; a choice set by program does not.
  connect(BitrateCB, &QComboBox::activated, this, &THauptForm::BitrateCBChange);
  // Every change of the text counts: steps and values set (the spin box's
  // signal) and typing, also of a text that is no number yet (its editor's).
  // A typed number raises both signals, the spin box's first: the second
  // finds the text composed already.
  connect(VQuality, &QSpinBox::textChanged, this, &THauptForm::BitrateCBChange);
  connect(VQuality->findChild<QLineEdit*>(), &QLineEdit::textChanged, this,
          [this](const QString& Text) {
            if (Text != FComposer.VbrQualityText) BitrateCBChange();
          });

  connect(NameTemplateEdit, &QLineEdit::textChanged, this, &THauptForm::UpdateNamePreview);
  for (THistoryCombo* box : {FileEdit, SourceDirEdit})
    connect(box, &QComboBox::currentTextChanged, this, &THauptForm::UpdateNamePreview);
  connect(QPageControl, &QTabWidget::currentChanged, this, &THauptForm::UpdateNamePreview);

  Console = new TConsoleWindow(this);
  RunList = new TRunListWindow([this](int Index) { return FRun->File(Index); }, this);

  SetTabOrder();
  setFixedSize(Scaled(491), Scaled(366));
}

void THauptForm::SetTabOrder() {
  QWidget* const order[] = {SourceDirEdit,
                            FileEdit,
                            DestDirEdit,
                            QPageControl,
                            PresetRG->Button(0),
                            BitrateRG->Button(0),
                            BitrateCB,
                            VQuality,
                            StereoRG->Button(0),
                            ExistingCB,
                            JobsEdit,
                            VerifyCB,
                            CoverCB,
                            TitelCB,
                            SourceTagsCB,
                            Id3v24CB,
                            KeepTimeCB,
                            LowPriorityCB,
                            NameTemplateEdit,
                            ReplayGainCB,
                            MirrorCB,
                            PreviewBtn,
                            OptionEdit,
                            ConvertBtn,
                            StopBtn,
                            InfoBtn,
                            LameBtn,
                            EndeBtn};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
  SourceDirEdit->setFocus();
}

void THauptForm::UpdateNamePreview() {
  // Nobody sees it on the other page: the start reads no folder for it.
  if (QPageControl->currentWidget() != tsOptions) return;
  const QString fileField = FileEdit->Text(), source = SourceDirEdit->Text();
  if (!FPreviewFound || fileField != FPreviewFileField || source != FPreviewSource) {
    // One listing for a new field or folder, none for a new template.
    FPreviewFileField = fileField;
    FPreviewSource = source;
    FPreviewFound = true;
    FPreviewFile.clear();
    QString rest = fileField;
    while (!rest.isEmpty() && FPreviewFile.isEmpty()) {
      const QString entry = TakeNextField(rest, u';');
      if (entry.isEmpty() || IsBatchEntry(entry)) continue;
      const QStringList names = ExpandSearchEntry(source, entry);
      if (!names.isEmpty()) FPreviewFile = names.first();
    }
  }
  const QString path = FPreviewFile.isEmpty()
                           ? QString()
                           : PreviewOutputName(NameTemplateEdit->text(), source, FPreviewFile);
  NamePreview->setToolTip(path);
  NamePreview->setText(
      NamePreview->fontMetrics().elidedText(path, Qt::ElideMiddle, NamePreview->width()));
}

void THauptForm::FormCreate() {
  PrgPath = WithTrailingDelimiter(QCoreApplication::applicationDirPath());
  // The program sets its name "Tonkelter"; without one Qt gives the
  // executable's name less its extension.
  PrgName = WithoutExtension(NamePart(QCoreApplication::applicationName()));
  PersPath = DocumentsFolder();
  AppPath = ProgramSettingsFolder(true);
  IniName = SettingsFileName(AppPath, PrgName);
  ApplySettings(ReadSettings(TIniFile(IniName)));
  QPageControl->setCurrentWidget(tsQuality);
  setWindowTitle(FormCaption);
}

void THauptForm::ApplySettings(const TSettings& Settings) {
  move(Settings.Left, Settings.Top);
  // A stored place where no part of the window is seen is taken as far as
  // it goes: into the work area.
  FitUnseenFormIntoWorkArea(Screen(), *this);
  SourceDirEdit->SetText(Settings.SourcePath);
  DestDirEdit->SetText(Settings.DestPath);
  FileEdit->SetText(Settings.FileMask);
  LameProg = Settings.LamePath;
  OptionEdit->setText(Settings.Options);
  TitelCB->setChecked(Settings.Title);
  ExistingCB->setCurrentIndex(Settings.ExistingOutput);
  VerifyCB->setChecked(Settings.Verify);
  JobsEdit->setValue(Settings.Jobs);
  CoverCB->setChecked(Settings.Cover);
  SourceTagsCB->setChecked(Settings.SourceTags);
  Id3v24CB->setChecked(Settings.Id3Version == 4);
  LowPriorityCB->setChecked(Settings.LowPriority);
  KeepTimeCB->setChecked(Settings.KeepTime);
  NameTemplateEdit->setText(Settings.NameTemplate);
  ReplayGainCB->setCurrentIndex(Settings.ReplayGain);
  MirrorCB->setChecked(Settings.Mirror);
  RunList->RestoreSize(QSize(Settings.ListWidth, Settings.ListHeight));
  SourceDirEdit->LoadFromIni(IniName, QStringLiteral("Source"));
  DestDirEdit->LoadFromIni(IniName, QStringLiteral("Dest"));
  FileEdit->LoadFromIni(IniName, QStringLiteral("Files"));

  // The window is not active yet: these selections compose nothing.
  BitrateRG->SetItemIndex(Settings.BitrateType);
  BitrateCB->setCurrentIndex(Settings.BitrateValue);
  VQuality->setValue(Settings.BitrateQuality);
  PresetRG->SetItemIndex(Settings.Preset);
  StereoRG->SetItemIndex(Settings.Stereo);

  ReadQualityControls();
  FComposer.StartUp();
  ApplyQualityControls();
}

TSettings THauptForm::CurrentSettings() const {
  TSettings settings;
  settings.Left = pos().x();
  settings.Top = pos().y();
  settings.SourcePath = SourceDirEdit->Text();
  settings.DestPath = DestDirEdit->Text();
  settings.FileMask = FileEdit->Text();
  settings.LamePath = LameProg;
  settings.Options = OptionEdit->text();
  settings.Preset = PresetRG->ItemIndex();
  settings.BitrateType = BitrateRG->ItemIndex();
  settings.BitrateValue = BitrateCB->currentIndex();
  settings.BitrateQuality = SpinTextValue(VQuality->text(), 0);
  settings.Stereo = StereoRG->ItemIndex();
  settings.Title = TitelCB->isChecked();
  settings.ExistingOutput = ExistingCB->currentIndex();
  settings.Verify = VerifyCB->isChecked();
  settings.Jobs = JobsEdit->value();
  settings.Cover = CoverCB->isChecked();
  settings.SourceTags = SourceTagsCB->isChecked();
  settings.Id3Version = Id3v24CB->isChecked() ? 4 : 3;
  settings.LowPriority = LowPriorityCB->isChecked();
  settings.KeepTime = KeepTimeCB->isChecked();
  settings.NameTemplate = NameTemplateEdit->text();
  settings.ReplayGain = ReplayGainCB->currentIndex();
  settings.Mirror = MirrorCB->isChecked();
  const QSize listSize = RunList->SizeToKeep();
  if (!listSize.isEmpty()) {
    settings.ListWidth = listSize.width();
    settings.ListHeight = listSize.height();
  }
  return settings;
}

QString THauptForm::FormDestroy() {
  FSettingsSaved = true;
  try {
    // The section "Config" and the three histories in one replacement of
    // the file: a failure leaves the old file as it was.
    TIniFile ini(IniName);
    ini.BeginUpdate();
    WriteSettings(ini, CurrentSettings());
    for (THistoryCombo* box : {SourceDirEdit, DestDirEdit, FileEdit}) box->SaveHistory(ini);
    ini.EndUpdate();
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  }
  return QString();
}

void THauptForm::ReportSaveFailure(const QString& Failure) {
  ErrorDialog(ProgramTitle,
              QStringLiteral("Die Einstellungen konnten nicht gespeichert werden.") + CrLf +
                  Failure + CrLf +
                  QStringLiteral("Die bisherige Einstellungsdatei bleibt unverändert."),
              dmActiveForm);
}

void THauptForm::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  if (FShown) return;
  FShown = true;
  // Once the window stands on the screen: the encoder dialog needs it.
  QTimer::singleShot(0, this, &THauptForm::FormShow);
}

void THauptForm::FormShow() {
  // Without a window manager (Xvfb) nothing else would make it active.
  activateWindow();
  if (LameProg.isEmpty()) ShowEncoderChoice(ChooseEncoder());
}

void THauptForm::changeEvent(QEvent* Event) {
  QMainWindow::changeEvent(Event);
  if (Event->type() == QEvent::ActivationChange && isActiveWindow()) FormActivate();
}

void THauptForm::FormActivate() { ShowBitrateControls(); }

void THauptForm::closeEvent(QCloseEvent* Event) {
  if (FRun->IsRunning()) {
    // The close box during a run: the user decides whether it ends now.
    Event->ignore();
    if (FAskingToStop) return;
    bool stop = false;
    {
      const QScopedValueRollback<bool> asking(FAskingToStop, true);
      stop = ShowMessageDialog(ProgramTitle, StopAndCloseQuestion, mtConfirmation,
                               ButtonBit(mbYes) | ButtonBit(mbNo), DefaultDialogPosition, 0,
                               dmActiveForm) == mrYes;
    }
    if (stop && FRun->IsRunning()) {
      // Stopped as "Stopp" stops it; the window closes once the run has ended.
      FCloseRequested = true;
      FRun->RequestStop();
    }
    return;
  }
  Console->hide();
  RunList->hide();
  Event->accept();
  // The program ends with the window: the settings are saved now, while a
  // failure can still be shown.
  const QString failure = FormDestroy();
  if (!failure.isEmpty()) ReportSaveFailure(failure);
}

void THauptForm::EndSession() {
  if (FSessionEnding) return;
  FSessionEnding = true;
  if (FRun->IsRunning()) {
    FCloseRequested = true;
    FRun->RequestStop();
  }
  // A dialog open now (the close question, a title, an error) would hold the
  // run's loop, or the window's end, until someone answers it.
  for (QWidget* last = nullptr; QWidget* modal = QApplication::activeModalWidget();) {
    if (modal == last) break;  // it does not go
    last = modal;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }
  // During a run the window closes once the stopped run has ended.
  if (!FRun->IsRunning()) close();
}

void THauptForm::EndeBtnClick() { close(); }

void THauptForm::InfoBtnClick() {
  InfoDialog(
      FormCaption + CrLf + QStringLiteral("2026 Orvendel") + CrLf +
          QStringLiteral("Hinweise und Fehlerberichte: siehe README im Quelltext des Programms"),
      dmActiveForm);
}

bool THauptForm::ChooseEncoder() {
  OpenDialog->Title = QStringLiteral("Lame-Programm suchen");
  OpenDialog->Options = ofHideReadOnly | ofPathMustExist | ofFileMustExist | ofEnableSizing;
  OpenDialog->Filter = QStringLiteral("Ausführbare Dateien|*.exe|alle|*.*");
  OpenDialog->DefaultExt.clear();
  const TEncoderProposal proposal =
      ProposeEncoder(LameProg, QStandardPaths::findExecutable(EncoderFileName()), PrgPath);
  OpenDialog->InitialDir = proposal.InitialDir;
  OpenDialog->FileName = proposal.FileName;
  if (!OpenDialog->Execute(this)) return false;
  LameProg = OpenDialog->FileName;
  return true;
}

void THauptForm::LameClick() { ShowEncoderChoice(ChooseEncoder()); }

void THauptForm::ShowEncoderChoice(bool Chosen) {
  ConvertBtn->setEnabled(Chosen);
  // A grey button says why, and how to get an encoder when there is none.
  const TEncoderHint hint =
      Chosen ? TEncoderHint()
             : EncoderMissingHint(!QStandardPaths::findExecutable(EncoderFileName()).isEmpty());
  ConvertBtn->setToolTip(hint.ToolTip);
  StatusPanels[1]->setToolTip(hint.ToolTip);
  if (!Chosen || StatusPanels[1]->text() == FEncoderHint) StatusPanels[1]->setText(hint.Status);
  FEncoderHint = hint.Status;
}

void THauptForm::ConvertBtnClick() {
  FRun->Execute();
  if (FCloseRequested && !FRun->IsRunning()) {
    FCloseRequested = false;
    close();
  }
}

void THauptForm::StopBtnClick() { FRun->RequestStop(); }

void THauptForm::PreviewBtnClick() {
  if (FRun->IsRunning()) return;
  {
    const QScopedValueRollback<bool> preview(FPreview, true);
    FRun->Execute();
  }
  if (FCloseRequested && !FRun->IsRunning()) {
    FCloseRequested = false;
    close();
  }
}

void THauptForm::ReadQualityControls() {
  FComposer.Preset = PresetRG->ItemIndex();
  FComposer.BitrateType = BitrateRG->ItemIndex();
  FComposer.Bitrate = BitrateCB->currentIndex();
  FComposer.VbrQualityText = VQuality->text();
  FComposer.Stereo = StereoRG->ItemIndex();
  FComposer.OptionText = OptionEdit->text();
  FComposer.FocusOptionEdit = false;
}

void THauptForm::ApplyQualityControls() {
  const QScopedValueRollback<bool> applying(FApplying, true);
  PresetRG->SetItemIndex(FComposer.Preset);
  BitrateRG->SetItemIndex(FComposer.BitrateType);
  BitrateRG->setEnabled(FComposer.BitrateGroupEnabled);
  paBitrate->setEnabled(FComposer.BitrateGroupEnabled);
  OptionEdit->setEnabled(FComposer.OptionEditEnabled);
  if (OptionEdit->text() != FComposer.OptionText) OptionEdit->setText(FComposer.OptionText);
  if (FComposer.FocusOptionEdit) OptionEdit->setFocus();
  for (QWidget* control : {static_cast<QWidget*>(BRLabel), static_cast<QWidget*>(BitrateCB),
                           static_cast<QWidget*>(BRUnits)})
    control->setVisible(FComposer.BitrateListShown);
  VQLabel->setVisible(FComposer.QualityShown);
  VQuality->setVisible(FComposer.QualityShown);
}

QString THauptForm::EncoderOptions() {
  ReadQualityControls();
  return FComposer.EncoderOptions();
}

void THauptForm::ShowBitrateControls() {
  ReadQualityControls();
  FComposer.ShowBitrateControls();
  ApplyQualityControls();
}

void THauptForm::Compose(void (TEncoderOptionComposer::*Handler)(bool Active)) {
  ReadQualityControls();
  (FComposer.*Handler)(isActiveWindow());
  ApplyQualityControls();
}

void THauptForm::PresetRGClick() { Compose(&TEncoderOptionComposer::PresetRGClick); }

void THauptForm::BitrateRGClick() { Compose(&TEncoderOptionComposer::BitrateRGClick); }

void THauptForm::BitrateCBChange() { Compose(&TEncoderOptionComposer::BitrateCBChange); }

void THauptForm::SourceSelectBtnClick() {
  const QString music = MusicFolder();
  QString folder = SourceStartFolder(SourceDirEdit->Text(), music);
  if (!FolderBrowser(QStringLiteral("Verzeichnis mit Wav-Dateien"), false, true, true, music,
                     folder))
    return;
  TakeFieldTexts(SourceFolderChosen(folder, DestDirEdit->Text()));
}

void THauptForm::DestSelectBtnClick() {
  QString folder =
      DestinationStartFolder(DestDirEdit->Text(), SourceDirEdit->Text(), MusicFolder());
  if (!FolderBrowser(QStringLiteral("Verzeichnis für Mp3-Dateien"), false, true, true,
                     SourceDirEdit->Text(), folder))
    return;
  TakeFieldTexts({QString(), QString(), folder});
}

void THauptForm::FileBtnClick() {
  OpenDialog->InitialDir = SourceDirEdit->Text();
  OpenDialog->Options =
      ofHideReadOnly | ofAllowMultiSelect | ofPathMustExist | ofFileMustExist | ofEnableSizing;
  OpenDialog->FileName.clear();
  OpenDialog->Filter = QStringLiteral("Wav-Dateien|*.wav|Stapel-Dateien|*.lbt|alle|*.*");
  OpenDialog->Title = QStringLiteral("Wav-Dateien auswählen");
  if (!OpenDialog->Execute(this) || OpenDialog->Files.isEmpty()) return;
  TakeFieldTexts(FilesChosen(OpenDialog->Files, SourceDirEdit->Text()));
}

void THauptForm::TakeFieldTexts(const TFieldTexts& Texts) {
  // Each text goes into its box and, once there, into the box's history.
  const std::pair<THistoryCombo*, QString> boxes[] = {
      {SourceDirEdit, Texts.Source}, {DestDirEdit, Texts.Destination}, {FileEdit, Texts.Files}};
  for (const auto& [box, text] : boxes) {
    if (text.isEmpty()) continue;
    box->SetText(text);
    box->AddItem(text);
  }
}

bool THauptForm::TakeDroppedPaths(const QStringList& Paths) {
  const TDroppedFiles dropped = ExamineDroppedPaths(Paths);
  if (!dropped.Valid) return false;
  QStringList files;
  for (const QString& name : dropped.Names) files.append(dropped.Folder + name);
  TakeFieldTexts(FilesChosen(files, SourceDirEdit->Text()));
  return true;
}

void THauptForm::dragEnterEvent(QDragEnterEvent* Event) {
  if (ExamineDroppedPaths(LocalPaths(Event->mimeData())).Valid) Event->acceptProposedAction();
}

void THauptForm::dropEvent(QDropEvent* Event) {
  if (TakeDroppedPaths(LocalPaths(Event->mimeData()))) Event->acceptProposedAction();
}

bool THauptForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (Event->type() == QEvent::KeyPress && RouteDialogKey(Watched, static_cast<QKeyEvent*>(Event)))
    return true;
  return QMainWindow::eventFilter(Watched, Event);
}

// Enter presses "Erzeuge MP3" (or the button that has the focus) and Escape
// "Ende", from every control of the window, as in a dialog: a main window
// has no default button of its own.
bool THauptForm::RouteDialogKey(QObject* Watched, QKeyEvent* Key) {
  const auto* widget = qobject_cast<QWidget*>(Watched);
  if (!widget || widget->window() != this) return false;
  const Qt::KeyboardModifiers modifiers = Key->modifiers() & ~Qt::KeypadModifier;
  if (modifiers != Qt::NoModifier) return false;
  QPushButton* target = nullptr;
  if (Key->key() == Qt::Key_Return || Key->key() == Qt::Key_Enter) {
    auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget());
    target = focused && focused->window() == this ? focused : ConvertBtn;
  } else if (Key->key() == Qt::Key_Escape) {
    target = EndeBtn;
  } else {
    return false;
  }
  if (target->isEnabled() && target->isVisible()) target->click();
  return true;
}
