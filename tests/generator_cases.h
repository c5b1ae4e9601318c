// Expected output files of the generator, built field by field from block offsets, and the table
// form of the end-to-end cases that run the generator on one input file and expect a whole block.
#ifndef GENERATOR_CASES_H
#define GENERATOR_CASES_H

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

enum class device { generic, ias, plug };

// Bytes that stand at a block offset (file offset = block offset + 4).
struct field {
  std::size_t offset;
  std::string bytes;
};

// The bytes spelt by "EF CD AB": pairs of hexadecimal digits separated by blanks.
std::string bytes(std::string_view hex_text);

// A 16-byte text field holding `text`: NUL bytes behind a shorter text, the first 16 of a longer.
std::string text_field(std::string_view text);

// The output file of a block of `type` with its defaults, `fields` written over them, and the
// block checksum of the result in its first four bytes.
std::string expected_output(device type, const std::vector<field> &fields);

// What --verbose prints before the first line is read, for the input file "input.txt".
std::string verbose_head(device type);

// One run on input.txt that ends with a complete block and exit status 0.
struct input_case {
  std::string name;           // the test's name: letters, digits and underscores
  device type;                // the block expected
  std::string input;          // all of input.txt
  bool verbose;               // run with --verbose; `out` then follows verbose_head(type)
  std::string out;            // standard output, the messages about lines and values
  std::vector<field> fields;  // the block's bytes that differ from the type's defaults
};

inline void PrintTo(const input_case &c, std::ostream *os) {
  *os << c.name;
}

// Names a parameterised test after its case's `name`.
struct case_name {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case> &p) const {
    return p.param.name;
  }
};

// Runs the generator on the case's input in a fresh directory and checks standard output, standard
// error (empty), exit status and the output file byte for byte.
void check_input_case(const input_case &c);

#endif
