/*
 * Turns the selections for preset, bitrate type, bitrate, quality and stereo into one option
 * string and keeps preset and bitrate type consistent with each other. The handlers for those two
 * groups can run each other through SelectPreset and SelectBitrateType, nested and at once.
 * FPresetPicked tells the nested bitrate handler that a preset click started the chain, so it
 * leaves preset and text alone. The text is composed afresh from the current selections, so they
 * have to be settled before EncoderOptions is called.
 */
#include "encoder/EncoderOptions.h"

#include <iterator>

namespace {

// Runs parallel to PresetItems. The empty entries keep indexes 4 and 5 in range while giving no
// word.
const char* const PresetNames[] = {"standard", "medium", "extreme", "insane", "", ""};
// Each suffix brings its own leading blank, so it is appended without a separator.
const char* const StereoSuffixes[] = {"", " -m s", " -m j", " -m m"};

}  // namespace

const QStringList PresetItems = {QStringLiteral("normal"),      QStringLiteral("mittel"),
                                 QStringLiteral("gut"),         QStringLiteral("sehr gut"),
                                 QStringLiteral("individuell"), QStringLiteral("manuell")};
const QStringList BitrateTypeItems = {QStringLiteral("Standard"), QStringLiteral("Mittel (ABR)"),
                                      QStringLiteral("Konstant (CBR)"),
                                      QStringLiteral("Variabel (VBR)")};
const QStringList BitrateTexts = {QStringLiteral("64"),  QStringLiteral("128"),
                                  QStringLiteral("160"), QStringLiteral("192"),
                                  QStringLiteral("256"), QStringLiteral("320")};
const QStringList StereoItems = {QStringLiteral("Standard"), QStringLiteral("Normales Stereo"),
                                 QStringLiteral("Verbundenes Stereo"), QStringLiteral("Mono")};

QString PresetName(int PresetIndex) {
  if (PresetIndex < 0 || PresetIndex >= int(std::size(PresetNames))) return QString();
  return QString::fromLatin1(PresetNames[PresetIndex]);
}

QString ComposeEncoderOptions(int PresetIndex, int BitrateType, const QString& BitrateText,
                              int VbrQuality, int StereoIndex) {
  QString options;
  switch (BitrateType) {
    case BitrateStandard:
      // "individuell" and "manuell" have no preset word: the encoder's own
      // defaults apply (a bare "--preset" is refused by the encoder).
      if (!PresetName(PresetIndex).isEmpty())
        options = QStringLiteral("--preset ") + PresetName(PresetIndex);
      break;
    case BitrateAverage: options = QStringLiteral("--preset ") + BitrateText; break;
    case BitrateConstant: options = QStringLiteral("--preset cbr ") + BitrateText; break;
    case BitrateVariable: options = QStringLiteral("-V ") + QString::number(VbrQuality); break;
    // An unknown type gives no base text, but the stereo suffix below still applies. For
    // comparison, BitrateConstant with "192" and stereo index 2 gives "--preset cbr 192 -m j".
    default: break;
  }
  if (StereoIndex >= 0 && StereoIndex < int(std::size(StereoSuffixes)))
    options += QString::fromLatin1(StereoSuffixes[StereoIndex]);
  return options;
}

int SpinTextValue(const QString& Text, int Minimum) {
  bool ok = false;
  const int value = Text.toInt(&ok, 10);
  return ok ? value : Minimum;
}

QString TEncoderOptionComposer::EncoderOptions() const {
  // value() yields an empty string for an index outside the list, where operator[] would not allow
  // one.
  return ComposeEncoderOptions(Preset, BitrateType, BitrateTexts.value(Bitrate),
                               SpinTextValue(VbrQualityText, 0), Stereo);
}

void TEncoderOptionComposer::ShowBitrateControls() {
  BitrateListShown = BitrateType == BitrateAverage || BitrateType == BitrateConstant;
  QualityShown = BitrateType == BitrateVariable;
}

void TEncoderOptionComposer::PresetRGClick(bool Active) {
  if (!Active) return;
  BitrateGroupEnabled = Preset == PresetIndividual;
  {
    // The preset just picked wins over the type's own rule ("Standard"
    // selects "normal"), which is for a type picked by hand.
    const bool outer = FPresetPicked;
    FPresetPicked = true;
    // With preset 2 picked while type 3 is selected, the type drops to 0 and the nested
    // BitrateRGClick only refreshes what is shown. Without the flag it would select PresetNormal
    // and overwrite the 2.
    SelectBitrateType(BitrateStandard, Active);
    FPresetPicked = outer;
  }
  // Comes after the type is reset, because EncoderOptions reads BitrateType and would otherwise
  // compose the text of the old type.
  OptionEditEnabled = Preset == PresetManual;
  if (OptionEditEnabled)
    FocusOptionEdit = true;
  else
    OptionText = EncoderOptions();
}

void TEncoderOptionComposer::BitrateRGClick(bool Active) {
  if (!Active) return;
  if (FPresetPicked) {
    // Run from the preset's handler, which composes the text or leaves it
    // to the user in "manuell".
    ShowBitrateControls();
    return;
  }
  // The nested PresetRGClick finds the type already at BitrateStandard, so the chain ends there.
  if (BitrateType == BitrateStandard) SelectPreset(PresetNormal, Active);
  OptionText = EncoderOptions();
  ShowBitrateControls();
}

void TEncoderOptionComposer::BitrateCBChange(bool Active) {
  if (!Active) return;
  OptionText = EncoderOptions();
}

void TEncoderOptionComposer::StartUp() {
  // As a click on the preset would leave them.
  BitrateGroupEnabled = Preset == PresetIndividual;
  OptionEditEnabled = Preset == PresetManual;
  if (!OptionEditEnabled) OptionText = EncoderOptions();
}

void TEncoderOptionComposer::SelectPreset(int Index, bool Active) {
  // An unchanged index runs no handler, which stops the two groups from calling each other
  // endlessly. The new index is stored first because the handler reads it.
  if (Preset == Index) return;
  Preset = Index;
  PresetRGClick(Active);
}

void TEncoderOptionComposer::SelectBitrateType(int Index, bool Active) {
  if (BitrateType == Index) return;
  BitrateType = Index;
  BitrateRGClick(Active);
}
