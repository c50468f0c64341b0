#pragma once

// A small writer of Shell Link (.lnk) files for the tests, after the
// published binary format; only the parts the reader looks at.

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include "platform/ShellLink.h"

namespace lnk {

inline void PutU16(QByteArray& out, quint16 v) {
  char b[2];
  qToLittleEndian(v, b);
  out.append(b, 2);
}
inline void PutU32(QByteArray& out, quint32 v) {
  char b[4];
  qToLittleEndian(v, b);
  out.append(b, 4);
}
inline QByteArray Utf16(const QString& s) {
  QByteArray out;
  for (const QChar c : s) PutU16(out, c.unicode());
  return out;
}
inline QByteArray Utf16Z(const QString& s) { return Utf16(s) + QByteArray(2, '\0'); }
inline QByteArray AnsiZ(const QString& s) { return s.toLatin1() + '\0'; }

inline QByteArray Item(const QByteArray& body) {
  QByteArray out;
  PutU16(out, quint16(body.size() + 2));
  return out + body;
}

// Root item: the computer with its drives.
inline QByteArray ComputerItem() {
  return Item(QByteArray::fromHex("1f50e04fd020ea3a6910a2d808002b30309d"));
}
// Root item of something that is no part of the file system (the control panel).
inline QByteArray ControlPanelItem() {
  return Item(QByteArray::fromHex("1f702020ec21ea3a6910a2dd08002b30309d"));
}
inline QByteArray DriveItem(const QString& root) {
  QByteArray body = "\x2f" + AnsiZ(root);
  body.resize(0x17, '\0');
  return Item(body);
}
// A folder or file entry with its short name and, when given, the long name
// in an extension block of version 9.
inline QByteArray FileItem(const QString& shortName, const QString& longName, bool folder) {
  QByteArray body;
  body += char(folder ? 0x31 : 0x32);
  body += '\0';
  PutU32(body, 0);                     // size
  PutU32(body, 0);                     // modification time
  PutU16(body, folder ? 0x10 : 0x20);  // attributes
  body += AnsiZ(shortName);
  if ((body.size() + 2) % 2) body += '\0';  // even offset in the item
  if (!longName.isEmpty()) {
    const quint16 at = quint16(body.size() + 2);
    QByteArray ext;
    PutU16(ext, 0);  // size, set below
    PutU16(ext, 9);
    PutU32(ext, 0xBEEF0004);
    ext += QByteArray(8 + 2 + 2 + 8 + 8, '\0');  // times, identifier, references
    PutU16(ext, 0);                              // no localized name
    ext += QByteArray(8, '\0');
    ext += Utf16Z(longName);
    PutU16(ext, at);
    qToLittleEndian(quint16(ext.size()), ext.data());
    body += ext;
  }
  return Item(body);
}

struct Link {
  quint32 flags = 0;    // more link flags, e.g. SLDF_RUNAS_USER
  bool unicode = true;  // string data in UTF-16
  QByteArray idList;    // items without the terminator; empty: none
  bool linkInfo = false;
  bool unicodeInfo = false;  // link info with Unicode paths as well
  QString localBase;         // empty: no local path
  QString netName;           // empty: no network share
  QString suffix;
  QString description, relativePath, workingDir, arguments, iconLocation;
};

inline QByteArray LinkInfo(const Link& l) {
  const quint32 headerSize = l.unicodeInfo ? 0x24 : 0x1C;
  QByteArray body;
  quint32 volume = 0, local = 0, network = 0, localU = 0, suffixU = 0;
  auto offset = [&] { return quint32(headerSize + body.size()); };
  if (!l.localBase.isEmpty()) {
    volume = offset();
    PutU32(body, 0x11);
    PutU32(body, 3);
    PutU32(body, 0x1234);
    PutU32(body, 0x10);
    body += '\0';
    local = offset();
    body += AnsiZ(l.localBase);
  }
  if (!l.netName.isEmpty()) {
    network = offset();
    const QByteArray name = AnsiZ(l.netName);
    PutU32(body, 0x14 + name.size());
    PutU32(body, 0);
    PutU32(body, 0x14);
    PutU32(body, 0);
    PutU32(body, 0x20000);
    body += name;
  }
  const quint32 suffix = offset();
  body += AnsiZ(l.suffix);
  if (l.unicodeInfo) {
    if (!l.localBase.isEmpty()) {
      localU = offset();
      body += Utf16Z(l.localBase);
    }
    suffixU = offset();
    body += Utf16Z(l.suffix);
  }
  QByteArray out;
  PutU32(out, headerSize + body.size());
  PutU32(out, headerSize);
  PutU32(out, (l.localBase.isEmpty() ? 0 : 1) | (l.netName.isEmpty() ? 0 : 2));
  for (quint32 v : {volume, local, network, suffix}) PutU32(out, v);
  if (l.unicodeInfo) {
    PutU32(out, localU);
    PutU32(out, suffixU);
  }
  return out + body;
}

inline QByteArray Write(const Link& l) {
  quint32 flags = l.flags | (l.unicode ? quint32(SLDF_UNICODE) : 0u);
  if (!l.idList.isEmpty()) flags |= SLDF_HAS_ID_LIST;
  if (l.linkInfo) flags |= SLDF_HAS_LINK_INFO;
  const struct {
    quint32 flag;
    const QString* text;
  } strings[] = {{SLDF_HAS_NAME, &l.description},
                 {SLDF_HAS_RELPATH, &l.relativePath},
                 {SLDF_HAS_WORKINGDIR, &l.workingDir},
                 {SLDF_HAS_ARGS, &l.arguments},
                 {SLDF_HAS_ICONLOCATION, &l.iconLocation}};
  for (const auto& s : strings)
    if (!s.text->isEmpty()) flags |= s.flag;

  QByteArray out;
  PutU32(out, 0x4C);
  out += QByteArray::fromHex("0114020000000000c000000000000046");
  PutU32(out, flags);
  PutU32(out, 0x20);                       // attributes
  out += QByteArray(3 * 8 + 4 + 4, '\0');  // times, size, icon index
  PutU32(out, 1);                          // show normal
  out += QByteArray(2 + 2 + 4 + 4, '\0');
  if (!l.idList.isEmpty()) {
    PutU16(out, quint16(l.idList.size() + 2));
    out += l.idList;
    PutU16(out, 0);
  }
  if (l.linkInfo) out += LinkInfo(l);
  for (const auto& s : strings) {
    if (s.text->isEmpty()) continue;
    PutU16(out, quint16(s.text->size()));
    out += l.unicode ? Utf16(*s.text) : s.text->toLatin1();
  }
  PutU32(out, 0);  // no extra data blocks
  return out;
}

}  // namespace lnk
