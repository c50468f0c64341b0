#include "dialogs/MsgDialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QThread>

#include <algorithm>
#include <memory>

#include "controls/WinUtils.h"
#include "platform/ApplicationTitle.h"

const QPoint DefaultDialogPosition(-1, -1);

namespace {

struct TButtonKind {
  TMsgDlgBtn Btn;
  QMessageBox::StandardButton Standard;  // NoButton: built by hand
  int Result;
};

// In the order of the button set; Help ends nothing, All has no Qt button.
const TButtonKind ButtonKinds[] = {
    {mbYes, QMessageBox::Yes, mrYes},
    {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},
    {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},
    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore},
    {mbAll, QMessageBox::NoButton, mrAll},
    {mbNoToAll, QMessageBox::NoToAll, mrNoToAll},
    {mbYesToAll, QMessageBox::YesToAll, mrYesToAll},
    {mbHelp, QMessageBox::Help, mrNone},
    {mbClose, QMessageBox::Close, mrClose},
};

QString TypeCaption(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning: return QStringLiteral("Warnung");
    case mtError: return QStringLiteral("Fehler");
    case mtInformation: return QStringLiteral("Informationen");
    case mtConfirmation: return QStringLiteral("Bestätigen");
    case mtCustom: break;
  }
  return ApplicationTitle();
}

QMessageBox::Icon TypeIcon(TMsgDlgType DlgType) {
  switch (DlgType) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
  }
  return QMessageBox::NoIcon;
}

// A point on the monitor the dialog is centred on.
QPoint MonitorPointOf(TDefaultMonitor Monitor) {
  if (Monitor == dmMainForm) {
    for (const QWidget* W : QApplication::topLevelWidgets())
      if (W->isVisible() && qobject_cast<const QMainWindow*>(W)) return W->frameGeometry().center();
  }
  if (Monitor == dmMainForm || Monitor == dmActiveForm) return ActiveMonitorPoint();
  const QScreen* Primary = QGuiApplication::primaryScreen();
  return Primary ? Primary->geometry().center() : QPoint(0, 0);
}

// The ready-made message dialog with the modal results of the button set.
// Qt sizes a message box only when it is shown, so position and title
// width are applied there, before the window appears.
class TMessageForm : public QMessageBox {
 public:
  TMessageForm(const QString& Msg, TMsgDlgType DlgType, TMsgDlgButtons Buttons,
               TMsgDlgBtn DefaultButton) {
    setIcon(TypeIcon(DlgType));
    setWindowTitle(TypeCaption(DlgType));
    setTextFormat(Qt::PlainText);
    setText(QString(Msg).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    for (const TButtonKind& Kind : ButtonKinds)
      if (Buttons & ButtonBit(Kind.Btn)) AddButton(Kind);
    if (FButtons.isEmpty()) AddButton(ButtonKinds[mbOK]);
    if (QPushButton* Push = FByKind.value(DefaultButton)) setDefaultButton(Push);
    // Escape presses Cancel, else No, else OK; without them it does nothing.
    for (TMsgDlgBtn Btn : {mbCancel, mbNo, mbOK})
      if ((FCancel = FByKind.value(Btn))) break;
  }

  void SetPlacement(QPoint Pos, const QString& Title, TDefaultMonitor Monitor) {
    FPos = Pos;
    FTitle = Title;
    FMonitorPoint = MonitorPointOf(Monitor);
  }

  int Result() const { return FResult; }
  QPoint MonitorPoint() const { return FMonitorPoint; }

 protected:
  void showEvent(QShowEvent* Event) override {
    QMessageBox::showEvent(Event);
    const bool Centred = FPos.x() < 0 && FPos.y() < 0;
    if (!Centred) {
      int X = FPos.x();
      int Y = FPos.y();
      const QRect Outer = frameGeometry();
      FitIntoWorkArea(Screen(), X, Y, Outer.width(), Outer.height());
      move(X, Y);
    }
    if (!FTitle.isEmpty()) {
      setWindowTitle(FTitle);
      // A placed dialog grows to the right only; a centred one is centred
      // with its final width, as the platform centres it when it appears.
      const int Needed = fontMetrics().horizontalAdvance(FTitle) + 50;
      if (width() < Needed) setFixedSize(Needed, height());
    }
    if (Centred) CentreFormAt(Screen(), *this, FMonitorPoint);
  }

  void closeEvent(QCloseEvent* Event) override {
    // The close box of a modal dialog answers Cancel; a dialog that waits
    // by itself is only hidden and keeps its result.
    if (isModal() && FResult == mrNone) FResult = mrCancel;
    QDialog::closeEvent(Event);
  }

  void keyPressEvent(QKeyEvent* Event) override {
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
      if (FCancel) FCancel->click();
      Event->accept();
      return;
    }
    QMessageBox::keyPressEvent(Event);
  }

 private:
  void AddButton(const TButtonKind& Kind) {
    QPushButton* B = Kind.Standard == QMessageBox::NoButton
                         ? addButton(QStringLiteral("&Alle"), QMessageBox::AcceptRole)
                         : addButton(Kind.Standard);
    if (Kind.Result == mrNone) {
      // No help to show: the button must not end the dialog.
      disconnect(B, &QAbstractButton::clicked, findChild<QDialogButtonBox*>(), nullptr);
    } else {
      const int Result = Kind.Result;
      connect(B, &QAbstractButton::clicked, this, [this, Result] { FResult = Result; });
    }
    FButtons.append(B);
    FByKind.insert(Kind.Btn, B);
  }

  QList<QPushButton*> FButtons;
  QHash<int, QPushButton*> FByKind;
  QPushButton* FCancel = nullptr;
  QPoint FPos = DefaultDialogPosition;
  QString FTitle;
  QPoint FMonitorPoint;
  int FResult = mrNone;
};

// Lines of a report's details shown above its scrolling text.
constexpr int ReportHeadLines = 5;
// Details of at most this many lines stand in the head alone.
constexpr int ReportShortLines = 12;
// Room left for the window frame before the platform tells its size.
constexpr int FrameAllowance = 40;

class TReportForm : public QDialog {
 public:
  TReportForm(const QString& Title, const QString& Summary, const QString& Details,
              TMsgDlgType DlgType, TDefaultMonitor Monitor)
      : FMonitorPoint(MonitorPointOf(Monitor)) {
    setWindowTitle(Title.isEmpty() ? TypeCaption(DlgType) : Title);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const QStringList lines =
        QString(Details).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n');
    const bool scrolls = lines.size() > ReportShortLines;
    QString head = Summary.trimmed();
    const QString shown = (scrolls ? lines.mid(0, ReportHeadLines) : lines).join(u'\n');
    if (!Details.isEmpty())
      head += QStringLiteral("\n\n") + shown + (scrolls ? QStringLiteral("\n…") : QString());

    auto* grid = new QGridLayout(this);
    auto* icon = new QLabel(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    icon->setPixmap(MessageIcon(TypeIcon(DlgType)).pixmap(iconSize, iconSize));
    icon->setAlignment(Qt::AlignTop);
    grid->addWidget(icon, 0, 0, 2, 1);
    Head = new QLabel(head, this);
    Head->setTextFormat(Qt::PlainText);
    Head->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long name neither widens the window past the screen nor is lost:
    // the scrolling text holds it whole.
    Head->setWordWrap(true);
    Head->setMinimumWidth(1);
    grid->addWidget(Head, 0, 1);
    // The room beside the icon goes to the text.
    grid->setColumnStretch(1, 1);
    if (scrolls) {
      Text = new QPlainTextEdit(this);
      Text->setReadOnly(true);
      Text->setLineWrapMode(QPlainTextEdit::NoWrap);
      Text->setPlainText(lines.join(u'\n'));
      Text->setMinimumHeight(Text->fontMetrics().lineSpacing() * 3);
      grid->addWidget(Text, 1, 1);
      grid->setRowStretch(1, 1);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    Ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    grid->addWidget(buttons, 2, 0, 1, 2);
    Ok->setDefault(true);
    Ok->setFocus();

    // As large as its text wants, as far as the work area goes: a wrapped
    // label asks for little width, so its lines are measured.
    const QRect work = Screen().WorkAreaAt(FMonitorPoint);
    QSize wanted = sizeHint();
    int widestHead = 0;
    for (const QString& line : head.split(u'\n'))
      widestHead = std::max(widestHead, Head->fontMetrics().horizontalAdvance(line));
    const QMargins margins = grid->contentsMargins();
    const int headWidth = margins.left() + icon->sizeHint().width() + grid->horizontalSpacing() +
                          widestHead + 2 * Head->margin() + margins.right() +
                          2 * Head->fontMetrics().averageCharWidth();
    wanted.rwidth() = std::max(wanted.width(), std::min(headWidth, work.width() - FrameAllowance));
    // Its height for that width, not for the narrow one of its hint.
    if (grid->hasHeightForWidth()) wanted.rheight() = grid->totalHeightForWidth(wanted.width());
    if (Text) {
      const QFontMetrics metrics = Text->fontMetrics();
      int widest = 0;
      for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
      const int chrome = 2 * Text->frameWidth() + 2 * int(Text->document()->documentMargin()) +
                         Text->verticalScrollBar()->sizeHint().width();
      wanted.rwidth() = std::max(wanted.width(), icon->sizeHint().width() + widest + chrome + 40);
      wanted.rheight() += lines.size() * metrics.lineSpacing() + chrome - Text->sizeHint().height();
    }
    resize(wanted.boundedTo(work.size() - QSize(FrameAllowance, FrameAllowance)));
  }

  QLabel* Head = nullptr;
  QPlainTextEdit* Text = nullptr;
  QPushButton* Ok = nullptr;

 protected:
  void showEvent(QShowEvent* Event) override {
    QDialog::showEvent(Event);
    // Now that the frame is known: inside the work area, centred on it.
    const QRect work = Screen().WorkAreaAt(FMonitorPoint);
    const QSize frame = frameGeometry().size() - size();
    const QSize room = work.size() - frame;
    if (width() > room.width() || height() > room.height()) resize(size().boundedTo(room));
    CentreFormAt(Screen(), *this, FMonitorPoint);
  }

 private:
  static QIcon MessageIcon(QMessageBox::Icon Icon) {
    switch (Icon) {
      case QMessageBox::Information:
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
      case QMessageBox::Warning:
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
      case QMessageBox::Critical:
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
      case QMessageBox::Question:
        return QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
      case QMessageBox::NoIcon: break;
    }
    return QIcon();
  }

  QPoint FMonitorPoint;
};

}  // namespace

void ReportDialog(const QString& Title, const QString& Summary, const QString& Details,
                  TMsgDlgType DlgType, TDefaultMonitor Monitor) {
  TReportForm form(Title, Summary, Details, DlgType, Monitor);
  form.exec();
}

int ShowMessageDialog(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons, TMsgDlgBtn DefaultButton, QPoint Pos, int Delay,
                      TDefaultMonitor Monitor) {
  // Owned by this call on every path, exceptions included.
  auto Form = std::make_unique<TMessageForm>(Msg, DlgType, Buttons, DefaultButton);
  Form->SetPlacement(Pos, Title, Monitor);
  Form->setWindowFlag(Qt::WindowStaysOnTopHint, true);
  // Qt sizes the dialog for the fonts of the monitor it is created on, so it
  // starts on the monitor it will be placed on.
  const QPoint Target = Pos.x() < 0 && Pos.y() < 0 ? Form->MonitorPoint() : Pos;
  Form->move(Screen().WorkAreaAt(Target).topLeft());
  if (Delay <= 0) {
    Form->exec();
    return Form->Result() == mrNone ? mrCancel : Form->Result();
  }
  Form->setModal(false);
  Form->show();
  qint64 Counter = qint64(Delay) * 10;
  do {
    QCoreApplication::processEvents();
    QThread::msleep(100);
    --Counter;
  } while (Counter > 0 && Form->Result() == mrNone);
  if (Form->Result() == mrNone) {
    Form->close();
    return mrOk;
  }
  return Form->Result();
}

int ShowMessageDialog(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons, QPoint Pos, int Delay, TDefaultMonitor Monitor) {
  TMsgDlgBtn DefaultButton = mbRetry;
  if (Buttons & ButtonBit(mbOK))
    DefaultButton = mbOK;
  else if (Buttons & ButtonBit(mbYes))
    DefaultButton = mbYes;
  return ShowMessageDialog(Title, Msg, DlgType, Buttons, DefaultButton, Pos, Delay, Monitor);
}

void InfoDialog(QPoint Pos, const QString& Title, const QString& Msg, TDefaultMonitor Monitor) {
  ShowMessageDialog(Title, Msg, mtInformation, ButtonBit(mbOK), Pos, 0, Monitor);
}

void InfoDialog(const QString& Msg, TDefaultMonitor Monitor) {
  InfoDialog(DefaultDialogPosition, QString(), Msg, Monitor);
}

void ErrorDialog(QPoint Pos, const QString& Title, const QString& Msg, TDefaultMonitor Monitor) {
  ShowMessageDialog(Title, Msg, mtError, ButtonBit(mbOK), Pos, 0, Monitor);
}

void ErrorDialog(const QString& Title, const QString& Msg, TDefaultMonitor Monitor) {
  ErrorDialog(DefaultDialogPosition, Title, Msg, Monitor);
}

void ErrorDialog(const QString& Msg, TDefaultMonitor Monitor) {
  ErrorDialog(DefaultDialogPosition, QString(), Msg, Monitor);
}
