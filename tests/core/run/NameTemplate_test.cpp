#include "run/NameTemplate.h"

#include <QStringList>

#include <gtest/gtest.h>

#include "encoder/EncoderCommand.h"

namespace {

TNameFields Full() {
  TNameFields f;
  f.Artist = "Die Ärzte";
  f.Title = "Schrei";
  f.Album = "Hits";
  f.Track = "3/12";
  f.Year = "1999";
  f.Disc = "2/3";
  f.Genre = "Rock";
  f.BaseName = "take.1";
  f.Folder = "Live/2001";
  return f;
}

TNameFields OnlyName() {
  TNameFields f;
  f.BaseName = "take";
  return f;
}

template <class TChange>
TNameFields With(TNameFields Fields, TChange Change) {
  Change(Fields);
  return Fields;
}

TNameFields Titled(const QString& Title) {
  return With(Full(), [&](TNameFields& f) { f.Title = Title; });
}

TEST(NameTemplate, ExpandsFieldsWithTheirFallbacksAndMakesSafeNames) {
  const QString a300(300, u'a'), umlauts(200, u'ä');
  QString accents;
  for (int i = 0; i < 100; ++i) accents += QStringLiteral("e\u0301");
  const struct {
    const char* Template;
    TNameFields Fields;
    QString Expected;
  } cases[] = {
      // Fields.
      {"%a/%l/%n - %t", Full(), "Die Ärzte/Hits/03 - Schrei.mp3"},
      {"%A - %y - %d - %g", Full(), "Die Ärzte - 1999 - 2 - Rock.mp3"},
      {"%A/%f", With(Full(), [](TNameFields& f) { f.AlbumArtist = "Various"; }), "Various/take.1.mp3"},
      {"%p/%f", Full(), "Live/2001/take.1.mp3"},
      {"100%% %t", Full(), "100% Schrei.mp3"},
      {"%x%t%", Full(), "%xSchrei%.mp3"},
      {"%n", With(Full(), [](TNameFields& f) { f.Track = "7"; }), "07.mp3"},
      {"%n", With(Full(), [](TNameFields& f) { f.Track = "123"; }), "123.mp3"},
      {"%n %t", With(Full(), [](TNameFields& f) { f.Track = "A1"; }), "A1 Schrei.mp3"},
      {"%t.mp3", Full(), "Schrei.mp3"},
      {"%t.MP3", Full(), "Schrei.mp3"},
      {"%a/", Full(), "Die Ärzte/take.1.mp3"},
      // Fallbacks, and empty fields with their separators.
      {"%a/%l/%n - %t", OnlyName(), "Unbekannt/Unbekannt/Unbekannt.mp3"},
      {"%A", OnlyName(), "Unbekannt.mp3"},
      {"%n - %t", OnlyName(), "Unbekannt.mp3"},
      {"%t - %y", OnlyName(), "Unbekannt.mp3"},
      {"%t_%y.", OnlyName(), "Unbekannt.mp3"},
      {"%a - %y - %t", OnlyName(), "Unbekannt - Unbekannt.mp3"},
      {"%a%y - %t", OnlyName(), "Unbekannt - Unbekannt.mp3"},
      {"%d-%n, %t", OnlyName(), "Unbekannt.mp3"},
      {"%p/%f", OnlyName(), "take.mp3"},
      {"%g/%y", OnlyName(), "take.mp3"},
      {"%y/%t", OnlyName(), "Unbekannt.mp3"},
      {"%y", TNameFields(), "Unbekannt.mp3"},
      // Characters FAT, exFAT and phones do not take.
      {"%t", Titled("a\\b:c*d?e\"f<g>h|i"), "a_b_c_d_e_f_g_h_i.mp3"},
      {"%t", Titled("AC/DC"), "AC_DC.mp3"},
      {"%t", Titled(QStringLiteral("a\tb\u0001c\u007f\u0085d")), "abcd.mp3"},
      {"%t: live?", Full(), "Schrei_ live_.mp3"},
      // Dots and blanks at the ends.
      {"%l/%t", With(Full(), [](TNameFields& f) { f.Album = "Vol. 2 ..."; }), "Vol. 2/Schrei.mp3"},
      {"%t", Titled("Ende. "), "Ende.mp3"},
      {"%t", Titled("Ende..."), "Ende.mp3"},
      // Values that would climb or name a folder itself.
      {"%a/%l/%t",
       With(Full(), [](TNameFields& f) { f.Artist = ".."; f.Album = "."; f.Title = "../../etc/passwd"; }),
       "_.._etc_passwd.mp3"},
      {"%t/%f", With(Titled(" .versteckt"), [](TNameFields& f) { f.BaseName = ".a"; }), "versteckt/a.mp3"},
      {"%t", Titled(".."), "take.1.mp3"},
      {"%p/%f", With(Full(), [](TNameFields& f) { f.Folder = "../../x/./y"; }), "x/y/take.1.mp3"},
      {"../%t/..", Full(), "Schrei/take.1.mp3"},
      // At most 255 bytes a name, ".mp3" included, cut between characters.
      {"%t", Titled(a300), QString(251, u'a') + ".mp3"},
      {"%t", Titled(umlauts), QString(125, u'ä') + ".mp3"},
      {"%l/x", With(Full(), [&](TNameFields& f) { f.Album = umlauts; }), QString(127, u'ä') + "/x.mp3"},
      {"%t", Titled(accents), accents.left(2 * 83) + ".mp3"},
      {"%t", Titled(QString(250, u'a') + ". b"), QString(250, u'a') + ".mp3"},
  };
  for (const auto& c : cases) {
    const QString got = ExpandNameTemplate(QString::fromUtf8(c.Template), c.Fields);
    EXPECT_EQ(got, c.Expected) << c.Template << " " << c.Fields.Title.left(20).toStdString();
    for (const QString& part : got.split(u'/')) {
      EXPECT_LE(part.toUtf8().size(), MaxNameBytes) << c.Template;
      EXPECT_NE(part, "..");
      EXPECT_FALSE(part.isEmpty()) << c.Template;
    }
  }
}

TEST(NameTemplate, FieldsComeFromTagsAndTheInputsPlace) {
  TTags tags;
  tags.Title = "T";
  tags.Artist = "A";
  tags.Album = "L";
  tags.Year = "2001";
  tags.Track = "4";
  tags.Genre = "G";
  TNameFields fields;
  SetTagFields(fields, tags);
  EXPECT_EQ(ExpandNameTemplate("%a-%t-%l-%y-%n-%g", fields), "A-T-L-2001-04-G.mp3");

  const struct {
    const char* Source;
    const char* Input;
    const char* BaseName;
    const char* Folder;
  } cases[] = {
      {"/m/src", "/m/src/Live/2001/take.1.wav", "take.1", "Live/2001"},
      {"/m/src/", "/m/src/a.flac", "a", ""},
      {"/m/src", "/m/src/sub/../b.wav", "b", ""},
      {"/m/src", "/m/other/c.wav", "c", "../other"},
  };
  for (const auto& c : cases) {
    TNameFields f;
    SetFileFields(f, c.Source, c.Input);
    EXPECT_EQ(f.BaseName, c.BaseName) << c.Input;
    EXPECT_EQ(f.Folder, c.Folder) << c.Input;
  }
  // Without a template the preview is the name of today.
  EXPECT_EQ(PreviewOutputName("", "/m/src", "Lied.flac"), "Lied.mp3");
  EXPECT_EQ(PreviewOutputName("%a/%n %f", "/m/src", "Lied"), "Unbekannt/Lied.mp3");
}

}  // namespace
