// An encoder that writes a ready MP3 (the file named by TK_BENCH_MP3) as its
// output, the last argument: a first pass of a mirror gets real MP3s that
// the tag writer can stamp, at the cost of a copy.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  const char* from = getenv("TK_BENCH_MP3");
  if (argc < 2 || !from) return 2;
  const int in = open(from, O_RDONLY);
  const int out = open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0) return 1;
  char buffer[65536];
  for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
    if (write(out, buffer, size_t(n)) != n) return 1;
  return close(out) == 0 ? 0 : 1;
}
