/*
 * Checks how the command line for lame is put together and where its tag values come from. Values
 * are quoted by QuoteArgumentText, joined by ComposeTagText and ComposeCommandLine, and must come
 * back unchanged from SplitCommandLine. The values themselves are taken from list lines, where a
 * field left out keeps the value of the line before, or from file names by a pattern. In both
 * cases TTags.Given records which fields were really supplied, so that later code can tell them
 * from carried or preset ones.
 */
#include "encoder/EncoderCommand.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include "common/TestKit.h"
#include "platform/CommandLine.h"

using namespace Qt::StringLiterals;

namespace {

TEST(EncoderCommand, QuotesTagValuesForTheCommandLineSplit) {
  const struct {
    const char16_t* Value;
    const char16_t* Quoted;
  } cases[] = {
      {u"", u""},
      {u"Morning Song", u"Morning Song"},
      {u"Sag \"Hallo\"", u"Sag \\\"Hallo\\\""},
      {u"a\\b", u"a\\b"},
      {u"a\\", u"a\\\\"},
      {u"a\\\"b", u"a\\\\\\\"b"},
      {u"\\\\\"", u"\\\\\\\\\\\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QuoteArgumentText(QStringView(c.Value).toString()), QStringView(c.Quoted).toString());
}

TEST(EncoderCommand, ComposesTheCommandLinePieceByPiece) {
  EXPECT_EQ(ComposeCommandLine(u"/usr/bin/lame"_s, u"--preset standard"_s, u""_s,
                               u"/Musik/Lied1.wav"_s, u"/Musik/Lied1.mp3"_s),
            u"\"/usr/bin/lame\" --preset standard \"/Musik/Lied1.wav\" \"/Musik/Lied1.mp3\""_s);
  // The two blanks after the program are right: the empty options leave one, and the tag text
  // brings its own leading blank. The empty artist still gets its option, with an empty pair of
  // quotes.
  EXPECT_EQ(ComposeCommandLine(u"lame"_s, u""_s, ComposeTagText(true, u"T"_s, u""_s), u"a.wav"_s,
                               u"a.mp3"_s),
            u"\"lame\"  --tt \"T\" --ta \"\" \"a.wav\" \"a.mp3\""_s);
  EXPECT_EQ(ComposeTagText(false, u"T"_s, u"A"_s), u""_s);
  // A name that would pass for an option, and one that would end the quote.
  EXPECT_EQ(ComposeCommandLine(u"lame"_s, u"-h"_s, u""_s, u"-x.wav"_s, u"dir\\"_s),
            u"\"lame\" -h \"./-x.wav\" \"dir\\\\\""_s);
}

// Random titles, artists and names full of quotes and backslashes come back
// from the split exactly as they went in.
TEST(EncoderCommand, QuotingAndSplitAreExactInverses) {
  // A fixed seed gives the same texts in every run, so a failure can be repeated.
  QRandomGenerator random(20261221);
  const QString alphabet = QStringLiteral("a \"\\\t|ü-'");
  const auto randomText = [&] {
    QString text;
    // Lengths run from 0 to 11, so empty titles and artists occur as well.
    for (int n = random.bounded(12); n > 0; --n) text += alphabet[random.bounded(alphabet.size())];
    return text;
  };
  for (int i = 0; i < 2000; ++i) {
    const QString title = randomText(), artist = randomText();
    // The input begins with a slash and can never look like an option. The output can begin with a
    // dash, which is why the expected list passes it through ProtectedFileArgument.
    const QString input = u"/in/"_s + randomText(), output = randomText() + u".mp3"_s;
    const QStringList args = SplitCommandLine(ComposeCommandLine(
        u"/usr/bin/lame"_s, u"-V 2"_s, ComposeTagText(true, title, artist), input, output));
    const QStringList expected{
        u"/usr/bin/lame"_s,           u"-V"_s, u"2"_s, u"--tt"_s, title, u"--ta"_s, artist, input,
        ProtectedFileArgument(output)};
    ASSERT_EQ(args, expected) << "title " << title.toStdString() << " artist "
                              << artist.toStdString();
  }
}

TEST(EncoderCommand, ListLineFieldsCarryTitleAndArtist) {
  // The steps build on one another, so their order matters. A field that is not there keeps its
  // last value, and nothing after a final bar counts as not there: track04| keeps the title. An
  // empty field between two bars does empty it, as in track06||B. Blanks are kept.
  const struct {
    const char* Line;
    const char* Name;
    const char* Title;
    const char* Artist;
  } steps[] = {
      {"track01", "track01", "", ""},
      {"track02|Morning Song|The Band", "track02", "Morning Song", "The Band"},
      {"track03", "track03", "Morning Song", "The Band"},
      {"track04|", "track04", "Morning Song", "The Band"},
      {"track05|Noon|", "track05", "Noon", "The Band"},
      {"track06||B", "track06", "", "B"},
      {"", "", "", "B"},
      {" t 7 | T | A ", " t 7 ", " T ", " A "},
  };
  // Declared outside the loop on purpose: SplitListLine carries values over through tags.
  QString name;
  TTags tags;
  for (const auto& s : steps) {
    SplitListLine(QString::fromUtf8(s.Line), name, tags);
    EXPECT_EQ(name, QString::fromUtf8(s.Name)) << s.Line;
    EXPECT_EQ(tags.Title, QString::fromUtf8(s.Title)) << s.Line;
    EXPECT_EQ(tags.Artist, QString::fromUtf8(s.Artist)) << s.Line;
    EXPECT_EQ(tags.Album, QString()) << s.Line;  // three fields or fewer touch no further tag
  }
}

TEST(EncoderCommand, SevenFieldsFollowTheSameCarryOverRule) {
  // In c||| the last bar ends the line, so only title and artist are emptied and the album stays.
  // Fields after the genre are dropped, as the line starting with e shows.
  const struct {
    const char* Line;
    const char* Fields[6];  // title, artist, album, year, track, genre
  } steps[] = {
      {"a|T|A|Alb|1999|+|Jazz", {"T", "A", "Alb", "1999", "+", "Jazz"}},
      {"b|T2", {"T2", "A", "Alb", "1999", "+", "Jazz"}},  // album and the rest carried over
      {"c|||", {"", "", "Alb", "1999", "+", "Jazz"}},     // empty fields empty, the rest stays
      {"d||||2001||Rock", {"", "", "", "2001", "", "Rock"}},
      {"e|x|y|z|1|2|3|more|fields", {"x", "y", "z", "1", "2", "3"}},
      {"f|Ä \"q\"|B\\", {"Ä \"q\"", "B\\", "z", "1", "2", "3"}},
  };
  QString name;
  TTags tags;
  for (const auto& s : steps) {
    SplitListLine(QString::fromUtf8(s.Line), name, tags);
    const QString got[] = {tags.Title, tags.Artist, tags.Album, tags.Year, tags.Track, tags.Genre};
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(got[i], QString::fromUtf8(s.Fields[i])) << s.Line << " field " << i + 4 - 2;
  }
  // Which fields the lines gave, so that they win over a source's tags: an
  // emptied one too, a carried one still; a line without fields gives none.
  const struct {
    const char* Line;
    unsigned Given;
  } given[] = {{"a", 0u},
               {"a|", 0u},
               {"a|T", GivenTitle},
               {"a||", GivenTitle},  // ends with the second bar: the artist is not given
               {"a|||", GivenTitle | GivenArtist},
               {"a|T|A|||2", GivenTitle | GivenArtist | GivenAlbum | GivenYear | GivenTrack}};
  for (const auto& g : given) {
    // A fresh TTags for each line, so the bits come from this line alone.
    TTags fresh;
    SplitListLine(QString::fromUtf8(g.Line), name, fresh);
    EXPECT_EQ(fresh.Given, g.Given) << g.Line;
  }
  // A plus sign stands for the position in the list, here 3 of 12; a number given outright stays
  // without a total.
  EXPECT_EQ(TrackNumber(u"+"_s, 3, 12), u"3/12"_s);
  EXPECT_EQ(TrackNumber(u"7"_s, 3, 12), u"7"_s);
  // One to four digits and nothing else; leading zeros are allowed.
  for (const char* year : {"1", "1999", "0042"})
    EXPECT_TRUE(IsValidYear(QString::fromUtf8(year))) << year;
  for (const char* year : {"", "12345", "19x9", "-1", " 1999"})
    EXPECT_FALSE(IsValidYear(QString::fromUtf8(year))) << year;
}

TEST(EncoderCommand, EveryTagWithItsOptionAndTheQuotingRule) {
  TTags tags;
  tags.Title = u"Sag \"Hallo\""_s;
  tags.Artist = u"Band\\"_s;
  // Title and artist are written in any case, the four other tags only when they are not empty.
  EXPECT_EQ(ComposeTagText(true, tags), u" --tt \"Sag \\\"Hallo\\\"\" --ta \"Band\\\\\""_s);
  tags.Album = u"Live \"88\""_s;
  tags.Year = u"1988"_s;
  tags.Track = u"2/9"_s;
  tags.Genre = u"Neue Deutsche Welle"_s;
  const QStringList args = SplitCommandLine(
      ComposeCommandLine(u"lame"_s, u"-V 2"_s, ComposeTagText(true, tags), u"a.wav"_s, u"a.mp3"_s));
  EXPECT_EQ(args,
            (QStringList{u"lame"_s, u"-V"_s, u"2"_s, u"--tt"_s, u"Sag \"Hallo\""_s, u"--ta"_s,
                         u"Band\\"_s, u"--tl"_s, u"Live \"88\""_s, u"--ty"_s, u"1988"_s, u"--tn"_s,
                         u"2/9"_s, u"--tg"_s, u"Neue Deutsche Welle"_s, u"a.wav"_s, u"a.mp3"_s}));
  EXPECT_EQ(ComposeTagText(false, tags), u""_s);
}

TEST(EncoderCommand, TagsFromTheFileName) {
  // Directory and suffix are cut off before the match. Characters outside the placeholders,
  // brackets included, stand for themselves. A field the pattern does not name keeps its old
  // value, so alt stays as the album unless %l takes it.
  const struct {
    const char* Pattern;
    const char* Name;
    bool Matches;
    const char* Fields[5];  // title, artist, album, track, year
  } cases[] = {
      {"%n - %a - %t",
       "07 - Die Band - Ein Lied.wav",
       true,
       {"Ein Lied", "Die Band", "alt", "07", ""}},
      {"%n - %a - %t",
       "sub/07 - Die Band - Ein Lied",
       true,
       {"Ein Lied", "Die Band", "alt", "07", ""}},
      {"%a_%l_%y_%t", "Band_Platte_1999_Lied.flac", true, {"Lied", "Band", "Platte", "", "1999"}},
      {"%n - %a - %t", "Ein Lied.wav", false, {"alter Titel", "", "alt", "", ""}},
      {"%n. %t", "x. Lied.wav", false, {"alter Titel", "", "alt", "", ""}},  // %n takes digits only
      {"[%a] %t", "[Band] Lied (live).wav", true, {"Lied (live)", "Band", "alt", "", ""}},
  };
  for (const auto& c : cases) {
    TTags tags;
    // Values set beforehand show what a match overwrites and that a failed match changes nothing.
    tags.Title = u"alter Titel"_s;
    tags.Album = u"alt"_s;
    EXPECT_EQ(TagsFromName(QString::fromUtf8(c.Pattern), QString::fromUtf8(c.Name), tags),
              c.Matches)
        << c.Name;
    // What the pattern took counts as given; a name that does not match gives nothing.
    const unsigned given = !c.Matches ? 0u
                           : QString::fromUtf8(c.Pattern).contains(u"%l"_s)
                               ? GivenTitle | GivenArtist | GivenAlbum | GivenYear
                           : QString::fromUtf8(c.Pattern).contains(u"%n"_s)
                               ? GivenTitle | GivenArtist | GivenTrack
                               : GivenTitle | GivenArtist;
    // The expected bits are chosen by the placeholders that occur in this table; a pattern with
    // another mix needs its own branch above.
    EXPECT_EQ(tags.Given, given) << c.Name;
    const QString got[] = {tags.Title, tags.Artist, tags.Album, tags.Track, tags.Year};
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(got[i], QString::fromUtf8(c.Fields[i])) << c.Name << " " << i;
  }
}

}  // namespace
