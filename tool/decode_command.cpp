// decode and verify over a list of files.
#include "decode_command.h"

#include <algorithm>
#include <iostream>
#include <optional>

#include "block_build.h"
#include "bytes.h"
#include "compare.h"
#include "decode.h"
#include "render.h"
#include "status.h"

namespace {

void report_unreadable(const std::string &name, const std::string &error) {
  std::cerr << "production_config_tool: cannot read " << escape_bytes(name) << ": " << error
            << "\n";
}

nlohmann::ordered_json unreadable_json(const std::string &name, const std::string &error) {
  return {{"file", name}, {"valid", false}, {"error", error}};
}

void print_json(const nlohmann::ordered_json &document) {
  // Text fields that are not UTF-8 are null beside their hex; a file name that is not UTF-8
  // gets replacement characters rather than stopping the output.
  std::cout << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
            << "\n";
}

// Reads and decodes each file in turn and hands it to `each`, which returns the file's status.
// An unreadable file is reported, goes into the JSON array as such and makes the status 2. The
// JSON array, when asked for, is printed at the end. Returns the highest status.
template <typename Each>
int for_each_file(const decode_options &options, Each each) {
  int status = TOOL_OK;
  nlohmann::ordered_json documents = nlohmann::ordered_json::array();
  for (const std::string &name : options.files) {
    const file_bytes content = read_file(name);
    if (!content.error.empty()) {
      report_unreadable(name, content.error);
      documents.push_back(unreadable_json(name, content.error));
      status = std::max(status, TOOL_USAGE_ERROR);
      continue;
    }
    status = std::max(status, each(name, content.bytes, decode_block(content.bytes), documents));
  }
  if (options.json) {
    print_json(documents);
  }
  std::cout.flush();
  return status;
}

std::string difference_text(const field_difference &difference) {
  return difference.field + " (file: " + difference.actual + ", INPUT: " + difference.expected +
         ")";
}

}  // namespace

int run_decode(const decode_options &options) {
  bool first = true;
  return for_each_file(options, [&](const std::string &name, const std::vector<std::uint8_t> &,
                                    const decoded_block &block, nlohmann::ordered_json &documents) {
    if (options.json) {
      documents.push_back(render_json(block, name));
    } else {
      const std::string text = render_input_text(block, name);
      std::cout << (first ? "" : "\n");
      std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
      first = false;
    }
    return block.valid ? TOOL_OK : TOOL_INVALID;
  });
}

int run_verify(const decode_options &options) {
  std::optional<std::vector<std::uint8_t>> expected;
  if (!options.against.empty()) {
    const file_bytes input = read_file(options.against);
    if (!input.error.empty()) {
      std::cerr << "production_config_tool: cannot open " << escape_bytes(options.against) << ": "
                << input.error << "\n";
      return TOOL_USAGE_ERROR;
    }
    const std::string_view text(reinterpret_cast<const char *>(input.bytes.data()),
                                input.bytes.size());
    const block_build built = build_block_from_text(text);
    // The generator's own messages about the input go to standard error, beside ours.
    for (const build_message &message : built.messages) {
      std::cerr << message.text << "\n";
    }
    if (built.type_row < 0) {
      std::cerr << "production_config_tool: " << escape_bytes(options.against)
                << " names no device type\n";
      return TOOL_USAGE_ERROR;
    }
    expected = built.file;
  }

  return for_each_file(options, [&](const std::string &name, const std::vector<std::uint8_t> &bytes,
                                    const decoded_block &block, nlohmann::ordered_json &documents) {
    std::optional<field_difference> difference;
    if (expected) {
      difference = first_difference(bytes, *expected);
    }
    std::string verdict = escape_bytes(name) + ": ";
    if (const decode_check *failed = block.first_failure()) {
      verdict += "INVALID: " + failed->name + ": " + failed->message;
      if (difference) {
        verdict += "; first difference from INPUT in " + difference->field;
      }
    } else if (difference) {
      verdict += "DIFFERENT from INPUT: first difference in " + difference_text(*difference);
    } else {
      verdict += expected ? "OK, same as INPUT" : "OK";
    }
    if (options.json) {
      nlohmann::ordered_json document = render_json(block, name);
      if (expected) {
        nlohmann::ordered_json first = nullptr;
        if (difference) {
          first = {{"field", difference->field},
                   {"file", difference->actual},
                   {"input", difference->expected}};
        }
        document["against"] = {
            {"input", options.against}, {"same", !difference}, {"first_difference", first}};
      }
      documents.push_back(document);
    } else {
      std::cout << verdict << "\n";
    }
    return block.valid && !difference ? TOOL_OK : TOOL_INVALID;
  });
}
