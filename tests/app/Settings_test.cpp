/*
 * Checks the settings from reading and writing the ini file to choosing the folder it lives in.
 * The fixture gives each test its own temporary folder, where ini text is written and then parsed
 * into a TSettings, so defaults, range limits and the round trip are tested on real files. The
 * folder tests go on to the choice between the config folder and the documents, including which
 * calls may create anything on disk.
 */
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "TIniFile.h"
#include "WinShell.h"
#include "TestKit.h"

namespace {

class SettingsTest : public ::testing::Test {
 protected:
  QString IniPath() const { return Dir.filePath("Tonkelter.ini"); }
  // Replaces the ini with one [Config] section holding the given lines, so every key left out
  // takes its default. The write is checked with EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  TSettings Read(const QByteArray& Config) {
    EXPECT_TRUE(WriteFileBytes(IniPath(), "[Config]\n" + Config));
    return ReadSettings(TIniFile(IniPath()));
  }
  QTemporaryDir Dir;
};

TEST_F(SettingsTest, NoFileGivesEveryDefault) {
  // Nothing has been written at this path, so a missing file must read like one without keys.
  const TSettings s = ReadSettings(TIniFile(IniPath()));
  EXPECT_EQ(s.Left, 50);
  EXPECT_EQ(s.Top, 50);
  EXPECT_EQ(s.FileMask, "*.*");
  EXPECT_EQ(s.SourcePath, QString());
  EXPECT_EQ(s.LamePath, QString());
  EXPECT_EQ(s.Preset, 1);
  EXPECT_EQ(s.BitrateType, 0);
  EXPECT_EQ(s.BitrateValue, 1);
  EXPECT_EQ(s.BitrateQuality, 4);
  EXPECT_EQ(s.Stereo, 0);
  EXPECT_FALSE(s.Title);
  // The later keys keep the original behaviour exactly.
  EXPECT_EQ(s.ExistingOutput, 0);
  EXPECT_FALSE(s.Verify);
  EXPECT_EQ(s.Jobs, 1);
  EXPECT_FALSE(s.Cover);
  EXPECT_EQ(s.NameTemplate, QString());
}

TEST_F(SettingsTest, OutOfRangeAndNoNumberTakeTheirFallbacks) {
  // The fallback depends on the kind of bad input: BitrateValue=abc is no number and gives the
  // default 1, while 10 and -1 are numbers out of range and give 0. Left has no such lower limit,
  // so -3000 is kept.
  const struct {
    const char* Line;
    // A member pointer lets one loop check different int fields. Title is a bool and is therefore
    // tested separately below.
    int TSettings::*Field;
    int Expected;
  } cases[] = {
      {"Preset=9", &TSettings::Preset, 1},          {"Preset=-1", &TSettings::Preset, 1},
      {"Preset=x", &TSettings::Preset, 1},          {"Preset=5", &TSettings::Preset, 5},
      {"BitrateType=4", &TSettings::BitrateType, 0}, {"Stereo=7", &TSettings::Stereo, 0},
      {"Stereo=3", &TSettings::Stereo, 3},          {"BitrateQuality=12", &TSettings::BitrateQuality, 4},
      {"BitrateQuality=-1", &TSettings::BitrateQuality, 4},
      {"BitrateQuality=9", &TSettings::BitrateQuality, 9},
      {"BitrateValue=10", &TSettings::BitrateValue, 0},
      {"BitrateValue=-1", &TSettings::BitrateValue, 0},
      {"BitrateValue=5", &TSettings::BitrateValue, 5},
      {"BitrateValue=abc", &TSettings::BitrateValue, 1},
      {"Left=abc", &TSettings::Left, 50},           {"Left=-3000", &TSettings::Left, -3000},
      {"Top=120", &TSettings::Top, 120},
      {"ExistingOutput=2", &TSettings::ExistingOutput, 2},
      {"ExistingOutput=3", &TSettings::ExistingOutput, 0},
      {"ExistingOutput=-1", &TSettings::ExistingOutput, 0},
      {"Jobs=0", &TSettings::Jobs, 1},
      {"Jobs=65", &TSettings::Jobs, 1},
      {"Jobs=zwei", &TSettings::Jobs, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(QByteArray(c.Line) + "\n").*c.Field, c.Expected) << c.Line;
  // The upper limit is asked for at run time, so both sides of the edge are tested: the limit
  // itself is kept, one more falls back to 1. The Jobs=65 row above needs a limit below 65.
  EXPECT_EQ(Read("Jobs=" + QByteArray::number(MaxJobs()) + "\n").Jobs, MaxJobs());
  EXPECT_EQ(Read("Jobs=" + QByteArray::number(MaxJobs() + 1) + "\n").Jobs, 1);
  EXPECT_TRUE(Read("Title=2\n").Title);
  EXPECT_FALSE(Read("Title=0\n").Title);
}

TEST_F(SettingsTest, EveryKeyIsWrittenInTheTablesOrderAndReadsBack) {
  TSettings s;
  s.Left = 70;
  s.Top = 80;
  s.SourcePath = "/musik/alt/";
  s.DestPath = "/ziel/";
  s.LamePath = "/usr/bin/lame";
  s.Options = "--preset medium";
  s.Title = true;
  s.NameTemplate = "%a/%l/%n - %t";
  {
    // The inner block destroys the writer before the file is read back.
    TIniFile ini(IniPath());
    WriteSettings(ini, s);
  }
  const QByteArray text = ReadFileBytes(IniPath());
  qsizetype at = 0;
  for (int i = 0; i < SettingKeyCount; ++i) {
    // The leading newline keeps a key from matching the tail of a longer name; the section
    // header's line end serves the first key.
    const qsizetype found = text.indexOf(QByteArray("\n") + SettingKeys[i].Name + "=");
    // A missing key gives -1, which fails even for the first key, where the bound is 0 - 1. A key
    // found before its predecessor fails too.
    EXPECT_GT(found, at - 1) << SettingKeys[i].Name << " in\n" << text.toStdString();
    at = found;
  }
  const TSettings back = ReadSettings(TIniFile(IniPath()));
  EXPECT_EQ(back.Left, 70);
  EXPECT_EQ(back.DestPath, "/ziel/");
  EXPECT_EQ(back.Options, "--preset medium");
  EXPECT_TRUE(back.Title);
  EXPECT_EQ(back.NameTemplate, "%a/%l/%n - %t");
}

TEST_F(SettingsTest, FolderBelowAppDataElseDocuments) {
  const QString appData = Dir.filePath("config");
  // Neither "config" nor the folder below it exists yet, so the call has to create both levels.
  EXPECT_EQ(SettingsFolder(appData, "/docs"), appData + "/Orvendel");
  EXPECT_TRUE(QFileInfo(appData + "/Orvendel").isDir());
  EXPECT_EQ(SettingsFolder(QString(), "/docs"), "/docs");
  // A file where the folder should be.
  ASSERT_TRUE(WriteFileBytes(Dir.filePath("blocked"), "x"));
  // No folder can be made below a plain file, so the documents path is returned as it stands,
  // without a subfolder.
  EXPECT_EQ(SettingsFolder(Dir.filePath("blocked"), "/docs"), "/docs");
  EXPECT_EQ(SettingsFileName("/cfg/Orvendel", "Tonkelter"), "/cfg/Orvendel/Tonkelter.ini");
}

// The window's settings file: found without making anything, made when asked.
TEST_F(SettingsTest, ProgramSettingsFileFoundOrMade) {
  const QString config = Dir.filePath("config"), home = Dir.filePath("home");
  ASSERT_TRUE(QDir().mkpath(config));
  ASSERT_TRUE(QDir().mkpath(home + "/Documents"));
  // Both variables must be set before the first lookup, so that the test works in its temporary
  // folder and not on the user's own settings.
  const ScopedEnv configHome("XDG_CONFIG_HOME", config);
  const ScopedEnv homeFolder("HOME", home);
  const QString documents = DocumentsFolder();
  ASSERT_FALSE(documents.isEmpty());
  // Nothing saved yet: where the window would save.
  EXPECT_EQ(ProgramSettingsFile(false), config + "/Orvendel/Tonkelter.ini");
  // Asking with false must leave the disk untouched.
  EXPECT_FALSE(QFileInfo::exists(config + "/Orvendel"));
  // Saved in the documents after a fallback: found there.
  ASSERT_TRUE(WriteFileBytes(documents + "/Tonkelter.ini", "[Config]\n"));
  EXPECT_EQ(ProgramSettingsFile(false), documents + "/Tonkelter.ini");
  EXPECT_FALSE(QFileInfo::exists(config + "/Orvendel"));
  // With true the config folder is made and chosen, even though the documents already hold a file.
  EXPECT_EQ(ProgramSettingsFile(true), config + "/Orvendel/Tonkelter.ini");
  EXPECT_TRUE(QFileInfo(config + "/Orvendel").isDir());
  // The documents file is still there, but once the config folder exists the same question gets a
  // different answer.
  EXPECT_EQ(ProgramSettingsFile(false), config + "/Orvendel/Tonkelter.ini");
  EXPECT_EQ(ProgramSettingsFolder(false), config + "/Orvendel");
  EXPECT_EQ(ProgramSettingsFile(false, "Anders"), config + "/Orvendel/Anders.ini");
}

}  // namespace
