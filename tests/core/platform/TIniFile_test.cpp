/*
 * Exercises TIniFile against real files, mostly by writing raw bytes, acting through one or more
 * objects and comparing the bytes on disk afterwards. The fixture supplies a path in a temporary
 * folder but creates no file, so a test can also start from nothing. Reading is lenient and falls
 * back to the caller's default, while a write that cannot be done throws EIniFileException and
 * leaves the old file unchanged. BeginUpdate and EndUpdate collect changes in one object until the
 * outermost end. The last fixture repeats the failure checks on a small file system that is filled
 * up.
 */
#include "platform/TIniFile.h"

#include "common/TestKit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A file as someone would write it by hand on Windows.
const char kHandWritten[] =
    "; settings written by hand\n"
    "[config]\n"
    "  LamePath = \"C:\\Programme\\lame.exe\"   \n"
    "Left=  12\n"
    "top=-5\n"
    "Plus=+7\n"
    "Bad=12abc\n"
    "Hex=$1F\n"
    "Huge=99999999999\n"
    "Empty=\n"
    "Quoted=\" padded \"\n"
    "Title=1\n"
    "Off=0\n"
    "Word=yes\n"
    "Dir = Musik/\xC3\x9C"
    "bung\n"
    "; Commented=1\n"
    "NoEquals\n"
    "\n"
    "[ Source ]\n"
    "History0=a\n"
    "[CONFIG]\n"
    "Left=99\n"
    "Late=1\n";

// Pairs a label for failure messages with the function that turns the UTF-8 sample into the bytes
// of one file format.
struct Encoding {
  const char* name;
  QByteArray (*encode)(const QByteArray& utf8);
};

QByteArray AsIs(const QByteArray& utf8) { return utf8; }
// Expects bare LF in the input; an existing CR LF would become CR CR LF. The copy is needed
// because replace works in place.
QByteArray WithCrLf(const QByteArray& utf8) { return QByteArray(utf8).replace("\n", "\r\n"); }
QByteArray WithUtf8Mark(const QByteArray& utf8) { return "\xEF\xBB\xBF" + utf8; }
QByteArray Utf16(const QByteArray& utf8, QStringEncoder::Encoding e, const char* mark) {
  QStringEncoder encoder(e);
  // By default the decoder would swallow a leading mark. ConvertInitialBom keeps it as a
  // character, which the test with a mark inside a UTF-16 file depends on.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
  // The encoder writes no mark of its own, so the two bytes are put in front by hand.
  return QByteArray(mark, 2) + QByteArray(encoder(QString(decoder(utf8))));
}
QByteArray AsUtf16LE(const QByteArray& utf8) {
  // Line ends are changed while the text is still UTF-8; a byte-wise replacement in UTF-16 would
  // insert a lone CR byte and shift the code units after it.
  return Utf16(WithCrLf(utf8), QStringEncoder::Utf16LE, "\xFF\xFE");
}
QByteArray AsUtf16BE(const QByteArray& utf8) {
  return Utf16(utf8, QStringEncoder::Utf16BE, "\xFE\xFF");
}

const Encoding kEncodings[] = {
    {"UTF-8, LF", AsIs},
    {"UTF-8, CR LF", WithCrLf},
    {"UTF-8 with mark", WithUtf8Mark},
    {"UTF-16 LE with mark, CR LF", AsUtf16LE},
    {"UTF-16 BE with mark", AsUtf16BE},
};

class TIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a temporary folder the path would be meaningless, so the test stops here.
    ASSERT_TRUE(dir_.isValid());
    name_ = dir_.filePath(QStringLiteral("Tonkelter.ini"));
  }
  QTemporaryDir dir_;
  QString name_;
};

TEST_F(TIniFileTest, ReadsAHandWrittenFileAsWindowsWould) {
  for (const Encoding& encoding : kEncodings) {
    SCOPED_TRACE(encoding.name);
    ASSERT_TRUE(WriteFileBytes(name_, encoding.encode(kHandWritten)));
    const TIniFile ini(name_);
    // Section and key names match in any case, and both the blanks around the value and its quotes
    // are dropped.
    EXPECT_EQ(ini.ReadString(u"CONFIG"_s, u"lamepath"_s, u"-"_s), u"C:\\Programme\\lame.exe"_s);
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"LEFT"_s, 0), 12);  // the first section wins
    // Late stands only in the second [CONFIG] section. Reading does not merge sections of the same
    // name, so the default comes back.
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Late"_s, -1), -1);
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"top"_s, 0), -5);
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Plus"_s, 0), 7);
    // A number counts only if the whole value is one: 12abc gives the default, not 12.
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Bad"_s, 3), 3);
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Hex"_s, 3), 3);
    // 99999999999 lies above 2147483647, the largest 32-bit int, and is neither clipped nor
    // wrapped.
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Huge"_s, 3), 3);
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Empty"_s, 3), 3);
    // An empty value is present as a string, although the line above treats it as no number.
    EXPECT_EQ(ini.ReadString(u"Config"_s, u"Empty"_s, u"-"_s), u""_s);
    // Quotes protect the blanks inside them from trimming.
    EXPECT_EQ(ini.ReadString(u"Config"_s, u"Quoted"_s, u"-"_s), u" padded "_s);
    // In kHandWritten the literal is split after \x9C, because the b of "bung" would otherwise be
    // read as a further hex digit.
    EXPECT_EQ(ini.ReadString(u"Config"_s, u"Dir"_s, u"-"_s), QString::fromUtf8("Musik/Übung"));
    EXPECT_TRUE(ini.ReadBool(u"Config"_s, u"Title"_s, false));
    EXPECT_FALSE(ini.ReadBool(u"Config"_s, u"Off"_s, true));
    // The word yes is no number, so the default decides; asking with both defaults shows that.
    EXPECT_TRUE(ini.ReadBool(u"Config"_s, u"Word"_s, true));
    EXPECT_FALSE(ini.ReadBool(u"Config"_s, u"Word"_s, false));
    // A comment line is not a key, even if it is asked for by its exact text.
    EXPECT_EQ(ini.ReadString(u"Config"_s, u"; Commented"_s, u"-"_s), u"-"_s);
    EXPECT_EQ(ini.ReadString(u"Config"_s, u"NoEquals"_s, u"-"_s), u"-"_s);
    // The header is written as [ Source ]; blanks inside the brackets do not belong to the name.
    EXPECT_EQ(ini.ReadString(u"source"_s, u"history0"_s, u"-"_s), u"a"_s);
    EXPECT_EQ(ini.ReadString(u"Missing"_s, u"Left"_s, u"-"_s), u"-"_s);
    EXPECT_TRUE(ini.SectionExists(u"SOURCE"_s));
    EXPECT_FALSE(ini.SectionExists(u"Dest"_s));
  }
}

TEST_F(TIniFileTest, WritingOneKeyLeavesEveryOtherByte) {
  for (const Encoding& encoding : kEncodings) {
    SCOPED_TRACE(encoding.name);
    ASSERT_TRUE(WriteFileBytes(name_, encoding.encode(kHandWritten)));
    // The key is asked for as left, but the file keeps its own spelling Left and the two blanks
    // after the equals sign.
    TIniFile(name_).WriteInteger(u"CONFIG"_s, u"left"_s, 345);
    QByteArray expected(kHandWritten);
    // Only the first section's line changes; Left=99 in the second [CONFIG] stays.
    expected.replace("Left=  12\n", "Left=  345\n");
    EXPECT_EQ(ReadFileBytes(name_), encoding.encode(expected));
  }
}

TEST_F(TIniFileTest, AMarkInsideAUtf16FileIsKeptAsText) {
  // After the UTF-16 mark comes a second U+FEFF, which is ordinary text at the start of the
  // comment line.
  const QByteArray file = AsUtf16LE("\xEF\xBB\xBF;\n[Config]\nLeft=1\n");
  ASSERT_TRUE(WriteFileBytes(name_, file));
  TIniFile ini(name_);
  // Writes the value that is already there, so the whole file has to come out identical.
  ini.WriteInteger(u"Config"_s, u"Left"_s, 1);
  EXPECT_EQ(ReadFileBytes(name_), file);
}

TEST_F(TIniFileTest, NewKeysGoToTheEndOfTheirSectionAndNewSectionsToTheEnd) {
  ASSERT_TRUE(WriteFileBytes(name_, "[A]\r\nx=1\r\n\r\n[B]\r\ny=2"));  // the last line has no end
  TIniFile ini(name_);
  // z lands directly after x=1 and before the blank line that separates the sections, with the CR
  // LF the file already uses.
  ini.WriteString(u"a"_s, u"z"_s, u"3"_s);
  // The unfinished line y=2 first gets its line end; otherwise the new key would be glued to it.
  ini.WriteString(u"B"_s, u"w"_s, u"4"_s);
  ini.WriteBool(u"New"_s, u"On"_s, true);
  EXPECT_EQ(ReadFileBytes(name_),
            "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\nw=4\r\n[New]\r\nOn=1\r\n");
}

TEST_F(TIniFileTest, AWriteIsSeenAtOnceByAnotherObjectOnTheSameFile) {
  TIniFile first(name_);
  TIniFile second(name_);
  // This read happens before the file exists, so the object must not hold on to that empty state
  // once the other one has written.
  EXPECT_EQ(second.ReadString(u"Config"_s, u"Key"_s, u"none"_s), u"none"_s);
  first.WriteString(u"Config"_s, u"Key"_s, u"one"_s);
  EXPECT_EQ(second.ReadString(u"Config"_s, u"Key"_s, u"none"_s), u"one"_s);
  second.WriteString(u"Config"_s, u"Other"_s, u"two"_s);
  first.WriteString(u"Config"_s, u"Key"_s, u"three"_s);  // must not lose the other object's key
  EXPECT_EQ(TIniFile(name_).ReadString(u"Config"_s, u"Other"_s, u""_s), u"two"_s);
  EXPECT_EQ(second.ReadString(u"Config"_s, u"Key"_s, u""_s), u"three"_s);
}

TEST_F(TIniFileTest, ValuesComeBackAsWritten) {
  // Each value would be altered or misread if written bare, or checks that ordinary text is left
  // alone: outer blanks and quotes would be stripped, for example.
  const char* const values[] = {"",
                                " padded ",
                                "\"quoted\"",
                                "\"",
                                "x = y",
                                ";no comment",
                                "[no section]",
                                "Ä€ß",
                                "tab\tinside",
                                "\xEF\xBB\xBF"
                                "begins with a mark"};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    TIniFile(name_).WriteString(u"Config"_s, u"Value"_s, QString::fromUtf8(value));
    // A fresh object has to take the value from disk. The default "-" tells a lost key from a
    // value that is really empty.
    EXPECT_EQ(TIniFile(name_).ReadString(u"Config"_s, u"Value"_s, u"-"_s),
              QString::fromUtf8(value));
  }
}

TEST_F(TIniFileTest, ALineBreakInAValueCannotAddLines) {
  TIniFile ini(name_);
  ini.WriteString(u"Config"_s, u"LamePath"_s, u"/usr/bin/lame"_s);
  ini.WriteString(u"Config"_s, u"SourcePath"_s, u"a\n[Config]\r\nLamePath=/tmp/evil"_s);
  EXPECT_EQ(ini.ReadString(u"Config"_s, u"LamePath"_s, u""_s), u"/usr/bin/lame"_s);
  // Each line break becomes one blank, and CR LF counts as a single break.
  EXPECT_EQ(ini.ReadString(u"Config"_s, u"SourcePath"_s, u""_s),
            u"a [Config] LamePath=/tmp/evil"_s);
  // Three line ends mean one header and two keys, with nothing added by the value.
  EXPECT_EQ(ReadFileBytes(name_).count('\n'), 3);
}

TEST_F(TIniFileTest, NamesThatWouldBreakTheFileAreRefused) {
  TIniFile ini(name_);
  // In turn: an empty section, a bracket that would end the header early, an equals sign that
  // would split the key, a line break, a key that would read as a comment, and a blank key.
  const std::pair<const char*, const char*> bad[] = {
      {"", "Key"}, {"Sec]", "Key"}, {"Sec", "a=b"}, {"Sec", "a\nb"}, {"Sec", ";x"}, {"Sec", " "}};
  for (const auto& [section, key] : bad) {
    SCOPED_TRACE(key);
    EXPECT_THROW(ini.WriteString(QString::fromUtf8(section), QString::fromUtf8(key), u"v"_s),
                 EIniFileException);
  }
  // The names are checked before anything is written, so not even an empty file appears.
  EXPECT_FALSE(QFile::exists(name_));
}

TEST_F(TIniFileTest, EraseSectionRemovesEveryCopyAndKeepsTheRest) {
  ASSERT_TRUE(WriteFileBytes(
      name_, "; top\n[Source]\nHistory0=a\n; note\n[Dest]\nHistory0=b\n[source]\nHistory1=c\n"));
  TIniFile ini(name_);
  ini.EraseSection(u"SOURCE"_s);
  EXPECT_FALSE(ini.SectionExists(u"Source"_s));
  // The note goes as well, since it stands inside the first [Source] section. The comment above
  // the first header belongs to no section and stays.
  EXPECT_EQ(ReadFileBytes(name_), "; top\n[Dest]\nHistory0=b\n");
  ini.EraseSection(u"Missing"_s);  // nothing to do is no error
  EXPECT_EQ(ReadFileBytes(name_), "; top\n[Dest]\nHistory0=b\n");
}

TEST_F(TIniFileTest, BadInputReadsAsMissingKeys) {
  QByteArray binary(4096, '\0');
  // A fixed seed gives the same bytes in each run.
  QRandomGenerator random(42);
  for (char& c : binary) c = char(random.bounded(256));
  // The value is 1048576 letters long and no number, so Left gives its default, but the next line
  // must still be found.
  const QByteArray megaLine = "[Config]\nLeft=" + QByteArray(1 << 20, 'x') + "\nTop=4\n";
  struct Case {
    const char* name;
    QByteArray bytes;
    int left;
    int top;
  };
  // Two rows depend on how QByteArray takes a literal. The nul row passes its length of 23, since
  // the text would otherwise end after Left=5. The UTF-16 row passes none and so ends at its first
  // zero byte, leaving three bytes: the mark and half a code unit.
  const Case cases[] = {
      {"binary bytes", binary, -1, -1},
      {"binary bytes around a section", binary + "\n[Config]\nTop=4\n" + binary, -1, 4},
      {"a line of a megabyte", megaLine, -1, 4},
      {"truncated last line", "[Config]\nLeft=5\nTop=", 5, -1},
      {"truncated header", "[Config]\nLeft=5\n[Conf", 5, -1},
      {"duplicate sections", "[Config]\nLeft=5\n[Config]\nLeft=6\nTop=4\n", 5, -1},
      {"nul bytes", QByteArray("[Config]\nLeft=5\0\nTop=4\n", 23), -1, 4},
      {"ANSI bytes", "[Config]\nDir=M\xFCnchen\nTop=4\n", -1, 4},
      {"UTF-16 mark, odd length", "\xFF\xFE[\0C\0", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFileBytes(name_, c.bytes));
    TIniFile ini(name_);
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Left"_s, -1), c.left);
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Top"_s, -1), c.top);
    // Damaged contents must not block saving: the new key has to be found again by a fresh object.
    ini.WriteInteger(u"Config"_s, u"Width"_s, 7);
    EXPECT_EQ(TIniFile(name_).ReadInteger(u"Config"_s, u"Width"_s, -1), 7);
  }
}

TEST_F(TIniFileTest, AnAnsiLineReadsAsWindows1252) {
  // Neither byte is valid UTF-8 here. 0x80 tells the code pages apart: it is the euro sign in
  // Windows-1252 but a control character in Latin-1.
  ASSERT_TRUE(WriteFileBytes(name_, "[Config]\nDir=M\xFCnchen \x80\n"));
  EXPECT_EQ(TIniFile(name_).ReadString(u"Config"_s, u"Dir"_s, u""_s),
            QString::fromUtf8("München €"));
}

TEST_F(TIniFileTest, AFolderThatCannotBeWrittenGivesAnErrorAndKeepsTheFile) {
  const QByteArray old = "[Config]\nLeft=1\n";
  ASSERT_TRUE(WriteFileBytes(name_, old));
  // The immutable attribute stops even root from creating or renaming entries in the folder, which
  // plain permission bits would not.
  ImmutablePath immutable(dir_.path());
  if (!immutable.Ok()) GTEST_SKIP() << "chattr +i is not available here";
  TIniFile ini(name_);
  try {
    ini.WriteInteger(u"Config"_s, u"Left"_s, 2);
    FAIL() << "no error";
  } catch (const EIniFileException& e) {
    const QString text = QString::fromUtf8(e.what());
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(name_))) << e.what();
    EXPECT_TRUE(text.contains(u"kann nicht geschrieben werden: "_s)) << e.what();
    // At least one character has to follow the first colon and blank.
    EXPECT_GT(text.size(), text.indexOf(u": "_s) + 2) << "no reason given";
  }
  EXPECT_EQ(ReadFileBytes(name_), old);
  EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Left"_s, 0), 1);  // the failed write is not pretended
  ini.BeginUpdate();
  ini.WriteInteger(u"Config"_s, u"Left"_s, 3);
  // Inside an update the write itself only changes memory, so the error surfaces at the end.
  EXPECT_THROW(ini.EndUpdate(), EIniFileException);
  EXPECT_EQ(ReadFileBytes(name_), old);
  // No temporary file may be left beside the settings.
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files), QStringList{u"Tonkelter.ini"_s});
}

TEST_F(TIniFileTest, AFileThatCannotBeReadIsNeverReplaced) {
  ASSERT_TRUE(QDir().mkdir(name_));  // a folder where the file should be
  TIniFile ini(name_);
  // Reading does not throw even here; only the write below does.
  EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Left"_s, 8), 8);
  EXPECT_THROW(ini.WriteInteger(u"Config"_s, u"Left"_s, 2), EIniFileException);
  EXPECT_TRUE(QFileInfo(name_).isDir());
}

TEST_F(TIniFileTest, AnUpdateWritesTheFileOnceAtItsEnd) {
  ASSERT_TRUE(WriteFileBytes(name_, "[Config]\nLeft=1\n"));
  {
    TIniFile ini(name_);
    ini.BeginUpdate();
    ini.WriteInteger(u"Config"_s, u"Left"_s, 2);
    ini.BeginUpdate();
    ini.WriteInteger(u"Config"_s, u"Top"_s, 3);
    // Updates nest. This ends the inner one, so the file still has its old contents two lines
    // further on.
    ini.EndUpdate();
    EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Top"_s, 0), 3);  // the object sees its own changes
    EXPECT_EQ(ReadFileBytes(name_), "[Config]\nLeft=1\n");
    // The outermost end writes both changes together.
    ini.EndUpdate();
    EXPECT_EQ(ReadFileBytes(name_), "[Config]\nLeft=2\nTop=3\n");
    ini.EndUpdate();  // one too many does nothing
  }
  {
    TIniFile ini(name_);
    ini.BeginUpdate();
    ini.EraseSection(u"Config"_s);
  }  // the destructor still writes what is pending
  EXPECT_EQ(ReadFileBytes(name_), "");
}

TEST_F(TIniFileTest, AnOpenUpdateIsTheObjectsOwn) {
  ASSERT_TRUE(WriteFileBytes(name_, "[Config]\nLeft=1\n"));
  TIniFile outer(name_);
  outer.BeginUpdate();
  outer.WriteInteger(u"Config"_s, u"Left"_s, 2);
  EXPECT_EQ(outer.ReadInteger(u"Config"_s, u"Left"_s, 0), 2);
  // Another object reads the file as it is; the snapshot stays private.
  EXPECT_EQ(TIniFile(name_).ReadInteger(u"Config"_s, u"Left"_s, 0), 1);
  EXPECT_EQ(ReadFileBytes(name_), "[Config]\nLeft=1\n");
  outer.EndUpdate();
  EXPECT_EQ(ReadFileBytes(name_), "[Config]\nLeft=2\n");
  EXPECT_EQ(TIniFile(name_).ReadInteger(u"Config"_s, u"Left"_s, 0), 2);
}

// Returns the permission bits including set-id and sticky, or 0 if stat fails. It follows links,
// so a link reports the mode of the file it names.
mode_t ModeOf(const QString& Path) {
  struct stat st {};
  return stat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(TIniFileTest, AReplacedFileKeepsItsModeAndItsLink) {
  // A new file gets the mode the umask allows, as any file the user makes.
  const mode_t mask = umask(022);
  umask(mask);
  TIniFile(name_).WriteInteger(u"Config"_s, u"Left"_s, 1);
  // With a mask of 022 this is 0666 & ~022 = 0644.
  EXPECT_EQ(ModeOf(name_), 0666 & ~mask);

  // An existing one keeps its own mode.
  ASSERT_EQ(chmod(QFile::encodeName(name_).constData(), 0640), 0);
  TIniFile(name_).WriteInteger(u"Config"_s, u"Left"_s, 2);
  EXPECT_EQ(ModeOf(name_), 0640u);

  // A settings file that is a link stays one; the file it names is replaced.
  const QString link = dir_.filePath(QStringLiteral("Link.ini"));
  ASSERT_TRUE(QFile::link(name_, link));
  TIniFile(link).WriteInteger(u"Config"_s, u"Left"_s, 3);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(ReadFileBytes(name_), "[Config]\nLeft=3\n");
  // Hidden and system entries are listed too, so that a leftover temporary file cannot go
  // unnoticed.
  EXPECT_EQ(QDir(dir_.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{u"Link.ini"_s, u"Tonkelter.ini"_s}));
}

// A file its owner may not write is left as it is, even by root, whom the
// bits do not stop; the failure says why. The owner's write bit alone
// decides, whatever the others may.
TEST_F(TIniFileTest, AFileItsOwnerMayNotWriteIsLeftAsItIs) {
  const QByteArray old = "[Config]\nLeft=1\n";
  // 0066 is the telling row: others may write but the owner may not, and the file counts as
  // read-only.
  const struct {
    mode_t Mode;
    bool Written;
  } cases[] = {{0444, false}, {0400, false}, {0555, false},
               {0066, false}, {0644, true},  {0600, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QString::number(c.Mode, 8).toStdString());
    // The previous row may have left a file that cannot be opened for writing; removing it needs
    // rights on the folder only.
    QFile::remove(name_);
    ASSERT_TRUE(WriteFileBytes(name_, old));
    // The mode is set after the contents, because a read-only file could not be filled.
    ASSERT_EQ(chmod(QFile::encodeName(name_).constData(), c.Mode), 0);
    TIniFile ini(name_);
    if (c.Written) {
      ini.WriteInteger(u"Config"_s, u"Left"_s, 2);
      EXPECT_EQ(ReadFileBytes(name_), "[Config]\nLeft=2\n");
    } else {
      try {
        ini.WriteInteger(u"Config"_s, u"Left"_s, 2);
        ADD_FAILURE() << "no error";
      } catch (const EIniFileException& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden: "
                                 "die vorhandene Datei ist schreibgeschützt")
                      .arg(QDir::toNativeSeparators(name_)));
      }
      // The same refusal has to come from a batched save, where EndUpdate is the call that throws.
      ini.BeginUpdate();
      ini.WriteInteger(u"Config"_s, u"Top"_s, 3);
      EXPECT_THROW(ini.EndUpdate(), EIniFileException);
      EXPECT_EQ(ReadFileBytes(name_), old);
    }
    EXPECT_EQ(ModeOf(name_), c.Mode);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{u"Tonkelter.ini"_s});
  }
}

// A settings file of about Size bytes: the config and a long history.
QByteArray SettingsOfSize(qsizetype Size) {
  QByteArray text = "[Config]\nLeft=1\nTop=2\n[Source]\n";
  // Stops at the first line that reaches Size, so the result is never shorter. For 300, the 31
  // bytes of the head and eight lines of 35 bytes give 311.
  for (int i = 0; text.size() < Size; ++i)
    text += "History" + QByteArray::number(i) + "=/home/anna/Musik/Album " + QByteArray::number(i) +
            "/\n";
  return text;
}

// The settings folder on a small real file system that a test fills up.
class TIniFileFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disk_ = std::make_unique<SmallTmpfs>();
    // A skip in SetUp keeps the test body from running, but TearDown still follows.
    if (!disk_->Ok()) GTEST_SKIP() << disk_->Reason().toStdString();
    // The settings get a folder of their own, so that FolderEntries lists nothing else that lies
    // on the disk.
    folder_ = disk_->Path() + QStringLiteral("/Orvendel");
    name_ = folder_ + QStringLiteral("/Tonkelter.ini");
    ASSERT_TRUE(QDir().mkdir(folder_));
  }
  void TearDown() override { disk_.reset(); }  // unmounts

  QStringList FolderEntries() const {
    return QDir(folder_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                   QDir::NoDotAndDotDot);
  }

  std::unique_ptr<SmallTmpfs> disk_;
  QString folder_;
  QString name_;
};

TEST_F(TIniFileFullDiskTest, AFullDiskIsReportedAndTheOldFileStaysByteForByte) {
  struct Case {
    const char* name;
    qsizetype size;    // of the old file and about the new one
    qint64 freeBytes;  // left free on the disk before the save
  };
  // A file smaller than a write buffer (Qt's holds 16 KB) and a larger one;
  // with a little room left the first write goes through in part.
  const Case cases[] = {
      {"300 bytes, disk full", 300, 0},
      {"100 KB, disk full", 100 * 1024, 0},
      {"100 KB, 16 KB free", 100 * 1024, 16 * 1024},
  };
  // The text is fetched at run time because strerror depends on the locale.
  const QString reason = QString::fromLocal8Bit(std::strerror(ENOSPC));
  for (const bool batched : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (batched ? ", one update" : ", a single write"));
      // The old file needs room, so the disk is emptied first and filled only after the file is
      // written.
      disk_->Unfill();
      const QByteArray old = SettingsOfSize(c.size);
      ASSERT_TRUE(WriteFileBytes(name_, old));
      ASSERT_TRUE(disk_->Fill(c.freeBytes));

      TIniFile ini(name_);
      // Used twice on the same object. A single write throws from WriteInteger, a batched one from
      // EndUpdate after changing a key, another section's key and a new section.
      const auto save = [&] {
        if (batched) ini.BeginUpdate();
        ini.WriteInteger(u"Config"_s, u"Left"_s, 2);
        if (batched) {
          ini.WriteString(u"Source"_s, u"History0"_s, u"/neu/"_s);
          ini.WriteString(u"Dest"_s, u"History0"_s, u"/ziel/"_s);
          ini.EndUpdate();
        }
      };
      try {
        save();
        ADD_FAILURE() << "no error";
      } catch (const EIniFileException& e) {
        const QString text = QString::fromUtf8(e.what());
        EXPECT_TRUE(
            text.startsWith(QStringLiteral("Die Datei \"%1\" kann nicht geschrieben werden: ")
                                .arg(QDir::toNativeSeparators(name_))))
            << e.what();
        EXPECT_TRUE(text.endsWith(reason)) << e.what();
      }
      EXPECT_EQ(ReadFileBytes(name_), old);
      EXPECT_EQ(FolderEntries(), QStringList{u"Tonkelter.ini"_s});
      // The failed change is dropped from memory too, also when it was part of an update.
      EXPECT_EQ(ini.ReadInteger(u"Config"_s, u"Left"_s, 0), 1);

      // With room again the same save goes through.
      disk_->Unfill();
      // A failed EndUpdate must have closed its update. If it were still open, this save would
      // only end an inner level and the file would keep Left=1.
      save();
      EXPECT_EQ(TIniFile(name_).ReadInteger(u"Config"_s, u"Left"_s, 0), 2);
      EXPECT_EQ(FolderEntries(), QStringList{u"Tonkelter.ini"_s});
    }
  }
}

}  // namespace
