/*
 * Fixes in tables how text is cut into fields and how file names are taken apart and put together.
 * The name functions get the path style as an argument, so Windows and POSIX rules are both
 * checked on whatever system runs the tests. The paths are plain text here, and the tests create
 * no files. Many rows are edge cases whose results callers may depend on, such as empty parts,
 * doubled dots and the other system's delimiter.
 */
#include <gtest/gtest.h>

#include "FileUtils.h"
#include "StringUtils.h"
#include "TestKit.h"

namespace {

// The text before the call, the field returned, and what the call leaves in the text.
struct FieldCase {
  const char* before;
  const char* field;
  const char* after;
};

TEST(TakeNextField, CutsFieldsAtTheSeparator) {
  // The separator itself is dropped and blanks are kept. "a;" leaves an empty rest just as "a"
  // would, so a separator at the end leaves no trace.
  const FieldCase cases[] = {
      {"a;b", "a", "b"},      {"a;", "a", ""},         {";a", "", "a"},
      {"a;;b", "a", ";b"},    {"abc", "abc", ""},      {"", "", ""},
      {" a ;b", " a ", "b"},
  };
  for (const auto& c : cases) {
    QString text = QString::fromUtf8(c.before);
    EXPECT_EQ(TakeNextField(text, u';'), QString::fromUtf8(c.field)) << c.before;
    EXPECT_EQ(text, QString::fromUtf8(c.after)) << c.before;
  }
}

TEST(TakeNextField, RepeatedCallsYieldTheFieldsInOrder) {
  // The empty field in the middle is kept, but the last separator yields no fifth field: after
  // "four" the text is empty and the loop ends.
  QString text = "one|two||four|";
  QStringList fields;
  while (!text.isEmpty()) fields << TakeNextField(text, u'|');
  EXPECT_EQ(fields, (QStringList{"one", "two", "", "four"}));
}

// The extension comes without its dot, and the dot is missing from the rest too: "song." gives an
// empty extension and "song".
struct NameCase {
  const char* name;
  const char* extension;
  const char* without;
};

void ExpectNameCases(const NameCase* cases, size_t count, PathStyle style) {
  for (size_t i = 0; i < count; ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(ExtensionOf(c.name, style), QString(c.extension)) << c.name;
    EXPECT_EQ(WithoutExtension(c.name, style), QString(c.without)) << c.name;
  }
}

TEST(ExtensionOf, WindowsRules) {
  // Only a dot after the last delimiter counts, so the one in the folder a.b is passed over. A
  // name that starts with its only dot is all extension.
  const NameCase cases[] = {
      {"song.WAV", "WAV", "song"},
      {"archive.tar.gz", "gz", "archive.tar"},
      {"song.", "", "song"},
      {"C:\\a.b\\song", "", "C:\\a.b\\song"},
      {".lbt", "lbt", ""},
      {"song", "", "song"},
      {"", "", ""},
      {"a.b/song", "b/song", "a"},  // a forward slash is no delimiter here
  };
  ExpectNameCases(cases, std::size(cases), PathStyle::Windows);
}

TEST(ExtensionOf, PosixRules) {
  // The same table with the delimiters' roles swapped: the slash now ends the search for a dot.
  const NameCase cases[] = {
      {"song.WAV", "WAV", "song"},
      {"archive.tar.gz", "gz", "archive.tar"},
      {"song.", "", "song"},
      {"/a.b/song", "", "/a.b/song"},
      {".lbt", "lbt", ""},
      {"song", "", "song"},
      {"", "", ""},
      {"a.b\\song", "b\\song", "a"},  // a backslash is an ordinary character
  };
  ExpectNameCases(cases, std::size(cases), PathStyle::Posix);
}

TEST(WithTrailingDelimiter, BothStyles) {
  // An empty folder stays empty; with a delimiter added it would point to the root instead of the
  // current folder.
  EXPECT_EQ(WithTrailingDelimiter("", PathStyle::Windows), "");
  EXPECT_EQ(WithTrailingDelimiter("C:", PathStyle::Windows), "C:\\");
  EXPECT_EQ(WithTrailingDelimiter("C:\\Out\\", PathStyle::Windows), "C:\\Out\\");
  // Only the backslash counts as a delimiter in this style, so a path ending in a slash still gets
  // one.
  EXPECT_EQ(WithTrailingDelimiter("C:/Out/", PathStyle::Windows), "C:/Out/\\");
  EXPECT_EQ(WithTrailingDelimiter("", PathStyle::Posix), "");
  EXPECT_EQ(WithTrailingDelimiter("/out", PathStyle::Posix), "/out/");
  EXPECT_EQ(WithTrailingDelimiter("/out/", PathStyle::Posix), "/out/");
  EXPECT_EQ(WithTrailingDelimiter("/", PathStyle::Posix), "/");
  EXPECT_EQ(WithTrailingDelimiter("x\\", PathStyle::Posix), "x\\/");
}

struct ComposeCase {
  const char* folder;
  const char* name;
  const char* extension;
  const char* result;
};

TEST(ComposeFileName, WindowsTable) {
  // The folder is left out when the name has a drive or starts with a backslash. The extension is
  // added only to names without a dot, and here a dot in the folder part counts as well:
  // Disc.1\track stays bare, although ExtensionOf would find no extension in such a path. One
  // leading dot of the extension is absorbed, so ".mp3" gives song.mp3 but "..mp3" gives
  // song..mp3.
  const ComposeCase cases[] = {
      {"C:\\Out", "song", "mp3", "C:\\Out\\song.mp3"},
      {"C:\\Out\\", "song", ".mp3", "C:\\Out\\song.mp3"},
      {"C:\\Out", "song.wav", "mp3", "C:\\Out\\song.wav"},
      {"C:\\Out", "D:\\In\\song", "mp3", "D:\\In\\song.mp3"},
      {"C:\\Out", "\\Music\\song", "wav", "\\Music\\song.wav"},
      {"", "song", "mp3", "song.mp3"},
      {"C:\\Out", "Disc.1\\track", "mp3", "C:\\Out\\Disc.1\\track"},
      {"C:\\Out", "song", "", "C:\\Out\\song"},
      {"C:\\Out", "", "mp3", "C:\\Out\\.mp3"},
      {"C:\\Out", "song", "..mp3", "C:\\Out\\song..mp3"},
      {"C:\\Out", "/abs/song", "mp3", "C:\\Out\\/abs/song.mp3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposeFileName(c.folder, c.name, c.extension, PathStyle::Windows), QString(c.result))
        << c.folder << " + " << c.name << " + " << c.extension;
}

TEST(ComposeFileName, PosixTable) {
  // A leading slash alone makes a name complete in this style. An empty extension adds no dot
  // either, and a pattern such as *.wav passes through unchanged.
  const ComposeCase cases[] = {
      {"/out", "song", "mp3", "/out/song.mp3"},
      {"/out/", "song", ".mp3", "/out/song.mp3"},
      {"/out", "song.wav", "mp3", "/out/song.wav"},
      {"/out", "/in/song", "mp3", "/in/song.mp3"},
      {"", "song", "mp3", "song.mp3"},
      {"/out", "Disc.1/track", "mp3", "/out/Disc.1/track"},
      {"/out", "song", "", "/out/song"},
      {"/out", "", "mp3", "/out/.mp3"},
      {"/out", "song", "..mp3", "/out/song..mp3"},
      {"/out", "D:x", "wav", "/out/D:x.wav"},  // a colon makes no name complete here
      {"/out", "sub/*.wav", "", "/out/sub/*.wav"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ComposeFileName(c.folder, c.name, c.extension, PathStyle::Posix), QString(c.result))
        << c.folder << " + " << c.name << " + " << c.extension;
}

}  // namespace
