#pragma once

#include <QString>
#include <QStringList>

// Item indexes of the quality controls.
enum : int { PresetNormal = 0, PresetIndividual = 4, PresetManual = 5 };
enum : int { BitrateStandard = 0, BitrateAverage = 1, BitrateConstant = 2, BitrateVariable = 3 };

// The items of the quality controls, by index.
extern const QStringList PresetItems;
extern const QStringList BitrateTypeItems;
extern const QStringList BitrateTexts;  // kbps
extern const QStringList StereoItems;

// The preset words behind the six presets, by item index; empty for
// "individuell" and "manuell" and for an index outside 0 to 5.
QString PresetName(int PresetIndex);

// The encoder's option text for the five quality values: the bitrate type
// gives the base text, the stereo mode its suffix. The type "Standard" with
// a preset that has no word gives no base text: the encoder's defaults.
QString ComposeEncoderOptions(int PresetIndex, int BitrateType, const QString& BitrateText,
                              int VbrQuality, int StereoIndex);

// A spin edit's value: its text as a decimal integer, Minimum when the text
// is no integer.
int SpinTextValue(const QString& Text, int Minimum);

// The quality controls as the option composer sees them: the selections and
// texts the user sets, and the states the composer decides. The window
// copies its selections in before a handler and applies all of it after.
// The handlers do nothing unless the main window is active; a selection a
// handler changes runs that group's handler at once, nested, as a radio
// group does when its item changes. A preset picked while another type is
// selected stays: the type goes to "Standard" under it.
class TEncoderOptionComposer {
 public:
  // Set by the user (and by start-up).
  int Preset = 0;
  int BitrateType = BitrateStandard;
  int Bitrate = 0;         // index into BitrateTexts
  QString VbrQualityText;  // the quality field's text
  int Stereo = 0;
  QString OptionText;  // the option field; the user types it in "manuell"

  // Decided by the composer.
  bool BitrateGroupEnabled = true;  // the bitrate type group and its panel
  bool OptionEditEnabled = false;
  bool BitrateListShown = false;  // the bitrate list with its labels
  bool QualityShown = false;      // the quality field with its label
  // Set by a handler that hands the option field to the user.
  bool FocusOptionEdit = false;

  QString EncoderOptions() const;
  void ShowBitrateControls();
  void PresetRGClick(bool Active);
  void BitrateRGClick(bool Active);
  void BitrateCBChange(bool Active);

  // Start-up, with the selections read from the settings: the option field
  // is the user's in "manuell", else it shows the composed text; the bitrate
  // group is enabled in "individuell" only, as after a click on the preset.
  void StartUp();

 private:
  bool FPresetPicked = false;  // the preset's handler is running
  // A selection set by a handler; runs that group's handler when it changes.
  void SelectPreset(int Index, bool Active);
  void SelectBitrateType(int Index, bool Active);
};
