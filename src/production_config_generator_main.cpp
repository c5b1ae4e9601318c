// production_config_generator: builds one production configuration block from a settings file.
#include <cstdio>

#include "production_config_state.h"

int main(int argc, char **argv) {
  parse_command_line(argc, argv);
  if (help_flag != 0) {
    print_help();
    return EXIT_OK;
  }
  int status = EXIT_OK;
  FILE *input = open_input_file();
  if (input != nullptr) {
    const int row = build_block(input);
    std::fclose(input);
    if (row == INPUT_UNREADABLE) {
      status = EXIT_FAILED;  // as for an input that cannot be opened: the magic alone
    } else if (row < 0) {
      return EXIT_FAILED;  // no device type or no room for the block: no output file
    }
  } else {
    status = EXIT_FAILED;  // the output file still gets the magic alone
  }
  if (!write_output_file(output_filename)) {
    return EXIT_FAILED;
  }
  return status;
}
