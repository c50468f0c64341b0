#pragma once

#include <QString>

#include <variant>

class TIniFile;

// The most files at once that a run takes, whatever is asked.
constexpr int JobsLimit = 64;
// The most files at once offered: one per core, JobsLimit at the most.
int MaxJobs();

// What the section "Config" holds, as the program uses it.
struct TSettings {
  int Left = 50;
  int Top = 50;
  QString SourcePath;
  QString DestPath;
  QString FileMask = QStringLiteral("*.*");
  QString LamePath;
  QString Options;
  int Preset = 1;
  int BitrateType = 0;
  int BitrateValue = 1;
  int BitrateQuality = 4;
  int Stereo = 0;
  bool Title = false;
  // Added later; their defaults keep the original behaviour exactly, but
  // for Jobs: one encoder per core unless the file asks for fewer (Jobs=1
  // is the one-at-a-time run with its console).
  int ExistingOutput = 0;  // TExistingOutput: overwrite, skip, renumber
  bool Verify = false;
  int Jobs = MaxJobs();
  bool Cover = false;
  bool SourceTags = true;  // the sources' own tags and pictures go into the MP3s
  int Id3Version = 3;      // of the MP3s' ID3v2 tag: 3 or 4
  QString NameTemplate;    // the outputs' paths; empty: the inputs' names
  int ListWidth = 0;       // the run's file list window; 0: its own size
  int ListHeight = 0;
  bool LowPriority = false;  // the encoders at LowPriorityNice
  bool KeepTime = false;     // every MP3 gets its input's modification time
  int ReplayGain = 0;        // TReplayGain: none, the track's, the album's too
  bool Mirror = false;       // the destination mirrors the tree below the source
};

// The farthest a stored window position or size is taken: beyond any
// desktop, yet far from where adding a window's size would overflow.
constexpr int PlacementLimit = 32767;

// The nice value of the encoders with "Niedrige Priorität": below the
// desktop's own work, above batch jobs at 19.
constexpr int LowPriorityNice = 10;

// One key of the section "Config". An integer that is no number reads as
// its default; one outside Low..High as its fallback, or with Clamp as the
// nearer bound (no check when Low > High). A Boolean is true for a number
// other than 0.
struct TSettingKey {
  const char* Name;
  std::variant<int TSettings::*, QString TSettings::*, bool TSettings::*> Field;
  int Low = 1;
  int High = 0;
  int Fallback = 0;
  bool Clamp = false;
};

// The keys in the order they are read and written; the defaults are those
// of a TSettings as it is made.
extern const TSettingKey SettingKeys[];
extern const int SettingKeyCount;
inline const QString ConfigSection = QStringLiteral("Config");

TSettings ReadSettings(const TIniFile& Ini);
// Every key, every time. Throws EIniFileException when the file cannot be
// written (inside an update: when the update ends).
void WriteSettings(TIniFile& Ini, const TSettings& Settings);

// The settings folder: "Orvendel" below AppDataFolder, created with its
// parents; DocumentsFolder when there is no AppDataFolder or it cannot be
// created.
QString SettingsFolder(const QString& AppDataFolder, const QString& DocumentsFolder);
// The settings file in Folder, named after the program: Tonkelter.ini.
QString SettingsFileName(const QString& Folder, const QString& ProgramName);

// The settings folder of this user, as the window uses it: with Create as
// SettingsFolder makes it of the configuration and the documents folder;
// without, nothing is made: "Orvendel" below the configuration folder when
// it is a folder, else the documents folder.
QString ProgramSettingsFolder(bool Create);
// The settings file in ProgramSettingsFolder(Create). Without Create it
// makes nothing: the file in the documents folder when the window fell back
// to it (no settings folder there, a file in the documents), else the file
// in the settings folder, whether it exists or not.
QString ProgramSettingsFile(bool Create, const QString& ProgramName = QStringLiteral("Tonkelter"));
