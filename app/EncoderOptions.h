#pragma once

#include <QString>

// Item indexes of the quality controls.
enum : int { PresetIndividual = 4, PresetManual = 5 };
enum : int { BitrateStandard = 0, BitrateAverage = 1, BitrateConstant = 2, BitrateVariable = 3 };

// The preset words behind the six presets, by item index; empty for
// "individuell" and "manuell" and for an index outside 0 to 5.
QString PresetName(int PresetIndex);

// The encoder's option text for the five quality values: the bitrate type
// gives the base text, the stereo mode its suffix.
QString ComposeEncoderOptions(int PresetIndex, int BitrateType, const QString& BitrateText,
                              int VbrQuality, int StereoIndex);

// A spin edit's value: its text as a decimal integer, Minimum when the text
// is no integer.
int SpinTextValue(const QString& Text, int Minimum);
