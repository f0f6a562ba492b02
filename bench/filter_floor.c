/* SPDX-License-Identifier: ISC */
/* The least a line filter can do under a flush after every line: read the finished output
 * in large blocks and write it with one write(2) per line. */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static char block[1 << 18];

int main(int argc, char *argv[]) {
  int fd = argc > 1 ? open(argv[1], O_RDONLY) : -1;
  if (fd < 0)
    return 0;
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) {
    const char *at = block, *end = block + n;
    while (at < end) {
      const char *feed = memchr(at, '\n', (size_t)(end - at));
      const char *stop = feed ? feed + 1 : end;
      if (write(1, at, (size_t)(stop - at)) < 0)
        return 0;
      at = stop;
    }
  }
  return 0;
}
