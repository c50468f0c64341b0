#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

// What a finished run of a program gave.
struct TProgramRun {
  int ExitCode = -1;
  bool Crashed = false;  // ended by a signal, or never ended
  QByteArray Out, Err;
};

// Runs Program in Folder with Env and waits for its end (at most a few
// minutes); Started, when given, is called once it runs, with its process.
TProgramRun RunProgram(const QString& Program, const QStringList& Args, const QString& Folder,
                       const QProcessEnvironment& Env,
                       const std::function<void(QProcess&)>& Started = {});

// Waits (bounded) until Ready is true; false when it never was.
bool WaitUntil(const std::function<bool()>& Ready, int TimeoutMs = 60000);

// True once no process of the group Group is left (zombies that nobody
// collects count as gone); false when one still runs after a generous while.
bool GroupEndsSoon(qint64 Group);
// The processes whose command line holds Text, zombies left out.
QList<qint64> ProcessesWith(const QByteArray& Text);

// The decoded length of an MP3 in seconds (lame --decode), -1 when it does
// not decode.
double DecodedSeconds(const QString& Mp3);

// Every file below Folder, hidden ones too, as paths relative to it, sorted.
QStringList FilesBelow(const QString& Folder);

// The output named as it ends up, for an encoder's hidden temporary output.
QString FinalName(const QString& Argument);
