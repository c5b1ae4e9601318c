// decode and verify over a list of files.
#include "decode_command.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <new>
#include <optional>

#include "block_build.h"
#include "bytes.h"
#include "compare.h"
#include "decode.h"
#include "render.h"
#include "status.h"
#include "terminal_text.h"

namespace {

// The magic, the largest block; read_file reads one byte more to tell of trailing bytes.
constexpr std::size_t VERDICT_BYTES = MAGIC_SIZE + PRODUCTION_CONFIG_MAX_SIZE;

// A settings file is a few hundred bytes; anything this long is no settings file.
constexpr std::size_t MAX_SETTINGS_SIZE = 1 << 20;

void report_unreadable(const std::string &name, const std::string &error) {
  std::cerr << "production_config_tool: cannot read " << escape_bytes(name) << ": " << error
            << "\n";
}

nlohmann::ordered_json unreadable_json(const std::string &name, const std::string &error) {
  return {{"file", name}, {"valid", false}, {"error", error}};
}

// One JSON array on standard output, an element at a time: it is a whole document once
// finish() has run, however many elements there are.
class json_array_writer {
 public:
  void add(const nlohmann::ordered_json &element) {
    // Text fields that are not UTF-8 are null beside their hex; a file name that is not UTF-8
    // gets replacement characters rather than stopping the output. Each element is indented on
    // its own: re-indenting it for its place in the array would cost a copy of every element.
    std::string text = first_ ? "[\n" : ",\n";
    text += element.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    first_ = false;
  }
  void finish() { std::cout << (first_ ? "[]\n" : "\n]\n"); }

 private:
  bool first_ = true;
};

// Text for standard output: escaped when it is a terminal.
void print_text(const std::string &text, bool terminal) {
  const std::string shown = terminal ? terminal_safe(text) : std::string();
  const std::string &out = terminal ? shown : text;
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
}

// What a file's read gave: its first bytes and its size.
struct file_head {
  std::vector<std::uint8_t> bytes;
  std::uint64_t size = 0;
};

// Reads and decodes each file in turn and hands it to `each`, which returns the file's status.
// An unreadable file (or one that fails for want of memory) is reported for itself, goes into
// the JSON array as such and makes the status 2; the other files are still checked.
template <typename Each>
int for_each_file(const decode_options &options, Each each) {
  int status = TOOL_OK;
  json_array_writer array;
  for (const std::string &name : options.files) {
    std::string error;
    try {
      const file_bytes content = read_file(name, VERDICT_BYTES);
      if (content.error.empty()) {
        // Where the system knows no size (a pipe, a device), a byte beyond the limit tells
        // that the file is longer than any block.
        const bool known = content.size != content.bytes.size() || !content.more;
        const file_head head{content.bytes, known ? content.size : content.size + 1};
        const decoded_block block = decode_block(head.bytes, head.size);
        std::optional<nlohmann::ordered_json> element;
        status = std::max(status, each(name, head, block, element));
        if (element) {
          array.add(*element);
        }
        continue;
      }
      error = content.error;
    } catch (const std::bad_alloc &) {
      error = "out of memory";
    }
    report_unreadable(name, error);
    if (options.json) {
      array.add(unreadable_json(name, error));
    }
    status = std::max(status, TOOL_USAGE_ERROR);
  }
  if (options.json) {
    array.finish();
  }
  std::cout.flush();
  return status;
}

// The block the settings file of --against builds, or the status of a usage error.
std::optional<std::vector<std::uint8_t>> expected_block(const std::string &against, int &status) {
  status = TOOL_USAGE_ERROR;
  const std::string shown = escape_bytes(against);
  if (against.empty()) {
    std::cerr << "production_config_tool: --against names no settings file\n";
    return std::nullopt;
  }
  const file_bytes input = read_file(against, MAX_SETTINGS_SIZE);
  if (!input.error.empty()) {
    std::cerr << "production_config_tool: cannot " << (input.opened ? "read " : "open ") << shown
              << ": " << input.error << "\n";
    return std::nullopt;
  }
  if (input.bytes.empty() || input.more) {
    std::cerr << "production_config_tool: " << shown
              << (input.more ? " is longer than 1 MiB: no settings file\n" : " is empty\n");
    return std::nullopt;
  }
  const std::string_view text(reinterpret_cast<const char *>(input.bytes.data()),
                              input.bytes.size());
  const block_build built = build_block_from_text(text);
  // The generator's own messages about the input go to standard error, beside ours.
  for (const build_message &message : built.messages) {
    std::cerr << message.text << "\n";
  }
  if (built.type_row < 0) {
    std::cerr << "production_config_tool: " << shown << " names no device type\n";
    return std::nullopt;
  }
  status = TOOL_OK;
  return built.file;
}

}  // namespace

int run_decode(const decode_options &options) {
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  bool first = true;
  return for_each_file(options,
                       [&](const std::string &name, const file_head &, const decoded_block &block,
                           std::optional<nlohmann::ordered_json> &element) {
                         if (options.json) {
                           element = render_json(block, name);
                         } else {
                           if (!first) {
                             std::cout.put('\n');
                           }
                           print_text(render_input_text(block, name), terminal);
                           first = false;
                         }
                         return block.valid ? TOOL_OK : TOOL_INVALID;
                       });
}

int run_verify(const decode_options &options) {
  std::optional<std::vector<std::uint8_t>> expected;
  if (options.against_given) {
    int status = TOOL_OK;
    expected = expected_block(options.against, status);
    if (!expected) {
      return status;
    }
  }
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  const std::string settings = escape_bytes(options.against);
  return for_each_file(
      options, [&](const std::string &name, const file_head &head, const decoded_block &block,
                   std::optional<nlohmann::ordered_json> &element) {
        std::optional<field_difference> difference;
        if (expected) {
          difference = first_difference(head.bytes, *expected, head.size);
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
          element = std::move(document);
        } else {
          std::string verdict = escape_bytes(name) + ": ";
          if (const decode_check *failed = block.first_failure()) {
            verdict += "INVALID: " + failed->name + ": " + failed->message;
            if (difference) {
              verdict += "; first difference from " + settings + " in " + difference->field;
            }
          } else if (difference) {
            verdict += "DIFFERENT from " + settings + ": first difference in " + difference->field +
                       " (file: " + difference->actual + ", " + settings + ": " +
                       difference->expected + ")";
          } else {
            verdict += expected ? "OK, same as " + settings : "OK";
          }
          print_text(verdict + "\n", terminal);
        }
        return block.valid && !difference ? TOOL_OK : TOOL_INVALID;
      });
}
