// Feeds arbitrary bytes to the INI file object as a settings file: reading
// must never crash, and a write must change its own key only.
#include "platform/TIniFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// In memory where possible: every write is a synced replace of the file.
QString FuzzFolderTemplate() {
  const QString shm = QStringLiteral("/dev/shm");
  return QDir(shm).exists() ? shm + QStringLiteral("/tk-fuzz-XXXXXX") : QString();
}

const QString& FuzzFileName() {
  static QTemporaryDir dir =
      FuzzFolderTemplate().isEmpty() ? QTemporaryDir() : QTemporaryDir(FuzzFolderTemplate());
  static const QString name = dir.filePath(QStringLiteral("fuzz.ini"));
  return name;
}

QByteArray FileBytes(const QString& name) {
  QFile file(name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken rule: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString& name = FuzzFileName();
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  {
    QFile file(name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    file.write(bytes);
  }

  TIniFile ini(name);
  const QString sections[] = {QStringLiteral("Config"), QStringLiteral("Source"),
                              QStringLiteral("Files"), QStringLiteral("a")};
  const QString keys[] = {QStringLiteral("Left"), QStringLiteral("History0"),
                          QStringLiteral("History1"), QStringLiteral("Title"), QStringLiteral("a")};
  ini.BeginUpdate();  // one snapshot for the many reads
  for (const QString& section : sections) {
    (void)ini.SectionExists(section);
    for (const QString& key : keys) {
      (void)ini.ReadString(section, key, QString());
      (void)ini.ReadInteger(section, key, -1);
      (void)ini.ReadBool(section, key, false);
    }
  }
  ini.EndUpdate();

  // A value made of the input's first bytes, written and read back.
  QString value = QString::fromUtf8(bytes.left(64));
  const QString left =
      ini.ReadString(QStringLiteral("Config"), QStringLiteral("Left"), QStringLiteral("<none>"));
  try {
    ini.WriteString(QStringLiteral("Source"), QStringLiteral("History0"), value);
  } catch (const EIniFileException&) {
    return 0;  // e.g. a file that could not be read is never replaced
  }
  value.replace(QLatin1String("\r\n"), QLatin1String(" "));
  value.replace(u'\r', u' ');
  value.replace(u'\n', u' ');
  Check(ini.ReadString(QStringLiteral("Source"), QStringLiteral("History0"),
                       QStringLiteral("<none>")) == value,
        "value reads back");
  Check(ini.ReadString(QStringLiteral("Config"), QStringLiteral("Left"),
                       QStringLiteral("<none>")) == left,
        "other keys unchanged");

  // Writing the same value again replaces it in place: the file stays as it is.
  const QByteArray once = FileBytes(name);
  ini.WriteString(QStringLiteral("Source"), QStringLiteral("History0"), value);
  Check(FileBytes(name) == once, "a repeated write changes nothing");

  ini.EraseSection(QStringLiteral("Source"));
  Check(!ini.SectionExists(QStringLiteral("Source")), "erased section is gone");
  Check(ini.ReadString(QStringLiteral("Config"), QStringLiteral("Left"),
                       QStringLiteral("<none>")) == left,
        "erasing keeps other sections");
  return 0;
}
