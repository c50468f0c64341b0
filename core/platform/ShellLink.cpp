/*
 * Turns the bytes of a Shell Link into a ShellLink: a fixed header, then an item ID list, a link
 * info block and counted strings, each present only when its header flag is set. ParseShellLink
 * walks these with one running offset, so a section must be measured even when its content is not
 * wanted. Reads go through Bytes, whose empty optionals become a false result further up. The
 * parts can yield up to three candidate paths, among which Target chooses afterwards.
 */
#include "platform/ShellLink.h"

#include <QtEndian>

#include <cstring>
#include <optional>

#include "platform/Windows1252.h"

namespace {

constexpr quint32 kHeaderSize = 0x4C;
constexpr char kLinkClsid[16] = {'\x01', '\x14', '\x02', '\x00', '\x00', '\x00', '\x00', '\x00',
                                 '\xC0', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00', '\x46'};
// {20D04FE0-3AEA-1069-A2D8-08002B30309D}, the computer with its drives.
constexpr char kMyComputerClsid[16] = {'\xE0', '\x4F', '\xD0', '\x20', '\xEA', '\x3A',
                                       '\x69', '\x10', '\xA2', '\xD8', '\x08', '\x00',
                                       '\x2B', '\x30', '\x30', '\x9D'};
constexpr quint32 kFileEntryExtension = 0xBEEF0004;

// Bounds-checked little-endian reads from one structure of the file; every
// offset and size in a link comes from outside and is checked before use.
class Bytes {
 public:
  // Only a view is kept, so the buffer must outlive this object and whatever Sub cuts from it.
  explicit Bytes(QByteArrayView data) : data_(data) {}

  qsizetype Size() const { return data_.size(); }
  bool Has(qsizetype at, qsizetype count) const {
    // The count is compared with the room left, as a sum of at and count could overflow. With 10
    // bytes, 2 at offset 8 fit and 3 do not; 0 at offset 10 is allowed.
    return at >= 0 && count >= 0 && at <= data_.size() && count <= data_.size() - at;
  }
  std::optional<quint16> U16(qsizetype at) const {
    if (!Has(at, 2)) return std::nullopt;
    return qFromLittleEndian<quint16>(data_.data() + at);
  }
  std::optional<quint32> U32(qsizetype at) const {
    if (!Has(at, 4)) return std::nullopt;
    return qFromLittleEndian<quint32>(data_.data() + at);
  }
  // Offsets in the result count from its own start, and reads cannot run on into the structure
  // behind it.
  std::optional<Bytes> Sub(qsizetype at, qsizetype count) const {
    if (!Has(at, count)) return std::nullopt;
    return Bytes(data_.sliced(at, count));
  }
  // Unchecked: the caller must have tested the range with Has or by the size of the item.
  QByteArrayView View(qsizetype at, qsizetype count) const { return data_.sliced(at, count); }

  // A string ending in a null character inside the structure.
  std::optional<QString> AnsiZ(qsizetype at) const {
    if (!Has(at, 0)) return std::nullopt;
    const QByteArrayView rest = data_.sliced(at);
    const qsizetype end = rest.indexOf('\0');
    if (end < 0) return std::nullopt;
    return FromWindows1252(rest.first(end));
  }
  std::optional<QString> Utf16Z(qsizetype at) const {
    // Steps by whole characters, so the zero high byte of a Latin letter does not end the text.
    // For "AB" at 20 the null is found at 24, and (24 - 20) / 2 gives 2 characters.
    for (qsizetype end = at; Has(end, 2); end += 2) {
      if (*U16(end) == 0) return Utf16(at, (end - at) / 2);
    }
    return std::nullopt;
  }
  // The caller must have checked 2 * chars bytes from at; the optional is dereferenced without a
  // test.
  QString Utf16(qsizetype at, qsizetype chars) const {
    QString text(chars, Qt::Uninitialized);
    for (qsizetype i = 0; i < chars; ++i) text[i] = QChar(*U16(at + 2 * i));
    return text;
  }

 private:
  QByteArrayView data_;
};

QString JoinWindowsPath(const QString& folder, const QString& name) {
  if (name.isEmpty()) return folder;
  if (folder.isEmpty() || folder.endsWith(u'\\')) return folder + name;
  return folder + u'\\' + name;
}

// The long name in a file entry's extension block; its place depends on the
// block's version.
std::optional<QString> LongNameOf(const Bytes& item, qsizetype from) {
  // Looks for the block by its signature, 4 bytes into it, at every second byte. Has(at, 8) covers
  // the three reads below. The first match decides: if it turns out unusable, the search does not
  // go on and the caller keeps the primary name.
  for (qsizetype at = from; item.Has(at, 8); at += 2) {
    if (*item.U32(at + 4) != kFileEntryExtension) continue;
    const quint16 size = *item.U16(at);
    const quint16 version = *item.U16(at + 2);
    const std::optional<Bytes> block = item.Sub(at, size);
    if (!block) return std::nullopt;
    // Tested from the highest version down, since version 9 would also satisfy the lower limits.
    // Offsets count from the start of the block; below version 3 no long name is read.
    const qsizetype nameAt = version >= 9   ? 46
                             : version >= 8 ? 42
                             : version >= 7 ? 38
                             : version >= 3 ? 20
                                            : -1;
    if (nameAt < 0) return std::nullopt;
    return block->Utf16Z(nameAt);
  }
  return std::nullopt;
}

// The path of a file entry item: the long name when the item has one, else
// its primary (short) name.
std::optional<QString> FileEntryName(const Bytes& item, quint8 type) {
  constexpr qsizetype kPrimaryName = 14;
  qsizetype after = 0;
  std::optional<QString> primary;
  if (type & 0x04) {
    primary = item.Utf16Z(kPrimaryName);
    if (primary) after = kPrimaryName + 2 * (primary->size() + 1);
  } else {
    primary = item.AnsiZ(kPrimaryName);
    // Skips the name and its null, then rounds up to an even offset, as LongNameOf steps by two: 6
    // characters end at 14 + 6 + 1 = 21, so the search begins at 22. This counts one character per
    // byte of the name.
    if (primary) after = (kPrimaryName + primary->size() + 1 + 1) & ~qsizetype(1);
  }
  if (!primary) return std::nullopt;
  const std::optional<QString> longName = LongNameOf(item, after);
  return longName && !longName->isEmpty() ? longName : primary;
}

// The file-system path an item ID list names: the computer, a drive, then
// folders and files. Empty for anything else (control panel, libraries ...).
// False when the list itself is broken.
bool PathFromIdList(const Bytes& list, QString& path) {
  path.clear();
  QString built;
  bool fileSystem = true;
  for (qsizetype at = 0;;) {
    // An item's size includes these two bytes, and a size of 0 ends the list. A list that stops
    // without that end mark is broken.
    const std::optional<quint16> size = list.U16(at);
    if (!size) return false;
    if (*size == 0) break;
    const std::optional<Bytes> item = list.Sub(at, *size);
    // Below 3 bytes an item has no room for its type, which is read at offset 2.
    if (*size < 3 || !item) return false;
    at += *size;
    // The rest is still walked, so damage behind a foreign item is noticed all the same.
    if (!fileSystem) continue;
    // The mask 0x70 leaves the kind: 0x2F becomes 0x20, a drive, and 0x32 becomes 0x30, a file
    // entry, which counts only after a drive. A drive "C:\" and an entry "Music" build "C:\Music".
    const quint8 type = quint8(item->View(2, 1)[0]);
    if (type == 0x1F) {
      // A root folder: only the computer leads to file-system paths.
      fileSystem = built.isEmpty() && item->Has(4, 16) &&
                   std::memcmp(item->View(4, 16).data(), kMyComputerClsid, 16) == 0;
    } else if ((type & 0x70) == 0x20) {
      const std::optional<QString> drive = item->AnsiZ(3);
      fileSystem = drive && !drive->isEmpty();
      if (fileSystem) built = *drive;
    } else if ((type & 0x70) == 0x30 && !built.isEmpty()) {
      const std::optional<QString> name = FileEntryName(*item, type);
      fileSystem = name.has_value();
      if (fileSystem) built = JoinWindowsPath(built, *name);
    } else {
      fileSystem = false;
    }
  }
  // One item that does not fit drops the whole path; a partial one would name the wrong target.
  if (fileSystem) path = built;
  return true;
}

// A string of the link info: the Unicode one when the structure has it.
std::optional<QString> InfoString(const Bytes& data, quint32 ansiOffset,
                                  std::optional<quint32> unicodeOffset) {
  // An offset of 0 means no Unicode string. A Unicode string that is present but broken fails,
  // without falling back to the other.
  if (unicodeOffset && *unicodeOffset != 0) return data.Utf16Z(*unicodeOffset);
  return data.AnsiZ(ansiOffset);
}

bool ParseLinkInfo(const Bytes& info, ShellLink& link) {
  const auto headerSize = info.U32(4);
  const auto flags = info.U32(8);
  const auto localOffset = info.U32(16);
  const auto networkOffset = info.U32(20);
  const auto suffixOffset = info.U32(24);
  if (!headerSize || !flags || !localOffset || !networkOffset || !suffixOffset) return false;
  // The seven fields up to offset 28 must be there; a header of at least 36 bytes adds the two
  // Unicode offsets at 28 and 32.
  if (*headerSize < 0x1C || *headerSize > info.Size()) return false;
  const bool unicode = *headerSize >= 0x24;
  const auto localOffsetUnicode = unicode ? info.U32(28) : std::nullopt;
  const auto suffixOffsetUnicode = unicode ? info.U32(32) : std::nullopt;

  const std::optional<QString> suffix = InfoString(info, *suffixOffset, suffixOffsetUnicode);
  if (!suffix) return false;
  if (*flags & 0x1) {
    const std::optional<QString> base = InfoString(info, *localOffset, localOffsetUnicode);
    if (!base) return false;
    // Joined as they stand, with no separator added, unlike the network path below.
    link.LocalPath = *base + *suffix;
  }
  if (*flags & 0x2) {
    const auto size = info.U32(*networkOffset);
    if (!size) return false;
    const std::optional<Bytes> network = info.Sub(*networkOffset, *size);
    if (!network) return false;
    const auto nameOffset = network->U32(8);
    if (!nameOffset) return false;
    // The fixed part is 20 bytes long, so only a name starting behind it leaves room for a Unicode
    // offset at 20.
    const auto nameOffsetUnicode = *nameOffset > 0x14 ? network->U32(20) : std::nullopt;
    const std::optional<QString> name = InfoString(*network, *nameOffset, nameOffsetUnicode);
    if (!name) return false;
    link.NetworkPath = JoinWindowsPath(*name, *suffix);
  }
  return true;
}

}  // namespace

QString ShellLink::Target() const {
  // Both link info paths can be set, as their flags are tested separately; the network path then
  // wins. The ID list serves only when neither is there.
  if (!NetworkPath.isEmpty()) return NetworkPath;
  if (!LocalPath.isEmpty()) return LocalPath;
  return IdListPath;
}

bool ParseShellLink(const QByteArray& Data, ShellLink& Link) {
  Link = ShellLink();
  const Bytes data(Data);
  // An empty optional differs from any number, so data under 4 bytes fails here too. The full
  // header being present is what allows the unchecked flag read below.
  if (data.U32(0) != kHeaderSize || !data.Has(0, kHeaderSize) ||
      std::memcmp(Data.constData() + 4, kLinkClsid, 16) != 0)
    return false;
  ShellLink link;
  link.LinkFlags = *data.U32(20);
  qsizetype at = kHeaderSize;

  if (link.LinkFlags & SLDF_HAS_ID_LIST) {
    const auto size = data.U16(at);
    if (!size) return false;
    const std::optional<Bytes> list = data.Sub(at + 2, *size);
    if (!list || !PathFromIdList(*list, link.IdListPath)) return false;
    // The list's size leaves out its own two bytes, whereas the link info's size, added below,
    // includes its four.
    at += 2 + *size;
  }
  if (link.LinkFlags & SLDF_HAS_LINK_INFO) {
    const auto size = data.U32(at);
    if (!size || *size < 0x1C) return false;
    const std::optional<Bytes> info = data.Sub(at, *size);
    if (!info) return false;
    // A link info that is to be ignored is still stepped over, or the strings would be read from
    // the wrong place.
    if (!(link.LinkFlags & SLDF_FORCE_NO_LINKINFO) && !ParseLinkInfo(*info, link)) return false;
    at += *size;
  }
  // The table's order is the order in the file. The strings carry no mark of their own, so a
  // swapped row would put texts into the wrong fields.
  const struct {
    quint32 flag;
    QString ShellLink::*field;
  } strings[] = {
      {SLDF_HAS_NAME, &ShellLink::Description},
      {SLDF_HAS_RELPATH, &ShellLink::RelativePath},
      {SLDF_HAS_WORKINGDIR, &ShellLink::WorkingDir},
      {SLDF_HAS_ARGS, &ShellLink::Arguments},
      {SLDF_HAS_ICONLOCATION, &ShellLink::IconLocation},
  };
  const bool unicode = link.LinkFlags & SLDF_UNICODE;
  for (const auto& s : strings) {
    if (!(link.LinkFlags & s.flag)) continue;
    const auto count = data.U16(at);
    if (!count) return false;
    at += 2;
    // The count is in characters: 5 take 10 bytes in Unicode and 5 otherwise.
    const qsizetype bytes = unicode ? 2 * qsizetype(*count) : *count;
    if (!data.Has(at, bytes)) return false;
    link.*s.field = unicode ? data.Utf16(at, *count) : FromWindows1252(data.View(at, bytes));
    at += bytes;
  }
  // Handed over only now, so after a failure the caller holds an empty link, not a half-filled
  // one.
  Link = link;
  return true;
}
