#include "run/OutputNaming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/TestKit.h"

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
}

TEST(OutputNaming, NumberedNames) {
  EXPECT_EQ(NumberedName("/m/Lied.mp3", 2), "/m/Lied (2).mp3");
  EXPECT_EQ(NumberedName("/m/take.1", 3), "/m/take (3).1");
  EXPECT_EQ(NumberedName("/m.d/Lied", 2), "/m.d/Lied (2)");
}

TEST(OutputNaming, SameFileThroughAnySpellingOrLink) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  WriteBytes(dir.filePath("a.wav"), "x");
  WriteBytes(dir.filePath("b.wav"), "x");
  ASSERT_TRUE(QFile::link(dir.filePath("a.wav"), dir.filePath("soft.mp3")));
  ASSERT_EQ(link(QFile::encodeName(dir.filePath("a.wav")).constData(),
                 QFile::encodeName(dir.filePath("hard.mp3")).constData()), 0);
  const QString a = dir.filePath("a.wav");
  EXPECT_TRUE(NamesSameFile(a, a));
  EXPECT_TRUE(NamesSameFile(a, temp.path() + "/./a.wav"));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath("soft.mp3")));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath("hard.mp3")));
  EXPECT_TRUE(NamesSameFile(dir.filePath("gone.wav"), temp.path() + "//gone.wav"));
  EXPECT_FALSE(NamesSameFile(a, dir.filePath("b.wav")));
  EXPECT_FALSE(NamesSameFile(a, dir.filePath("a.mp3")));
}

TEST(OutputNaming, AnMp3InTheOutputFolderOrBesideTheInput) {
  const TOutputNames names;
  const auto none = [] { return TNameFields(); };
  const struct {
    const char *Destination, *Source, *Name, *Output;
  } cases[] = {
      {"", "/m/", "Lied.wav", "/m/Lied.mp3"},
      {"/out/", "/m/", "Lied.wav", "/out/Lied.mp3"},
      {"/out/", "/m/", "Alben/Lied.flac", "/out/Alben/Lied.mp3"},
      {"/out/", "/m/", "../../Lied.wav", "/out/Lied.mp3"},
      {"/out/", "/m/", "/abs/Lied.wav", "/abs/Lied.mp3"},
      {"/out/", "/m/", "take.1", "/out/take.mp3"},
      {"/out/", "/m/", "..", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names.OutputName(c.Destination, c.Source, c.Name, none), QString::fromUtf8(c.Output)) << c.Name;
    EXPECT_EQ(OutputNameIn(c.Destination, c.Name, c.Source), QString::fromUtf8(c.Output)) << c.Name;
  }
}

// With a template the output lies below the output folder, spelled as the
// disk spells a folder or file that is there in another letter case; a new
// number keeps the template's own spelling of the file.
TEST(OutputNaming, ATemplatesNameTakesTheSpellingOnTheDisk) {
  QTemporaryDir temp;
  const QString out = temp.path() + "/";
  ASSERT_TRUE(QDir(out).mkpath("BAND"));
  WriteBytes(out + "BAND/LIED.mp3", "x");
  TNameFields fields;
  fields.Artist = "Band";
  fields.Title = "Lied";
  const auto given = [&] { return fields; };
  int asked = 0;
  const auto counted = [&] {
    ++asked;
    return fields;
  };
  const TOutputNames overwrite("%a/%t", TExistingOutput::Overwrite);
  EXPECT_EQ(overwrite.OutputName(out, "/m/", "x.wav", given), out + "BAND/LIED.mp3");
  const TOutputNames renumber("%a/%t", TExistingOutput::Renumber);
  EXPECT_EQ(renumber.OutputName(out, "/m/", "x.wav", given), out + "BAND/Lied.mp3");
  // A name that is no file asks for no fields.
  EXPECT_EQ(overwrite.OutputName(out, "/m/", "..", counted), QString());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(TOutputNames().OutputName(out, "/m/", "x.wav", counted), out + "x.mp3");
  EXPECT_EQ(asked, 0);
}

TEST(OutputNaming, ClaimsAreOneNameInAnyLetterCaseOnlyWithATemplate) {
  TOutputNames plain, templated("%t", TExistingOutput::Overwrite);
  for (TOutputNames* names : {&plain, &templated}) {
    names->Claim("/o/./A.mp3");
    EXPECT_TRUE(names->Claimed("/o/A.mp3"));
  }
  EXPECT_FALSE(plain.Claimed("/o/a.mp3"));
  EXPECT_TRUE(templated.Claimed("/o/a.mp3"));
  templated.Release("/o/a.MP3");
  EXPECT_FALSE(templated.Claimed("/o/A.mp3"));
}

TEST(OutputNaming, RenumberingPassesOverFilesThereAndNamesClaimed) {
  QTemporaryDir temp;
  const QString base = temp.path() + "/Lied.mp3";
  WriteBytes(base, "x");
  WriteBytes(temp.path() + "/Lied (2).mp3", "x");
  TOutputNames names;
  names.Claim(temp.path() + "/Lied (3).mp3");
  int number = 1;
  EXPECT_EQ(names.FreeNumberedName(base, number), temp.path() + "/Lied (4).mp3");
  EXPECT_EQ(number, 4);
  // From a number on: the ones below are not looked at again.
  number = 5;
  EXPECT_EQ(names.FreeNumberedName(base, number), temp.path() + "/Lied (5).mp3");
  number = 1;
  EXPECT_EQ(names.FreeNumberedName(temp.path() + "/Neu.mp3", number), temp.path() + "/Neu.mp3");
  EXPECT_EQ(number, 1);
}

// With a template a name taken in another letter case counts as taken,
// the outputs begun since the folder was read too.
TEST(OutputNaming, ATemplatesNumbersPassOverOtherSpellings) {
  QTemporaryDir temp;
  const QString folder = temp.path() + "/";
  WriteBytes(folder + "LIED.mp3", "x");
  TOutputNames names("%t", TExistingOutput::Renumber);
  EXPECT_TRUE(names.TakenInOtherCase(folder + "Lied.mp3"));
  EXPECT_FALSE(names.TakenInOtherCase(folder + "LIED.mp3"));
  int number = 1;
  EXPECT_EQ(names.FreeNumberedName(folder + "Lied.mp3", number), folder + "Lied (2).mp3");
  names.NoteOutput(folder + "lied (2).mp3");
  EXPECT_TRUE(names.TakenInOtherCase(folder + "Lied (2).mp3"));
  number = 1;
  EXPECT_EQ(names.FreeNumberedName(folder + "Lied.mp3", number), folder + "Lied (3).mp3");
  EXPECT_FALSE(TOutputNames().TakenInOtherCase(folder + "Lied.mp3"));
}

TEST(OutputNaming, AnInputOfTheRunIsKnownByItsFileUnderAnyName) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  WriteBytes(dir.filePath("a.wav"), "x");
  WriteBytes(dir.filePath("b.wav"), "x");
  ASSERT_EQ(link(QFile::encodeName(dir.filePath("a.wav")).constData(),
                 QFile::encodeName(dir.filePath("hard.mp3")).constData()), 0);
  TOutputNames names;
  names.NoteInput(IdentityOf(dir.filePath("a.wav")));
  names.NoteInput(IdentityOf(dir.filePath("gone.wav")));
  EXPECT_TRUE(names.IsInputOfTheRun(IdentityOf(dir.filePath("a.wav"))));
  EXPECT_TRUE(names.IsInputOfTheRun(IdentityOf(dir.filePath("hard.mp3"))));
  EXPECT_FALSE(names.IsInputOfTheRun(IdentityOf(dir.filePath("b.wav"))));
  EXPECT_FALSE(names.IsInputOfTheRun(IdentityOf(dir.filePath("gone.wav"))));
}

}  // namespace
