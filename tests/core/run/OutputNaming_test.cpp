#include "run/OutputNaming.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/TestKit.h"

using namespace Qt::StringLiterals;

namespace {

void WriteBytes(const QString& path, const QByteArray& bytes) {
  ASSERT_TRUE(WriteFileBytes(path, bytes)) << path.toStdString();
}

TEST(OutputNaming, NumberedNames) {
  EXPECT_EQ(NumberedName(u"/m/Lied.mp3"_s, 2), u"/m/Lied (2).mp3"_s);
  EXPECT_EQ(NumberedName(u"/m/take.1"_s, 3), u"/m/take (3).1"_s);
  EXPECT_EQ(NumberedName(u"/m.d/Lied"_s, 2), u"/m.d/Lied (2)"_s);
}

TEST(OutputNaming, SameFileThroughAnySpellingOrLink) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  WriteBytes(dir.filePath(u"a.wav"_s), "x");
  WriteBytes(dir.filePath(u"b.wav"_s), "x");
  ASSERT_TRUE(QFile::link(dir.filePath(u"a.wav"_s), dir.filePath(u"soft.mp3"_s)));
  ASSERT_EQ(link(QFile::encodeName(dir.filePath(u"a.wav"_s)).constData(),
                 QFile::encodeName(dir.filePath(u"hard.mp3"_s)).constData()),
            0);
  const QString a = dir.filePath(u"a.wav"_s);
  EXPECT_TRUE(NamesSameFile(a, a));
  EXPECT_TRUE(NamesSameFile(a, temp.path() + u"/./a.wav"_s));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath(u"soft.mp3"_s)));
  EXPECT_TRUE(NamesSameFile(a, dir.filePath(u"hard.mp3"_s)));
  EXPECT_TRUE(NamesSameFile(dir.filePath(u"gone.wav"_s), temp.path() + u"//gone.wav"_s));
  EXPECT_FALSE(NamesSameFile(a, dir.filePath(u"b.wav"_s)));
  EXPECT_FALSE(NamesSameFile(a, dir.filePath(u"a.mp3"_s)));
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
    EXPECT_EQ(names.OutputName(QString::fromUtf8(c.Destination), QString::fromUtf8(c.Source),
                               QString::fromUtf8(c.Name), none),
              QString::fromUtf8(c.Output))
        << c.Name;
    EXPECT_EQ(OutputNameIn(QString::fromUtf8(c.Destination), QString::fromUtf8(c.Name),
                           QString::fromUtf8(c.Source)),
              QString::fromUtf8(c.Output))
        << c.Name;
  }
}

// With a template the output lies below the output folder, spelled as the
// disk spells a folder or file that is there in another letter case; a new
// number keeps the template's own spelling of the file.
TEST(OutputNaming, ATemplatesNameTakesTheSpellingOnTheDisk) {
  QTemporaryDir temp;
  const QString out = temp.path() + u"/"_s;
  ASSERT_TRUE(QDir(out).mkpath(u"BAND"_s));
  WriteBytes(out + u"BAND/LIED.mp3"_s, "x");
  TNameFields fields;
  fields.Artist = u"Band"_s;
  fields.Title = u"Lied"_s;
  const auto given = [&] { return fields; };
  int asked = 0;
  const auto counted = [&] {
    ++asked;
    return fields;
  };
  const TOutputNames overwrite(u"%a/%t"_s, TExistingOutput::Overwrite);
  EXPECT_EQ(overwrite.OutputName(out, u"/m/"_s, u"x.wav"_s, given), out + u"BAND/LIED.mp3"_s);
  const TOutputNames renumber(u"%a/%t"_s, TExistingOutput::Renumber);
  EXPECT_EQ(renumber.OutputName(out, u"/m/"_s, u"x.wav"_s, given), out + u"BAND/Lied.mp3"_s);
  // A name that is no file asks for no fields.
  EXPECT_EQ(overwrite.OutputName(out, u"/m/"_s, u".."_s, counted), QString());
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(TOutputNames().OutputName(out, u"/m/"_s, u"x.wav"_s, counted), out + u"x.mp3"_s);
  EXPECT_EQ(asked, 0);
}

TEST(OutputNaming, ClaimsAreOneNameInAnyLetterCaseOnlyWithATemplate) {
  TOutputNames plain, templated(u"%t"_s, TExistingOutput::Overwrite);
  for (TOutputNames* names : {&plain, &templated}) {
    names->Claim(u"/o/./A.mp3"_s);
    EXPECT_TRUE(names->Claimed(u"/o/A.mp3"_s));
  }
  EXPECT_FALSE(plain.Claimed(u"/o/a.mp3"_s));
  EXPECT_TRUE(templated.Claimed(u"/o/a.mp3"_s));
  templated.Release(u"/o/a.MP3"_s);
  EXPECT_FALSE(templated.Claimed(u"/o/A.mp3"_s));
}

TEST(OutputNaming, RenumberingPassesOverFilesThereAndNamesClaimed) {
  QTemporaryDir temp;
  const QString base = temp.path() + u"/Lied.mp3"_s;
  WriteBytes(base, "x");
  WriteBytes(temp.path() + u"/Lied (2).mp3"_s, "x");
  TOutputNames names;
  names.Claim(temp.path() + u"/Lied (3).mp3"_s);
  int number = 1;
  EXPECT_EQ(names.FreeNumberedName(base, number), temp.path() + u"/Lied (4).mp3"_s);
  EXPECT_EQ(number, 4);
  // From a number on: the ones below are not looked at again.
  number = 5;
  EXPECT_EQ(names.FreeNumberedName(base, number), temp.path() + u"/Lied (5).mp3"_s);
  number = 1;
  EXPECT_EQ(names.FreeNumberedName(temp.path() + u"/Neu.mp3"_s, number),
            temp.path() + u"/Neu.mp3"_s);
  EXPECT_EQ(number, 1);
}

// With a template a name taken in another letter case counts as taken,
// the outputs begun since the folder was read too.
TEST(OutputNaming, ATemplatesNumbersPassOverOtherSpellings) {
  QTemporaryDir temp;
  const QString folder = temp.path() + u"/"_s;
  WriteBytes(folder + u"LIED.mp3"_s, "x");
  TOutputNames names(u"%t"_s, TExistingOutput::Renumber);
  EXPECT_TRUE(names.TakenInOtherCase(folder + u"Lied.mp3"_s));
  EXPECT_FALSE(names.TakenInOtherCase(folder + u"LIED.mp3"_s));
  int number = 1;
  EXPECT_EQ(names.FreeNumberedName(folder + u"Lied.mp3"_s, number), folder + u"Lied (2).mp3"_s);
  names.NoteOutput(folder + u"lied (2).mp3"_s);
  EXPECT_TRUE(names.TakenInOtherCase(folder + u"Lied (2).mp3"_s));
  number = 1;
  EXPECT_EQ(names.FreeNumberedName(folder + u"Lied.mp3"_s, number), folder + u"Lied (3).mp3"_s);
  EXPECT_FALSE(TOutputNames().TakenInOtherCase(folder + u"Lied.mp3"_s));
}

TEST(OutputNaming, AnInputOfTheRunIsKnownByItsFileUnderAnyName) {
  QTemporaryDir temp;
  const QDir dir(temp.path());
  WriteBytes(dir.filePath(u"a.wav"_s), "x");
  WriteBytes(dir.filePath(u"b.wav"_s), "x");
  ASSERT_EQ(link(QFile::encodeName(dir.filePath(u"a.wav"_s)).constData(),
                 QFile::encodeName(dir.filePath(u"hard.mp3"_s)).constData()),
            0);
  TOutputNames names;
  names.NoteInput(IdentityOf(dir.filePath(u"a.wav"_s)));
  names.NoteInput(IdentityOf(dir.filePath(u"gone.wav"_s)));
  EXPECT_TRUE(names.IsInputOfTheRun(IdentityOf(dir.filePath(u"a.wav"_s))));
  EXPECT_TRUE(names.IsInputOfTheRun(IdentityOf(dir.filePath(u"hard.mp3"_s))));
  EXPECT_FALSE(names.IsInputOfTheRun(IdentityOf(dir.filePath(u"b.wav"_s))));
  EXPECT_FALSE(names.IsInputOfTheRun(IdentityOf(dir.filePath(u"gone.wav"_s))));
}

}  // namespace
