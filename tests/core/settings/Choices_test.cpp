#include "settings/Choices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/TestKit.h"

namespace {

TEST(Choices, StartFoldersOfTheTwoFolderBrowsers) {
  EXPECT_EQ(SourceStartFolder("/src/", "/music"), "/src/");
  EXPECT_EQ(SourceStartFolder("", "/music"), "/music");
  EXPECT_EQ(DestinationStartFolder("/dst/", "/src/", "/music"), "/dst/");
  EXPECT_EQ(DestinationStartFolder("", "/src/", "/music"), "/src/");
  EXPECT_EQ(DestinationStartFolder("", "", "/music"), "/music");
}

TEST(Choices, AChosenSourceFolderFillsTheDestinationOnlyWhileItIsEmpty) {
  const TFieldTexts empty = SourceFolderChosen("/src/", "");
  EXPECT_EQ(empty.Source, "/src/");
  EXPECT_EQ(empty.Destination, "/src/");
  EXPECT_EQ(empty.Files, "*.wav");
  const TFieldTexts kept = SourceFolderChosen("/src/", "/dst/");
  EXPECT_EQ(kept.Destination, QString());
  EXPECT_EQ(kept.Files, "*.wav");
}

TEST(Choices, ChosenFilesGiveTheirFolderAndTheNamesJoined) {
  const TFieldTexts three = FilesChosen({"/m/a.wav", "/m/b.wav", "/m/c.lbt"}, "/m");
  EXPECT_EQ(three.Source, "/m/");  // "/m" is not exactly the folder's text
  EXPECT_EQ(three.Files, "a.wav;b.wav;c.lbt");
  const TFieldTexts one = FilesChosen({"/m/a.wav"}, "/m/");
  EXPECT_EQ(one.Source, QString());  // the same text: the box stays as it is
  EXPECT_EQ(one.Files, "a.wav");
}

TEST(Choices, EncoderProposal) {
  const TEncoderProposal known = ProposeEncoder("/opt/lame/bin/lame", "/usr/bin/lame", "/prog/");
  EXPECT_EQ(known.InitialDir, "/opt/lame/bin/");
  EXPECT_EQ(known.FileName, "lame");
  const TEncoderProposal onPath = ProposeEncoder("", "/usr/bin/lame", "/prog/");
  EXPECT_EQ(onPath.InitialDir, "/usr/bin/");
  EXPECT_EQ(onPath.FileName, EncoderFileName());
  const TEncoderProposal none = ProposeEncoder("", "", "/prog/");
  EXPECT_EQ(none.InitialDir, "/prog/");
  EXPECT_EQ(none.FileName, EncoderFileName());
}

TEST(ExamineDroppedPaths, WavAndListFilesOfOneFolderOrOneFolder) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("sub"));
  for (const char* name : {"a.wav", "B.WAV", "c.lbt", "notes.txt", "sub/d.wav"}) {
    QFile file(dir.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QString base = dir.path() + u'/';
  const TDroppedFiles files = ExamineDroppedPaths({base + "a.wav", base + "B.WAV", base + "c.lbt"});
  EXPECT_TRUE(files.Valid);
  EXPECT_EQ(files.Folder, base);
  EXPECT_EQ(files.Names, (QStringList{"a.wav", "B.WAV", "c.lbt"}));
  const TDroppedFiles folder = ExamineDroppedPaths({base + "sub"});
  EXPECT_TRUE(folder.Valid);
  EXPECT_EQ(folder.Folder, base + "sub/");
  EXPECT_EQ(folder.Names, QStringList{"*.wav"});
  for (const QStringList& refused :
       {QStringList{base + "notes.txt"}, QStringList{base + "a.wav", base + "sub/d.wav"},
        QStringList{base + "sub", base + "a.wav"}, QStringList{base + "missing.wav"}, QStringList{}})
    EXPECT_FALSE(ExamineDroppedPaths(refused).Valid) << refused.join(' ').toStdString();
}

}  // namespace
