// A small program that deletes one folder tree with DeleteFolderTree and
// prints its counters, for the test that runs the deletion as an ordinary
// user (root is not held back by rights).
//
//   DeleteTreeHost BASE   prints "counts <folders> <files> <failures>"

#include <cstdio>

#include "platform/FileName.h"
#include "support/FileUtils.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: DeleteTreeHost BASE\n", stderr);
    return 2;
  }
  quint32 folders = 0, files = 0, failures = 0;
  DeleteFolderTree(DecodeFileName(argv[1]), QString(), true, folders, files, failures);
  std::printf("counts %u %u %u\n", folders, files, failures);
  return 0;
}
