/*
 * Moves the program's settings between a TSettings and the ini section, and finds the folder and
 * file they live in. Reading and writing walk the same table, SettingKeys, whose entries pair a
 * key name with a member pointer; std::visit picks the ini call that fits the member's type. The
 * path functions come in two kinds: with Create the settings folder is made if need be, without it
 * the disk is only looked at. Both fall back to the documents folder.
 */
#include "settings/Settings.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "platform/FileSystem.h"
#include "platform/ShellFolders.h"
#include "platform/TIniFile.h"
#include "support/FileUtils.h"

namespace {

const QString SettingsFolderName = QStringLiteral("Orvendel");

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

// hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into 1.
int MaxJobs() { return std::clamp(int(std::thread::hardware_concurrency()), 1, JobsLimit); }

// The numbers are Low, High and Fallback, then Clamp. Fallback applies to a value out of range,
// not to a missing key: without Jobs the default MaxJobs() holds, while Jobs=0 gives 1.
const TSettingKey SettingKeys[] = {
    {"Left", &TSettings::Left, -PlacementLimit, PlacementLimit, 0, true},
    {"Top", &TSettings::Top, -PlacementLimit, PlacementLimit, 0, true},
    {"SourcePath", &TSettings::SourcePath},
    {"DestPath", &TSettings::DestPath},
    {"FileMask", &TSettings::FileMask},
    {"LamePath", &TSettings::LamePath},
    {"Options", &TSettings::Options},
    {"Preset", &TSettings::Preset, 0, 5, 1},
    {"BitrateType", &TSettings::BitrateType, 0, 3, 0},
    {"BitrateValue", &TSettings::BitrateValue, 0, 5, 0},
    {"BitrateQuality", &TSettings::BitrateQuality, 0, 9, 4},
    {"Stereo", &TSettings::Stereo, 0, 3, 0},
    {"Title", &TSettings::Title},
    {"ExistingOutput", &TSettings::ExistingOutput, 0, 2, 0},
    {"Verify", &TSettings::Verify},
    {"Jobs", &TSettings::Jobs, 1, MaxJobs(), 1},
    {"Cover", &TSettings::Cover},
    {"SourceTags", &TSettings::SourceTags},
    {"Id3Version", &TSettings::Id3Version, 3, 4, 3},
    {"NameTemplate", &TSettings::NameTemplate},
    {"ListWidth", &TSettings::ListWidth, 0, PlacementLimit, 0, true},
    {"ListHeight", &TSettings::ListHeight, 0, PlacementLimit, 0, true},
    {"LowPriority", &TSettings::LowPriority},
    {"KeepTime", &TSettings::KeepTime},
    {"ReplayGain", &TSettings::ReplayGain, 0, 2, 0},
    {"Mirror", &TSettings::Mirror},
};
// The header declares the array without a size, so other files need this count to walk it.
const int SettingKeyCount = int(std::size(SettingKeys));

TSettings ReadSettings(const TIniFile& Ini) {
  TSettings settings;
  const TSettings defaults;
  for (const TSettingKey& key : SettingKeys) {
    const QString name = QString::fromLatin1(key.Name);
    std::visit(Overloaded{
                   [&](int TSettings::*field) {
                     const int value = Ini.ReadInteger(ConfigSection, name, defaults.*field);
                     // Entries that give no range keep Low 1 and High 0, which switches the check
                     // off.
                     const bool checked = key.Low <= key.High;
                     const bool outside = checked && (value < key.Low || value > key.High);
                     // A stored Left of 40000 becomes 32767, the nearer bound; a Preset of 9 has
                     // no Clamp and becomes its Fallback, 1.
                     if (outside && key.Clamp)
                       settings.*field = std::clamp(value, key.Low, key.High);
                     else
                       settings.*field = outside ? key.Fallback : value;
                   },
                   [&](QString TSettings::*field) {
                     settings.*field = Ini.ReadString(ConfigSection, name, defaults.*field);
                   },
                   [&](bool TSettings::*field) {
                     settings.*field = Ini.ReadBool(ConfigSection, name, defaults.*field);
                   },
               },
               key.Field);
  }
  return settings;
}

void WriteSettings(TIniFile& Ini, const TSettings& Settings) {
  for (const TSettingKey& key : SettingKeys) {
    const QString name = QString::fromLatin1(key.Name);
    std::visit(
        Overloaded{
            [&](int TSettings::*field) { Ini.WriteInteger(ConfigSection, name, Settings.*field); },
            [&](QString TSettings::*field) {
              Ini.WriteString(ConfigSection, name, Settings.*field);
            },
            [&](bool TSettings::*field) { Ini.WriteBool(ConfigSection, name, Settings.*field); },
        },
        key.Field);
  }
}

QString SettingsFolder(const QString& AppDataFolder, const QString& DocumentsFolder) {
  // WithTrailingDelimiter leaves an empty path empty, so without this test the folder would be a
  // relative one, below the current directory.
  if (AppDataFolder.isEmpty()) return DocumentsFolder;
  const QString folder = WithTrailingDelimiter(AppDataFolder) + SettingsFolderName;
  return MakeFolderPath(folder) == 0 ? folder : DocumentsFolder;
}

QString SettingsFileName(const QString& Folder, const QString& ProgramName) {
  // ComposeFileName adds "ini" only to a ProgramName without a dot, and ignores Folder when the
  // name is a complete path.
  return ComposeFileName(Folder, ProgramName, QStringLiteral("ini"));
}

QString ProgramSettingsFolder(bool Create) {
  const QString appData = AppDataFolder();
  if (Create) return SettingsFolder(appData, DocumentsFolder());
  const QString folder = WithTrailingDelimiter(appData) + SettingsFolderName;
  return !appData.isEmpty() && IdentityOf(folder).IsFolder ? folder : DocumentsFolder();
}

QString ProgramSettingsFile(bool Create, const QString& ProgramName) {
  if (Create) return SettingsFileName(ProgramSettingsFolder(true), ProgramName);
  // Where the window keeps it, unless it had to fall back to the documents.
  const QString appData = AppDataFolder();
  const QString folder = WithTrailingDelimiter(appData) + SettingsFolderName;
  const QString fallback = SettingsFileName(DocumentsFolder(), ProgramName);
  // With neither the settings folder nor a file in the documents, as before a first run, this test
  // fails and the path in the settings folder is returned, though ProgramSettingsFolder(false)
  // then names the documents folder.
  if (appData.isEmpty() || (!IdentityOf(folder).IsFolder && IdentityOf(fallback).IsFile))
    return fallback;
  return SettingsFileName(folder, ProgramName);
}
