#include <gtest/gtest.h>

#include <random>

#include "common/LnkWriter.h"
#include "platform/ShellLink.h"
#include "common/TestKit.h"

namespace {

QByteArray Musik() {
  return lnk::ComputerItem() + lnk::DriveItem("C:\\") + lnk::FileItem("MUSIK~1", "Musik Sammlung", true) +
         lnk::FileItem("LIEDER", "", true) + lnk::FileItem("SONG~1.WAV", "Song eins.wav", false);
}

struct TargetCase {
  const char* what;
  lnk::Link link;
  const char16_t* target;
};

TEST(ShellLink, TargetComesFromLinkInfoThenIdList) {
  lnk::Link local;
  local.linkInfo = true;
  local.localBase = "C:\\Daten\\";
  local.suffix = "Musik";
  local.idList = Musik();
  lnk::Link unicodeInfo = local;
  unicodeInfo.unicodeInfo = true;
  unicodeInfo.localBase = "C:\\Ärger\\";
  lnk::Link network = local;
  network.netName = "\\\\server\\share";
  lnk::Link networkOnly;
  networkOnly.linkInfo = true;
  networkOnly.netName = "\\\\server\\share";
  lnk::Link ignoredInfo = local;
  ignoredInfo.flags = SLDF_FORCE_NO_LINKINFO;
  lnk::Link idList;
  idList.idList = Musik();
  lnk::Link noFileSystem;
  noFileSystem.idList = lnk::ControlPanelItem() + lnk::FileItem("X", "", false);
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
    l.description = "Lieder für später";
    l.relativePath = "..\\Musik";
    l.workingDir = "C:\\Arbeit";
    l.arguments = "--preset \"extreme\"";
    l.iconLocation = "C:\\icon.ico";
    ShellLink link;
    ASSERT_TRUE(ParseShellLink(lnk::Write(l), link));
    EXPECT_EQ(link.Description, l.description);
    EXPECT_EQ(link.RelativePath, l.relativePath);
    EXPECT_EQ(link.WorkingDir, l.workingDir);
    EXPECT_EQ(link.Arguments, l.arguments);
    EXPECT_EQ(link.IconLocation, l.iconLocation);
    EXPECT_TRUE(link.LinkFlags & SLDF_RUNAS_USER);
    EXPECT_EQ(bool(link.LinkFlags & SLDF_UNICODE), unicode);
  }
}

TEST(ShellLink, BrokenDataIsRefused) {
  lnk::Link l;
  l.linkInfo = true;
  l.unicodeInfo = true;
  l.localBase = "C:\\Daten\\";
  l.netName = "\\\\server\\share";
  l.suffix = "Musik";
  l.idList = Musik();
  l.description = "Beschreibung";
  l.arguments = "-V 2";
  const QByteArray good = lnk::Write(l);
  ShellLink link;
  ASSERT_TRUE(ParseShellLink(good, link));

  // Every cut before the trailing terminal block loses a part that the flags promise.
  for (qsizetype size = 0; size < good.size() - 4; ++size)
    EXPECT_FALSE(ParseShellLink(good.left(size), link)) << size;

  QByteArray wrongClsid = good;
  wrongClsid[10] = 'x';
  QByteArray wrongHeader = good;
  wrongHeader[0] = 0x4D;
  QByteArray hugeIdList = good;
  qToLittleEndian(quint16(0xFFF0), hugeIdList.data() + 0x4C);
  QByteArray badSuffix = good;
  const qsizetype info = 0x4C + 2 + Musik().size() + 2;
  qToLittleEndian(quint32(0x7FFFFFF0), badSuffix.data() + info + 32);  // the Unicode suffix
  for (const QByteArray& bad : {wrongClsid, wrongHeader, hugeIdList, badSuffix, QByteArray("not a link")}) {
    link.Description = "stale";
    EXPECT_FALSE(ParseShellLink(bad, link));
    EXPECT_TRUE(link.Description.isEmpty());
  }
}

TEST(ShellLink, CorruptedBytesAreReadSafely) {
  lnk::Link l;
  l.linkInfo = true;
  l.unicodeInfo = true;
  l.localBase = "C:\\Daten\\";
  l.netName = "\\\\server\\share";
  l.idList = Musik();
  l.arguments = "-V 2";
  const QByteArray good = lnk::Write(l);
  std::mt19937 random(20261221);
  for (int round = 0; round < 5000; ++round) {
    QByteArray bad = good;
    for (int flips = 1 + round % 4; flips > 0; --flips)
      bad[qsizetype(random() % quint32(bad.size()))] = char(random());
    ShellLink link;
    if (ParseShellLink(bad, link)) {
      EXPECT_LE(link.Target().size(), bad.size());
    }
  }
}

}  // namespace
