#pragma once

#include <QString>

struct TAudioTags;
struct TTags;

// What a name template is filled with for one file. Empty means unknown.
struct TNameFields {
  QString Artist, Title, Album, Track, Year, AlbumArtist, Disc, Genre;
  QString BaseName;  // the input's name without folder and extension
  QString Folder;    // the input's folder relative to the source folder, "/" between parts
};

// The tag fields of Tags (Track as it stands: "+" must be numbered first).
void SetTagFields(TNameFields& Fields, const TTags& Tags);
// The same from a file's own tags (the year from the start of its date).
void SetTagFields(TNameFields& Fields, const TAudioTags& Tags);
// BaseName and Folder of Input, whose folder is taken relative to Source
// (empty: the current folder). Parts that climb out of Source are dropped
// by the expansion, so the folder never leads out of the output folder.
void SetFileFields(TNameFields& Fields, const QString& Source, const QString& Input);

// The most bytes (UTF-8) of one path component on FAT, exFAT and the file
// systems of phones.
constexpr int MaxNameBytes = 255;

// The output path a template gives for Fields, relative to the output
// folder, with "/" between its parts and always ending in ".mp3".
//
// Fields: %a artist, %t title, %l album, %n track (the number before a "/",
// at least two digits), %y year, %A album artist (else the artist), %d disc
// (the number before a "/"), %g genre, %f the input's name without its
// extension, %p the input's folder below the source folder. %% gives "%";
// a "%" before any other character, or at the end, stays as it is.
// Empty %a, %A, %l and %t give "Unbekannt"; the other fields give nothing.
//
// A "/" of the template makes a sub-folder; one inside a value (other than
// %p's) becomes "_", so a value never adds or climbs folders.
//
// Separators are runs of blanks and of "-", "_", "." and ",". A field that
// gives nothing takes the separators beside it along: all of them at the
// start or the end of a name, else those on one side (the ones before it,
// or the ones after it when there are none before), so "%n - %t" without a
// track gives "Titel" and "%a - %y - %t" without a year "A - Titel".
//
// Every part of the path is made safe for FAT, exFAT and phones:
// \ : * ? " < > | become "_", control characters are removed, dots and
// blanks at the start and the end are removed (a leading dot would hide the
// file on a phone), and a part is cut at a character boundary to
// MaxNameBytes bytes (the last one including ".mp3"). A part that ends up
// empty is dropped, which also rules out "." and "..". An empty file name
// takes the input's name, else "Unbekannt". ".mp3" is added unless the
// name ends in it in any letter case.
QString ExpandNameTemplate(const QString& Template, const TNameFields& Fields);

// The output path the window shows for a file field's file Name in Source
// (no tags but those of its name): with Template as above, else the name
// the run gives without one.
QString PreviewOutputName(const QString& Template, const QString& Source, const QString& Name);

// One path component made safe as above, at most MaxBytes bytes of UTF-8;
// empty when nothing is left.
QString SafeNameComponent(const QString& Name, int MaxBytes = MaxNameBytes);
