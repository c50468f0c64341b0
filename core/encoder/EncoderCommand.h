#pragma once

#include <QString>

// The encoder's command line and the tags that go into it: pieces of the run
// that need neither a window nor a file.

// The tags of a file: title and artist, and the further fields a list line
// may carry.
struct TTags {
  QString Title, Artist, Album, Year, Track, Genre;
  // The fields the user gave (TTagGiven bits), an emptied one too: they win
  // over the source's own tags.
  unsigned Given = 0;
};
enum TTagGiven : unsigned {
  GivenTitle = 1,
  GivenArtist = 2,
  GivenAlbum = 4,
  GivenYear = 8,
  GivenTrack = 16,
  GivenGenre = 32
};

// The quoting rule of Windows programs: every double quote escaped, the
// backslashes before one or at the end doubled, so that the command-line
// split gives the value back as one argument.
QString QuoteArgumentText(const QString& Value);
// Empty, or " --tt \"title\" --ta \"artist\"" with quoted values, followed
// by the album, year, track and genre options for the fields that are not
// empty.
QString ComposeTagText(bool PassTags, const TTags& Tags);
QString ComposeTagText(bool PassTags, const QString& Title, const QString& Artist);
// The encoder's command line as one text. The file names go in with the
// quoting of the tags (no change for names without double quotes or a
// trailing backslash) and with ProtectedFileArgument.
QString ComposeCommandLine(const QString& EncoderPath, const QString& OptionText,
                           const QString& TagText, const QString& InputName,
                           const QString& OutputName);
// A file argument beginning with "-" gets "./" in front so that it cannot
// pass for an option.
QString ProtectedFileArgument(const QString& Name);

// One line of a file list: "name|title|artist|album|year|track|genre". The
// name, and every field the line gives (a field the line leaves out keeps
// its value; an empty field between two bars empties it).
void SplitListLine(const QString& Line, QString& FileName, TTags& Tags);
// Tags from a file name (without folder and extension) by Pattern: %a
// artist, %t title, %l album, %n track, %y year, any other text as it
// stands. False, and Tags as they were, when the name does not match.
bool TagsFromName(const QString& Pattern, const QString& FileName, TTags& Tags);
// " --ti \"path\"", or empty for no picture.
QString ComposeCoverText(const QString& Picture);
// The track field "+" numbers the lines of a list: "n/N".
QString TrackNumber(const QString& TrackField, int Line, int Lines);
// A year is a number of one to four digits.
bool IsValidYear(const QString& Year);
