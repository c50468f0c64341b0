#include "run/NameTemplate.h"

#include <QStringList>

#include <gtest/gtest.h>

#include "encoder/EncoderCommand.h"

using namespace Qt::StringLiterals;

namespace {

TNameFields Full() {
  TNameFields f;
  f.Artist = u"Die Ärzte"_s;
  f.Title = u"Schrei"_s;
  f.Album = u"Hits"_s;
  f.Track = u"3/12"_s;
  f.Year = u"1999"_s;
  f.Disc = u"2/3"_s;
  f.Genre = u"Rock"_s;
  f.BaseName = u"take.1"_s;
  f.Folder = u"Live/2001"_s;
  return f;
}

TNameFields OnlyName() {
  TNameFields f;
  f.BaseName = u"take"_s;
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
      {"%a/%l/%n - %t", Full(), u"Die Ärzte/Hits/03 - Schrei.mp3"_s},
      {"%A - %y - %d - %g", Full(), u"Die Ärzte - 1999 - 2 - Rock.mp3"_s},
      {"%A/%f", With(Full(), [](TNameFields& f) { f.AlbumArtist = u"Various"_s; }),
       u"Various/take.1.mp3"_s},
      {"%p/%f", Full(), u"Live/2001/take.1.mp3"_s},
      {"100%% %t", Full(), u"100% Schrei.mp3"_s},
      {"%x%t%", Full(), u"%xSchrei%.mp3"_s},
      {"%n", With(Full(), [](TNameFields& f) { f.Track = u"7"_s; }), u"07.mp3"_s},
      {"%n", With(Full(), [](TNameFields& f) { f.Track = u"123"_s; }), u"123.mp3"_s},
      {"%n %t", With(Full(), [](TNameFields& f) { f.Track = u"A1"_s; }), u"A1 Schrei.mp3"_s},
      {"%t.mp3", Full(), u"Schrei.mp3"_s},
      {"%t.MP3", Full(), u"Schrei.mp3"_s},
      {"%a/", Full(), u"Die Ärzte/take.1.mp3"_s},
      // Fallbacks, and empty fields with their separators.
      {"%a/%l/%n - %t", OnlyName(), u"Unbekannt/Unbekannt/Unbekannt.mp3"_s},
      {"%A", OnlyName(), u"Unbekannt.mp3"_s},
      {"%n - %t", OnlyName(), u"Unbekannt.mp3"_s},
      {"%t - %y", OnlyName(), u"Unbekannt.mp3"_s},
      {"%t_%y.", OnlyName(), u"Unbekannt.mp3"_s},
      {"%a - %y - %t", OnlyName(), u"Unbekannt - Unbekannt.mp3"_s},
      {"%a%y - %t", OnlyName(), u"Unbekannt - Unbekannt.mp3"_s},
      {"%d-%n, %t", OnlyName(), u"Unbekannt.mp3"_s},
      {"%p/%f", OnlyName(), u"take.mp3"_s},
      {"%g/%y", OnlyName(), u"take.mp3"_s},
      {"%y/%t", OnlyName(), u"Unbekannt.mp3"_s},
      {"%y", TNameFields(), u"Unbekannt.mp3"_s},
      // Characters FAT, exFAT and phones do not take.
      {"%t", Titled(u"a\\b:c*d?e\"f<g>h|i"_s), u"a_b_c_d_e_f_g_h_i.mp3"_s},
      {"%t", Titled(u"AC/DC"_s), u"AC_DC.mp3"_s},
      {"%t", Titled(QStringLiteral("a\tb\u0001c\u007f\u0085d")), u"abcd.mp3"_s},
      {"%t: live?", Full(), u"Schrei_ live_.mp3"_s},
      // Dots and blanks at the ends.
      {"%l/%t", With(Full(), [](TNameFields& f) { f.Album = u"Vol. 2 ..."_s; }),
       u"Vol. 2/Schrei.mp3"_s},
      {"%t", Titled(u"Ende. "_s), u"Ende.mp3"_s},
      {"%t", Titled(u"Ende..."_s), u"Ende.mp3"_s},
      // Values that would climb or name a folder itself.
      {"%a/%l/%t",
       With(Full(),
            [](TNameFields& f) {
              f.Artist = u".."_s;
              f.Album = u"."_s;
              f.Title = u"../../etc/passwd"_s;
            }),
       u"_.._etc_passwd.mp3"_s},
      {"%t/%f", With(Titled(u" .versteckt"_s), [](TNameFields& f) { f.BaseName = u".a"_s; }),
       u"versteckt/a.mp3"_s},
      {"%t", Titled(u".."_s), u"take.1.mp3"_s},
      {"%p/%f", With(Full(), [](TNameFields& f) { f.Folder = u"../../x/./y"_s; }),
       u"x/y/take.1.mp3"_s},
      {"../%t/..", Full(), u"Schrei/take.1.mp3"_s},
      // At most 255 bytes a name, ".mp3" included, cut between characters.
      {"%t", Titled(a300), QString(251, u'a') + u".mp3"_s},
      {"%t", Titled(umlauts), QString(125, u'ä') + u".mp3"_s},
      {"%l/x", With(Full(), [&](TNameFields& f) { f.Album = umlauts; }),
       QString(127, u'ä') + u"/x.mp3"_s},
      {"%t", Titled(accents), accents.left(2 * 83) + u".mp3"_s},
      {"%t", Titled(QString(250, u'a') + u". b"_s), QString(250, u'a') + u".mp3"_s},
  };
  for (const auto& c : cases) {
    const QString got = ExpandNameTemplate(QString::fromUtf8(c.Template), c.Fields);
    EXPECT_EQ(got, c.Expected) << c.Template << " " << c.Fields.Title.left(20).toStdString();
    for (const QString& part : got.split(u'/')) {
      EXPECT_LE(part.toUtf8().size(), MaxNameBytes) << c.Template;
      EXPECT_NE(part, u".."_s);
      EXPECT_FALSE(part.isEmpty()) << c.Template;
    }
  }
}

TEST(NameTemplate, FieldsComeFromTagsAndTheInputsPlace) {
  TTags tags;
  tags.Title = u"T"_s;
  tags.Artist = u"A"_s;
  tags.Album = u"L"_s;
  tags.Year = u"2001"_s;
  tags.Track = u"4"_s;
  tags.Genre = u"G"_s;
  TNameFields fields;
  SetTagFields(fields, tags);
  EXPECT_EQ(ExpandNameTemplate(u"%a-%t-%l-%y-%n-%g"_s, fields), u"A-T-L-2001-04-G.mp3"_s);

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
    SetFileFields(f, QString::fromUtf8(c.Source), QString::fromUtf8(c.Input));
    EXPECT_EQ(f.BaseName, QString::fromUtf8(c.BaseName)) << c.Input;
    EXPECT_EQ(f.Folder, QString::fromUtf8(c.Folder)) << c.Input;
  }
  // Without a template the preview is the name of today.
  EXPECT_EQ(PreviewOutputName(u""_s, u"/m/src"_s, u"Lied.flac"_s), u"Lied.mp3"_s);
  EXPECT_EQ(PreviewOutputName(u"%a/%n %f"_s, u"/m/src"_s, u"Lied"_s), u"Unbekannt/Lied.mp3"_s);
}

}  // namespace
