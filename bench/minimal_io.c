/* The least a generator run can cost: the same file I/O as production_config_generator (open the
 * input, scan a word, read the lines, write the magic and a 94-byte block) with no parsing and no
 * checksums. The start-up benchmark compares the generator against it. */
#include <stdio.h>
#include <string.h>

static char line[1024];
static unsigned char block[4 + 94] = {0xE7, 0x37, 0xDD, 0xF6};

int main(int argc, char **argv) {
  const char *input_name = argc > 1 ? argv[1] : "input.txt";
  const char *output_name = argc > 2 ? argv[2] : "output.bin";
  FILE *input = fopen(input_name, "r");
  if (input == NULL) {
    return 1;
  }
  if (fscanf(input, "%1023s", line) != 1) {
    line[0] = '\0';
  }
  while (fgets(line, sizeof line, input) != NULL) {
    block[4 + (strlen(line) % 94)] ^= 1;
  }
  fclose(input);
  FILE *output = fopen(output_name, "wb");
  if (output == NULL) {
    return 1;
  }
  int ok = fwrite(block, 1, sizeof block, output) == sizeof block;
  return fclose(output) == 0 && ok ? 0 : 1;
}
