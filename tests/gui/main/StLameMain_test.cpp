/*
 * Drives the program's main window as a user would and checks what follows: the test writes a
 * settings file, builds THauptForm, sends it key and mouse events, then reads its controls, the
 * status panel, the saved settings and the MP3 files. MainWindowTest holds the shared state, a
 * temporary home folder and the one window, and ConversionTest adds a source and a destination
 * folder for runs with an encoder. The order matters: settings are written before the window is
 * built, and the window is made active before clicks that should compose options. File and folder
 * dialogs are replaced by functions that record the call and give the test's answer. Message
 * dialogs and runs block the event that starts them, so a TDialogScript has to be set up before
 * that event is sent.
 */
#include "main/StLameMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>

#include <audioproperties.h>
#include <fileref.h>
#include <tag.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include "common/DialogScript.h"
#include "common/ScopedEnv.h"
#include "common/TestAudio.h"
#include "common/TestKit.h"
#include "common/TestTags.h"
#include "controls/TRadioGroup.h"
#include "dialogs/TextDlg.h"
#include "history/HListBox.h"
#include "main/ConsoleWindow.h"
#include "main/ProgressBar.h"
#include "main/RunListWindow.h"
#include "platform/TIniFile.h"
#include "settings/Settings.h"

using namespace Qt::StringLiterals;

namespace {

// A message dialog's text (a report's with its scrolling text), and OK pressed.
QString AnswerMessage(QWidget* Modal) {
  // The text is collected before the key is sent, because Return ends the dialog and its labels
  // may be gone afterwards. A dialog without message box, long label or text field gives an empty
  // string, which then fails the caller's comparison.
  QString text;
  if (auto* box = qobject_cast<QMessageBox*>(Modal)) text = box->text();
  // Used when the dialog is no QMessageBox or that box has no text. The first label longer than
  // five characters wins, since text is no longer empty after it; labels holding an icon or a very
  // short caption are passed over.
  for (QLabel* label : Modal->findChildren<QLabel*>())
    if (text.isEmpty() && label->text().size() > 5) text = label->text();
  // Added behind the heading with a line break, so a caller can test the heading with startsWith()
  // and the files of a report with contains().
  for (const QPlainTextEdit* scrolled : Modal->findChildren<QPlainTextEdit*>())
    text += u'\n' + scrolled->toPlainText();
  QTest::keyClick(Modal, Qt::Key_Return);
  return text;
}

// Clicks the middle of the round indicator and not the middle of the button: a QRadioButton takes
// clicks only in the area its style names, and a button wider than its text could be missed. A
// disabled button is clicked all the same and simply does not react.
void ClickRadio(QRadioButton* Button) {
  // A failed ASSERT leaves this helper only; the calling test goes on with its next line. A button
  // on a tab page that is not in front is not visible, so ClickTab() has to come first for the
  // stereo group.
  ASSERT_TRUE(Button->isVisible());
  QStyleOptionButton option;
  option.initFrom(Button);
  const QRect indicator =
      Button->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, Button);
  QTest::mouseClick(Button, Qt::LeftButton, {}, indicator.center());
}

// Goes through the tab's rectangle as a mouse does. Controls of the page become visible with it,
// which ClickRadio() demands.
void ClickTab(QTabWidget* Pages, int Index) {
  QTabBar* bar = Pages->tabBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(Index).center());
}

// Replaces the whole content key by key, so that the field's change handling runs for every
// character as it does under a user's hands. Empty Text leaves the field empty. The focus stays in
// the field: whatever the program does on leaving it has to be set off by the caller, with Tab or
// setFocus() elsewhere.
void TypeInto(QWidget* Field, const QString& Text) {
  Field->setFocus();
  QTest::keyClick(Field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(Field, Qt::Key_Backspace);
  for (const QChar c : Text) {
    // QTest::keyClick() takes a plain char, which serves for ASCII. In "Lied 1 "Ä"" the characters
    // up to the quote go this way, while Ä, U+00C4, is not below 0x80 and takes the other branch.
    if (c.unicode() < 0x80) {
      QTest::keyClick(Field, c.toLatin1());
    } else {
      // A key the test keyboard does not know, as a keyboard layout sends it.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      // The press alone is enough, since text is inserted on the press and not on the release. The
      // event carries a single UTF-16 unit, so a character that needs two would arrive as two
      // events.
      QApplication::sendEvent(Field, &press);
    }
  }
}

// Another window takes the activation away from the main window.
void ActivateOther(QWidget& Other) {
  // Activation comes through the window system and not with the call, so it has to be awaited
  // before the caller can rely on the main window being inactive. Other must live as long as that
  // state is needed.
  Other.show();
  Other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Other));
}

// isVisibleTo() asks whether the control would be seen once its window is shown, so this also
// works on a window that was built but not shown. A control under a hidden parent, such as a tab
// page at the back, counts as not shown.
bool Shown(const QWidget* Control) { return Control->isVisibleTo(Control->window()); }

// Newest entry first: after "a.wav;b.wav;c.lbt" and then "d.wav" the list is d.wav,
// a.wav;b.wav;c.lbt. Comparisons with it therefore check the order too.
QStringList HistoryOf(const THistoryCombo* Box) { return Box->HistoryList()->Texts(); }

// Gives each test a home folder of its own, so no test sees the settings of another or of the user
// running them. There is one window at a time, in Form; references returned by Create() and
// CreateActive() end with the next call that resets it.
class MainWindowTest : public ::testing::Test {
 protected:
  // The environment and the application name have to stand before the first window is built,
  // because the settings path the tests expect is formed from them:
  // <home>/.config/Orvendel/Tonkelter.ini.
  void SetUp() override {
    ASSERT_TRUE(Home.isValid());
    FHome = std::make_unique<ScopedEnv>("HOME", Home.path());
    FConfig = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", ConfigHome());
    QCoreApplication::setApplicationName(QStringLiteral("Tonkelter"));
  }
  // The window writes its settings when it goes, so it goes here, while the temporary folder and
  // the changed environment still stand. Left to the members' own destruction, FConfig and FHome
  // would be put back first, as they are declared last.
  void TearDown() override { Form.reset(); }

  QString ConfigHome() const { return Home.path() + QStringLiteral("/.config"); }
  QString IniPath() const { return ConfigHome() + QStringLiteral("/Orvendel/Tonkelter.ini"); }
  // Asked anew at each call, because the answer depends on HOME. It has to be called after
  // SetUp(), which points HOME into the temporary folder; before that it would name the real
  // user's music folder.
  QString MusicFolder() const {
    return QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  }

  // Writes the text byte for byte and truncates what was there, so keys not given are truly
  // missing and take their defaults at the next start. A reference to the former window is
  // dangling after this call.
  void WriteIni(const QByteArray& Text) {
    Form.reset();  // it would write its own settings over these
    ASSERT_TRUE(QDir().mkpath(ConfigHome() + QStringLiteral("/Orvendel")));
    QFile file(IniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(Text);
  }
  // The settings most tests start from: an encoder is known.
  void WriteConfig(const QByteArray& Lines) {
    // Lines continue the section "Config" until they open another one, as
    // "Preset=3\n[Source]\nHistory0=..." does. With the encoder known the window does not open its
    // search dialog when it is shown; tests about a missing encoder call WriteIni() directly.
    WriteIni("[Config]\nLamePath=/usr/bin/lame\n" + Lines);
  }
  // Shows the file on disk and not the window's present state, so the window has to be closed or
  // reset first for its changes to be seen. A missing file gives an empty array, and the
  // comparisons then fail with that as their message.
  QByteArray IniText() const {
    QFile file(IniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // Builds the window without showing it. What the constructor does, such as filling the controls
  // from the settings, can be tested on this state; what belongs to the first showing, such as the
  // search for an encoder, needs ShowActive().
  THauptForm& Create() {
    // The old window has to go before the new one is built. With the assignment alone the new one
    // would be constructed first and read the settings, and only then would the old one write its
    // own.
    Form.reset();
    Form = std::make_unique<THauptForm>();
    // Set before the window is shown, since showing it without an encoder opens this dialog at
    // once. The call is copied before OpenAnswer changes the dialog, so OpenCalls holds what the
    // program proposed and not what the test answered.
    Form->OpenDialog->SetExecutor([this](TOpenDialog& Dialog) {
      OpenCalls.append(Dialog);
      return OpenAnswer(Dialog);
    });
    // The folder browser takes the same path as the file dialog: Dir is recorded as the start
    // folder, then BrowseAnswer may put the chosen folder into it. A false answer stands for a
    // cancelled dialog.
    Form->FolderBrowser = [this](const QString& Title, bool Hidden, bool FileView, bool ZipAsFiles,
                                 const QString& HomeDir, QString& Dir) {
      BrowseCalls.append({Title, Hidden, FileView, ZipAsFiles, HomeDir, Dir});
      return BrowseAnswer(Dir);
    };
    return *Form;
  }
  // Many tests depend on the window being active, because selections made while it is not compose
  // no options. The wait is needed as show() and activateWindow() only ask for that state.
  void ShowActive() {
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
    QCoreApplication::processEvents();  // FormShow runs once the window stands
  }
  // The usual start of a test, in the one order that works: settings, window, showing. Called
  // again within a test it closes the former window, lets that one save, and then overwrites its
  // file with ConfigLines.
  THauptForm& CreateActive(const QByteArray& ConfigLines) {
    WriteConfig(ConfigLines);
    Create();
    ShowActive();
    return *Form;
  }

  QTemporaryDir Home;
  std::unique_ptr<THauptForm> Form;

  // Grows over all windows of one test. A test that builds several windows and counts calls has to
  // clear it between them.
  QList<TOpenDialog> OpenCalls;
  // Cancelling is the default, so a dialog a test did not expect changes nothing. The executor
  // reads this member when the dialog opens, so a test may exchange the answer at any time, also
  // after the window was built.
  std::function<bool(TOpenDialog&)> OpenAnswer = [](TOpenDialog&) { return false; };
  // The arguments as the program passed them; Dir is the folder the browser should start in,
  // before any answer.
  struct BrowseCall {
    QString Title;
    bool Hidden, FileView, ZipAsFiles;
    QString HomeDir, Dir;
  };
  QList<BrowseCall> BrowseCalls;
  std::function<bool(QString&)> BrowseAnswer = [](QString&) { return false; };

 private:
  std::unique_ptr<ScopedEnv> FHome, FConfig;
};

// ---------------------------------------------------------------- layout

TEST_F(MainWindowTest, LayoutTextsAndPlacesAt96Dpi) {
  // Even with an empty argument the encoder is named in the settings, so no dialog disturbs the
  // first showing and the message panel is empty.
  THauptForm& f = CreateActive("");
  EXPECT_EQ(f.windowTitle(), QStringLiteral("Erzeuge MP3 mit Lame (Vers. 2.0)"));
  EXPECT_EQ(f.size(), QSize(491, 366));
  struct Place {
    QWidget* Control;
    QRect Rect;
  };
  // Each rectangle is relative to the control's own parent, which is why Panel1 and Panel2 both
  // start at 0, 0. The parts add up: Panel1 is 106 high, Panel4 follows at 106 with 237, and the
  // status bar's 23 make 366, the height of the window. ReplayGainLabel is given its own width and
  // height, so only its position is checked.
  const Place places[] = {
      {f.SourceDirEdit, {105, 10, 351, 21}},
      {f.SourceSelectBtn, {460, 10, 24, 24}},
      {f.FileEdit, {105, 40, 351, 21}},
      {f.FileBtn, {460, 40, 24, 24}},
      {f.DestDirEdit, {105, 70, 351, 21}},
      {f.DestSelectBtn, {460, 70, 24, 24}},
      {f.Panel1, {0, 0, 491, 106}},
      {f.Panel4, {0, 106, 491, 237}},
      {f.Panel3, {340, 0, 151, 201}},
      {f.Panel2, {0, 0, 340, 201}},
      {f.Panel5, {0, 201, 491, 36}},
      {f.Label5, {10, 20, 130, 24}},
      {f.ConvertBtn, {5, 48, 141, 63}},
      {f.StopBtn, {5, 120, 141, 36}},
      {f.InfoBtn, {5, 170, 31, 31}},
      {f.LameBtn, {40, 170, 31, 31}},
      {f.EndeBtn, {75, 170, 71, 31}},
      {f.PresetRG, {1, 0, 326, 61}},
      {f.BitrateRG, {1, 66, 170, 105}},
      {f.paBitrate, {180, 70, 191, 116}},
      {f.BitrateCB, {60, 10, 46, 21}},
      {f.VQuality, {60, 45, 46, 22}},
      {f.StereoRG, {1, 1, 309, 62}},
      {f.TitelCB, {10, 140, 266, 17}},
      {f.ExistingCB, {158, 66, 130, 21}},
      {f.JobsEdit, {158, 91, 46, 22}},
      {f.VerifyCB, {10, 118, 150, 17}},
      {f.CoverCB, {170, 118, 140, 17}},
      {f.SourceTagsCB, {10, 160, 190, 17}},
      {f.Id3v24CB, {210, 160, 100, 17}},
      {f.KeepTimeCB, {10, 180, 200, 17}},
      {f.LowPriorityCB, {10, 200, 200, 17}},
      {f.ReplayGainLabel, {10, 247, f.ReplayGainLabel->width(), f.ReplayGainLabel->height()}},
      {f.ReplayGainCB, {158, 242, 130, 21}},
      {f.MirrorCB, {10, 268, 200, 17}},
      {f.PreviewBtn, {215, 266, 85, 21}},
      {f.OptionEdit, {55, 7, 431, 21}},
  };
  for (const Place& p : places)
    EXPECT_EQ(p.Control->geometry(), p.Rect) << p.Control->metaObject()->className();
  // The bar has to end exactly at the bottom of the 366 pixels: it starts at 343, where Panel4
  // ends.
  EXPECT_EQ(f.StatusBar->height(), 23);
  EXPECT_EQ(f.StatusBar->y() + f.StatusBar->height(), 366);

  const std::pair<QLabel*, const char*> labels[] = {{f.Label1, "Quell-Verzeichnis:"},
                                                    {f.Label2, "Dateinamen:"},
                                                    {f.Label3, "Ziel-Verzeichnis:"},
                                                    {f.Label4, "Optionen:"},
                                                    {f.Label5, "Ton-Kelter"},
                                                    {f.BRLabel, "Bitraten:"},
                                                    {f.BRUnits, "kbps"},
                                                    {f.VQLabel, "Qualität:"},
                                                    {f.StatusPanels[0], " Status:"}};
  for (const auto& [label, text] : labels) EXPECT_EQ(label->text(), QString::fromUtf8(text));
  EXPECT_EQ(f.StatusPanels[1]->text(), QString());
  EXPECT_EQ(f.ConvertBtn->text(), QStringLiteral("Erzeuge MP3"));
  EXPECT_EQ(f.StopBtn->text(), QStringLiteral("Stopp"));
  EXPECT_EQ(f.EndeBtn->text(), QStringLiteral("Ende"));
  EXPECT_FALSE(f.StopBtn->isEnabled());
  EXPECT_EQ(f.QPageControl->tabText(0), QStringLiteral("Qualität"));
  EXPECT_EQ(f.QPageControl->tabText(1), QStringLiteral("Optionen"));
  EXPECT_EQ(f.QPageControl->currentWidget(), f.tsQuality);
  EXPECT_EQ(f.PresetRG->title(), QStringLiteral("Voreinstellungen"));
  EXPECT_EQ(f.BitrateRG->title(), QStringLiteral("Bitraten"));
  EXPECT_EQ(f.StereoRG->title(), QStringLiteral("Stereo"));
  EXPECT_EQ(f.StereoRG->Button(2)->text(), QStringLiteral("Verbundenes Stereo"));
  EXPECT_EQ(f.PresetRG->Button(4)->text(), QStringLiteral("individuell"));
  EXPECT_EQ(f.TitelCB->text(), QStringLiteral("nach Titel und Interpret fragen"));
  EXPECT_EQ(f.StereoRG->Columns(), 2);
  EXPECT_EQ(f.ExistingLabel->text(), QStringLiteral("Vorhandene MP3-Dateien:"));
  EXPECT_EQ(f.JobsLabel->text(), QStringLiteral("Gleichzeitig:"));
  EXPECT_EQ(f.JobsUnits->text(), QStringLiteral("Datei(en)"));
  EXPECT_EQ(f.VerifyCB->text(), QStringLiteral("MP3-Dateien prüfen"));
  EXPECT_EQ(f.CoverCB->text(), QStringLiteral("Titelbild einbetten"));
  EXPECT_EQ(f.LowPriorityCB->text(), QStringLiteral("Niedrige Priorität"));
  EXPECT_EQ(f.KeepTimeCB->text(), QStringLiteral("Datum der Quelle übernehmen"));
  EXPECT_EQ(f.MirrorCB->text(), QStringLiteral("Verzeichnis spiegeln"));
  EXPECT_EQ(f.PreviewBtn->text(), QStringLiteral("Vorschau"));
  EXPECT_FALSE(f.MirrorCB->isChecked());
  // The preview button follows the mirror box: disabled here because the box is not checked.
  EXPECT_FALSE(f.PreviewBtn->isEnabled());
  ASSERT_EQ(f.ExistingCB->count(), 3);
  EXPECT_EQ(f.ExistingCB->itemText(0), QStringLiteral("überschreiben"));
  EXPECT_EQ(f.ExistingCB->itemText(1), QStringLiteral("überspringen"));
  EXPECT_EQ(f.ExistingCB->itemText(2), QStringLiteral("neu nummerieren"));
  EXPECT_EQ(f.ReplayGainLabel->text(), QStringLiteral("ReplayGain:"));
  ASSERT_EQ(f.ReplayGainCB->count(), 3);
  EXPECT_EQ(f.ReplayGainCB->itemText(0), QStringLiteral("aus"));
  EXPECT_EQ(f.ReplayGainCB->itemText(1), QStringLiteral("Titel"));
  EXPECT_EQ(f.ReplayGainCB->itemText(2), QStringLiteral("Titel und Album"));
  EXPECT_EQ(f.JobsEdit->minimum(), 1);
  // The upper limit depends on the machine, so it is compared with MaxJobs() and not with a
  // number.
  EXPECT_EQ(f.JobsEdit->maximum(), MaxJobs());
  EXPECT_EQ(f.FileEdit->toolTip(),
            QStringLiteral("Dateinamen (trennen mit \";\") oder Jokerzeichen eingeben"));
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{
           f.SourceSelectBtn, f.FileBtn, f.DestSelectBtn, f.ConvertBtn, f.StopBtn, f.InfoBtn,
           f.LameBtn, f.EndeBtn})
    EXPECT_FALSE(b->icon().isNull());
  EXPECT_EQ(f.Label5->font().pixelSize(), 19);
  EXPECT_TRUE(f.Label5->font().bold() && f.Label5->font().italic());
}

// The bitrate list keeps its place and width; its widest item fits beside
// the arrow with room on both sides.
TEST_F(MainWindowTest, EveryBitrateFitsItsListWithAMargin) {
  // Preset 4 with type 1 is a state in which the bitrate list is both shown and enabled. Both
  // matter, because the test grabs the list's picture and looks for dark pixels in it.
  THauptForm& f = CreateActive("Preset=4\nBitrateType=1\n");
  ASSERT_EQ(f.BitrateCB->geometry(), QRect(60, 10, 46, 21));
  QStyleOptionComboBox option;
  option.initFrom(f.BitrateCB);
  option.editable = false;
  option.subControls = QStyle::SC_All;
  // The style itself is asked where it puts the text field and the arrow. The widths are then
  // compared in two ways: by the font's measure, with six pixels to spare, and by the pixels that
  // were really drawn.
  const QRect field = f.BitrateCB->style()->subControlRect(
      QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, f.BitrateCB);
  const QRect arrow = f.BitrateCB->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                           QStyle::SC_ComboBoxArrow, f.BitrateCB);
  EXPECT_FALSE(arrow.isEmpty());
  EXPECT_LE(field.right(), arrow.left());
  for (int i = 0; i < f.BitrateCB->count(); ++i) {
    f.BitrateCB->setCurrentIndex(i);
    const QString text = f.BitrateCB->currentText();
    EXPECT_GE(field.width(), f.BitrateCB->fontMetrics().horizontalAdvance(text) + 6)
        << text.toStdString();
    // On screen: the whole text, not cut off, then a gap, then the arrow.
    const auto inkColumns = [](const QImage& image, int from, int to, int& first, int& last) {
      // The start values stand for "no ink found": last stays -1, below first, and the check that
      // textEnd is not before textStart catches it. Four rows at the top and bottom are left out
      // so that the frame's dark lines do not count as text.
      first = to;
      last = -1;
      for (int x = from; x < to; ++x)
        for (int y = 4; y < image.height() - 4; ++y)
          if (image.pixelColor(x, y).lightness() < 100) {
            first = std::min(first, x);
            last = std::max(last, x);
          }
    };
    // The picture is searched in two parts, split at the arrow's left edge, and three columns at
    // each side are left out because of the frame.
    const QImage image = f.BitrateCB->grab().toImage();
    int textStart = 0, textEnd = 0, arrowStart = 0, arrowEnd = 0;
    inkColumns(image, 3, arrow.left(), textStart, textEnd);
    inkColumns(image, arrow.left(), image.width() - 3, arrowStart, arrowEnd);
    ASSERT_GE(textEnd, textStart) << text.toStdString();
    // The same text drawn with the same font on a sheet 200 pixels wide, where nothing can cut it
    // off. It starts at x = 10 and so lies elsewhere than in the list; only the span from first to
    // last dark column is compared.
    QImage alone(200, image.height(), QImage::Format_RGB32);
    alone.fill(Qt::white);
    {
      // The inner block ends the painter before the picture is read.
      QPainter painter(&alone);
      painter.setFont(f.BitrateCB->font());
      painter.setPen(Qt::black);
      painter.drawText(alone.rect().adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    int aloneStart = 0, aloneEnd = 0;
    inkColumns(alone, 0, alone.width(), aloneStart, aloneEnd);
    // A text cut off at the right would lose its last columns and give a smaller span than the
    // free drawing.
    EXPECT_EQ(textEnd - textStart, aloneEnd - aloneStart) << text.toStdString() << ": cut off";
    EXPECT_GE(arrowStart - textEnd, 4) << text.toStdString();
  }
}

// The layout at 144 dpi: this test runs itself again on a screen of that
// density (the platform is chosen when the application starts).
TEST_F(MainWindowTest, LayoutIsScaledToThePixelDensity) {
  // The environment variable tells the two passes apart: the first has none, starts the test
  // program again with it and judges the child's output; the child finds it set and goes on to the
  // checks below. Without it the child would start a child of its own, and so on.
  if (!qEnvironmentVariableIsSet("TK_SCALED_CHILD")) {
    const QString config = Home.filePath(QStringLiteral("screen.json"));
    QFile file(config);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Logical and base density are both 144 and the pixel ratio is 1, so Qt itself scales nothing.
    // A larger window can then only come from the program's own scaling.
    file.write(R"({"screens":[{"name":"A","x":0,"y":0,"width":1600,"height":1200,)"
               R"("logicalDpi":144,"logicalBaseDpi":144,"dpr":1}]})");
    // Closed before the child starts, so that the whole text is on disk when the child's platform
    // plugin reads it.
    file.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TK_SCALED_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MainWindowTest.LayoutIsScaledToThePixelDensity")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The exit code alone would not do: Google Test also ends with 0 when the filter matches no
    // test. The line with "1 test" proves that the layout test really ran in the child.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return;
  }
  // Makes sure the configured screen was taken; on a 96 dpi screen the numbers below would fail
  // for the wrong reason.
  ASSERT_EQ(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()), 144);
  THauptForm& f = CreateActive("");
  // MulDiv(v, 144, 96), halves rounded away from zero.
  EXPECT_EQ(f.size(), QSize(737, 549));
  // From the places at 96 dpi times 1.5: left 5 gives 7.5 and so 8, top 48 gives 72, width 141
  // gives 211.5 and so 212, height 63 gives 94.5 and so 95. Each value is rounded by itself.
  EXPECT_EQ(f.ConvertBtn->geometry(), QRect(8, 72, 212, 95));
  EXPECT_EQ(f.SourceDirEdit->geometry(), QRect(158, 15, 527, 32));
  EXPECT_EQ(f.OptionEdit->geometry(), QRect(83, 11, 647, 32));
  // 23 times 1.5 is 34.5, rounded to 35; the font of Label5 goes from 19 over 28.5 to 29 in the
  // same way.
  EXPECT_EQ(f.StatusBar->height(), 35);
  EXPECT_EQ(f.font().pixelSize(), 17);
  EXPECT_EQ(f.Label5->font().pixelSize(), 29);
}

// A new message repaints the message panel alone, not the progress bar
// beside it, which a run of tiny files would otherwise repaint for every
// file; the panel still spans the room between " Status:" and the bar.
TEST_F(MainWindowTest, ANewMessageRepaintsThePanelAlone) {
  THauptForm& f = CreateActive("");
  // The bar is shown by hand, as no run is going on here. The layout needs a moment to make room
  // for it, so the test waits until it has left x = 0; measured earlier, the places would be those
  // of the layout without the bar.
  f.RunProgress->show();
  QLabel* panel = f.StatusPanels[1];
  const auto settled = [&] {
    QCoreApplication::processEvents();
    return f.RunProgress->isVisible() && f.RunProgress->x() > 0;
  };
  ASSERT_TRUE(QTest::qWaitFor(settled, 5000));
  // Mapped to the status bar, because the panel's own x is relative to whatever parent holds it.
  const QPoint panelLeft = panel->mapTo(f.StatusBar, QPoint(0, 0));
  EXPECT_GE(panelLeft.x(), f.StatusPanels[0]->geometry().right());
  EXPECT_LE(panelLeft.x() + panel->width(), f.RunProgress->x());
  EXPECT_GT(panel->width(), 150);
  // Counts paint events for each watched object. The filter returns false, so the events go on to
  // their widgets and nothing about the painting changes.
  struct Counter : QObject {
    QHash<QObject*, int> Paints;
    bool eventFilter(QObject* Watched, QEvent* Event) override {
      if (Event->type() == QEvent::Paint) ++Paints[Watched];
      return false;
    }
  } counter;
  f.RunProgress->installEventFilter(&counter);
  panel->installEventFilter(&counter);
  // The text grows from "x.wav" with 5 characters to one of 24. A panel that took its width from
  // its text would change the layout with each step and so make the bar repaint. Events are
  // handled after each text, so that twenty changes cannot merge into one painting.
  for (int i = 1; i <= 20; ++i) {
    panel->setText(QString(i, u'x') + QStringLiteral(".wav"));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  // Without this the zero for the bar would prove nothing: it could also mean that no painting
  // took place at all.
  EXPECT_GT(counter.Paints.value(panel), 0);
  EXPECT_EQ(counter.Paints.value(f.RunProgress), 0);
  f.RunProgress->removeEventFilter(&counter);
  panel->removeEventFilter(&counter);
}

TEST_F(MainWindowTest, TabOrderStartsWithTheThreeBoxes) {
  // The keys go to QApplication::focusWidget() and not to the named box, because the box may leave
  // the focus to an edit line inside it.
  THauptForm& f = CreateActive("");
  EXPECT_TRUE(f.SourceDirEdit->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(f.FileEdit->hasFocus());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(f.DestDirEdit->hasFocus());
}

// The page "Optionen" at 96 dpi: every control inside the page, none over
// another, every text whole.
TEST_F(MainWindowTest, OptionsPageHoldsEveryControlWholeAndApart) {
  // The third choice and the largest count are set so that the list and the spin box show the
  // contents checked below. The test's other measures are taken from the styles and fonts in use,
  // so they hold for whichever font the machine has.
  THauptForm& f = CreateActive("ExistingOutput=2\nJobs=" + QByteArray::number(MaxJobs()) + "\n");
  ClickTab(f.QPageControl, 1);
  ASSERT_TRUE(f.tsOptions->isVisible());
  // geometry() is relative to the parent, so the comparison with this rectangle is right for
  // direct children of paOptions. A control put into a further container would need its place
  // mapped first.
  const QRect page = f.paOptions->rect();
  QWidget* const controls[] = {
      f.StereoRG,    f.ExistingLabel,   f.ExistingCB,    f.JobsLabel,         f.JobsEdit,
      f.JobsUnits,   f.VerifyCB,        f.CoverCB,       f.TitelCB,           f.SourceTagsCB,
      f.Id3v24CB,    f.KeepTimeCB,      f.LowPriorityCB, f.NameTemplateLabel, f.NameTemplateEdit,
      f.NamePreview, f.ReplayGainLabel, f.ReplayGainCB,  f.MirrorCB,          f.PreviewBtn};
  for (QWidget* control : controls) {
    const std::string name =
        control->metaObject()->className() + (": " + control->objectName().toStdString());
    EXPECT_TRUE(control->isVisible()) << name;
    EXPECT_TRUE(page.contains(control->geometry())) << name << " outside the page";
    // Each pair is compared, in both directions, so a control laid over another is reported under
    // both names.
    for (QWidget* other : controls) {
      if (other == control) continue;
      EXPECT_FALSE(control->geometry().intersects(other->geometry()))
          << name << " over " << other->metaObject()->className();
    }
  }
  for (QLabel* label :
       {f.ExistingLabel, f.JobsLabel, f.JobsUnits, f.NameTemplateLabel, f.ReplayGainLabel})
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
        << label->text().toStdString();
  // A check box needs room for its indicator as well as for its text, hence sizeHint() and not the
  // text's width, which was enough for the labels.
  for (QCheckBox* box : {f.VerifyCB, f.CoverCB, f.TitelCB, f.SourceTagsCB, f.Id3v24CB,
                         f.LowPriorityCB, f.KeepTimeCB, f.MirrorCB})
    EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
  EXPECT_GE(f.PreviewBtn->width(),
            f.PreviewBtn->fontMetrics().horizontalAdvance(f.PreviewBtn->text()));
  // Two columns of two: the group is low enough for the rows below it.
  for (int i = 0; i < f.StereoRG->Count(); ++i) {
    QRadioButton* button = f.StereoRG->Button(i);
    EXPECT_TRUE(f.StereoRG->rect().contains(button->geometry())) << i;
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    // Only the buttons before this one are compared, so that each pair is looked at once.
    for (int j = 0; j < i; ++j)
      EXPECT_FALSE(button->geometry().intersects(f.StereoRG->Button(j)->geometry()));
  }
  // The group fills its columns from the top: buttons 0 and 1 on the left, 2 and 3 on the right.
  // Buttons 0 and 2 are therefore on the same line.
  EXPECT_EQ(f.StereoRG->Button(0)->y(), f.StereoRG->Button(2)->y());
  // Every choice of the list beside its arrow, the largest count in the spin box.
  QStyleOptionComboBox option;
  option.initFrom(f.ExistingCB);
  option.editable = false;
  option.subControls = QStyle::SC_All;
  const QRect field = f.ExistingCB->style()->subControlRect(
      QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, f.ExistingCB);
  // The text field measured on ExistingCB serves for both lists, since both are 130 by 21 at 96
  // dpi. If one of them gets another width, it has to be measured by itself.
  for (const QComboBox* box : {f.ExistingCB, f.ReplayGainCB})
    for (int i = 0; i < box->count(); ++i)
      EXPECT_GE(field.width(), box->fontMetrics().horizontalAdvance(box->itemText(i)))
          << box->itemText(i).toStdString();
  // The spin box draws its number in an edit line of its own, which is narrower than the box by
  // its arrows. Four pixels are kept beside the number.
  const QLineEdit* jobsText = f.JobsEdit->findChild<QLineEdit*>();
  ASSERT_NE(jobsText, nullptr);
  EXPECT_EQ(jobsText->text(), QString::number(MaxJobs()));
  EXPECT_GE(jobsText->width(), jobsText->fontMetrics().horizontalAdvance(jobsText->text()) + 4);
}

TEST_F(MainWindowTest, OptionsPageTabOrderGoesRowByRow) {
  THauptForm& f = CreateActive("");
  ClickTab(f.QPageControl, 1);
  // One Tab leaves the whole stereo group, since the buttons of a radio group count as one stop.
  // The preview button is not in the list: it is disabled as long as "Verzeichnis spiegeln" is
  // off, and a disabled control takes no focus.
  f.StereoRG->Button(0)->setFocus();
  for (QWidget* next : std::initializer_list<QWidget*>{
           f.ExistingCB, f.JobsEdit, f.VerifyCB, f.CoverCB, f.TitelCB, f.SourceTagsCB, f.Id3v24CB,
           f.KeepTimeCB, f.LowPriorityCB, f.NameTemplateEdit, f.ReplayGainCB, f.MirrorCB}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus()) << next->metaObject()->className() << " after "
                                  << QApplication::focusWidget()->metaObject()->className();
  }
}

// The template of the outputs' names: its field on the page "Optionen",
// the run's answer, the preview of the first file and the setting.
TEST_F(MainWindowTest, NameTemplateFieldShowsTheFirstFilesNameAndIsKept) {
  // The files hold a single "x" and so have no tags, which is why the tag fields of the template
  // show as "Unbekannt". "notiz.txt" does not fit the mask, and "Zugabe.wav" lies in a folder
  // below, so "Lied.wav" is the first file.
  const QString source = Home.path() + QStringLiteral("/quelle");
  ASSERT_TRUE(QDir().mkpath(source + QStringLiteral("/Live")));
  for (const char* name : {"Lied.wav", "notiz.txt", "Live/Zugabe.wav"})
    ASSERT_TRUE(WriteFileBytes(source + u'/' + QString::fromUtf8(name), "x"));
  THauptForm& f = CreateActive("SourcePath=" + source.toUtf8() + "\nFileMask=*.wav\n");
  EXPECT_EQ(f.NameTemplateLabel->text(), QStringLiteral("Dateiname:"));
  EXPECT_EQ(f.NameTemplateEdit->parentWidget(), f.paOptions);
  EXPECT_EQ(f.NameTemplateEdit->text(), QString());
  EXPECT_EQ(f.RunWindow().Policies().NameTemplate, QString());
  ClickTab(f.QPageControl, 1);
  // No template: the name of today.
  EXPECT_EQ(f.NamePreview->toolTip(), QStringLiteral("Lied.mp3"));
  const struct {
    const char* Template;
    const char* FileField;  // empty: as it stands
    const char* Preview;
  } cases[] = {
      {"%a/%l/%n - %t", "", "Unbekannt/Unbekannt/Unbekannt.mp3"},
      {"%y/%f: neu", "", "Lied_ neu.mp3"},
      {"%p/%f", "Live/*.wav", "Zugabe.mp3"},
      {"%A - %f", "fehlt.wav", ""},
      {"%A - %f", "liste.lbt;*.wav", "Unbekannt - Lied.mp3"},
  };
  // A case without a file field keeps what the case before left, "*.wav" for the first two. In
  // "%y/%f: neu" the year is unknown and its folder falls away, while the colon becomes an
  // underscore: "Lied_ neu.mp3". "fehlt.wav" matches nothing, so there is no preview, and the list
  // file named before "*.wav" is passed over.
  for (const auto& c : cases) {
    if (*c.FileField) TypeInto(f.FileEdit, QString::fromUtf8(c.FileField));
    TypeInto(f.NameTemplateEdit, QString::fromUtf8(c.Template));
    EXPECT_EQ(f.NamePreview->toolTip(), QString::fromUtf8(c.Preview)) << c.Template;
    // The label may show a shortened name, so only its presence is checked; the whole name is
    // compared in the tooltip. Where no preview is expected, the label's text is not judged.
    EXPECT_FALSE(f.NamePreview->text().isEmpty() && *c.Preview) << c.Template;
    EXPECT_EQ(f.RunWindow().Policies().NameTemplate, QString::fromUtf8(c.Template));
  }
  // Destroying the window saves the template of the last case, and the window built below has to
  // show it again.
  Form.reset();
  EXPECT_TRUE(IniText().contains("NameTemplate=%A - %f\n")) << IniText().toStdString();
  EXPECT_EQ(Create().NameTemplateEdit->text(), QStringLiteral("%A - %f"));
}

// ------------------------------------------------- the option composer

struct Outcome {
  // The expected state after a pick: the selected preset and type by their index, whether the type
  // group and the option line can be used, the composed text, and which of the two value controls
  // is shown.
  int Preset, Type;
  bool TypeEnabled, OptionEnabled;
  QString Text;
  bool BitrateShown, QualityShown;
};

// Uses EXPECT only, so one wrong state reports all its differences at once, each with Where in
// front. The type group and the panel with bitrate and quality are held to the same TypeEnabled:
// they are enabled and disabled together.
void ExpectOutcome(const THauptForm& f, const Outcome& o, const std::string& Where) {
  EXPECT_EQ(f.PresetRG->ItemIndex(), o.Preset) << Where;
  EXPECT_EQ(f.BitrateRG->ItemIndex(), o.Type) << Where;
  EXPECT_EQ(f.BitrateRG->isEnabled(), o.TypeEnabled) << Where;
  EXPECT_EQ(f.paBitrate->isEnabled(), o.TypeEnabled) << Where;
  EXPECT_EQ(f.OptionEdit->isEnabled(), o.OptionEnabled) << Where;
  EXPECT_EQ(f.OptionEdit->text(), o.Text) << Where;
  EXPECT_EQ(Shown(f.BitrateCB), o.BitrateShown) << Where;
  EXPECT_EQ(Shown(f.BRLabel), o.BitrateShown) << Where;
  EXPECT_EQ(Shown(f.BRUnits), o.BitrateShown) << Where;
  EXPECT_EQ(Shown(f.VQuality), o.QualityShown) << Where;
  EXPECT_EQ(Shown(f.VQLabel), o.QualityShown) << Where;
}

// The composer's table of picks is its own; here a pick reaches the
// composer and its enabled states and focus reach the controls.
TEST_F(MainWindowTest, PickingAPresetWhileTheTypeIsStandard) {
  for (int p : {4, 5}) {
    THauptForm& f = CreateActive("Preset=3\n");
    const QString before = f.OptionEdit->text();
    ClickRadio(f.PresetRG->Button(p));
    // "individuell" has no preset word: the encoder's own defaults.
    const QString text = p == 5 ? before : QString();
    // Preset 4 gives the type group to the user and leaves the option line disabled; preset 5 does
    // the reverse, keeps the text that stood there and puts the focus into the line. The type is 0
    // in both cases, so neither the bitrate nor the quality is shown.
    ExpectOutcome(f, {p, 0, p == 4, p == 5, text, false, false}, "preset " + std::to_string(p));
    EXPECT_EQ(f.OptionEdit->hasFocus(), p == 5);
  }
}

TEST_F(MainWindowTest, APresetPickedWhileTheTypeIsNotStandardStaysAndTheTypeGoesToStandard) {
  // Indexed by preset, 0 to 3. Preset 5 has no entry and is handled by the condition below before
  // the table is read; a further preset in the loop needs the same care.
  const char* const texts[] = {"--preset standard", "--preset medium", "--preset extreme",
                               "--preset insane"};
  // The whole table is the composer's; two picks show it in the buttons.
  for (const auto& [t, p] : {std::pair{3, 2}, std::pair{1, 5}}) {
    // The start has to be preset 4, since only there can a type be clicked. The pair 1, 5 shows
    // the kept text: type 1 composes "--preset 128", and picking preset 5 afterwards leaves
    // exactly this in the line although the type goes back to 0.
    THauptForm& f = CreateActive("Preset=4\n");
    ClickRadio(f.BitrateRG->Button(t));
    const QString before = f.OptionEdit->text();
    ClickRadio(f.PresetRG->Button(p));
    const std::string where = "type " + std::to_string(t) + " preset " + std::to_string(p);
    // As a pick of p under "Standard": "manuell" keeps the text it had.
    ExpectOutcome(
        f, {p, 0, false, p == 5, p == 5 ? before : QString::fromLatin1(texts[p]), false, false},
        where);
    EXPECT_TRUE(f.PresetRG->Button(p)->isChecked()) << where;
    EXPECT_TRUE(f.BitrateRG->Button(0)->isChecked()) << where;
    EXPECT_EQ(f.OptionEdit->hasFocus(), p == 5) << where;
  }
}

TEST_F(MainWindowTest, SehrGutWhileConstantIsSelectedAtOnce) {
  THauptForm& f = CreateActive("Preset=4\nStereo=3\n");
  // Type 2 with the default bitrate and stereo mode 3 gives "--preset cbr 128 -m m". Picking
  // preset 3 exchanges the front part and keeps the stereo suffix: "--preset insane -m m".
  ClickRadio(f.BitrateRG->Button(2));
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset cbr 128 -m m"));
  ClickRadio(f.PresetRG->Button(3));
  EXPECT_EQ(f.PresetRG->ItemIndex(), 3);
  EXPECT_TRUE(f.PresetRG->Button(3)->isChecked());
  // A user's click on the type "Standard" sets preset 0. The type also goes to "Standard" when a
  // preset is picked, and then that rule must not act, or the preset just picked would jump to 0.
  EXPECT_FALSE(f.PresetRG->Button(0)->isChecked());
  EXPECT_EQ(f.BitrateRG->ItemIndex(), 0);
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset insane -m m"));
  // "individuell" again: the group is the user's once more.
  ClickRadio(f.PresetRG->Button(4));
  ExpectOutcome(f, {4, 0, true, false, QStringLiteral(" -m m"), false, false}, "individuell");
}

TEST_F(MainWindowTest, GutWhileConstantIsSelectedAtOnce) {
  THauptForm& f = CreateActive("Preset=4\n");
  ClickRadio(f.BitrateRG->Button(2));
  // The same pick without a stereo suffix: the text goes from the constant bitrate to "--preset
  // extreme", with no blank left at its end.
  ClickRadio(f.PresetRG->Button(2));
  EXPECT_EQ(f.PresetRG->ItemIndex(), 2);
  EXPECT_TRUE(f.PresetRG->Button(2)->isChecked());
  EXPECT_FALSE(f.PresetRG->Button(0)->isChecked());
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset extreme"));
  // A second click on the selected item runs nothing.
  ClickRadio(f.PresetRG->Button(2));
  EXPECT_EQ(f.PresetRG->ItemIndex(), 2);
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset extreme"));
}

TEST_F(MainWindowTest, PickingATypeKeepsThePresetAndShowsItsControls) {
  // One type for each set of controls; the texts are the composer's table.
  const Outcome outcomes[] = {
      {4, 1, true, false, QStringLiteral("--preset 128"), true, false},
      {4, 3, true, false, QStringLiteral("-V 4"), false, true},
  };
  // A new window for each type, so that the second pick does not start from the first one's state.
  // The numbers are the defaults: bitrate index 1 is 128, and the quality is 4.
  for (const Outcome& o : outcomes) {
    THauptForm& f = CreateActive("Preset=4\n");
    ClickRadio(f.BitrateRG->Button(o.Type));
    ExpectOutcome(f, o, "type " + std::to_string(o.Type));
  }
}

TEST_F(MainWindowTest, PickingStandardWhileThePresetIsNotNormal) {
  // The opposite direction to picking a preset: a click on type 0 drops "individuell", goes to
  // preset 0 and so takes the type group away from the user again.
  THauptForm& f = CreateActive("Preset=4\nBitrateType=1\n");
  ClickRadio(f.BitrateRG->Button(0));
  ExpectOutcome(f, {0, 0, false, false, QStringLiteral("--preset standard"), false, false}, "");
}

// Only "individuell" gives the user the type group, from start-up on: with
// any other preset stored a click on a type is refused and changes nothing.
TEST_F(MainWindowTest, TheTypeGroupTakesClicksInIndividualOnly) {
  // Start is the stored settings and Started the state they lead to. A stored pair that clicks
  // could not produce, such as preset 2 with type 3, is taken as it stands and composes by its
  // type: "-V 4".
  struct Case {
    QByteArray Start;
    Outcome Started;
  };
  const Case cases[] = {
      {"Preset=2\nBitrateType=3\n", {2, 3, false, false, QStringLiteral("-V 4"), false, true}},
      {"Preset=5\nBitrateType=2\nOptions=-b 96\n",
       {5, 2, false, true, QStringLiteral("-b 96"), true, false}},
      {"Preset=0\nBitrateType=2\n",
       {0, 2, false, false, QStringLiteral("--preset cbr 128"), true, false}},
  };
  for (const Case& c : cases) {
    THauptForm& f = CreateActive(c.Start);
    ExpectOutcome(f, c.Started, c.Start.toStdString());
    // Each of the four types is clicked, the selected one included, and the whole state is
    // compared once afterwards; it has to be the one from before the clicks.
    for (int t = 0; t < 4; ++t) {
      QRadioButton* button = f.BitrateRG->Button(t);
      QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }
    ExpectOutcome(f, c.Started, "clicked, " + c.Start.toStdString());
  }
}

TEST_F(MainWindowTest, BitrateQualityAndStereoComposeAnewInEveryPreset) {
  {
    // Each block builds a window of its own, so the blocks do not depend on one another. Key Down
    // moves the list from index 1, 128, to index 2, 160, and the text follows at once.
    THauptForm& f = CreateActive("Preset=4\nBitrateType=1\n");
    QTest::keyClick(f.BitrateCB, Qt::Key_Down);
    EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset 160"));
  }
  {
    // In "manuell" the bitrate panel is disabled; the stereo mode composes.
    THauptForm& f = CreateActive("Preset=5\nBitrateType=2\nOptions=-b 96\n");
    EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-b 96"));
    EXPECT_FALSE(f.paBitrate->isEnabled());
    // The list is disabled together with its panel, so the key is ignored and the text typed by
    // the user stays.
    QTest::keyClick(f.BitrateCB, Qt::Key_Down);
    EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-b 96"));
    ClickTab(f.QPageControl, 1);
    ClickRadio(f.StereoRG->Button(2));
    // A stereo click composes anew even in "manuell" and so replaces "-b 96". The front part comes
    // from the stored type 2 and the default bitrate: "--preset cbr 128", followed by "-m j".
    EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset cbr 128 -m j"));
    EXPECT_TRUE(f.OptionEdit->isEnabled());
  }
  {
    THauptForm& f = CreateActive("Preset=4\nBitrateType=3\n");
    f.VQuality->setFocus();
    // Up raises the number from 4 to 5. Emptied afterwards, the field stays empty on screen while
    // the composer reads it as 0.
    QTest::keyClick(f.VQuality, Qt::Key_Up);
    EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-V 5"));
    TypeInto(f.VQuality, QString());
    EXPECT_EQ(f.VQuality->text(), QString());
    EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-V 0"));
  }
  {
    // Under a fixed preset the option line stays disabled, yet the stereo mode still adds its
    // suffix to it.
    THauptForm& f = CreateActive("Preset=1\n");
    ClickTab(f.QPageControl, 1);
    ClickRadio(f.StereoRG->Button(1));
    EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset medium -m s"));
    EXPECT_FALSE(f.OptionEdit->isEnabled());
  }
}

// The quality field takes a typed number as it stands, as a Windows spin
// edit does, and pulls it into 0 to 9 when it is left.
TEST_F(MainWindowTest, QualityTypedBeyondNineComposesItAndLeavingPullsItBack) {
  // Two digits in a field for 0 to 9: typing has to pass "12" on as it stands, and only leaving
  // the field brings it to the nearest limit. 12 becomes 9, and the option line is composed again
  // with -V 9.
  THauptForm& f = CreateActive("Preset=4\nBitrateType=3\nStereo=2\n");
  TypeInto(f.VQuality, QStringLiteral("12"));
  EXPECT_EQ(f.VQuality->text(), QStringLiteral("12"));
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-V 12 -m j"));
  QTest::keyClick(f.VQuality, Qt::Key_Tab);
  ASSERT_FALSE(f.VQuality->hasFocus());
  EXPECT_EQ(f.VQuality->text(), QStringLiteral("9"));
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-V 9 -m j"));
  // Emptied: -V 0 while it stands, and 0 once left.
  TypeInto(f.VQuality, QString());
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-V 0 -m j"));
  QTest::keyClick(f.VQuality, Qt::Key_Tab);
  EXPECT_EQ(f.VQuality->text(), QStringLiteral("0"));
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-V 0 -m j"));
  // The last valid number is what reaches the settings, not one of the values in between.
  TypeInto(f.VQuality, QStringLiteral("3"));
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-V 3 -m j"));
  Form.reset();
  EXPECT_TRUE(IniText().contains("BitrateQuality=3\n")) << IniText().toStdString();
}

TEST_F(MainWindowTest, ManualKeepsTypedTextUntilAStereoClick) {
  THauptForm& f = CreateActive("Preset=0\n");
  // The text of the former preset is what "manuell" starts with, so the user can change it instead
  // of beginning with an empty line.
  ClickRadio(f.PresetRG->Button(5));
  ASSERT_TRUE(f.OptionEdit->isEnabled());
  ASSERT_TRUE(f.OptionEdit->hasFocus());
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset standard"));
  TypeInto(f.OptionEdit, QStringLiteral("-b 96 -q 2"));
  // Becoming active again recomposes nothing.
  QWidget other;
  // Losing and regaining the activation must not count as a selection; if it composed, the typed
  // text would be lost each time the user came back from another window.
  ActivateOther(other);
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-b 96 -q 2"));
  ClickTab(f.QPageControl, 1);
  ClickRadio(f.StereoRG->Button(3));
  // With the type "Standard" the manual preset has no words of its own, so composing leaves the
  // suffix alone. The blank in front belongs to the suffix and stays.
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral(" -m m"));
  EXPECT_TRUE(f.OptionEdit->isEnabled());
}

TEST_F(MainWindowTest, SelectionsWhileTheWindowIsNotActiveComposeNothing) {
  // "individuell" stored: the type group is enabled from start-up on.
  THauptForm& f = CreateActive("Preset=4\nStereo=1\n");
  ASSERT_EQ(f.OptionEdit->text(), QStringLiteral(" -m s"));
  QWidget other;
  // The clicks below are sent straight to the buttons and do not activate their window, so the
  // selections happen while another window is active.
  ActivateOther(other);
  ASSERT_FALSE(f.isActiveWindow());
  ClickRadio(f.PresetRG->Button(2));
  ClickRadio(f.BitrateRG->Button(3));
  ClickRadio(f.PresetRG->Button(5));
  // The buttons show the new picks, but nothing that follows from a pick has happened: the text is
  // the old one, the option line stays disabled although preset 5 is selected, and the type group
  // stays enabled as preset 4 left it.
  EXPECT_EQ(f.PresetRG->ItemIndex(), 5);
  EXPECT_EQ(f.BitrateRG->ItemIndex(), 3);
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral(" -m s"));
  EXPECT_FALSE(f.OptionEdit->isEnabled());
  EXPECT_TRUE(f.BitrateRG->isEnabled());
  EXPECT_TRUE(f.paBitrate->isEnabled());
}

// ------------------------------------------------------------ start-up

TEST_F(MainWindowTest, FirstStartWithoutSettings) {
  // Runs while the dialog would be open, and so proves the order: the window stands first, then
  // the question for the encoder comes. Form is already set when this is called.
  OpenAnswer = [this](TOpenDialog&) {
    EXPECT_TRUE(Form->isVisible());
    return false;
  };
  // No settings file has been written, so what follows are the program's own defaults and the
  // folder it makes for itself.
  Create();
  THauptForm& f = *Form;
  EXPECT_EQ(f.IniName, IniPath());
  EXPECT_TRUE(QFileInfo(ConfigHome() + QStringLiteral("/Orvendel")).isDir());
  EXPECT_EQ(f.pos(), QPoint(50, 50));
  EXPECT_EQ(f.FileEdit->Text(), QStringLiteral("*.*"));
  EXPECT_EQ(f.SourceDirEdit->Text(), QString());
  EXPECT_EQ(f.PresetRG->ItemIndex(), 1);
  EXPECT_EQ(f.BitrateRG->ItemIndex(), 0);
  EXPECT_EQ(f.BitrateCB->currentIndex(), 1);
  EXPECT_EQ(f.VQuality->value(), 4);
  EXPECT_FALSE(f.OptionEdit->isEnabled());
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset medium"));
  EXPECT_TRUE(OpenCalls.isEmpty());  // not before the window is shown
  ShowActive();
  // One question for the encoder, asked because no path is stored. It is answered by cancelling,
  // which leaves the encoder unknown and the convert button disabled.
  ASSERT_EQ(OpenCalls.size(), 1);
  EXPECT_EQ(OpenCalls[0].Title, QStringLiteral("Lame-Programm suchen"));
  EXPECT_FALSE(f.ConvertBtn->isEnabled());
  EXPECT_TRUE(f.LameProg.isEmpty());
}

TEST_F(MainWindowTest, ManualPresetShowsTheStoredOptionsAndWritesTheCurrentOnes) {
  // In "manuell" the stored text is shown instead of a composed one. What the user types replaces
  // it in the file when the window goes.
  THauptForm& f = CreateActive("Preset=5\nOptions=-b 96\n");
  EXPECT_TRUE(f.OptionEdit->isEnabled());
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("-b 96"));
  TypeInto(f.OptionEdit, QStringLiteral("-b 112 -m m"));
  Form.reset();
  EXPECT_TRUE(IniText().contains("Options=-b 112 -m m\n")) << IniText().toStdString();
}

TEST_F(MainWindowTest, OutOfRangeAndNoNumberTakeTheirFallbacks) {
  // Value reads the one control the line is about. The window is 491 wide: at -300 its right 191
  // pixels can be seen and the place is kept, while at -5000 it would end at -4509 and is moved to
  // 20.
  struct Case {
    const char* Line;
    std::function<int(const THauptForm&)> Value;
    int Expected;
  };
  // The fallbacks are the settings' rules: here one of them and the stored
  // values reach the controls, and the window fits its place.
  const Case cases[] = {
      {"Preset=x", [](const THauptForm& f) { return f.PresetRG->ItemIndex(); }, 1},
      {"Stereo=3", [](const THauptForm& f) { return f.StereoRG->ItemIndex(); }, 3},
      {"BitrateQuality=9", [](const THauptForm& f) { return f.VQuality->value(); }, 9},
      {"BitrateValue=5", [](const THauptForm& f) { return f.BitrateCB->currentIndex(); }, 5},
      {"Left=-300", [](const THauptForm& f) { return f.pos().x(); }, -300},  // partly seen: kept
      {"Left=-5000", [](const THauptForm& f) { return f.pos().x(); }, 20},   // unseen: fitted in
      {"Top=120", [](const THauptForm& f) { return f.pos().y(); }, 120},
  };
  // Each line is tested on a window that was built but not shown, so the place is the one the
  // program set and not one changed by a window manager.
  for (const Case& c : cases) {
    WriteConfig(QByteArray(c.Line) + "\n");
    Create();
    EXPECT_EQ(c.Value(*Form), c.Expected) << c.Line;
  }
}

// Places and sizes from the far ends of int, or no number at all, put the
// window where it is seen and keep the run list within the screen.
TEST_F(MainWindowTest, ExtremeStoredPlacesAndSizesLandOnTheScreen) {
  const char* const lines[] = {
      "Left=-2147483648\nTop=-2147483648\n",
      "Left=2147483647\nTop=2147483647\n",
      "Left=-2147483648\nTop=2147483647\n",
      "Left=99999999999\nTop=-99999999999\n",
      "Left=1e9\nTop=0x7fffffff\n",
      "ListWidth=2147483647\nListHeight=2147483647\n",
      "ListWidth=-2147483648\nListHeight=-1\n",
  };
  // The numbers lie at or beyond the limits of int, where adding a width or taking one away would
  // overflow, or are spelled in ways a plain integer reader may refuse. For the test it is enough
  // that the window can be seen.
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    WriteConfig(line);
    THauptForm& f = Create();
    ShowActive();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Touching the screen is enough here, since a window partly outside keeps its place.
    EXPECT_TRUE(area.intersects(f.frameGeometry()))
        << f.frameGeometry().x() << "," << f.frameGeometry().y();
    EXPECT_LE(f.RunList->width(), area.width());
    EXPECT_LE(f.RunList->height(), area.height());
    Form.reset();
    // What is written back is checked too: the saved corner has to lie on the screen, so that the
    // extreme value does not come back at the next start.
    const TSettings saved = ReadSettings(TIniFile(IniPath()));
    EXPECT_TRUE(area.contains(QPoint(saved.Left, saved.Top))) << saved.Left << "," << saved.Top;
  }
}

TEST_F(MainWindowTest, StoredConstantBitrateStartsComposedAndShown) {
  WriteConfig("BitrateType=2\nBitrateValue=3\nPreset=2\n");
  THauptForm& f = Create();
  EXPECT_EQ(f.PresetRG->ItemIndex(), 2);
  EXPECT_EQ(f.BitrateRG->ItemIndex(), 2);
  EXPECT_FALSE(f.OptionEdit->isEnabled());
  // Composed by the constructor, before the window is shown or active. Index 3 of the bitrates is
  // 192, and the stored type decides the text although preset 2 is selected.
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset cbr 192"));
  // As a click on "gut" leaves them: disabled.
  EXPECT_FALSE(f.BitrateRG->isEnabled());
  EXPECT_FALSE(f.paBitrate->isEnabled());
  ShowActive();
  EXPECT_TRUE(Shown(f.BitrateCB));
  EXPECT_FALSE(Shown(f.VQuality));
  EXPECT_EQ(f.BitrateCB->currentText(), QStringLiteral("192"));
  // No type or bitrate can be picked under "gut".
  QRadioButton* average = f.BitrateRG->Button(1);
  // Both inputs go to disabled controls and have to leave type, bitrate and text alone.
  QTest::mouseClick(average, Qt::LeftButton, {}, average->rect().center());
  QTest::keyClick(f.BitrateCB, Qt::Key_Down);
  EXPECT_EQ(f.BitrateRG->ItemIndex(), 2);
  EXPECT_EQ(f.BitrateCB->currentText(), QStringLiteral("192"));
  EXPECT_EQ(f.OptionEdit->text(), QStringLiteral("--preset cbr 192"));
  EXPECT_EQ(f.PresetRG->ItemIndex(), 2);
}

TEST_F(MainWindowTest, StoredIndividualStartsWithTheTypeGroupEnabled) {
  THauptForm& f = CreateActive("Preset=4\nBitrateType=2\nBitrateValue=3\n");
  EXPECT_TRUE(f.BitrateRG->isEnabled());
  EXPECT_TRUE(f.paBitrate->isEnabled());
  // The stored bitrate index survives the change of type: constant 192 becomes average 192,
  // "--preset 192".
  ClickRadio(f.BitrateRG->Button(1));
  ExpectOutcome(f, {4, 1, true, false, QStringLiteral("--preset 192"), true, false}, "");
}

TEST_F(MainWindowTest, TitleBoxFromTheFileAndBackAfterClosing) {
  THauptForm& f = CreateActive("Title=1\n");
  EXPECT_TRUE(f.TitelCB->isChecked());
  ClickTab(f.QPageControl, 1);
  // The changed box is saved when the window goes, as 0 and not by leaving the key out.
  QTest::mouseClick(f.TitelCB, Qt::LeftButton);
  EXPECT_FALSE(f.TitelCB->isChecked());
  Form.reset();
  EXPECT_TRUE(IniText().contains("Title=0\n"));
}

TEST_F(MainWindowTest, EveryKeyIsWrittenInOrderAndTheHistoriesComeBack) {
  // These settings name no encoder, but the window is not shown in this test, so no dialog asks
  // for one. The test sets LameProg itself and expects it in the file.
  WriteIni(
      "[Source]\nHistory0=/musik/alt/\nHistory1=/musik/aelter/\n"
      "[Files]\nHistory0=*.wav\n");
  THauptForm& f = Create();
  f.SourceDirEdit->SetText(QStringLiteral("/musik/alt/"));
  f.LameProg = QStringLiteral("/usr/bin/lame");
  EXPECT_EQ(HistoryOf(f.SourceDirEdit), (QStringList{u"/musik/alt/"_s, u"/musik/aelter/"_s}));
  EXPECT_EQ(HistoryOf(f.FileEdit), (QStringList{u"*.wav"_s}));
  EXPECT_TRUE(HistoryOf(f.DestDirEdit).isEmpty());
  f.move(70, 80);
  f.DestDirEdit->SetText(QStringLiteral("/ziel/"));
  // SetText() fills only the edit line; the history gets the folder through AddItem(). Both are
  // needed for the field and for the section "Dest" to be saved.
  f.DestDirEdit->AddItem(QStringLiteral("/ziel/"));
  Form.reset();
  const QByteArray text = IniText();
  const char* const keys[] = {"Left=70",
                              "Top=80",
                              "SourcePath=/musik/alt/",
                              "DestPath=/ziel/",
                              "FileMask=*.*",
                              "LamePath=/usr/bin/lame",
                              "Options=--preset medium",
                              "Preset=1",
                              "BitrateType=0",
                              "BitrateValue=1",
                              "BitrateQuality=4",
                              "Stereo=0",
                              "Title=0"};
  // The position of the last key found. Each key has to lie behind it, which checks the order; a
  // missing key gives -1 and fails as well. The line break in the search keeps "Preset=1" from
  // matching a longer number.
  qsizetype at = 0;
  for (const char* key : keys) {
    const qsizetype found = text.indexOf(QByteArray(key) + "\n");
    EXPECT_GE(found, at) << key << " in\n" << text.toStdString();
    at = std::max(at, found);
  }
  EXPECT_TRUE(text.contains("[Dest]\nHistory0=/ziel/\n")) << text.toStdString();

  // The next start finds all of it again.
  THauptForm& again = Create();
  // The place, the fields and the histories with their order come from the file just written, as
  // this window was not given anything else.
  EXPECT_EQ(again.pos(), QPoint(70, 80));
  EXPECT_EQ(again.DestDirEdit->Text(), QStringLiteral("/ziel/"));
  EXPECT_EQ(HistoryOf(again.DestDirEdit), (QStringList{u"/ziel/"_s}));
  EXPECT_EQ(HistoryOf(again.SourceDirEdit), (QStringList{u"/musik/alt/"_s, u"/musik/aelter/"_s}));
}

// Closing writes the section "Config" and the three histories with one
// replace of the file, so that a failure leaves the old file whole.
TEST_F(MainWindowTest, SettingsAndHistoriesAreSavedWithOneReplaceOfTheFile) {
  WriteIni("[Source]\nHistory0=/musik/alt/\n");
  THauptForm& f = Create();
  f.SourceDirEdit->AddItem(QStringLiteral("/musik/neu/"));
  f.DestDirEdit->AddItem(QStringLiteral("/ziel/"));
  f.FileEdit->AddItem(QStringLiteral("*.wav"));
  // The folder is watched and not the file: a replace puts a new file under the old name, which
  // shows in the folder as IN_MOVED_TO. The watch starts after the histories were filled and
  // before the window goes, so only the save on closing is counted. It does not block, so that the
  // reading below ends when no event is left.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(QFileInfo(IniPath()).path()).constData(),
                              IN_MOVED_TO),
            0);
  Form.reset();
  int replaces = 0;
  // The events are read as structures out of this buffer, so it has to be aligned like one.
  alignas(inotify_event) char events[4096];
  // read() delivers several events at a time and returns -1 once the queue is empty, which ends
  // the loop.
  for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;) {
    for (const char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // An event without a name has a length of 0 and its name must not be read. A move of another
      // file in the folder is not counted.
      if (event->len > 0 && QByteArray(event->name) == "Tonkelter.ini") ++replaces;
      // Events differ in size: the name follows the fixed part and is padded, and len counts the
      // padding too.
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_EQ(replaces, 1);
  const QByteArray text = IniText();
  for (const char* part : {"[Config]\n", "[Source]\nHistory0=/musik/neu/\n",
                           "[Dest]\nHistory0=/ziel/\n", "[Files]\nHistory0=*.wav\n"})
    EXPECT_TRUE(text.contains(part)) << part << " in\n" << text.toStdString();
}

// The run's answers as the page "Optionen" gives them.
struct RunOptions {
  // The first four have to be given by each test; the rest have the program's own defaults, so a
  // test names them only where it changes them.
  int Existing;
  bool Verify;
  int Jobs;
  bool Cover;
  bool SourceTags = true;
  int Id3Version = 3;
  bool LowPriority = false;
  bool KeepTime = false;
  int ReplayGain = 0;
  bool Mirror = false;
};

// Compares each option twice, in its control and in the policies the run would get, so an option
// shown but not passed on is noticed. The policies are asked for after the controls were set,
// since they are formed from them.
void ExpectRunOptions(const THauptForm& f, const RunOptions& o, const std::string& Where) {
  EXPECT_EQ(f.ExistingCB->currentIndex(), o.Existing) << Where;
  EXPECT_EQ(f.VerifyCB->isChecked(), o.Verify) << Where;
  EXPECT_EQ(f.JobsEdit->value(), o.Jobs) << Where;
  EXPECT_EQ(f.CoverCB->isChecked(), o.Cover) << Where;
  const TRunPolicies run = f.RunWindow().Policies();
  // The list's index and the enumeration's value have to be the same number, so a new choice needs
  // the same place in both. ReplayGain follows the same rule.
  EXPECT_EQ(int(run.ExistingOutput), o.Existing) << Where;
  EXPECT_EQ(run.Verify, o.Verify) << Where;
  EXPECT_EQ(run.Jobs, o.Jobs) << Where;
  EXPECT_EQ(run.CoverPicture, o.Cover ? QStringLiteral("auto") : QString()) << Where;
  EXPECT_EQ(f.SourceTagsCB->isChecked(), o.SourceTags) << Where;
  EXPECT_EQ(f.Id3v24CB->isChecked(), o.Id3Version == 4) << Where;
  EXPECT_EQ(run.SourceTags, o.SourceTags) << Where;
  EXPECT_EQ(run.Id3Version, o.Id3Version) << Where;
  EXPECT_EQ(f.LowPriorityCB->isChecked(), o.LowPriority) << Where;
  EXPECT_EQ(f.KeepTimeCB->isChecked(), o.KeepTime) << Where;
  // A switch on the page and a niceness in the run: on gives 10, off gives no value at all, which
  // is something else than 0.
  EXPECT_EQ(run.EncoderNice, o.LowPriority ? std::optional<int>(10) : std::nullopt) << Where;
  EXPECT_EQ(run.KeepSourceTime, o.KeepTime) << Where;
  EXPECT_EQ(f.ReplayGainCB->currentIndex(), o.ReplayGain) << Where;
  EXPECT_EQ(int(run.ReplayGain), o.ReplayGain) << Where;
  EXPECT_EQ(f.MirrorCB->isChecked(), o.Mirror) << Where;
  EXPECT_EQ(f.PreviewBtn->isEnabled(), o.Mirror) << Where;
  EXPECT_EQ(run.Mirror, o.Mirror) << Where;
  // The page cannot set a dry run; it belongs to the preview button's own run.
  EXPECT_FALSE(run.DryRun) << Where;
}

TEST_F(MainWindowTest, RunOptionsComeFromTheSettingsAndGoBack) {
  // No settings: the run as it always was, with one encoder per core.
  THauptForm& f = CreateActive("");
  ExpectRunOptions(f, {0, false, MaxJobs(), false}, "fresh");

  // Three where the machine allows it, otherwise its maximum, as the spin box would not take more.
  const int jobs = std::min(3, MaxJobs());
  // The controls are clicked with the mouse, so their page has to be in front. Key Down twice
  // moves a list from its first entry to its third.
  ClickTab(f.QPageControl, 1);
  f.ExistingCB->setFocus();
  QTest::keyClick(f.ExistingCB, Qt::Key_Down);
  QTest::keyClick(f.ExistingCB, Qt::Key_Down);
  TypeInto(f.JobsEdit, QString::number(jobs));
  QTest::mouseClick(f.VerifyCB, Qt::LeftButton);
  QTest::mouseClick(f.CoverCB, Qt::LeftButton);
  QTest::mouseClick(f.SourceTagsCB, Qt::LeftButton);
  QTest::mouseClick(f.Id3v24CB, Qt::LeftButton);
  QTest::mouseClick(f.LowPriorityCB, Qt::LeftButton);
  QTest::mouseClick(f.KeepTimeCB, Qt::LeftButton);
  f.ReplayGainCB->setFocus();
  QTest::keyClick(f.ReplayGainCB, Qt::Key_Down);
  QTest::keyClick(f.ReplayGainCB, Qt::Key_Down);
  QTest::mouseClick(f.MirrorCB, Qt::LeftButton);
  ExpectRunOptions(f, {2, true, jobs, true, false, 4, true, true, 2, true}, "chosen");
  Form.reset();
  const QByteArray text = IniText();
  for (const QByteArray& line :
       {QByteArray("ExistingOutput=2\n"), QByteArray("Verify=1\n"),
        "Jobs=" + QByteArray::number(jobs) + "\n", QByteArray("Cover=1\n"),
        QByteArray("SourceTags=0\n"), QByteArray("Id3Version=4\n"), QByteArray("LowPriority=1\n"),
        QByteArray("KeepTime=1\n"), QByteArray("ReplayGain=2\n"), QByteArray("Mirror=1\n"),
        // The list window was never shown: it keeps its own size.
        QByteArray("ListWidth=0\n"), QByteArray("ListHeight=0\n")})
    EXPECT_TRUE(text.contains(line)) << line.toStdString() << " in\n" << text.toStdString();

  // The window is built and not shown: the options have to come out of the settings in the
  // constructor already. The two lines below start from newly written files, in which the other
  // options are missing and so have their defaults again.
  ExpectRunOptions(Create(), {2, true, jobs, true, false, 4, true, true, 2, true}, "next start");
  ExpectRunOptions(CreateActive("ExistingOutput=1\n"), {1, false, MaxJobs(), false}, "skip");
  ExpectRunOptions(CreateActive("Jobs=1\n"), {0, false, 1, false}, "one at a time");
}

// The fallbacks themselves are the settings' rules; here they reach the
// page and the run.
TEST_F(MainWindowTest, RunOptionsOutOfRangeTakeTheirFallbacks) {
  // A number below the range goes to its nearest limit, 1, while a word where a switch is expected
  // gives the switch's default, here on.
  const std::pair<QByteArray, RunOptions> cases[] = {
      {"Jobs=0", {0, false, 1, false}},
      {"SourceTags=nein", {0, false, MaxJobs(), false, true}},
  };
  for (const auto& [line, expected] : cases) {
    WriteConfig(line + "\n");
    ExpectRunOptions(Create(), expected, line.toStdString());
  }
}

TEST_F(MainWindowTest, UnwritableSettingsAreReportedAndTheOldFileStays) {
  WriteConfig("Preset=3\n");
  const QByteArray before = IniText();
  const QString folder = ConfigHome() + QStringLiteral("/Orvendel");
  Create();
  Form->OptionEdit->setText(QStringLiteral("changed"));
  // The immutable flag stops root as well, which plain permissions would not; the tests may run as
  // root. File systems without the flag make the test skip, before anything is locked.
  if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}) != 0)
    GTEST_SKIP() << "chattr +i is not supported here";
  QString message;
  {
    // Reported while the window closes, not when it is destroyed.
    TDialogScript answer;
    // The dialog blocks inside close(), so its answer has to be prepared before; a call placed
    // after close() would not be reached.
    answer.Answer([&](QWidget* modal) { message = AnswerMessage(modal); });
    Form->close();
  }
  // The window is destroyed while the folder is still locked, so a second attempt to save would
  // fail here and bring up a dialog nobody answers. The flag is taken off after that, as the
  // temporary home could not be removed with it.
  Form.reset();
  QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), folder});
  EXPECT_TRUE(
      message.contains(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden.")))
      << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("Tonkelter.ini"))) << message.toStdString();
  EXPECT_EQ(IniText(), before);
  // Hidden files are listed too, so that a temporary file left behind by the failed save would be
  // noticed.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"Tonkelter.ini"_s});
}

// A settings file made read-only by its owner stays byte for byte, also
// for root; the window says it could not save.
TEST_F(MainWindowTest, AReadOnlySettingsFileIsReportedAndLeftAsItIs) {
  WriteConfig("Preset=3\n[Source]\nHistory0=/musik/alt/\n");
  const QByteArray before = IniText();
  const QByteArray ini = QFile::encodeName(IniPath());
  // Root may write a file with this mode all the same, and a replace only needs rights on the
  // folder. The file therefore stays only if the program looks at the mode itself.
  ASSERT_EQ(::chmod(ini.constData(), 0444), 0);
  Create();
  Form->OptionEdit->setText(QStringLiteral("changed"));
  Form->SourceDirEdit->AddItem(QStringLiteral("/musik/neu/"));
  QString message;
  {
    TDialogScript answer;
    answer.Answer([&](QWidget* modal) { message = AnswerMessage(modal); });
    Form->close();
  }
  Form.reset();
  for (const QString& part :
       {QStringLiteral("Die Einstellungen konnten nicht gespeichert werden."), IniPath(),
        QStringLiteral("schreibgeschützt"),
        QStringLiteral("Die bisherige Einstellungsdatei bleibt unverändert.")})
    EXPECT_TRUE(message.contains(part)) << message.toStdString();
  EXPECT_EQ(IniText(), before);
  struct stat st;
  // The mode is compared as well as the content: a file put in place of the old one would probably
  // come with other permissions, even if its bytes were equal.
  ASSERT_EQ(::stat(ini.constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A field edited and left by Escape: the message about the failed save
// stays until it is answered, whatever leaving the field sets off.
TEST_F(MainWindowTest, TheSaveFailureStaysUntilAnsweredAfterAnEditAndEscape) {
  WriteConfig("");
  const QString folder = ConfigHome() + QStringLiteral("/Orvendel");
  THauptForm& f = CreateActive("");
  f.FileEdit->setFocus();
  TypeInto(f.FileEdit, QStringLiteral("neu*.wav"));
  ImmutablePath locked(folder);
  if (!locked.Ok()) GTEST_SKIP() << "chattr +i is not supported here";
  // Turns null by itself when the message box is destroyed, so the later looks at it are valid
  // also if the box vanished on its own, which is the case this test is after.
  QPointer<QWidget> box;
  bool stillShown = false;
  QString message;
  TDialogScript script;
  // The first step only notes the box and leaves it open; the second one waits and then answers
  // it.
  script.Answer([&](QWidget* modal) { box = modal; }, TDialogScript::TWindow::Modal);
  script.When([&] { return box && box->isVisible(); },
              [&] {
                // Events of the closing window have their time before the answer.
                QTest::qWait(700);
                // Read after the waiting time and before the answer: the box has to be there,
                // visible and still the active modal window.
                stillShown = box && box->isVisible() && QApplication::activeModalWidget() == box;
                if (box) message = AnswerMessage(box);
              });
  // Escape presses "Ende", which closes the window. The focus leaves the edited field on the way,
  // and the save fails because the folder is locked.
  QTest::keyClick(f.FileEdit, Qt::Key_Escape);
  EXPECT_TRUE(script.Wait());
  EXPECT_TRUE(stillShown);
  EXPECT_TRUE(
      message.contains(QStringLiteral("Die Einstellungen konnten nicht gespeichert werden.")));
  EXPECT_FALSE(f.isVisible());
}

TEST_F(MainWindowTest, AFullDiskAtExitIsReportedAndTheOldFileStays) {
  SmallTmpfs disk;
  if (!disk.Ok()) GTEST_SKIP() << disk.Reason().toStdString();
  // Puts the settings folder on the small file system for this test only; the fixture's own value
  // comes back when the test ends.
  ScopedEnv config("XDG_CONFIG_HOME", disk.Path());
  const QString folder = disk.Path() + QStringLiteral("/Orvendel");
  const QString ini = folder + QStringLiteral("/Tonkelter.ini");
  ASSERT_TRUE(QDir().mkpath(folder));
  const QByteArray before =
      "[Config]\nLamePath=/usr/bin/lame\nPreset=3\n[Source]\nHistory0=/musik/alt/\n";
  ASSERT_TRUE(WriteFileBytes(ini, before));
  Create();
  // Makes sure the window works on the small disk. Otherwise filling that disk would not disturb
  // the save, and the test would say nothing.
  ASSERT_EQ(Form->IniName, ini);
  Form->OptionEdit->setText(QStringLiteral("changed"));
  Form->SourceDirEdit->AddItem(QStringLiteral("/musik/neu/"));
  // Filled after the window has read its settings, so that only the save on closing meets the full
  // disk.
  ASSERT_TRUE(disk.Fill());
  QString message;
  {
    TDialogScript answer;
    answer.Answer([&](QWidget* modal) { message = AnswerMessage(modal); });
    Form->close();
  }
  Form.reset();
  for (const QString& part :
       {QStringLiteral("Die Einstellungen konnten nicht gespeichert werden."), ini,
        QString::fromLocal8Bit(std::strerror(ENOSPC)),
        QStringLiteral("Die bisherige Einstellungsdatei bleibt unverändert.")})
    EXPECT_TRUE(message.contains(part)) << message.toStdString();
  EXPECT_EQ(ReadFileBytes(ini), before);
  // A new file that could not be written to its end must not be left beside the old one.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"Tonkelter.ini"_s});
}

TEST_F(MainWindowTest, SettingsFolderThatCannotBeMadeFallsBackToDocuments) {
  // A file where the configuration folder should be.
  QFile blocker(ConfigHome());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // Where a file stands in place of the folder, nothing can be made below it, whatever the user's
  // rights. The program then has to take the documents folder, which lies in the temporary home as
  // well, since HOME points there.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  ASSERT_TRUE(QDir().mkpath(documents));
  THauptForm& f = Create();
  EXPECT_EQ(f.AppPath, documents);
  EXPECT_EQ(f.IniName, documents + QStringLiteral("/Tonkelter.ini"));
  Form.reset();
  EXPECT_TRUE(QFileInfo(documents + QStringLiteral("/Tonkelter.ini")).size() > 0);
}

// ------------------------------------------------------- encoder choice

// Without an encoder "Erzeuge MP3" is grey, and its tooltip and the status
// line say why: with none installed, how to get one; once one is chosen
// the hint goes.
TEST_F(MainWindowTest, AMissingEncoderIsNamedWithHowToGetIt) {
  // Two reasons for a missing encoder with two different texts: none can be found on the search
  // path, or one is there but the user cancelled the question for it.
  struct Case {
    const char* Name;
    bool OnPath;
    const char* Status;
  };
  const Case cases[] = {
      {"none installed", false, " Kein Lame gefunden: „sudo apt install lame“ installiert es"},
      {"one installed, not taken", true, " Kein Lame-Programm gewählt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    if (c.OnPath) {
      ASSERT_TRUE(WriteFakeEncoder(bin.filePath(QStringLiteral("lame")), bin.path()));
    }
    // The search path holds nothing but this folder, so an encoder installed on the machine does
    // not count. It lasts for one pass of the loop.
    const ScopedEnv path("PATH", bin.path());
    WriteIni("[Config]\n");
    Create();
    ShowActive();
    THauptForm& f = *Form;
    ASSERT_EQ(OpenCalls.size(), 1);
    EXPECT_FALSE(f.ConvertBtn->isEnabled());
    EXPECT_EQ(f.StatusPanels[1]->text(), QString::fromUtf8(c.Status));
    const QString tip = f.ConvertBtn->toolTip();
    // The status line has a blank in front as its margin; the tooltip begins with the same words
    // without it and then goes on to name the button that searches.
    EXPECT_TRUE(tip.startsWith(f.StatusPanels[1]->text().trimmed())) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("„Lame-Programm suchen“"))) << tip.toStdString();
    // Holds in both directions: the advice to install has to be there without an encoder on the
    // path and must be absent with one.
    EXPECT_EQ(tip.contains(QStringLiteral("sudo apt install lame")), !c.OnPath)
        << tip.toStdString();

    OpenAnswer = [](TOpenDialog& d) {
      d.FileName = QStringLiteral("/usr/bin/lame");
      d.Files = QStringList{d.FileName};
      return true;
    };
    QTest::mouseClick(f.LameBtn, Qt::LeftButton);
    EXPECT_TRUE(f.ConvertBtn->isEnabled());
    EXPECT_EQ(f.ConvertBtn->toolTip(), QString());
    EXPECT_EQ(f.StatusPanels[1]->text(), QString());
    // The next pass starts with a cancelled question again and counts the calls from zero, so both
    // are put back here.
    OpenAnswer = [](TOpenDialog&) { return false; };
    OpenCalls.clear();
    Form.reset();
  }
}

TEST_F(MainWindowTest, EncoderDialogProposesTheKnownEncoder) {
  THauptForm& f = CreateActive("");
  // Set directly, and no such file needs to exist: the dialog only splits the path into a folder,
  // with its trailing slash, and a name.
  f.LameProg = QStringLiteral("/opt/lame-3.99/bin/mylame");
  QTest::mouseClick(f.LameBtn, Qt::LeftButton);
  ASSERT_EQ(OpenCalls.size(), 1);
  const TOpenDialog& d = OpenCalls[0];
  EXPECT_EQ(d.Title, QStringLiteral("Lame-Programm suchen"));
  EXPECT_EQ(d.InitialDir, QStringLiteral("/opt/lame-3.99/bin/"));
  EXPECT_EQ(d.FileName, QStringLiteral("mylame"));
  EXPECT_EQ(d.Filter, QStringLiteral("Ausführbare Dateien|*.exe|alle|*.*"));
  EXPECT_EQ(d.Options,
            TOpenOptions(ofHideReadOnly | ofPathMustExist | ofFileMustExist | ofEnableSizing));
  EXPECT_TRUE(d.DefaultExt.isEmpty());
  // Cancelled: the encoder stays, the Convert button does not.
  EXPECT_EQ(f.LameProg, QStringLiteral("/opt/lame-3.99/bin/mylame"));
  // Cancelling keeps the known path but disables the convert button, although an encoder was known
  // before. A chosen file enables it again, as checked below.
  EXPECT_FALSE(f.ConvertBtn->isEnabled());

  OpenAnswer = [](TOpenDialog& dlg) {
    dlg.FileName = QStringLiteral("/usr/bin/lame");
    dlg.Files = QStringList{dlg.FileName};
    return true;
  };
  QTest::mouseClick(f.LameBtn, Qt::LeftButton);
  EXPECT_EQ(f.LameProg, QStringLiteral("/usr/bin/lame"));
  EXPECT_TRUE(f.ConvertBtn->isEnabled());
}

TEST_F(MainWindowTest, EncoderDialogWithoutAKnownEncoder) {
  QTemporaryDir emptyPath;
  // Asked before the loop changes PATH, so that the folder of the installed encoder is known for
  // the comparison.
  const QString lameOnPath = QStandardPaths::findExecutable(QStringLiteral("lame"));
  ASSERT_FALSE(lameOnPath.isEmpty()) << "lame must be installed";
  // The folder the search should start in: the one holding "lame" on the path, also behind an
  // entry that does not exist, or the program's own folder when the path has none. The file name
  // proposed is "lame" in both cases.
  struct Case {
    QString Path;
    QString Folder;
  };
  const Case cases[] = {
      {QStringLiteral("/nowhere:") + QFileInfo(lameOnPath).absolutePath(),
       QFileInfo(lameOnPath).absolutePath() + u'/'},
      {emptyPath.path(), QCoreApplication::applicationDirPath() + u'/'},
  };
  for (const Case& c : cases) {
    ScopedEnv path("PATH", c.Path);
    OpenCalls.clear();
    WriteIni("");
    Create();
    ShowActive();
    ASSERT_EQ(OpenCalls.size(), 1) << c.Path.toStdString();
    EXPECT_EQ(OpenCalls[0].InitialDir, c.Folder);
    EXPECT_EQ(OpenCalls[0].FileName, QStringLiteral("lame"));
    EXPECT_FALSE(Form->ConvertBtn->isEnabled());
  }
}

TEST_F(MainWindowTest, ConvertWithoutEncoderAsksFirstThenFindsNothingToDo) {
  OpenAnswer = [](TOpenDialog&) { return false; };
  WriteIni("[Config]\nFileMask=\n");
  Create();
  ShowActive();
  ASSERT_EQ(OpenCalls.size(), 1);
  // Enabled by force, as it is disabled without an encoder. The run's own check is thus reached:
  // it asks for the encoder a second time, is refused again, and then finds no file because the
  // mask is empty.
  Form->ConvertBtn->setEnabled(true);
  QTest::mouseClick(Form->ConvertBtn, Qt::LeftButton);
  EXPECT_EQ(OpenCalls.size(), 2);
  EXPECT_EQ(Form->StatusPanels[1]->text(), QStringLiteral(" Nichts zu tun!"));
  EXPECT_FALSE(Form->StopBtn->isEnabled());
  EXPECT_TRUE(Form->EndeBtn->isEnabled());
}

TEST_F(MainWindowTest, InfoShowsThreeLines) {
  THauptForm& f = CreateActive("");
  QString message;
  TDialogScript answer;
  // Set up before the click, because the click returns only after the message has been closed.
  answer.Answer([&](QWidget* modal) { message = AnswerMessage(modal); });
  QTest::mouseClick(f.InfoBtn, Qt::LeftButton);
  // The message dialog shows CR LF as its own line breaks.
  const QStringList lines = message.split(QRegularExpression(QStringLiteral("\r?\n")));
  ASSERT_EQ(lines.size(), 3) << message.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("Erzeuge MP3 mit Lame (Vers. 2.0)"));
  EXPECT_TRUE(lines[1].contains(QStringLiteral("2026")) &&
              lines[1].contains(QStringLiteral("Orvendel")));
  EXPECT_FALSE(lines[2].isEmpty());
}

// ---------------------------------------------------- Enter and Escape

TEST_F(MainWindowTest, EnterPressesConvertAndEscapeEndeFromEveryControl) {
  // Functions and not pointers, because the loop builds a new window for each control. Some of
  // them also bring the window into a state in which the control can take the focus.
  const std::function<QWidget*(THauptForm&)> controls[] = {
      [](THauptForm& f) { return static_cast<QWidget*>(f.SourceDirEdit); },
      [](THauptForm& f) { return static_cast<QWidget*>(f.FileEdit); },
      [](THauptForm& f) { return static_cast<QWidget*>(f.DestDirEdit); },
      [](THauptForm& f) { return static_cast<QWidget*>(f.PresetRG->Button(1)); },
      [](THauptForm& f) {
        ClickRadio(f.PresetRG->Button(4));  // the type group is the user's here only
        return static_cast<QWidget*>(f.BitrateRG->Button(0));
      },
      [](THauptForm& f) { return static_cast<QWidget*>(f.QPageControl->tabBar()); },
      [](THauptForm& f) {
        // Index 5 set by code does not open the option line as a click would, so it is enabled by
        // hand to be able to take the focus.
        f.PresetRG->SetItemIndex(5);
        f.OptionEdit->setEnabled(true);
        return static_cast<QWidget*>(f.OptionEdit);
      },
  };
  for (const auto& control : controls) {
    // The empty mask makes the convert button end at once with its message; this shows that the
    // button was pressed without starting a run.
    THauptForm& f = CreateActive("FileMask=\n");
    QWidget* w = control(f);
    w->setFocus();
    ASSERT_TRUE(w->hasFocus()) << w->metaObject()->className();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" Nichts zu tun!"))
        << w->metaObject()->className();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible()) << w->metaObject()->className();
  }
}

TEST_F(MainWindowTest, EnterOnAFocusedButtonPressesThatButton) {
  THauptForm& f = CreateActive("");
  QString message;
  TDialogScript answer;
  answer.Answer([&](QWidget* modal) { message = AnswerMessage(modal); });
  f.InfoBtn->setFocus();
  QTest::keyClick(f.InfoBtn, Qt::Key_Return);
  EXPECT_TRUE(message.startsWith(QStringLiteral("Erzeuge MP3 mit Lame (Vers. 2.0)\n")));
  // The message panel is still empty, so Enter went to the focused button and did not also press
  // the convert button.
  EXPECT_EQ(f.StatusPanels[1]->text(), QString());
}

// ---------------------------------------------- sources and destination

TEST_F(MainWindowTest, SourceFolderPickedWhileTheDestinationIsEmpty) {
  // The mask names two files before the folder is picked. Afterwards it is "*.wav", so the names
  // chosen for the former folder are not carried over into the new one.
  THauptForm& f = CreateActive("FileMask=a.wav;b.wav\n");
  BrowseAnswer = [](QString& Dir) {
    Dir = QStringLiteral("/musik/neu/");
    return true;
  };
  QTest::mouseClick(f.SourceSelectBtn, Qt::LeftButton);
  ASSERT_EQ(BrowseCalls.size(), 1);
  const BrowseCall& call = BrowseCalls[0];
  EXPECT_EQ(call.Title, QStringLiteral("Verzeichnis mit Wav-Dateien"));
  EXPECT_FALSE(call.Hidden);
  EXPECT_TRUE(call.FileView);
  EXPECT_TRUE(call.ZipAsFiles);
  EXPECT_EQ(call.Dir, MusicFolder());
  EXPECT_EQ(call.HomeDir, MusicFolder());
  EXPECT_EQ(f.SourceDirEdit->Text(), QStringLiteral("/musik/neu/"));
  // An empty destination takes the picked folder too, and its history gets the entry as well.
  EXPECT_EQ(f.DestDirEdit->Text(), QStringLiteral("/musik/neu/"));
  EXPECT_EQ(f.FileEdit->Text(), QStringLiteral("*.wav"));
  EXPECT_EQ(HistoryOf(f.SourceDirEdit), QStringList{u"/musik/neu/"_s});
  EXPECT_EQ(HistoryOf(f.DestDirEdit), QStringList{u"/musik/neu/"_s});
  EXPECT_EQ(HistoryOf(f.FileEdit), QStringList{u"*.wav"_s});
}

TEST_F(MainWindowTest, SourceFolderPickedWhileTheDestinationHoldsAFolder) {
  THauptForm& f = CreateActive("SourcePath=/musik/alt/\nDestPath=/ziel/\n");
  BrowseAnswer = [](QString& Dir) {
    Dir = QStringLiteral("/musik/neu/");
    return true;
  };
  QTest::mouseClick(f.SourceSelectBtn, Qt::LeftButton);
  // The browser starts in the folder the source box shows and only without one in the music
  // folder.
  EXPECT_EQ(BrowseCalls[0].Dir, QStringLiteral("/musik/alt/"));
  EXPECT_EQ(f.SourceDirEdit->Text(), QStringLiteral("/musik/neu/"));
  // A destination already chosen stays, and nothing is added to its history.
  EXPECT_EQ(f.DestDirEdit->Text(), QStringLiteral("/ziel/"));
  EXPECT_TRUE(HistoryOf(f.DestDirEdit).isEmpty());
}

// The folder fields keep one entry for a folder typed with and without its
// trailing slash, in the spelling of the newest; the file field is no
// folder history.
TEST_F(MainWindowTest, AFolderWithAndWithoutItsTrailingSlashIsOneHistoryEntry) {
  THauptForm& f = CreateActive("");
  for (THistoryCombo* box : {f.SourceDirEdit, f.DestDirEdit, f.FileEdit}) {
    // The first and third texts are one folder in two spellings. In the folder boxes the later
    // spelling replaces the earlier and moves to the front, which leaves two entries; the file box
    // compares the plain texts and keeps three.
    for (const char* text : {"/musik/neu/", "/musik/alt", "/musik/neu"}) {
      TypeInto(box, QString::fromUtf8(text));
      // Leaving the field adds its text.
      (box == f.SourceDirEdit ? f.DestDirEdit : f.SourceDirEdit)->setFocus();
    }
    const QStringList expected =
        box == f.FileEdit ? QStringList{u"/musik/neu"_s, u"/musik/alt"_s, u"/musik/neu/"_s}
                          : QStringList{u"/musik/neu"_s, u"/musik/alt"_s};
    EXPECT_EQ(HistoryOf(box), expected) << box->objectName().toStdString();
  }
}

TEST_F(MainWindowTest, CancelledFolderBrowserChangesNothing) {
  THauptForm& f = CreateActive("SourcePath=/a/\nFileMask=x.wav\n");
  // BrowseAnswer still has its default, which cancels. The count below proves that both browsers
  // were really opened.
  QTest::mouseClick(f.SourceSelectBtn, Qt::LeftButton);
  QTest::mouseClick(f.DestSelectBtn, Qt::LeftButton);
  EXPECT_EQ(BrowseCalls.size(), 2);
  EXPECT_EQ(f.SourceDirEdit->Text(), QStringLiteral("/a/"));
  EXPECT_EQ(f.DestDirEdit->Text(), QString());
  EXPECT_EQ(f.FileEdit->Text(), QStringLiteral("x.wav"));
  EXPECT_TRUE(HistoryOf(f.SourceDirEdit).isEmpty());
}

TEST_F(MainWindowTest, DestinationBrowserStartFolderAndHome) {
  struct Case {
    QByteArray Config;
    QString Start, HomeDir;
  };
  const Case cases[] = {
      {"", MusicFolder(), QString()},
      {"SourcePath=/quelle/\n", u"/quelle/"_s, u"/quelle/"_s},
      {"SourcePath=/quelle/\nDestPath=/ziel/\n", u"/ziel/"_s, u"/quelle/"_s},
  };
  // The start folder is the destination, without one the source, and without that the music
  // folder. The home folder is the source alone and stays empty where there is none.
  for (const Case& c : cases) {
    BrowseCalls.clear();
    BrowseAnswer = [](QString& Dir) {
      Dir = QStringLiteral("/gewählt/");
      return true;
    };
    THauptForm& f = CreateActive(c.Config);
    QTest::mouseClick(f.DestSelectBtn, Qt::LeftButton);
    ASSERT_EQ(BrowseCalls.size(), 1);
    EXPECT_EQ(BrowseCalls[0].Title, QStringLiteral("Verzeichnis für Mp3-Dateien"));
    EXPECT_EQ(BrowseCalls[0].Dir, c.Start) << c.Config.toStdString();
    EXPECT_EQ(BrowseCalls[0].HomeDir, c.HomeDir) << c.Config.toStdString();
    EXPECT_FALSE(BrowseCalls[0].Hidden);
    EXPECT_TRUE(BrowseCalls[0].FileView && BrowseCalls[0].ZipAsFiles);
    EXPECT_EQ(f.DestDirEdit->Text(), QStringLiteral("/gewählt/"));
    EXPECT_EQ(HistoryOf(f.DestDirEdit), QStringList{u"/gewählt/"_s});
  }
}

TEST_F(MainWindowTest, FilesPickedInTheOpenDialog) {
  THauptForm& f = CreateActive("SourcePath=/quelle/\n");
  // The encoder choice changed the shared dialog's filter index before.
  OpenAnswer = [](TOpenDialog& d) {
    // The user looks at another filter and then cancels. The index stays in the dialog, which the
    // encoder and the sound files share.
    d.FilterIndex = 2;
    return false;
  };
  QTest::mouseClick(f.LameBtn, Qt::LeftButton);
  OpenAnswer = [](TOpenDialog& d) {
    d.Files = QStringList{u"/musik/x/a.wav"_s, u"/musik/x/b.wav"_s, u"/musik/x/c.lbt"_s};
    d.FileName = d.Files.first();
    return true;
  };
  QTest::mouseClick(f.FileBtn, Qt::LeftButton);
  ASSERT_EQ(OpenCalls.size(), 2);
  const TOpenDialog& d = OpenCalls[1];
  EXPECT_EQ(d.Title, QStringLiteral("Wav-Dateien auswählen"));
  EXPECT_EQ(d.InitialDir, QStringLiteral("/quelle/"));
  EXPECT_EQ(d.FileName, QString());
  EXPECT_EQ(d.Filter, QStringLiteral("Wav-Dateien|*.wav|Stapel-Dateien|*.lbt|alle|*.*"));
  EXPECT_EQ(d.Options, TOpenOptions(ofHideReadOnly | ofAllowMultiSelect | ofPathMustExist |
                                    ofFileMustExist | ofEnableSizing));
  // The changed index carries over although the filters are others here: 2 stands for the batch
  // files in this list.
  EXPECT_EQ(d.FilterIndex, 2);
  // The box gets the names alone, joined by semicolons, and the folder goes into the source box.
  // This works because one dialog picks from one folder.
  EXPECT_EQ(f.FileEdit->Text(), QStringLiteral("a.wav;b.wav;c.lbt"));
  EXPECT_EQ(f.SourceDirEdit->Text(), QStringLiteral("/musik/x/"));
  // (Leaving the source box for the button added its old text behind.)
  EXPECT_EQ(HistoryOf(f.SourceDirEdit).value(0), QStringLiteral("/musik/x/"));
  EXPECT_EQ(HistoryOf(f.FileEdit), QStringList{u"a.wav;b.wav;c.lbt"_s});

  // One file from the folder the box shows already: no new source entry.
  OpenAnswer = [](TOpenDialog& dlg) {
    dlg.Files = QStringList{u"/musik/x/d.wav"_s};
    dlg.FileName = dlg.Files.first();
    return true;
  };
  // Emptied so that an entry added again would be noticed; the folder is the one shown already, so
  // none may come.
  f.SourceDirEdit->HistoryList()->ClearAll();
  QTest::mouseClick(f.FileBtn, Qt::LeftButton);
  EXPECT_EQ(f.FileEdit->Text(), QStringLiteral("d.wav"));
  EXPECT_TRUE(HistoryOf(f.SourceDirEdit).isEmpty());
  EXPECT_EQ(HistoryOf(f.FileEdit), (QStringList{u"d.wav"_s, u"a.wav;b.wav;c.lbt"_s}));

  // Cancelled: nothing changes.
  OpenAnswer = [](TOpenDialog&) { return false; };
  QTest::mouseClick(f.FileBtn, Qt::LeftButton);
  EXPECT_EQ(f.FileEdit->Text(), QStringLiteral("d.wav"));
}

TEST_F(MainWindowTest, DroppedFilesFillTheSourceAndFileBoxes) {
  QTemporaryDir dir;
  // The files really exist, so the window may look at what the dropped addresses stand for.
  for (const char* name : {"eins.wav", "zwei.wav"}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  THauptForm& f = CreateActive("");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(dir.filePath(u"eins.wav"_s)),
                QUrl::fromLocalFile(dir.filePath(u"zwei.wav"_s))});
  const QPoint at = f.rect().center();
  // Sent by hand in the order of a real drag: first the question whether it is welcome, then the
  // drop. The mime data has to outlive both events, which only point to it.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&f, &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&f, &drop);
  EXPECT_EQ(f.SourceDirEdit->Text(), dir.path() + u'/');
  EXPECT_EQ(f.FileEdit->Text(), QStringLiteral("eins.wav;zwei.wav"));
  EXPECT_EQ(HistoryOf(f.FileEdit), QStringList{u"eins.wav;zwei.wav"_s});

  QMimeData text;
  text.setText(QStringLiteral("kein Pfad"));
  QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  // Set to refused beforehand, so that an accepted event could only come from the window itself.
  refused.setAccepted(false);
  QApplication::sendEvent(&f, &refused);
  EXPECT_FALSE(refused.isAccepted());
}

// ------------------------------------------- conversions with real lame

class ConversionTest : public MainWindowTest {
 protected:
  // The fixture's own set-up comes first, as the windows need its environment. The working folder
  // is apart from the home folder, and both paths end with a slash, so that file names can be put
  // straight behind them.
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(Work.isValid());
    Source = Work.path() + QStringLiteral("/quelle/");
    Dest = Work.path() + QStringLiteral("/ziel/");
    ASSERT_TRUE(QDir().mkpath(Source) && QDir().mkpath(Dest));
  }
  // The length decides how long an encoder is busy: tests that act during a run take minutes of
  // sound, the others a second or less.
  void Wav(const QString& Name, double Seconds) {
    ASSERT_TRUE(WriteSineWav(Source + Name, Seconds));
  }
  // Enter in the file box, as a user would start the run.
  void PressEnter() {
    // The key press returns only after the run and its report are over. A test can therefore read
    // the result on its next line, but what has to happen during the run must be in a
    // TDialogScript before this call.
    Form->FileEdit->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  QTemporaryDir Work;
  QString Source, Dest;
};

TEST_F(ConversionTest, FilesPickedEnterPressedTitlesAskedMp3sWritten) {
  Wav(QStringLiteral("eins.wav"), 1);
  Wav(QStringLiteral("zwei.wav"), 1);
  THauptForm& f = CreateActive("DestPath=" + Dest.toUtf8() + "\n");
  // The picked files set the source folder and the mask; the destination comes from the settings
  // and stays.
  OpenAnswer = [this](TOpenDialog& d) {
    d.Files = QStringList{Source + u"eins.wav"_s, Source + u"zwei.wav"_s};
    d.FileName = d.Files.first();
    return true;
  };
  QTest::mouseClick(f.FileBtn, Qt::LeftButton);
  ClickTab(f.QPageControl, 1);
  QTest::mouseClick(f.TitelCB, Qt::LeftButton);
  ASSERT_TRUE(f.TitelCB->isChecked());

  QStringList captions, prefills;
  int asked = 0;
  // Answers one question for title and artist, and is entered twice, once for each file. The count
  // gives each file a title of its own, so that mixed-up tags would be noticed.
  const auto answerTags = [&](QWidget* modal) {
    auto* dialog = qobject_cast<TTextEingabe*>(modal);
    ASSERT_NE(dialog, nullptr) << modal->metaObject()->className();
    captions.append(dialog->windowTitle());
    // Read before the fields are typed over. The first question is empty, "|"; the second is
    // filled with the first answer, "Lied 1 "Ä"|Die Künstler".
    prefills.append(dialog->TextFeld1->text() + u'|' + dialog->Textfeld2->text());
    ++asked;
    TypeInto(dialog->TextFeld1, QStringLiteral("Lied %1 \"Ä\"").arg(asked));
    TypeInto(dialog->Textfeld2, QStringLiteral("Die Künstler"));
    QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  };
  TDialogScript answer;
  answer.Answer(answerTags).Answer(answerTags);
  PressEnter();

  EXPECT_EQ(captions, (QStringList{Dest + u"eins.mp3"_s, Dest + u"zwei.mp3"_s}));
  EXPECT_EQ(prefills, (QStringList{u"|"_s, u"Lied 1 \"Ä\"|Die Künstler"_s}));
  EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 2 Datei(en) konvertiert"));
  for (int i = 1; i <= 2; ++i) {
    const QString mp3 = Dest + (i == 1 ? u"eins.mp3"_s : u"zwei.mp3"_s);
    // Read with TagLib and not with the program's own code. The strings are fetched as UTF-8,
    // which the umlauts need.
    TagLib::FileRef file(QFile::encodeName(mp3).constData());
    ASSERT_FALSE(file.isNull()) << mp3.toStdString();
    EXPECT_EQ(QString::fromStdString(file.tag()->title().to8Bit(true)),
              QStringLiteral("Lied %1 \"Ä\"").arg(i));
    EXPECT_EQ(QString::fromStdString(file.tag()->artist().to8Bit(true)),
              QStringLiteral("Die Künstler"));
  }
  EXPECT_FALSE(f.StopBtn->isEnabled());
  EXPECT_TRUE(f.EndeBtn->isEnabled() && f.LameBtn->isEnabled());
  EXPECT_FALSE(f.Console->isVisible());
  EXPECT_FALSE(f.RunProgress->isVisible());
}

// "Verzeichnis spiegeln" through the window: a foreign destination is
// asked about, the preview changes nothing, a pass trashes what is gone.
TEST_F(ConversionTest, TheMirrorAsksPreviewsAndKeepsTheDestinationInStep) {
  // Sends the trash into the working folder, where the test can look into it and the user's own
  // trash stays as it was.
  const ScopedEnv data("XDG_DATA_HOME", Work.path() + QStringLiteral("/data"));
  ASSERT_TRUE(QDir().mkpath(Source + u"Album"_s));
  Wav(QStringLiteral("a.wav"), 0.1);
  Wav(QStringLiteral("Album/b.wav"), 0.1);
  ASSERT_TRUE(WriteFileBytes(Dest + u"notiz.txt"_s, "fremd"));
  THauptForm& f = CreateActive("SourcePath=" + Source.toUtf8() + "\nDestPath=" + Dest.toUtf8() +
                               "\nFileMask=*.wav\nJobs=1\nMirror=1\n");
  // Paths relative to the folder, hidden files included, sorted so that lists can be compared.
  // Capitals sort before small letters: "Album/b.mp3" stands before "a.mp3".
  const auto filesBelow = [](const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) found.append(QDir(folder).relativeFilePath(it.next()));
    found.sort();
    return found;
  };
  const auto mp3s = [&] {
    QStringList found = filesBelow(Dest);
    found.removeAll(u"notiz.txt"_s);
    return found;
  };
  // The question, answered by its button.
  const auto answerQuestion = [](QString& text, const QString& button) {
    // The button's name is captured by value, as the outer function's parameter is gone when the
    // dialog opens; the text is captured by reference and lives in the caller.
    return [&text, button](QWidget* modal) {
      for (QLabel* label : modal->findChildren<QLabel*>())
        if (label->text().size() > 5) text = label->text();
      // The mark for the keyboard shortcut is taken out before comparing, so "&Ja" is found as
      // "Ja". The click ends the handler; reaching the line below means that no such button
      // exists.
      for (QPushButton* b : modal->findChildren<QPushButton*>())
        if (b->text().remove(u'&') == button) return QTest::mouseClick(b, Qt::LeftButton);
      ADD_FAILURE() << "no button " << button.toStdString();
    };
  };
  // First refused, then accepted, in the same window: the refusal must not be remembered, and
  // after it no MP3 file may have been written.
  for (const QString& button : {QStringLiteral("Nein"), QStringLiteral("Ja")}) {
    QString question;
    {
      TDialogScript answer;
      answer.Answer(answerQuestion(question, button));
      QTest::mouseClick(f.ConvertBtn, Qt::LeftButton);
    }
    EXPECT_EQ(
        question,
        u"Das Ziel-Verzeichnis "_s + Dest +
            u" enthält Dateien, aber keine MP3-Datei eines Spiegels. Trotzdem hinein spiegeln?"_s);
    if (button == QStringLiteral("Nein")) {
      EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" Spiegeln abgebrochen"));
      EXPECT_EQ(mp3s(), QStringList());
    }
  }
  EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 2 Datei(en) konvertiert"));
  EXPECT_EQ(mp3s(), (QStringList{u"Album/b.mp3"_s, u"a.mp3"_s}));

  // The preview: nothing asked any more, nothing changed, all of it told.
  ASSERT_TRUE(QFile::remove(Source + u"a.wav"_s));
  Wav(QStringLiteral("neu.wav"), 0.1);
  const QByteArray before = ReadFileBytes(Dest + u"a.mp3"_s);
  QString report;
  ClickTab(f.QPageControl, 1);
  {
    TDialogScript answer;
    answer.Answer([&](QWidget* modal) { report = AnswerMessage(modal); });
    QTest::mouseClick(f.PreviewBtn, Qt::LeftButton);
  }
  EXPECT_EQ(
      f.StatusPanels[1]->text(),
      QStringLiteral(" Probelauf: 1 von 2 Datei(en) zu konvertieren, 1 aktuell, 1 zu entfernen"));
  for (const QString& part :
       {QStringLiteral("Probelauf, nichts wurde verändert:"),
        Source + u"neu.wav: wird konvertiert, neu"_s,
        Dest + u"a.mp3: käme in den Papierkorb, die Quelle "_s + Source + u"a.wav fehlt"_s})
    EXPECT_TRUE(report.contains(part)) << report.toStdString();
  EXPECT_EQ(mp3s(), (QStringList{u"Album/b.mp3"_s, u"a.mp3"_s}));
  EXPECT_EQ(ReadFileBytes(Dest + u"a.mp3"_s), before);
  // The dry run belongs to that one press; left on, the real pass below would change nothing.
  EXPECT_FALSE(f.RunWindow().Policies().DryRun);

  // The pass itself.
  {
    TDialogScript answer;
    answer.Answer([&](QWidget* modal) { report = AnswerMessage(modal); });
    QTest::mouseClick(f.ConvertBtn, Qt::LeftButton);
  }
  EXPECT_EQ(f.StatusPanels[1]->text(),
            QStringLiteral(" 1 von 2 Datei(en) konvertiert, 1 aktuell, 1 entfernt"));
  EXPECT_TRUE(report.contains(u"In den Papierkorb verschoben:"_s)) << report.toStdString();
  EXPECT_EQ(mp3s(), (QStringList{u"Album/b.mp3"_s, u"neu.mp3"_s}));
  // The file without a source was moved and not deleted, so it can still be found here.
  EXPECT_EQ(filesBelow(Work.path() + u"/data/Trash/files"_s), QStringList{u"a.mp3"_s});
}

// A mirror needs a destination outside its source; nothing is written else.
TEST_F(ConversionTest, TheMirrorRefusesADestinationItCannotKeep) {
  Wav(QStringLiteral("a.wav"), 0.1);
  const struct {
    QString Dest;
    QString Message;
  } cases[] = {
      {u""_s, u"Zum Spiegeln ist ein Ziel-Verzeichnis nötig."_s},
      {Source + u"mp3/"_s,
       u"Das Ziel-Verzeichnis "_s + Source +
           u"mp3 liegt im Quell-Verzeichnis; dorthin kann nicht gespiegelt werden."_s},
      {Source, u"Das Ziel-Verzeichnis "_s + Source.chopped(1) +
                   u" liegt im Quell-Verzeichnis; dorthin kann nicht gespiegelt werden."_s},
  };
  // The three destinations that cannot be mirrored into: none, a folder inside the source, and the
  // source itself. The message names the folder without its trailing slash, hence chopped(1).
  for (const auto& c : cases) {
    THauptForm& f = CreateActive("SourcePath=" + Source.toUtf8() + "\nDestPath=" + c.Dest.toUtf8() +
                                 "\nFileMask=*.wav\nJobs=1\nMirror=1\n");
    QString message;
    {
      TDialogScript answer;
      answer.Answer([&](QWidget* modal) { message = AnswerMessage(modal); });
      QTest::mouseClick(f.ConvertBtn, Qt::LeftButton);
    }
    EXPECT_EQ(message, c.Message) << c.Dest.toStdString();
    EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" Spiegeln abgebrochen"));
    // Lists folders and hidden entries too, so that "mp3", named in the second case, is shown not
    // to have been made before the refusal.
    EXPECT_EQ(QDir(Source).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{u"a.wav"_s});
  }
}

// A tagged FLAC through the window: the question comes with its own title
// and artist, and the MP3 holds its tags and its cover as the front cover.
TEST_F(ConversionTest, ATaggedSourceKeepsItsTagsAndCoverThroughTheWindow) {
  ASSERT_TRUE(WriteAudio(Source + u"lied.flac"_s, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.5));
  TMutagenPicture front;
  // A different picture from the one written beside the file as "cover.jpg". The bytes found in
  // the MP3 tell which of the two was taken.
  front.Data = SmallJpeg(3);
  ASSERT_TRUE(TagWithMutagen(Source + u"lied.flac"_s,
                             {{u"TITLE"_s, {u"Grüße"_s}},
                              {u"ARTIST"_s, {u"Кино"_s}},
                              {u"ALBUM"_s, {u"東京物語"_s}},
                              {u"DATE"_s, {u"1999"_s}}},
                             {front}));
  WriteFileBytes(Source + u"cover.jpg"_s, SmallJpeg(4));
  THauptForm& f = CreateActive("SourcePath=" + Source.toUtf8() +
                               "\nFileMask=lied.flac\nTitle=1\nCover=1\nVerify=1\n");
  ASSERT_TRUE(f.SourceTagsCB->isChecked());
  // Collects what the question proposes; the answer leaves both fields as they are, so the tags of
  // the source have to come through unchanged.
  QString prefill;
  TDialogScript answer;
  answer.Answer([&](QWidget* modal) {
    auto* dialog = qobject_cast<TTextEingabe*>(modal);
    ASSERT_NE(dialog, nullptr);
    prefill = dialog->TextFeld1->text() + u'|' + dialog->Textfeld2->text();
    QTest::mouseClick(dialog->OKBtn, Qt::LeftButton);
  });
  PressEnter();
  EXPECT_EQ(prefill, u"Grüße|Кино"_s);
  EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 1 Datei(en) konvertiert"));
  // Read by another library than the one that wrote them. Version 3 of the tag keeps the year in
  // TYER, which is why that frame is asked for.
  const QJsonObject id3 = ReadId3WithMutagen(Source + u"lied.mp3"_s);
  EXPECT_EQ(id3.value(u"version"_s).toInt(), 3);
  for (const auto& [frame, text] :
       {std::pair{"TIT2", "Grüße"}, {"TPE1", "Кино"}, {"TALB", "東京物語"}, {"TYER", "1999"}})
    EXPECT_EQ(id3.value(QString::fromUtf8(frame)).toArray().first().toString(),
              QString::fromUtf8(text))
        << frame;
  const QJsonArray pictures = id3.value(u"APIC"_s).toArray();
  ASSERT_EQ(pictures.size(), 1);
  // Type 3 is the front cover in the ID3 standard.
  EXPECT_EQ(pictures[0].toObject().value(u"type"_s).toInt(), 3);
  EXPECT_EQ(QByteArray::fromHex(pictures[0].toObject().value(u"data"_s).toString().toLatin1()),
            SmallJpeg(3))
      << "the source's own picture before the folder's";
}

// "individuell" with the type "Standard": no preset word, so the encoder
// runs with its own defaults and the stereo suffix alone.
TEST_F(ConversionTest, IndividualUnderStandardEncodesWithTheEncodersDefaults) {
  // Stereo mode 0 adds no suffix and the result has two channels; mode 3 adds " -m m" and has to
  // give one.
  Wav(QStringLiteral("a.wav"), 1);
  for (const auto& [stereo, channels] : {std::pair{0, 2}, std::pair{3, 1}}) {
    // Removed between the passes, so that the second one cannot read the first one's file.
    QFile::remove(Source + u"a.mp3"_s);
    THauptForm& f =
        CreateActive("SourcePath=" + Source.toUtf8() +
                     "\nFileMask=a.wav\nPreset=0\nStereo=" + QByteArray::number(stereo) + "\n");
    ClickRadio(f.PresetRG->Button(4));
    ASSERT_EQ(f.OptionEdit->text(), stereo == 3 ? QStringLiteral(" -m m") : QString());
    PressEnter();
    EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 1 Datei(en) konvertiert"));
    EXPECT_FALSE(f.Console->HoldsFailure()) << f.Console->Text().toStdString();
    TagLib::FileRef file(QFile::encodeName(Source + u"a.mp3"_s).constData());
    ASSERT_FALSE(file.isNull());
    ASSERT_NE(file.audioProperties(), nullptr);
    EXPECT_EQ(file.audioProperties()->channels(), channels) << "stereo " << stereo;
    EXPECT_GT(file.audioProperties()->lengthInMilliseconds(), 900);
  }
}

TEST_F(ConversionTest, StopDuringARunEndsItAndCountsEveryListedFile) {
  // Two minutes of sound keep the encoder busy long enough for the stop to come in the middle of
  // the first file, with four more still waiting.
  Wav(QStringLiteral("a.wav"), 120);
  for (const char* name : {"b.wav", "c.wav", "d.wav", "e.wav"}) Wav(QString::fromLatin1(name), 1);
  // One file at a time: the console shows each encoder.
  THauptForm& f = CreateActive("SourcePath=" + Source.toUtf8() + "\nFileMask=*.wav\nJobs=1\n");
  bool pressed = false;
  bool runningState = false;
  QPoint consoleAt, expectedAt;
  bool overallShown = false, countBeside = false, listShown = true;
  QString consoleTitle;
  TDialogScript script;
  // The console takes its title, and the panel the file's name, with their
  // next drawing.
  script.When(
      [&] {
        return f.Run().IsRunning() && f.Console->ProgressValue() > 0 &&
               f.Console->windowTitle() != QStringLiteral("Lame") &&
               !f.StatusPanels[1]->text().isEmpty();
      },
      [&] {
        // The states are only noted here and compared after the run, as they change again once it
        // has ended.
        runningState = f.StopBtn->isEnabled() && !f.EndeBtn->isEnabled() && !f.LameBtn->isEnabled();
        consoleAt = f.Console->pos();
        const QRect frame = f.frameGeometry();
        // The console stands five pixels below the main window, at its left edge; the frame's
        // height is used, so that the title bar counts too.
        expectedAt = QPoint(frame.left(), frame.top() + frame.height() + 5);
        overallShown = f.RunProgress->isVisible();
        // The text has to stand beside the bar and not on it, and to have room for its whole
        // width.
        if (auto* bar = qobject_cast<TProgressBar*>(f.RunProgress))
          // The count, and the time left once the run can tell it.
          countBeside =
              QRegularExpression(QStringLiteral("^0 / 5( · noch 0:\\d\\d)?$"))
                  .match(f.RunProgress->text())
                  .hasMatch() &&
              !bar->BarRect().intersects(bar->TextRect()) &&
              bar->TextRect().width() >= bar->fontMetrics().horizontalAdvance(bar->text());
        consoleTitle = f.Console->windowTitle();
        listShown = f.RunList->isVisible();
        EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral("a.wav"));
        QTest::mouseClick(f.StopBtn, Qt::LeftButton);
        pressed = true;
      });
  // The report at the end says what became of every file.
  QStringList messages;
  script.Answer([&](QWidget* modal) { messages.append(AnswerMessage(modal)); });
  PressEnter();
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(runningState);
  EXPECT_TRUE(overallShown);
  EXPECT_TRUE(countBeside);
  EXPECT_EQ(consoleTitle, QStringLiteral("Lame: a.wav"));
  EXPECT_EQ(consoleAt, expectedAt);
  EXPECT_FALSE(listShown);
  // Every listed file is accounted for: one stopped and four not begun make the five.
  EXPECT_EQ(f.StatusPanels[1]->text(),
            QStringLiteral(" 0 von 5 Datei(en) konvertiert, 1 angehalten, 4 nicht begonnen"));
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains(Source + u"a.wav: angehalten"_s)) << messages[0].toStdString();
  for (const char* name : {"b.mp3", "c.mp3", "d.mp3", "e.mp3"})
    EXPECT_FALSE(QFile::exists(Source + QString::fromLatin1(name))) << name;
  EXPECT_FALSE(f.Console->isVisible());
  // The request is taken back at the end, since it would otherwise stop the next run at once.
  EXPECT_FALSE(f.Run().StopRequested());
  EXPECT_TRUE(f.EndeBtn->isEnabled());
}

// The question the close box brings up during a run.
struct StopQuestion {
  // What the question looked like, noted before it is answered, as the box is gone afterwards.
  QString Title, Text;
  QStringList Buttons;
  QRect Outer;
};
StopQuestion AnswerStopQuestion(QWidget* Modal, QMessageBox::StandardButton Answer) {
  StopQuestion seen;
  auto* box = qobject_cast<QMessageBox*>(Modal);
  EXPECT_NE(box, nullptr) << Modal->metaObject()->className();
  // A dialog of another kind gives an empty record and stays unanswered here; the comparison in
  // ExpectStopQuestion() then fails as well.
  if (!box) return seen;
  seen.Title = box->windowTitle();
  seen.Text = box->text();
  for (QAbstractButton* b : box->buttons()) seen.Buttons << b->text();
  // Sorted, because the order of the buttons depends on the platform's style.
  seen.Buttons.sort();
  seen.Outer = box->frameGeometry();
  QTest::mouseClick(box->button(Answer), Qt::LeftButton);
  return seen;
}

void ExpectStopQuestion(const StopQuestion& Seen) {
  EXPECT_EQ(Seen.Title, QStringLiteral("Erzeuge MP3 mit Lame"));
  EXPECT_EQ(Seen.Text, QStringLiteral("Es läuft eine Umwandlung. Jetzt anhalten und beenden?"));
  EXPECT_EQ(Seen.Buttons, (QStringList{u"&Ja"_s, u"&Nein"_s}));
  // Placed as every message: centred on the monitor.
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Half of the room left beside the box, with the same whole-number division as expected of the
  // program: 101 free pixels give 50.
  EXPECT_EQ(Seen.Outer.x(), area.x() + (area.width() - Seen.Outer.width()) / 2);
  EXPECT_EQ(Seen.Outer.y(), area.y() + (area.height() - Seen.Outer.height()) / 2);
}

// The window manager's close (the close box) during a run with real lame,
// answered "Nein": the run goes on to its end and the window stays.
TEST_F(ConversionTest, CloseBoxDuringARunAsksAndNoLetsTheRunGoOn) {
  // The first file is long enough for the question to come up while it is being encoded; the short
  // second one shows that the run really goes on after it.
  Wav(QStringLiteral("a.wav"), 60);
  Wav(QStringLiteral("b.wav"), 1);
  // One file at a time: the console shows each encoder.
  THauptForm& f = CreateActive("SourcePath=" + Source.toUtf8() + "\nFileMask=*.wav\nJobs=1\n");
  bool stillShown = false, escapeIgnored = false, waiting = true;
  StopQuestion seen;
  TDialogScript script;
  script.When([&] { return f.Run().IsRunning() && f.Console->ProgressValue() > 0; },
              [&] {
                // Escape does nothing while "Ende" is disabled; the close box asks.
                QTest::keyClick(f.FileEdit, Qt::Key_Escape);
                // Noted after the Escape and before the close: the window has to be there still,
                // with no request to close it on record.
                escapeIgnored = f.isVisible() && !f.CloseRequested();
                // Closes the window from outside, as a click on its close box would, and so goes
                // around the disabled button "Ende".
                f.windowHandle()->close();
                stillShown = f.isVisible();
                waiting = f.CloseRequested();
              });
  script.Answer([&](QWidget* modal) { seen = AnswerStopQuestion(modal, QMessageBox::No); });
  PressEnter();
  EXPECT_TRUE(script.Done());
  ExpectStopQuestion(seen);
  EXPECT_TRUE(escapeIgnored);
  EXPECT_TRUE(stillShown);
  // After "Nein" no request may be left over, or the window would close by itself at the end of
  // the run.
  EXPECT_FALSE(waiting);
  EXPECT_TRUE(f.isVisible());
  EXPECT_FALSE(f.CloseRequested());
  EXPECT_TRUE(QFileInfo(Source + u"a.mp3"_s).size() > 0);
  EXPECT_TRUE(QFileInfo(Source + u"b.mp3"_s).size() > 0);
  EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 2 Datei(en) konvertiert"));
  EXPECT_TRUE(f.EndeBtn->isEnabled());
}

// The same with a stand-in encoder that writes its output and then waits:
// "Ja" stops the run as "Stopp" does and closes the window, which saves the
// settings; "Nein" lets the run end by itself and the window stays open.
TEST_F(ConversionTest, CloseBoxDuringARunAnsweredYesStopsAndClosesNoGoesOn) {
  for (const bool yes : {true, false}) {
    const QString where = yes ? QStringLiteral("Ja") : QStringLiteral("Nein");
    QTemporaryDir records;
    const QString fake = records.filePath(QStringLiteral("lame"));
    FakeEncoderOptions options;
    // Sixty seconds for "Ja", so that only the stop can end the encoder within the test; one
    // second for "Nein", so that the run comes to its end by itself. Only the first call sleeps.
    options.SleepSeconds = yes ? 60 : 1;
    options.SleepOnlyOnCall = 1;
    ASSERT_TRUE(WriteFakeEncoder(fake, records.path(), options));
    for (const char* name : {"a.wav", "b.wav"}) {
      // The outputs of the pass before are removed, so that the files found later belong to this
      // one.
      QFile::remove(Source + QString::fromLatin1(name).replace(u".wav"_s, u".mp3"_s));
      Wav(QString::fromLatin1(name), 1);
    }
    WriteIni("[Config]\nLamePath=" + fake.toUtf8() + "\nSourcePath=" + Source.toUtf8() +
             "\nFileMask=*.wav\nJobs=1\n");  // one at a time, in the console
    const QByteArray before = IniText();
    Create();
    ShowActive();
    THauptForm& f = *Form;
    StopQuestion seen;
    TDialogScript script;
    // Once the first encoder has written into its temporary output.
    script.When(
        [&] {
          // The encoder writes into a hidden temporary file beside the output. Once that has
          // content, the encoder is surely at work and the close comes in the middle of a file.
          const QStringList parts =
              QDir(Source).entryList({u".a.mp3.tonkelter-*"_s}, QDir::Files | QDir::Hidden);
          return f.Run().IsRunning() && !parts.isEmpty() &&
                 QFileInfo(Source + parts.first()).size() > 0;
        },
        [&] { f.windowHandle()->close(); });
    script.Answer([&](QWidget* modal) {
      seen = AnswerStopQuestion(modal, yes ? QMessageBox::Yes : QMessageBox::No);
    });
    PressEnter();
    EXPECT_TRUE(script.Done()) << where.toStdString();
    ExpectStopQuestion(seen);
    EXPECT_FALSE(f.Run().IsRunning());
    const QList<QStringList> calls = ReadRecordedCalls(records.path());
    const QStringList pid = ReadRecordedFile(records.path(), 1, QStringLiteral("pid"));
    ASSERT_FALSE(pid.isEmpty());
    // No encoder is left running.
    EXPECT_NE(::kill(pid.first().toInt(), 0), 0) << where.toStdString();
    if (yes) {
      EXPECT_FALSE(f.isVisible());
      EXPECT_FALSE(f.Console->isVisible());
      // The stopped encoder's output is gone, the next file never began.
      EXPECT_FALSE(QFile::exists(Source + u"a.mp3"_s));
      EXPECT_FALSE(QFile::exists(Source + u"b.mp3"_s));
      // A single recorded call: the second file was not started after the stop.
      EXPECT_EQ(calls.size(), 1);
      // Saved as the window closed.
      const QByteArray saved = IniText();
      EXPECT_NE(saved, before);
      EXPECT_TRUE(saved.contains("LamePath=" + fake.toUtf8() + "\n")) << saved.toStdString();
      EXPECT_TRUE(saved.contains("Preset=1\n")) << saved.toStdString();
    } else {
      EXPECT_TRUE(f.isVisible());
      EXPECT_EQ(ReadFileBytes(Source + u"a.mp3"_s), QByteArray("ID3fake"));
      EXPECT_EQ(ReadFileBytes(Source + u"b.mp3"_s), QByteArray("ID3fake"));
      EXPECT_EQ(calls.size(), 2);
      EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 2 Datei(en) konvertiert"));
      EXPECT_EQ(IniText(), before);  // not closed, nothing saved yet
    }
  }
}

TEST_F(ConversionTest, FailingEncoderKeepsItsConsoleOpen) {
  {
    // The inner block closes the list, so that its text is on disk before the window reads it. It
    // names a sound file that does not exist; the real encoder is started on it and fails.
    QFile list(Source + u"liste.lbt"_s);
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("fehlt\n");
  }
  THauptForm& f = CreateActive("SourcePath=" + Source.toUtf8() +
                               "\nFileMask=" + (Source + u"liste.lbt"_s).toUtf8() + "\nJobs=1\n");
  QString message;
  {
    TDialogScript answer;
    answer.Answer([&](QWidget* modal) { message = AnswerMessage(modal); });
    PressEnter();
  }
  EXPECT_EQ(f.StatusPanels[1]->text(),
            QStringLiteral(" 0 von 1 Datei(en) konvertiert, 1 fehlgeschlagen"));
  EXPECT_TRUE(
      message.contains(Source + u"fehlt.wav: fehlgeschlagen, Lame endete mit dem Fehlercode 255"_s))
      << message.toStdString();
  // With one file at a time it is the console that stays open after a failure, and not the list
  // window.
  EXPECT_TRUE(f.Console->isVisible());
  EXPECT_FALSE(f.RunList->isVisible());
  EXPECT_TRUE(f.Console->Text().contains(QStringLiteral("fehlt.wav")))
      << f.Console->Text().toStdString();
  EXPECT_TRUE(f.Console->Text().contains(QStringLiteral("Lame endete mit dem Fehlercode 255.")));
  // Named after the input file; the command line heads its output.
  EXPECT_EQ(f.Console->windowTitle(), QStringLiteral("Lame: Fehler bei fehlt.wav"));
  EXPECT_TRUE(f.Console->Text().startsWith(u'"' + f.LameProg + u'"'))
      << f.Console->Text().toStdString();
  // The key has to reach the console, so it needs the activation first. Escape there closes the
  // console alone.
  f.Console->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.Console));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  EXPECT_FALSE(f.Console->isVisible());
  EXPECT_TRUE(f.isVisible());  // Escape there is no "Ende" of the main window
}

// The end-of-run report of 37 files stands inside the work area with its
// OK button in reach, every file in its scrolling text; its icon says
// whether something failed or the files were only skipped.
TEST_F(ConversionTest, TheReportOf37FilesFitsOnASmallScreen) {
  struct Case {
    const char* Name;
    bool OneFails;
    QStyle::StandardPixmap Icon;
  };
  const Case cases[] = {
      {"only skipped", false, QStyle::SP_MessageBoxInformation},
      {"one failed", true, QStyle::SP_MessageBoxWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Empties the folder of the pass before, so that exactly the 37 files of this case are in it.
    QDir(Source).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Source));
    // The numbers are padded to two digits, 01 to 37, so that names have equal lengths and "Stück
    // 03" cannot be found inside another one. The content is no sound, so these files are skipped.
    for (int i = 1; i <= 37; ++i)
      ASSERT_TRUE(
          WriteFileBytes(Source + QStringLiteral("Stück %1 mit einem recht langen Namen.wav")
                                      .arg(i, 2, 10, QChar(u'0')),
                         "Das ist kein Klang.\n"));
    QTemporaryDir records;
    const QString fake = records.filePath(QStringLiteral("lame"));
    FakeEncoderOptions failing;
    // The encoder fails whenever it is called. In the first case no file gets that far; in the
    // second, number 20 is real sound and becomes the one failure beside 36 skipped files.
    failing.ExitCode = 2;
    ASSERT_TRUE(WriteFakeEncoder(fake, records.path(), failing));
    if (c.OneFails) {
      ASSERT_TRUE(
          QFile::remove(Source + QStringLiteral("Stück 20 mit einem recht langen Namen.wav")));
      Wav(QStringLiteral("Stück 20 mit einem recht langen Namen.wav"), 0.1);
    }
    WriteIni("[Config]\nLamePath=" + fake.toUtf8() + "\nSourcePath=" + Source.toUtf8() +
             "\nDestPath=" + Dest.toUtf8() + "\nFileMask=*.wav\nJobs=1\n");
    Create();
    ShowActive();
    THauptForm& f = *Form;
    QRect outer, work, ok;
    QImage icon;
    QString text;
    TDialogScript script;
    script.Answer([&](QWidget* modal) {
      // Measured while the dialog is open; AnswerMessage() closes it at the end of this handler.
      // The button's place is mapped to the screen, as its own coordinates are relative to its
      // parent.
      outer = modal->frameGeometry();
      work = modal->screen()->availableGeometry();
      if (auto* buttons = modal->findChild<QDialogButtonBox*>()) {
        QPushButton* button = buttons->button(QDialogButtonBox::Ok);
        ok = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
      }
      for (const QLabel* label : modal->findChildren<QLabel*>())
        if (!label->pixmap().isNull()) icon = label->pixmap().toImage();
      text = AnswerMessage(modal);
    });
    PressEnter();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(work.contains(outer)) << outer.height() << " in " << work.height();
    EXPECT_TRUE(work.contains(ok)) << ok.y() << " in " << work.height();
    // The icon is compared as a picture with the one the style gives, at the size message boxes
    // use.
    const int size = f.style()->pixelMetric(QStyle::PM_MessageBoxIconSize);
    EXPECT_EQ(icon, f.style()->standardIcon(c.Icon).pixmap(size, size).toImage());
    for (int i = 1; i <= 37; ++i)
      EXPECT_TRUE(text.contains(QStringLiteral("Stück %1 mit").arg(i, 2, 10, QChar(u'0')))) << i;
    EXPECT_TRUE(text.startsWith(
        c.OneFails
            ? QStringLiteral("0 von 37 Datei(en) konvertiert, 36 übersprungen, 1 fehlgeschlagen")
            : QStringLiteral("0 von 37 Datei(en) konvertiert, 37 übersprungen")))
        << text.toStdString();
    Form.reset();
  }
}

// Once the run has ended, by itself or by Stopp, its bar and the time left
// are gone and the status bar shows the whole summary, while the report is
// up and after it.
TEST_F(ConversionTest, TheStatusBarShowsTheWholeSummaryOnceTheRunHasEnded) {
  struct Case {
    const char* Name;
    bool Stop;
    const char* Summary;
  };
  const Case cases[] = {
      {"ended", false, " 2 von 3 Datei(en) konvertiert, 1 übersprungen"},
      {"stopped", true, " 0 von 3 Datei(en) konvertiert, 1 angehalten, 2 nicht begonnen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts each case from an empty source folder with two sounds and one file that is none.
    QDir(Source).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(Source));
    Wav(QStringLiteral("a.wav"), 0.5);
    Wav(QStringLiteral("b.wav"), 0.5);
    ASSERT_TRUE(WriteFileBytes(Source + u"c.wav"_s, "Das ist kein Klang.\n"));
    QTemporaryDir records;
    const QString fake = records.filePath(QStringLiteral("lame"));
    FakeEncoderOptions options;
    options.PrintProgress = true;
    // Thirty seconds keep the first file running until "Stopp" is pressed; without the stop the
    // encoder does not wait at all.
    options.SleepSeconds = c.Stop ? 30 : 0;
    ASSERT_TRUE(WriteFakeEncoder(fake, records.path(), options));
    WriteIni("[Config]\nLamePath=" + fake.toUtf8() + "\nSourcePath=" + Source.toUtf8() +
             "\nDestPath=" + Dest.toUtf8() + "\nFileMask=*.wav\nJobs=1\n");
    Create();
    ShowActive();
    THauptForm& f = *Form;
    TDialogScript script;
    // Only the second case presses the button, and only once the first file is running. Earlier,
    // the summary would count it as not begun.
    if (c.Stop)
      script.When(
          [&] { return f.Run().FileCount() > 0 && f.Run().File(0).State == TFileState::Running; },
          [&] { QTest::mouseClick(f.StopBtn, Qt::LeftButton); });
    bool barAtReport = true, fitsAtReport = false;
    QString messageAtReport;
    // Whether the whole text has room in the panel. The bar has to have given its space back for
    // that, and as the layout follows with the next events, the report's handler waits up to a
    // second for it.
    const auto fits = [&] {
      QLabel* panel = f.StatusPanels[1];
      return panel->width() >= panel->fontMetrics().horizontalAdvance(panel->text());
    };
    script.Answer([&](QWidget* modal) {
      (void)QTest::qWaitFor(fits, 1000);
      // Noted while the report is still open, as the summary has to be complete at that moment;
      // the same is checked again after the report was closed.
      barAtReport = f.RunProgress->isVisible();
      messageAtReport = f.StatusPanels[1]->text();
      fitsAtReport = fits();
      AnswerMessage(modal);
    });
    PressEnter();
    EXPECT_TRUE(script.Done());
    const QString summary = QString::fromUtf8(c.Summary);
    EXPECT_FALSE(barAtReport);
    EXPECT_EQ(messageAtReport, summary);
    EXPECT_TRUE(fitsAtReport);
    EXPECT_FALSE(f.RunProgress->isVisible());
    EXPECT_EQ(f.StatusPanels[1]->text(), summary);
    Form.reset();
  }
}

// Several files at once: instead of the console, the list of every file of
// the run, each with how it ended; it stays open after a failure and shows
// the output of the file chosen, and it closes by itself after a run that
// went well. Its size is remembered.
TEST_F(ConversionTest, SeveralAtOnceListEveryFileWithItsEndInsteadOfTheConsole) {
  const int jobs = std::min(3, MaxJobs());
  // The list window appears only with more than one file at a time, so there is nothing to test on
  // a machine that allows a single one.
  if (jobs < 2) GTEST_SKIP() << "one core: one file at a time";
  for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"}) Wav(QString::fromLatin1(name), 1);
  ASSERT_TRUE(WriteFileBytes(Source + u"kaputt.wav"_s, "Das ist kein Klang.\n"));
  QTemporaryDir records;
  const QString fake = records.filePath(QStringLiteral("lame"));
  FakeEncoderOptions options;
  options.PrintProgress = true;
  options.ExitCode = 2;
  // Only the call for "b.wav" ends with the exit code 2. Together with "kaputt.wav", which is
  // skipped as no sound, this gives three converted files, one failure and one skipped.
  options.FailWhenAnArgumentHolds = QStringLiteral("b.wav");
  ASSERT_TRUE(WriteFakeEncoder(fake, records.path(), options));
  WriteIni("[Config]\nLamePath=" + fake.toUtf8() + "\nSourcePath=" + Source.toUtf8() +
           "\nFileMask=*.wav\nJobs=" + QByteArray::number(jobs) +
           "\nListWidth=700\nListHeight=450\n");
  Create();
  ShowActive();
  THauptForm& f = *Form;
  EXPECT_EQ(f.RunList->size(), QSize(700, 450));

  bool seen = false, consoleShown = true, countShown = false;
  QPoint listAt, expectedAt;
  TDialogScript script;
  // Looks once while the run is going on and keeps what it saw. The number in front of "/ 5" may
  // be any digit, since several files can be done by then.
  script.When([&] { return f.Run().IsRunning() && f.RunList->isVisible(); },
              [&] {
                seen = true;
                listAt = f.RunList->pos();
                const QRect frame = f.frameGeometry();
                expectedAt = QPoint(frame.left(), frame.top() + frame.height() + 5);
                consoleShown = f.Console->isVisible();
                countShown = QRegularExpression(QStringLiteral("^\\d / 5( · noch 0:\\d\\d)?$"))
                                 .match(f.RunProgress->text())
                                 .hasMatch();
              });
  QString report, messageAtReport;
  bool barAtReport = true;
  script.Answer([&](QWidget* modal) {
    barAtReport = f.RunProgress->isVisible();
    messageAtReport = f.StatusPanels[1]->text();
    report = AnswerMessage(modal);
  });
  PressEnter();
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(seen);
  EXPECT_FALSE(consoleShown);
  // When the report comes the run is over: its bar has gone, the summary
  // stands in the status bar.
  EXPECT_FALSE(barAtReport);
  EXPECT_EQ(messageAtReport,
            QStringLiteral(" 3 von 5 Datei(en) konvertiert, 1 übersprungen, 1 fehlgeschlagen"));
  EXPECT_TRUE(countShown) << f.RunProgress->text().toStdString();
  EXPECT_EQ(listAt, expectedAt);
  EXPECT_TRUE(report.contains(Source + u"b.wav: fehlgeschlagen"_s)) << report.toStdString();
  EXPECT_EQ(f.StatusPanels[1]->text(),
            QStringLiteral(" 3 von 5 Datei(en) konvertiert, 1 übersprungen, 1 fehlgeschlagen"));

  // A row per file with its end; the list stays open, the failure chosen.
  TRunListModel& rows = *f.RunList->Model;
  // The model gathers changes before it shows them; flushing brings the rows to the final state,
  // so that the checks do not depend on a timer.
  rows.Flush();
  ASSERT_EQ(rows.rowCount(), 5);
  const std::pair<const char*, const char*> ends[] = {
      {"a.wav", "konvertiert"},
      {"b.wav", "fehlgeschlagen: Lame endete mit dem Fehlercode 2"},
      {"c.wav", "konvertiert"},
      {"d.wav", "konvertiert"},
      {"kaputt.wav", "übersprungen: keine Audiodatei"},
  };
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(rows.index(row, TRunListModel::NameColumn).data().toString(),
              QString::fromUtf8(ends[row].first));
    const QString state = rows.index(row, TRunListModel::StateColumn).data().toString();
    EXPECT_TRUE(state.startsWith(QString::fromUtf8(ends[row].second))) << state.toStdString();
    // Compares two truths: the progress is 100 exactly for the converted rows, so the failed row 1
    // and the skipped row 4 must not show it.
    EXPECT_EQ(
        rows.index(row, TRunListModel::ProgressColumn).data(TRunListModel::PercentRole).toInt() ==
            100,
        row != 1 && row != 4)
        << row;
  }
  EXPECT_TRUE(f.RunList->isVisible());
  EXPECT_FALSE(f.Console->isVisible());
  EXPECT_EQ(f.RunList->windowTitle(), QStringLiteral("Lame: 1 fehlgeschlagen, 1 übersprungen"));
  // The row of the failure was selected by the program, so that its output is in view at once.
  EXPECT_EQ(f.RunList->SelectedFile(), 1);

  // A click on a row shows what that file's encoder wrote.
  const auto outputOf = [&](int Row) {
    const QRect cell = f.RunList->View->visualRect(rows.index(Row, TRunListModel::NameColumn));
    QTest::mouseClick(f.RunList->View->viewport(), Qt::LeftButton, {}, cell.center());
    EXPECT_EQ(f.RunList->SelectedFile(), Row);
    // The selection and the model's text change at once, while the view may follow a moment later;
    // hence the wait for both to be equal. The function returns what the view really shows.
    const QString expected = f.RunList->OutputText();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return f.RunList->OutputView->toPlainText() == expected; }, 5000));
    return f.RunList->OutputView->toPlainText();
  };
  const QString c = outputOf(2);
  EXPECT_TRUE(c.startsWith(u'"' + fake + u'"')) << c.toStdString();
  EXPECT_TRUE(c.section(u'\n', 0, 0).contains(Source + u"c.wav"_s)) << c.toStdString();
  EXPECT_FALSE(c.contains(QStringLiteral("b.wav")));
  EXPECT_TRUE(c.contains(QStringLiteral("fake encoder note"))) << c.toStdString();
  // As a terminal shows it: the note written over the progress line.
  EXPECT_FALSE(c.contains(u'\r'));
  const QString b = outputOf(1);
  EXPECT_TRUE(b.section(u'\n', 0, 0).contains(Source + u"b.wav"_s)) << b.toStdString();
  EXPECT_EQ(outputOf(4), QStringLiteral("übersprungen: keine Audiodatei"));

  // The user makes it larger; then a run that goes well: it closes by itself.
  f.RunList->resize(720, 480);
  QFile::remove(Source + u"kaputt.wav"_s);
  options.FailWhenAnArgumentHolds.clear();
  options.ExitCode = 0;
  // The same encoder path with new content, now without a failure, so the settings need no change.
  ASSERT_TRUE(WriteFakeEncoder(fake, records.path(), options));
  f.activateWindow();  // back from the list to the main window, as a click there
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  bool seenAgain = false;
  TDialogScript again;
  again.When([&] { return f.Run().IsRunning() && f.RunList->isVisible(); },
             [&] { seenAgain = true; });
  PressEnter();
  EXPECT_TRUE(again.Done());
  EXPECT_TRUE(seenAgain);
  // The outputs of the first run are still there and are overwritten, which is the default for
  // existing files; that is why four files are converted and none is skipped.
  EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 4 Datei(en) konvertiert"));
  EXPECT_FALSE(f.RunList->isVisible());
  EXPECT_FALSE(f.Console->isVisible());
  rows.Flush();
  ASSERT_EQ(rows.rowCount(), 4);
  // The list has been filled anew with the four files left and holds nothing of the first run.
  for (int row = 0; row < 4; ++row)
    EXPECT_EQ(rows.index(row, TRunListModel::StateColumn).data().toString(),
              QStringLiteral("konvertiert"));
  Form.reset();
  const QByteArray text = IniText();
  EXPECT_TRUE(text.contains("ListWidth=720\nListHeight=480\n")) << text.toStdString();
}

// The overall progress goes by the inputs' lengths: a long first file moves
// the bar before any file is done, and the time left is told.
TEST_F(ConversionTest, OverallProgressGoesByTheInputsLengthsAndTellsTheTimeLeft) {
  // 180 of 181 seconds lie in the first file, so its progress is nearly that of the whole run.
  Wav(QStringLiteral("a.wav"), 180);
  Wav(QStringLiteral("b.wav"), 1);
  // One file at a time: the console shows each encoder.
  THauptForm& f = CreateActive("SourcePath=" + Source.toUtf8() + "\nFileMask=*.wav\nJobs=1\n");
  QString text;
  int share = -1;
  TDialogScript script;
  script.When(
      [&] { return f.Run().IsRunning() && f.RunProgress->text().contains(QStringLiteral("noch")); },
      [&] {
        text = f.RunProgress->text();
        // The share in whole percent, or -1 when the bar has no range yet, which the comparison
        // below then reports.
        share = f.RunProgress->maximum() > 0
                    ? f.RunProgress->value() * 100 / f.RunProgress->maximum()
                    : -1;
      });
  PressEnter();
  EXPECT_TRUE(script.Done());
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^0 / 2 · noch \\d+:\\d\\d$")).match(text).hasMatch())
      << text.toStdString();
  // By files the bar would stand at 0 until a.wav is done.
  EXPECT_GT(share, 0);
  EXPECT_LT(share, 100);
  EXPECT_EQ(f.StatusPanels[1]->text(), QStringLiteral(" 2 Datei(en) konvertiert"));
  EXPECT_FALSE(f.RunProgress->isVisible());
  EXPECT_FALSE(f.RunList->isVisible());
}

TEST_F(ConversionTest, EncoderThatCannotStartIsReported) {
  Wav(QStringLiteral("a.wav"), 1);
  // The path is stored, so the window does not ask for an encoder; that the file does not exist
  // comes out only when the run tries to start it.
  WriteIni("[Config]\nLamePath=/gibt/es/nicht/lame\nSourcePath=" + Source.toUtf8() +
           "\nFileMask=a.wav\n");
  Create();
  ShowActive();
  QStringList messages;
  TDialogScript answer;
  // Two answers in turn: first the message that the program could not be started, then the report
  // at the end of the run. With only one of them the second dialog would stay open and hold the
  // test.
  answer.Answer([&](QWidget* modal) { messages.append(AnswerMessage(modal)); })
      .Answer([&](QWidget* modal) { messages.append(AnswerMessage(modal)); });
  PressEnter();
  ASSERT_EQ(messages.size(), 2);
  // The error number is written with eight hexadecimal digits behind a dollar sign, so 2 becomes
  // $00000002.
  EXPECT_EQ(messages[0],
            QStringLiteral("Lame:\n/gibt/es/nicht/lame\nkonnte nicht gestartet werden!\n"
                           "Fehler: $00000002"));
  EXPECT_TRUE(messages[1].contains(Source + u"a.wav: fehlgeschlagen"_s))
      << messages[1].toStdString();
  EXPECT_EQ(Form->StatusPanels[1]->text(),
            QStringLiteral(" 0 von 1 Datei(en) konvertiert, 1 fehlgeschlagen"));
}

}  // namespace
