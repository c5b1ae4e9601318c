/* The plain floor for batch's speed: a loop that only writes COUNT files of 98 bytes into DIR.
 * Each file is opened under its final name, written with one write and closed; no temporary
 * name, no rename, no link, no threads. Batch does more per file than this (it builds the block
 * and goes in by an unnamed file linked into place), so this is the cost of file creation alone.
 * Usage: plain_file_loop DIR COUNT */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: plain_file_loop DIR COUNT\n");
    return 2;
  }
  const int dir_fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const long count = strtol(argv[2], NULL, 10);
  if (dir_fd < 0 || count < 0) {
    perror(argv[1]);
    return 2;
  }
  unsigned char content[98];
  memset(content, 0xA5, sizeof content);
  for (long i = 0; i < count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "%016lX.bin", (unsigned long)i);
    memcpy(content + 16, &i, sizeof i);
    const int fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || write(fd, content, sizeof content) != (ssize_t)sizeof content || close(fd) != 0) {
      perror(name);
      return 1;
    }
  }
  close(dir_fd);
  return 0;
}
