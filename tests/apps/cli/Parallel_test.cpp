// The recipe for many machines, on one: GNU parallel runs one tonkelter-cli
// per folder in two job slots, is killed part way, and is run again.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CliTestKit.h"
#include "common/TestKit.h"
#include "platform/FileName.h"

using namespace Qt::StringLiterals;

namespace {

const QString Program = QStringLiteral(TK_CLI_PROGRAM);

QString Shell(const QString& text) {
  return u'\'' + QString(text).replace(u'\'', QStringLiteral("'\\''")) + u'\'';
}

TEST(CliParallel, KilledPartWayAndRunAgainEveryMp3IsThereOnceAndComplete) {
  const QString parallel = QStandardPaths::findExecutable(u"parallel"_s);
  const QString lame = QStandardPaths::findExecutable(u"lame"_s);
  if (parallel.isEmpty()) GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
  ASSERT_FALSE(lame.isEmpty());
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  const QString wav = temp.filePath(u"wav"_s), mp3 = temp.filePath(u"mp3"_s),
                marks = temp.filePath(u"marks"_s);
  ASSERT_TRUE(QDir().mkpath(marks));
  ASSERT_TRUE(QDir().mkpath(temp.filePath(u"home"_s)));

  // Six albums, each with two files and a second disc below.
  QList<std::pair<QString, double>> files;
  for (int album = 1; album <= 6; ++album)
    for (const char* name : {"Eins.wav", "Zwei.wav", "CD 2/Drei.wav"})
      files.append(
          {QStringLiteral("Album %1/%2").arg(album).arg(QLatin1String(name)), 1.0 + 0.25 * album});
  for (const auto& [name, seconds] : files) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(QDir(wav).filePath(name)).path()));
    ASSERT_TRUE(WriteSineWav(QDir(wav).filePath(name), seconds)) << name.toStdString();
  }

  // In the first round the encoder hangs after it has written each "Zwei"
  // into its temporary: every job is caught in the middle.
  const QString hanging = temp.filePath(u"lame-haengt"_s);
  ASSERT_TRUE(WriteFileBytes(hanging, (u"#!/bin/sh\n"_s + Shell(lame) +
                                       u" \"$@\" || exit\n"
                                       u"case \"$*\" in *Zwei*) echo $$ > "_s +
                                       Shell(marks) + u"/$$; exec sleep 600;; esac\n"_s)
                                          .toUtf8()));
  ASSERT_TRUE(
      QFile::setPermissions(hanging, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(u"HOME"_s, temp.filePath(u"home"_s));
  const auto recipe = [&](const QString& extra) {
    return u"cd "_s + Shell(wav) +
           u" && find . -mindepth 1 -maxdepth 1 -type d -printf '%P\\0' | sort -z | "_s +
           Shell(parallel) + u" --will-cite -0 -j 2 --joblog "_s +
           Shell(temp.filePath(u"joblog"_s)) + u" --resume-failed "_s + Shell(Program) +
           u" -j 1 -s {} -d "_s + Shell(mp3) + u"/{} -r "_s + extra + u" \"'*.wav'\""_s;
  };

  QProcess first;
  first.setProgram(u"/bin/sh"_s);
  first.setArguments({u"-c"_s, recipe(u"--lame "_s + Shell(hanging))});
  first.setProcessEnvironment(env);
  first.setChildProcessModifier([] { ::setpgid(0, 0); });
  first.start();
  ASSERT_TRUE(first.waitForStarted());
  ASSERT_TRUE(WaitUntil([&] { return QDir(marks).entryList(QDir::Files).size() == 2; }))
      << first.readAllStandardError().constData();

  // The whole thing dies at once: parallel, its shells and both programs.
  ASSERT_EQ(::kill(-pid_t(first.processId()), SIGKILL), 0);
  for (const qint64 pid : ProcessesWith(EncodeFileName(temp.path()))) ::kill(pid_t(pid), SIGKILL);
  first.waitForFinished();
  // The hanging encoders are ended by the programs' reaper.
  for (const QString& mark : QDir(marks).entryList(QDir::Files))
    EXPECT_TRUE(GroupEndsSoon(mark.toLongLong())) << mark.toStdString();
  EXPECT_TRUE(WaitUntil([&] { return ProcessesWith(EncodeFileName(temp.path())).isEmpty(); }));
  // Caught in the middle: both first albums have "Eins", no "Zwei" under
  // its name, only a temporary.
  const QStringList caught = FilesBelow(mp3);
  for (const char* album : {"Album 1", "Album 2"}) {
    EXPECT_TRUE(caught.contains(QStringLiteral("%1/Eins.mp3").arg(QString::fromUtf8(album))))
        << caught.join(u' ').toStdString();
    EXPECT_FALSE(caught.contains(QStringLiteral("%1/Zwei.mp3").arg(QString::fromUtf8(album))))
        << caught.join(u' ').toStdString();
    const QRegularExpression temporary(
        QStringLiteral(R"(^%1/\.Zwei\.mp3\.tonkelter-.*\.part$)").arg(QString::fromUtf8(album)));
    EXPECT_EQ(caught.filter(temporary).size(), 1) << caught.join(u' ').toStdString();
  }

  // Again, with the real encoder: every job runs to its end.
  const TProgramRun second =
      RunProgram(u"/bin/sh"_s, {u"-c"_s, recipe(QString())}, temp.path(), env);
  EXPECT_EQ(second.ExitCode, 0) << second.Err.constData();
  for (const char* album : {"Album 1", "Album 2"})
    EXPECT_TRUE(second.Out.contains(
        QStringLiteral("skipped\t%1/Eins.wav\t").arg(QString::fromUtf8(album)).toUtf8()))
        << second.Out.constData();
  EXPECT_EQ(second.Out.count("converted\t"), 18 - 2);

  const QStringList expected = [&] {
    QStringList names;
    for (const auto& file : files) names.append(QString(file.first).replace(u".wav"_s, u".mp3"_s));
    names.sort();
    return names;
  }();
  EXPECT_EQ(FilesBelow(mp3), expected);
  for (const auto& [name, seconds] : files) {
    const QString out = QDir(mp3).filePath(QString(name).replace(u".wav"_s, u".mp3"_s));
    EXPECT_NEAR(DecodedSeconds(out), seconds, 0.06) << name.toStdString();
  }

  // And once more: the job log says every job is done.
  const TProgramRun third =
      RunProgram(u"/bin/sh"_s, {u"-c"_s, recipe(QString())}, temp.path(), env);
  EXPECT_EQ(third.ExitCode, 0);
  EXPECT_TRUE(third.Out.isEmpty()) << third.Out.constData();
  EXPECT_EQ(FilesBelow(mp3), expected);
}

}  // namespace
