// The one way into the generator from the rest of the project: build a block from settings text
// in this process, with the generator's own steps, and get back what its run would give. The
// program-wide state is reset before and after each call, so callers never touch it, and the
// bytes are the ones production_config_generator writes for the same input.
#ifndef BLOCK_BUILD_H
#define BLOCK_BUILD_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// What the generator printed while it read one input line.
struct build_message {
  std::size_t line = 0;  // 1-based line of the input text (the template's lines, then the extra)
  std::string text;      // as printed, without the final line end
  bool problem = false;  // a message about refused input, not a verbose note
};

struct block_build {
  int type_row = -1;               // the application_list row; -1 when no block was built
  std::vector<std::uint8_t> file;  // the output file: the magic, then the block; empty when none
  std::vector<build_message> messages;
  std::size_t first_extra_line = 0;  // the line number of the first extra line
  bool refused = false;              // no block, or a message about refused input

  // The messages of refused input, in order.
  std::vector<const build_message *> problems() const;
};

// Builds the block from `text`, followed by `extra` lines when given (a template and one line
// per setting, say). A text that does not end in a line end gets one before the extra lines.
// With `verbose` the messages include the generator's --verbose notes.
block_build build_block_from_text(std::string_view text, std::string_view extra = {},
                                  bool verbose = false);

// A message as build_block_handing_messages() hands it over: the text is valid during the call.
struct build_message_view {
  std::size_t line = 0;
  std::string_view text;
  bool problem = false;
};

// The same run for a caller that builds very many blocks and looks at each message once (the
// fuzz loop): `each` gets the messages in order, as build_block_from_text() would give them,
// and the result's `messages` stays empty, so that no message is copied.
block_build build_block_handing_messages(
    std::string_view text, std::string_view extra, bool verbose,
    const std::function<void(const build_message_view &)> &each);

#endif
