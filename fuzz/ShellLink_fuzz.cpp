// Feeds arbitrary bytes to the Shell Link reader: it must never read outside
// the data, and what it reads must fit in the data.
#include "platform/ShellLink.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  ShellLink link;
  if (!ParseShellLink(bytes, link)) return 0;
  const qsizetype limit = qsizetype(size);
  for (const QString* text :
       {&link.LocalPath, &link.NetworkPath, &link.IdListPath, &link.Description, &link.RelativePath,
        &link.WorkingDir, &link.Arguments, &link.IconLocation})
    if (text->size() > limit) std::abort();
  return 0;
}
