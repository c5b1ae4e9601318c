// Fuzz target: arbitrary bytes as a production configuration file given to the decoder. Each
// input is decoded twice: once as it is, and once as a copy whose `len`, install-code CRC and
// block checksum are set to the values that fit its bytes (a second pass: random bytes almost
// never carry a right checksum, and without it nearly every block stops at that check, so the
// rest of the checks and the round trip would hardly run). The second pass sets only those
// three fields, with the library's own checksum routines; every other byte is the fuzzer's.
//
// For every file decoded:
// - decode, render_input_text, render_json_text and first_difference throw nothing, and the
//   JSON text reads as JSON in UTF-8 (a text that is not UTF-8 is given as hex);
// - the input text builds a block when and only when the file's device type is known, and then
//   the generator takes every line of it without a message;
// - what the generator builds from it decodes as valid;
// - a file decoded as valid comes back from its input text byte for byte, and first_difference
//   finds a difference exactly when two files differ.
// A violated rule prints one line and traps. Reads outside the file's bytes are caught by
// AddressSanitizer: the decoder gets a span of exactly the input's size.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "block_build.h"
#include "compare.h"
#include "decode.h"
#include "production_config.h"
#include "production_config_secur.h"
#include "render.h"

namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t MAGIC_SIZE = production_config_header.size();

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "decode_fuzz: %s\n", rule);
  __builtin_trap();
}

void check(bool holds, const char *rule) {
  if (!holds) {
    fail(rule);
  }
}

void check_file(std::span<const std::uint8_t> file) {
  const decoded_block block = decode_block(file);
  check(block.valid == (block.first_failure() == nullptr), "valid disagrees with the checks");

  // The JSON text is a JSON document, in UTF-8 (a text that is not UTF-8 is given as hex).
  // accept() reads it without building the document.
  check(nlohmann::ordered_json::accept(render_json_text(block, "input.bin")),
        "render_json_text gave text that is not JSON in UTF-8");

  const std::string text = render_input_text(block, "input.bin");
  std::size_t messages = 0;
  const block_build built = build_block_handing_messages(
      text, {}, false, [&](const build_message_view & /*message*/) { ++messages; });
  check((built.type_row >= 0) == (block.type_row >= 0),
        "the input text builds a block without a known device type, or none with one");
  if (built.type_row < 0) {
    return;  // the generator has said that the type word is missing
  }
  check(messages == 0, "the generator printed a message on the input text");
  const bytes &again = built.file;
  check(decode_block(again).valid, "the block built from the input text is not valid");

  const bool equal = std::equal(file.begin(), file.end(), again.begin(), again.end());
  check(first_difference(file, again).has_value() != equal,
        "first_difference disagrees with a byte comparison");
  check(!first_difference(file, file).has_value(), "first_difference finds a file unlike itself");
  if (block.valid && !equal) {
    const auto difference = first_difference(file, again);
    std::fprintf(stderr, "decode_fuzz: first difference in %s: %s, built %s\n",
                 difference->field.c_str(), difference->actual.c_str(),
                 difference->expected.c_str());
    fail("a valid file does not come back from its input text");
  }
}

// Sets len (when the block's size is a device type's), the install-code CRC (unless the code
// and its CRC are all zero: no install code) and the block checksum to the values that fit.
void seal(bytes &file) {
  if (file.size() < MAGIC_SIZE + OFFSET_VERSION) {
    return;
  }
  std::uint8_t *block = file.data() + MAGIC_SIZE;
  const std::size_t block_size = file.size() - MAGIC_SIZE;
  for (const application_entry &entry : application_list) {
    if (block_size == static_cast<std::size_t>(COMMON_PART_SIZE + entry.section_size)) {
      store_le16(block + OFFSET_LEN, static_cast<std::uint16_t>(block_size));
    }
  }
  if (block_size >= static_cast<std::size_t>(COMMON_PART_SIZE)) {
    const std::uint8_t *code = block + OFFSET_INSTALLCODE;
    bool set = load_le16(block + OFFSET_INSTALLCODE_CRC) != 0;
    for (std::size_t i = 0; i < INSTALLCODE_SIZE; ++i) {
      set = set || code[i] != 0;
    }
    if (set) {
      store_le16(block + OFFSET_INSTALLCODE_CRC, installcode_crc(code));
    }
  }
  const std::uint16_t len = load_le16(block + OFFSET_LEN);
  if (len > OFFSET_LEN && len <= PRODUCTION_CONFIG_MAX_SIZE && block_size >= len) {
    store_le32(block + OFFSET_CRC,
               zb_calculate_production_config_crc(block, static_cast<std::uint8_t>(len)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    // libFuzzer hands over a buffer of exactly `size` bytes, so a read past it is caught.
    check_file(std::span(data, size));
    bytes sealed(data, data + size);
    seal(sealed);
    if (!std::equal(sealed.begin(), sealed.end(), data)) {
      check_file(sealed);  // a vector of exactly `size` bytes as well
    }
  } catch (const std::exception &error) {
    std::fprintf(stderr, "decode_fuzz: exception: %s\n", error.what());
    __builtin_trap();
  }
  return 0;
}
