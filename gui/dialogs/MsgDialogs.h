#pragma once

#include <QPoint>
#include <QString>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Bit n of a button set stands for button n.
enum TMsgDlgBtn {
  mbYes,
  mbNo,
  mbOK,
  mbCancel,
  mbAbort,
  mbRetry,
  mbIgnore,
  mbAll,
  mbNoToAll,
  mbYesToAll,
  mbHelp,
  mbClose
};
using TMsgDlgButtons = quint16;
constexpr TMsgDlgButtons ButtonBit(TMsgDlgBtn b) { return TMsgDlgButtons(1u << b); }

enum TDefaultMonitor { dmDesktop, dmPrimary, dmMainForm, dmActiveForm };

// Modal results.
enum : int {
  mrNone = 0,
  mrOk = 1,
  mrCancel = 2,
  mrAbort = 3,
  mrRetry = 4,
  mrIgnore = 5,
  mrYes = 6,
  mrNo = 7,
  mrClose = 8,
  mrAll = 12,
  mrNoToAll = 13,
  mrYesToAll = 14
};

// (-1, -1): no position given, the dialog is centred.
extern const QPoint DefaultDialogPosition;

int ShowMessageDialog(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons, TMsgDlgBtn DefaultButton, QPoint Pos, int Delay,
                      TDefaultMonitor Monitor = dmActiveForm);
int ShowMessageDialog(const QString& Title, const QString& Msg, TMsgDlgType DlgType,
                      TMsgDlgButtons Buttons, QPoint Pos, int Delay,
                      TDefaultMonitor Monitor = dmActiveForm);

void InfoDialog(QPoint Pos, const QString& Title, const QString& Msg,
                TDefaultMonitor Monitor = dmActiveForm);
void InfoDialog(const QString& Msg, TDefaultMonitor Monitor = dmActiveForm);
void ErrorDialog(QPoint Pos, const QString& Title, const QString& Msg,
                 TDefaultMonitor Monitor = dmActiveForm);
void ErrorDialog(const QString& Title, const QString& Msg, TDefaultMonitor Monitor = dmActiveForm);
void ErrorDialog(const QString& Msg, TDefaultMonitor Monitor = dmActiveForm);

// The report at the end of a long task, with the icon and caption of
// DlgType: Summary and the first lines of Details on top and, when Details
// has more lines than fit there, all of them in a scrolling text below. It
// never grows past the work area of its monitor, so its OK button is always
// within reach.
void ReportDialog(const QString& Title, const QString& Summary, const QString& Details,
                  TMsgDlgType DlgType, TDefaultMonitor Monitor = dmActiveForm);
