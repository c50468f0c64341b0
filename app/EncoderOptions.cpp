/*
 * Builds the encoder's option text from the values of the quality controls: ComposeEncoderOptions
 * picks the base text by the bitrate type, takes the word of a preset from PresetName and appends
 * the stereo suffix.
 */
#include "EncoderOptions.h"

#include <iterator>

namespace {

const char* const PresetNames[] = {"standard", "medium", "extreme", "insane", "", ""};
const char* const StereoSuffixes[] = {"", " -m s", " -m j", " -m m"};

}  // namespace

QString PresetName(int PresetIndex) {
  if (PresetIndex < 0 || PresetIndex >= int(std::size(PresetNames))) return QString();
  return QString::fromLatin1(PresetNames[PresetIndex]);
}

QString ComposeEncoderOptions(int PresetIndex, int BitrateType, const QString& BitrateText,
                              int VbrQuality, int StereoIndex) {
  QString options;
  switch (BitrateType) {
    case BitrateStandard:
      options = QStringLiteral("--preset ") + PresetName(PresetIndex);
      break;
    case BitrateAverage:
      options = QStringLiteral("--preset ") + BitrateText;
      break;
    case BitrateConstant:
      options = QStringLiteral("--preset cbr ") + BitrateText;
      break;
    case BitrateVariable:
      options = QStringLiteral("-V ") + QString::number(VbrQuality);
      break;
    default:
      break;
  }
  // An index outside the table adds nothing, as 0 does. The suffixes bring their own leading
  // space: BitrateConstant with "192" and index 2 gives "--preset cbr 192 -m j".
  if (StereoIndex >= 0 && StereoIndex < int(std::size(StereoSuffixes)))
    options += QString::fromLatin1(StereoSuffixes[StereoIndex]);
  return options;
}

int SpinTextValue(const QString& Text, int Minimum) {
  bool ok = false;
  const int value = Text.toInt(&ok, 10);
  // "12x" and an empty text give Minimum; a number below Minimum is returned unchanged.
  return ok ? value : Minimum;
}
