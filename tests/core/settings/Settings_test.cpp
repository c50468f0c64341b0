/*
 * Checks how settings travel between an ini file and TSettings, and where that file lives. The
 * read tests write a short [Config] section, read it back through TIniFile and ReadSettings and
 * look at one field, so tables of lines and member pointers cover many keys. The write test goes
 * the other way and inspects the raw bytes before reading them back. The last two tests concern
 * folders, and the final one depends on the order of its calls, since each step changes what the
 * next lookup finds.
 */
#include "settings/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "common/ScopedEnv.h"
#include "common/TestKit.h"
#include "platform/ShellFolders.h"
#include "platform/TIniFile.h"

using namespace Qt::StringLiterals;

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  QString IniPath() const { return Dir.filePath(u"Tonkelter.ini"_s); }
  // Replaces the whole file on every call, so keys not named in Config are absent and take their
  // defaults. The write is checked with EXPECT_TRUE because the ASSERT macros return without a
  // value and cannot be used in a function that returns one.
  TSettings Read(const QByteArray& Config) {
    EXPECT_TRUE(WriteFileBytes(IniPath(), "[Config]\n" + Config));
    return ReadSettings(TIniFile(IniPath()));
  }
  // GoogleTest builds a new fixture for each test, so every test starts with an empty folder of
  // its own and no settings file.
  QTemporaryDir Dir;
};

TEST_F(SettingsTest, NoFileGivesEveryDefault) {
  const TSettings s = ReadSettings(TIniFile(IniPath()));
  EXPECT_EQ(s.Left, 50);
  EXPECT_EQ(s.Top, 50);
  EXPECT_EQ(s.FileMask, u"*.*"_s);
  EXPECT_EQ(s.SourcePath, QString());
  EXPECT_EQ(s.LamePath, QString());
  EXPECT_EQ(s.Preset, 1);
  EXPECT_EQ(s.BitrateType, 0);
  EXPECT_EQ(s.BitrateValue, 1);
  EXPECT_EQ(s.BitrateQuality, 4);
  EXPECT_EQ(s.Stereo, 0);
  EXPECT_FALSE(s.Title);
  // The later keys keep the original behaviour exactly, but for one
  // encoder per core.
  EXPECT_EQ(s.ExistingOutput, 0);
  EXPECT_FALSE(s.Verify);
  EXPECT_EQ(s.Jobs, MaxJobs());
  EXPECT_FALSE(s.Cover);
  EXPECT_FALSE(s.LowPriority);
  EXPECT_FALSE(s.KeepTime);
  EXPECT_EQ(s.NameTemplate, QString());
  EXPECT_EQ(s.ReplayGain, 0);
  EXPECT_FALSE(s.Mirror);
}

TEST_F(SettingsTest, SwitchesReadAsNumbersOtherThanZero) {
  // The member pointer lets one loop check different switches: each row names the line to write,
  // the field it should reach and the value expected there.
  const struct {
    const char* Line;
    bool TSettings::*Field;
    bool Expected;
  } cases[] = {
      {"Title=2", &TSettings::Title, true},
      {"Title=0", &TSettings::Title, false},
      {"LowPriority=1", &TSettings::LowPriority, true},
      {"LowPriority=0", &TSettings::LowPriority, false},
      {"LowPriority=ja", &TSettings::LowPriority, false},
      {"KeepTime=1", &TSettings::KeepTime, true},
      {"KeepTime=-1", &TSettings::KeepTime, true},
      {"KeepTime=", &TSettings::KeepTime, false},
      {"Mirror=1", &TSettings::Mirror, true},
      {"Mirror=0", &TSettings::Mirror, false},
      {"Mirror=ja", &TSettings::Mirror, false},
      {"KeepTime=3", &TSettings::KeepTime, true},
      {"KeepTime=0", &TSettings::KeepTime, false},
      {"Verify=2", &TSettings::Verify, true},
      {"Verify=ja", &TSettings::Verify, false},
      {"Cover=1", &TSettings::Cover, true},
      {"Cover=0", &TSettings::Cover, false},
      // No number is the default, which is on here.
      {"SourceTags=0", &TSettings::SourceTags, false},
      {"SourceTags=nein", &TSettings::SourceTags, true},
  };
  // The row "KeepTime=-1" becomes a file with "[Config]" and that one line; the field is then
  // taken from the returned settings through the member pointer and must be true, since -1 is not
  // zero.
  for (const auto& c : cases)
    EXPECT_EQ(Read(QByteArray(c.Line) + "\n").*c.Field, c.Expected) << c.Line;
}

// A text that is no number and a number out of range are two separate cases and may end
// differently. "BitrateValue=abc" gives the default 1 but "BitrateValue=10" gives 0, and
// "Jobs=zwei" gives MaxJobs() but "Jobs=0" gives 1. For Preset both ways lead to 1.
TEST_F(SettingsTest, OutOfRangeAndNoNumberTakeTheirFallbacks) {
  const struct {
    const char* Line;
    int TSettings::*Field;
    int Expected;
  } cases[] = {
      {"Preset=9", &TSettings::Preset, 1},
      {"Preset=-1", &TSettings::Preset, 1},
      {"Preset=x", &TSettings::Preset, 1},
      {"Preset=5", &TSettings::Preset, 5},
      {"BitrateType=4", &TSettings::BitrateType, 0},
      {"Stereo=7", &TSettings::Stereo, 0},
      {"Stereo=3", &TSettings::Stereo, 3},
      {"BitrateQuality=12", &TSettings::BitrateQuality, 4},
      {"BitrateQuality=-1", &TSettings::BitrateQuality, 4},
      {"BitrateQuality=9", &TSettings::BitrateQuality, 9},
      {"BitrateValue=10", &TSettings::BitrateValue, 0},
      {"BitrateValue=-1", &TSettings::BitrateValue, 0},
      {"BitrateValue=5", &TSettings::BitrateValue, 5},
      {"BitrateValue=abc", &TSettings::BitrateValue, 1},
      {"Left=abc", &TSettings::Left, 50},
      {"Left=-3000", &TSettings::Left, -3000},
      {"Top=120", &TSettings::Top, 120},
      {"ExistingOutput=2", &TSettings::ExistingOutput, 2},
      {"ExistingOutput=3", &TSettings::ExistingOutput, 0},
      {"ExistingOutput=-1", &TSettings::ExistingOutput, 0},
      {"ExistingOutput=x", &TSettings::ExistingOutput, 0},
      {"ExistingOutput=1", &TSettings::ExistingOutput, 1},
      {"Jobs=0", &TSettings::Jobs, 1},
      {"Jobs=-2", &TSettings::Jobs, 1},
      {"Jobs=65", &TSettings::Jobs, 1},
      {"Jobs=zwei", &TSettings::Jobs, MaxJobs()},
      {"Jobs=1", &TSettings::Jobs, 1},
      {"ReplayGain=1", &TSettings::ReplayGain, 1},
      {"ReplayGain=2", &TSettings::ReplayGain, 2},
      {"ReplayGain=3", &TSettings::ReplayGain, 0},
      {"ReplayGain=-1", &TSettings::ReplayGain, 0},
      {"ReplayGain=Album", &TSettings::ReplayGain, 0},
      {"ReplayGain=aus", &TSettings::ReplayGain, 0},
      {"Id3Version=4", &TSettings::Id3Version, 4},
      {"Id3Version=2", &TSettings::Id3Version, 3},
      {"Id3Version=vier", &TSettings::Id3Version, 3},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Read(QByteArray(c.Line) + "\n").*c.Field, c.Expected) << c.Line;
  // The upper end of Jobs depends on the machine, so it is tested outside the table: MaxJobs()
  // itself is kept, while one more is out of range and falls to 1 instead of being cut down to the
  // maximum.
  EXPECT_EQ(Read("Jobs=" + QByteArray::number(MaxJobs()) + "\n").Jobs, MaxJobs());
  EXPECT_EQ(Read("Jobs=" + QByteArray::number(MaxJobs() + 1) + "\n").Jobs, 1);
}

// Places and sizes are taken within what a desktop can hold, so that no
// arithmetic on them overflows; a number too large for int is no number.
TEST_F(SettingsTest, PlacesAndSizesAreClampedToTheDesktopsRange) {
  // Unlike the keys above, these are moved to the nearest end of their range: "Top=40000" gives
  // PlacementLimit, not the default 50. Places may be negative, but sizes stop at 0, so
  // "ListHeight=-1" gives 0. "Left=99999999999" does not fit an int and takes the default instead
  // of the limit.
  const struct {
    const char* Line;
    int TSettings::*Field;
    int Expected;
  } cases[] = {
      {"Left=-2147483648", &TSettings::Left, -PlacementLimit},
      {"Left=2147483647", &TSettings::Left, PlacementLimit},
      {"Top=-2147483648", &TSettings::Top, -PlacementLimit},
      {"Top=2147483647", &TSettings::Top, PlacementLimit},
      {"Top=40000", &TSettings::Top, PlacementLimit},
      {"Left=-32767", &TSettings::Left, -32767},
      {"Left=99999999999", &TSettings::Left, 50},
      {"Top=-2147483649", &TSettings::Top, 50},
      {"Left=12abc", &TSettings::Left, 50},
      {"ListWidth=2147483647", &TSettings::ListWidth, PlacementLimit},
      {"ListWidth=-2147483648", &TSettings::ListWidth, 0},
      {"ListHeight=-1", &TSettings::ListHeight, 0},
      {"ListHeight=480", &TSettings::ListHeight, 480},
      {"ListHeight=zu hoch", &TSettings::ListHeight, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Read(QByteArray(c.Line) + "\n").*c.Field, c.Expected) << c.Line;
}

TEST_F(SettingsTest, EveryKeyIsWrittenInTheTablesOrderAndReadsBack) {
  TSettings s;
  s.Left = 70;
  s.Top = 80;
  s.SourcePath = u"/musik/alt/"_s;
  s.DestPath = u"/ziel/"_s;
  s.LamePath = u"/usr/bin/lame"_s;
  s.Options = u"--preset medium"_s;
  s.Title = true;
  s.LowPriority = true;
  s.KeepTime = true;
  s.NameTemplate = u"%a/%l/%n - %t"_s;
  s.ReplayGain = 2;
  {
    // The inner block destroys the TIniFile before the file is read, so the bytes examined below
    // are those it finally leaves on disk.
    TIniFile ini(IniPath());
    WriteSettings(ini, s);
  }
  const QByteArray text = ReadFileBytes(IniPath());
  qsizetype at = 0;
  for (int i = 0; i < SettingKeyCount; ++i) {
    // The line break before the name and the "=" after it make the search match a whole key, not
    // the tail of a longer one. The search starts at the beginning of the text each time, so a key
    // written before its predecessor gives a smaller position and fails the check below. The first
    // missing key gives -1, which fails even when at is still 0.
    const qsizetype found = text.indexOf(QByteArray("\n") + SettingKeys[i].Name + "=");
    EXPECT_GT(found, at - 1) << SettingKeys[i].Name << " in\n" << text.toStdString();
    at = found;
  }
  const TSettings back = ReadSettings(TIniFile(IniPath()));
  EXPECT_EQ(back.Left, 70);
  EXPECT_EQ(back.DestPath, u"/ziel/"_s);
  EXPECT_EQ(back.Options, u"--preset medium"_s);
  EXPECT_TRUE(back.Title);
  EXPECT_TRUE(back.LowPriority);
  EXPECT_TRUE(back.KeepTime);
  // The round trip alone would accept any number but zero for a switch; these checks fix the
  // stored form as 1.
  EXPECT_NE(text.indexOf("\nLowPriority=1"), -1) << text.toStdString();
  EXPECT_NE(text.indexOf("\nKeepTime=1"), -1) << text.toStdString();
  EXPECT_EQ(back.NameTemplate, u"%a/%l/%n - %t"_s);
  EXPECT_EQ(back.ReplayGain, 2);
  EXPECT_NE(text.indexOf("\nReplayGain=2"), -1) << text.toStdString();
}

TEST_F(SettingsTest, FolderBelowAppDataElseDocuments) {
  const QString appData = Dir.filePath(u"config"_s);
  // The "config" folder does not exist yet, so this call has to make it and the folder below it.
  EXPECT_EQ(SettingsFolder(appData, u"/docs"_s), appData + u"/Orvendel"_s);
  EXPECT_TRUE(QFileInfo(appData + u"/Orvendel"_s).isDir());
  EXPECT_EQ(SettingsFolder(QString(), u"/docs"_s), u"/docs"_s);
  // A file where the folder should be.
  ASSERT_TRUE(WriteFileBytes(Dir.filePath(u"blocked"_s), "x"));
  // No folder can be made below a plain file, so the failed attempt leads to the documents folder,
  // as an empty first argument does.
  EXPECT_EQ(SettingsFolder(Dir.filePath(u"blocked"_s), u"/docs"_s), u"/docs"_s);
  EXPECT_EQ(SettingsFileName(u"/cfg/Orvendel"_s, u"Tonkelter"_s), u"/cfg/Orvendel/Tonkelter.ini"_s);
}

// The window's settings file: found without making anything, made when asked.
TEST_F(SettingsTest, ProgramSettingsFileFoundOrMade) {
  const QString config = Dir.filePath(u"config"_s), home = Dir.filePath(u"home"_s);
  ASSERT_TRUE(QDir().mkpath(config));
  ASSERT_TRUE(QDir().mkpath(home + u"/Documents"_s));
  // Both variables are set before DocumentsFolder() is asked, so that the lookups work inside the
  // temporary folder and not in the home of the user who runs the tests.
  const ScopedEnv configHome("XDG_CONFIG_HOME", config);
  const ScopedEnv homeFolder("HOME", home);
  const QString documents = DocumentsFolder();
  ASSERT_FALSE(documents.isEmpty());
  // Nothing saved yet: where the window would save.
  EXPECT_EQ(ProgramSettingsFile(false), config + u"/Orvendel/Tonkelter.ini"_s);
  // Asking with false must leave the disk as it was, even though the path returned lies in a
  // folder that does not exist.
  EXPECT_FALSE(QFileInfo::exists(config + u"/Orvendel"_s));
  // Saved in the documents after a fallback: found there.
  ASSERT_TRUE(WriteFileBytes(documents + u"/Tonkelter.ini"_s, "[Config]\n"));
  EXPECT_EQ(ProgramSettingsFile(false), documents + u"/Tonkelter.ini"_s);
  EXPECT_FALSE(QFileInfo::exists(config + u"/Orvendel"_s));
  // Asking with true prefers the configuration folder and makes it, although a settings file is
  // present in the documents.
  EXPECT_EQ(ProgramSettingsFile(true), config + u"/Orvendel/Tonkelter.ini"_s);
  EXPECT_TRUE(QFileInfo(config + u"/Orvendel"_s).isDir());
  // The same question as before now has another answer: after the call with true, the
  // configuration folder wins over the file still lying in the documents.
  EXPECT_EQ(ProgramSettingsFile(false), config + u"/Orvendel/Tonkelter.ini"_s);
  EXPECT_EQ(ProgramSettingsFolder(false), config + u"/Orvendel"_s);
  EXPECT_EQ(ProgramSettingsFile(false, u"Anders"_s), config + u"/Orvendel/Anders.ini"_s);
}

}  // namespace
