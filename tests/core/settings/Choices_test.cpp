/*
 * Checks the rules behind the file and folder pickers: where a browser starts, what a choice puts
 * into the text fields, which encoder is proposed and which dropped paths are accepted. The
 * functions take the current texts as arguments and return small structs, so no window is needed.
 * Only the last test makes files, in a temporary folder, because its verdict depends on what
 * exists on disk.
 */
#include "settings/Choices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

TEST(Choices, StartFoldersOfTheTwoFolderBrowsers) {
  EXPECT_EQ(SourceStartFolder(u"/src/"_s, u"/music"_s), u"/src/"_s);
  EXPECT_EQ(SourceStartFolder(u""_s, u"/music"_s), u"/music"_s);
  EXPECT_EQ(DestinationStartFolder(u"/dst/"_s, u"/src/"_s, u"/music"_s), u"/dst/"_s);
  EXPECT_EQ(DestinationStartFolder(u""_s, u"/src/"_s, u"/music"_s), u"/src/"_s);
  EXPECT_EQ(DestinationStartFolder(u""_s, u""_s, u"/music"_s), u"/music"_s);
}

TEST(Choices, AChosenSourceFolderFillsTheDestinationOnlyWhileItIsEmpty) {
  const TFieldTexts empty = SourceFolderChosen(u"/src/"_s, u""_s);
  EXPECT_EQ(empty.Source, u"/src/"_s);
  EXPECT_EQ(empty.Destination, u"/src/"_s);
  EXPECT_EQ(empty.Files, u"*.wav"_s);
  // With "/dst/" already in the destination, the result carries an empty text for it, which stands
  // for no change; the file mask is given in both cases.
  const TFieldTexts kept = SourceFolderChosen(u"/src/"_s, u"/dst/"_s);
  EXPECT_EQ(kept.Destination, QString());
  EXPECT_EQ(kept.Files, u"*.wav"_s);
}

TEST(Choices, ChosenFilesGiveTheirFolderAndTheNamesJoined) {
  const TFieldTexts three = FilesChosen({u"/m/a.wav"_s, u"/m/b.wav"_s, u"/m/c.lbt"_s}, u"/m"_s);
  EXPECT_EQ(three.Source, u"/m/"_s);  // "/m" is not exactly the folder's text
  EXPECT_EQ(three.Files, u"a.wav;b.wav;c.lbt"_s);
  const TFieldTexts one = FilesChosen({u"/m/a.wav"_s}, u"/m/"_s);
  EXPECT_EQ(one.Source, QString());  // the same text: the box stays as it is
  EXPECT_EQ(one.Files, u"a.wav"_s);
}

TEST(Choices, EncoderProposal) {
  const TEncoderProposal known =
      ProposeEncoder(u"/opt/lame/bin/lame"_s, u"/usr/bin/lame"_s, u"/prog/"_s);
  EXPECT_EQ(known.InitialDir, u"/opt/lame/bin/"_s);
  EXPECT_EQ(known.FileName, u"lame"_s);
  // Without a known encoder only the folder comes from the second path, "/usr/bin/"; the name
  // comes from EncoderFileName(), not from the file found there.
  const TEncoderProposal onPath = ProposeEncoder(u""_s, u"/usr/bin/lame"_s, u"/prog/"_s);
  EXPECT_EQ(onPath.InitialDir, u"/usr/bin/"_s);
  EXPECT_EQ(onPath.FileName, EncoderFileName());
  const TEncoderProposal none = ProposeEncoder(u""_s, u""_s, u"/prog/"_s);
  EXPECT_EQ(none.InitialDir, u"/prog/"_s);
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
  const TDroppedFiles files =
      ExamineDroppedPaths({base + u"a.wav"_s, base + u"B.WAV"_s, base + u"c.lbt"_s});
  EXPECT_TRUE(files.Valid);
  EXPECT_EQ(files.Folder, base);
  // The names keep their order and case, and B.WAV shows that the extension is matched in either
  // case.
  EXPECT_EQ(files.Names, (QStringList{u"a.wav"_s, u"B.WAV"_s, u"c.lbt"_s}));
  const TDroppedFiles folder = ExamineDroppedPaths({base + u"sub"_s});
  EXPECT_TRUE(folder.Valid);
  EXPECT_EQ(folder.Folder, base + u"sub/"_s);
  EXPECT_EQ(folder.Names, QStringList{u"*.wav"_s});
  // Each list breaks one rule: a wrong extension, files of two folders, a folder beside a file, a
  // file that does not exist, and nothing at all.
  for (const QStringList& refused :
       {QStringList{base + u"notes.txt"_s}, QStringList{base + u"a.wav"_s, base + u"sub/d.wav"_s},
        QStringList{base + u"sub"_s, base + u"a.wav"_s}, QStringList{base + u"missing.wav"_s},
        QStringList{}})
    EXPECT_FALSE(ExamineDroppedPaths(refused).Valid) << refused.join(u' ').toStdString();
}

}  // namespace
