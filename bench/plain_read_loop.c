/* The plain floor for decode and verify: a loop that only reads each file named on the command
 * line (open, one read of up to 133 bytes, close) and adds up the bytes, with no decoding and
 * no output but the sum. decode_speed.sh compares the tool's blocks per second against it.
 * Usage: plain_read_loop FILE... */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
  unsigned char block[133];
  unsigned long sum = 0;
  for (int i = 1; i < argc; ++i) {
    const int fd = open(argv[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(argv[i]);
      return 2;
    }
    const ssize_t n = read(fd, block, sizeof block);
    for (ssize_t j = 0; j < n; ++j) {
      sum += block[j];
    }
    close(fd);
  }
  printf("%lu\n", sum);
  return 0;
}
