/*
 * Builds link files in memory with lnk::Write, runs them through ParseShellLink and checks the
 * resulting ShellLink. The first tests fix which part of a link supplies the target and that
 * strings survive both encodings. The later ones start from one valid image and cut, patch or
 * randomly alter its bytes, where the parser has to refuse the data or stay within bounds.
 */
#include <gtest/gtest.h>

#include <random>

#include "common/LnkWriter.h"
#include "common/TestKit.h"
#include "platform/ShellLink.h"

using namespace Qt::StringLiterals;

namespace {

// The items name one path from the root down. An item with an empty long name falls back to its
// short one, so the list reads C:\Musik Sammlung\LIEDER\Song eins.wav.
QByteArray Musik() {
  return lnk::ComputerItem() + lnk::DriveItem(u"C:\\"_s) +
         lnk::FileItem(u"MUSIK~1"_s, u"Musik Sammlung"_s, true) +
         lnk::FileItem(u"LIEDER"_s, u""_s, true) +
         lnk::FileItem(u"SONG~1.WAV"_s, u"Song eins.wav"_s, false);
}

struct TargetCase {
  const char* what;
  lnk::Link link;
  const char16_t* target;
};

TEST(ShellLink, TargetComesFromLinkInfoThenIdList) {
  lnk::Link local;
  local.linkInfo = true;
  local.localBase = u"C:\\Daten\\"_s;
  local.suffix = u"Musik"_s;
  // The ID list names a different path than the link info, so the result shows which source was
  // used.
  local.idList = Musik();
  lnk::Link unicodeInfo = local;
  unicodeInfo.unicodeInfo = true;
  unicodeInfo.localBase = u"C:\\Ärger\\"_s;
  lnk::Link network = local;
  // The local base stays set, which proves that the share wins. It has no trailing backslash, so
  // one is inserted before the suffix: \\server\share\Musik.
  network.netName = u"\\\\server\\share"_s;
  lnk::Link networkOnly;
  networkOnly.linkInfo = true;
  networkOnly.netName = u"\\\\server\\share"_s;
  lnk::Link ignoredInfo = local;
  ignoredInfo.flags = SLDF_FORCE_NO_LINKINFO;
  lnk::Link idList;
  idList.idList = Musik();
  lnk::Link noFileSystem;
  // An item outside the file system empties the whole path; the file item X after it must not
  // surface as a target.
  noFileSystem.idList = lnk::ControlPanelItem() + lnk::FileItem(u"X"_s, u""_s, false);
  lnk::Link nothing;

  const TargetCase cases[] = {
      {"local", local, u"C:\\Daten\\Musik"},
      {"unicode link info", unicodeInfo, u"C:\\Ärger\\Musik"},
      {"network before local", network, u"\\\\server\\share\\Musik"},
      {"network share itself", networkOnly, u"\\\\server\\share"},
      {"forced without link info", ignoredInfo, u"C:\\Musik Sammlung\\LIEDER\\Song eins.wav"},
      {"id list", idList, u"C:\\Musik Sammlung\\LIEDER\\Song eins.wav"},
      {"no file-system object", noFileSystem, u""},
      {"no target at all", nothing, u""},
  };
  for (const auto& c : cases) {
    ShellLink link;
    ASSERT_TRUE(ParseShellLink(lnk::Write(c.link), link)) << c.what;
    EXPECT_EQ(link.Target(), QString::fromUtf16(c.target)) << c.what;
  }
}

TEST(ShellLink, StringDataAndFlags) {
  for (const bool unicode : {true, false}) {
    lnk::Link l;
    l.unicode = unicode;
    l.flags = SLDF_RUNAS_USER;
    // The umlauts have to survive the non-Unicode form of the strings as well.
    l.description = u"Lieder für später"_s;
    l.relativePath = u"..\\Musik"_s;
    l.workingDir = u"C:\\Arbeit"_s;
    l.arguments = u"--preset \"extreme\""_s;
    l.iconLocation = u"C:\\icon.ico"_s;
    ShellLink link;
    ASSERT_TRUE(ParseShellLink(lnk::Write(l), link));
    EXPECT_EQ(link.Description, l.description);
    EXPECT_EQ(link.RelativePath, l.relativePath);
    EXPECT_EQ(link.WorkingDir, l.workingDir);
    EXPECT_EQ(link.Arguments, l.arguments);
    EXPECT_EQ(link.IconLocation, l.iconLocation);
    EXPECT_TRUE(link.LinkFlags & SLDF_RUNAS_USER);
    // SLDF_UNICODE is not set in l.flags above; the writer derives it from l.unicode.
    EXPECT_EQ(bool(link.LinkFlags & SLDF_UNICODE), unicode);
  }
}

TEST(ShellLink, BrokenDataIsRefused) {
  lnk::Link l;
  l.linkInfo = true;
  l.unicodeInfo = true;
  l.localBase = u"C:\\Daten\\"_s;
  l.netName = u"\\\\server\\share"_s;
  l.suffix = u"Musik"_s;
  l.idList = Musik();
  l.description = u"Beschreibung"_s;
  l.arguments = u"-V 2"_s;
  const QByteArray good = lnk::Write(l);
  ShellLink link;
  // The intact image has to parse, or the refusals below would prove nothing.
  ASSERT_TRUE(ParseShellLink(good, link));

  // Every cut before the trailing terminal block loses a part that the flags promise.
  for (qsizetype size = 0; size < good.size() - 4; ++size)
    EXPECT_FALSE(ParseShellLink(good.left(size), link)) << size;

  QByteArray wrongClsid = good;
  // Bytes 4 to 19 of the header hold the class identifier.
  wrongClsid[10] = 'x';
  QByteArray wrongHeader = good;
  wrongHeader[0] = 0x4D;
  QByteArray hugeIdList = good;
  // The ID list size follows the 0x4C byte header. 0xFFF0 claims 65520 bytes, far more than the
  // file has.
  qToLittleEndian(quint16(0xFFF0), hugeIdList.data() + 0x4C);
  QByteArray badSuffix = good;
  // Skips the header, the two-byte list size, the items and the two-byte list terminator to reach
  // the link info.
  const qsizetype info = 0x4C + 2 + Musik().size() + 2;
  // The offset is still positive as a signed 32-bit number, but adding 16 to it would overflow.
  qToLittleEndian(quint32(0x7FFFFFF0), badSuffix.data() + info + 32);  // the Unicode suffix
  for (const QByteArray& bad :
       {wrongClsid, wrongHeader, hugeIdList, badSuffix, QByteArray("not a link")}) {
    // A refused parse must also wipe what the object held before.
    link.Description = u"stale"_s;
    EXPECT_FALSE(ParseShellLink(bad, link));
    EXPECT_TRUE(link.Description.isEmpty());
  }
}

TEST(ShellLink, CorruptedBytesAreReadSafely) {
  lnk::Link l;
  l.linkInfo = true;
  l.unicodeInfo = true;
  l.localBase = u"C:\\Daten\\"_s;
  l.netName = u"\\\\server\\share"_s;
  l.idList = Musik();
  l.arguments = u"-V 2"_s;
  const QByteArray good = lnk::Write(l);
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(20261221);
  for (int round = 0; round < 5000; ++round) {
    QByteArray bad = good;
    // Changes one to four bytes: round 0 changes one, round 3 up to four, round 4 one again.
    for (int flips = 1 + round % 4; flips > 0; --flips)
      bad[qsizetype(random() % quint32(bad.size()))] = char(random());
    ShellLink link;
    // Either outcome is accepted; a target with more characters than the file has bytes is not.
    if (ParseShellLink(bad, link)) {
      EXPECT_LE(link.Target().size(), bad.size());
    }
  }
}

}  // namespace
