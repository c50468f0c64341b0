// An encoder that does nothing but what every encoder does: it writes its
// output file (the last argument) and ends. The benchmarks start it
// through the run and in a bare loop, so both pay for the same file.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = open(argv[argc - 1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return 1;
  const ssize_t written = write(fd, "ID3", 3);
  return close(fd) == 0 && written == 3 ? 0 : 1;
}
