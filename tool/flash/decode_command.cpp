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
#include "flash_readback.h"
#include "render.h"
#include "status.h"
#include "strict.h"
#include "terminal_text.h"

namespace {

nlohmann::ordered_json unreadable_json(const std::string &name, const std::string &error) {
  return {{"file", name}, {"valid", false}, {"error", error}};
}

// One JSON array on standard output, an element at a time: it is a whole document once
// finish() has run, however many elements there are.
class json_array_writer {
 public:
  // `element` is JSON text as render_json_text() writes it. Each element is indented on its
  // own: re-indenting it for its place in the array would cost a copy of every element.
  void add(const std::string &element) {
    std::cout << (first_ ? "[\n" : ",\n");
    std::cout.write(element.data(), static_cast<std::streamsize>(element.size()));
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

// Where a candidate was found, for its JSON after what decode gives.
json_members place_members(const readback_candidate &candidate, const readback_options &options) {
  json_members place;
  if (candidate.format != image_format::BIN || options.any()) {
    place.emplace_back("format", format_name(candidate.format));
  }
  if (candidate.offset) {
    place.emplace_back("offset", *candidate.offset);
  }
  if (candidate.address && candidate.format != image_format::BIN) {
    place.emplace_back("address", address_text(*candidate.address));
  }
  return place;
}

// Reads each file in turn, decodes each of its candidates and hands it to `each`, which returns
// its status; `each` gets the name to print (the file's, with the candidate's place), the file's
// own name and the candidate's place for the JSON, and sets `element` for --json. A file
// that cannot be read or does not fit the options (or fails for want of memory) is reported for
// itself, goes into the JSON array as such and makes the status 2; a HEX or S-record file that
// does not read, or a scan that finds no magic, is an invalid file (1). The other files are
// still checked.
template <typename Each>
int for_each_file(const decode_options &options, Each each) {
  int status = TOOL_OK;
  json_array_writer array;
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  for (const std::string &name : options.files) {
    std::string message;  // for standard error or the verdict line
    std::string error;    // for the JSON, which names the file beside it
    int file_status = TOOL_USAGE_ERROR;
    try {
      std::size_t count = 0;
      const result<> read = read_back(
          name, options.readback,
          [&](readback_candidate &&candidate) {
            const file_head head{std::move(candidate.head), candidate.size};
            const decoded_block block = decode_block(head.bytes, head.size, candidate.trailing);
            std::optional<std::string> element;
            const json_members place =
                options.json ? place_members(candidate, options.readback) : json_members{};
            status = std::max(
                status, each(candidate_label(name, candidate), name, place, head, block, element));
            const decode_check *failed = block.first_failure();
            if (!options.readback.any() && candidate.format != image_format::BIN &&
                failed != nullptr && failed->name == "magic") {
              // An image is read at its lowest address unless told otherwise.
              std::cout.flush();
              std::cerr << escape_bytes(name) << ": note: no block at the image's lowest "
                        << "address; --scan finds every block in it, --address ADDR reads the "
                        << "one there\n";
            }
            if (element) {
              array.add(*element);
            }
          },
          count);
      if (read && (count > 0 || !options.readback.scan)) {
        continue;
      }
      message = !read ? read.failure().message : "magic: E7 37 DD F6 found nowhere in the file";
      error = !read ? read.failure().detail : message;
      file_status = !read ? read.failure().status : TOOL_INVALID;
    } catch (const std::bad_alloc &) {
      error = "out of memory";
      message = "cannot read " + escape_bytes(name) + ": " + error;
    }
    if (file_status == TOOL_USAGE_ERROR) {
      std::cerr << "production_config_tool: " << message << "\n";
    } else if (!options.json) {
      print_text(escape_bytes(name) + ": INVALID: " + message + "\n", terminal);
    }
    if (options.json) {
      array.add(unreadable_json(name, error)
                    .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    status = std::max(status, file_status);
  }
  if (options.json) {
    array.finish();
  }
  std::cout.flush();
  return status;
}

// What a valid block holds that no device should ship with, for notes beside the verdict (which
// scripts read, and which these leave as it is).
std::vector<std::string> device_notes(const decoded_block &block) {
  std::vector<std::string> notes;
  if (!block.valid) {
    return notes;
  }
  const std::uint64_t address = extended_address_of(block);
  if (const result<> checked = check_device_address(address); !checked) {
    const std::string &why = checked.failure().message;
    notes.push_back(address == 0 || ~address == 0 ? "address " + why : "address: " + why);
  }
  if (!has_installcode(block)) {
    notes.push_back("no install code");
  }
  return notes;
}

// A usage error of --against, its message without the program's name.
error against_error(std::string message) {
  return {.message = std::move(message), .code = 0, .status = TOOL_USAGE_ERROR, .detail = {}};
}

// The block the settings file of --against builds; the error is a usage error. The generator's
// own messages about the input go to standard error, beside the verdicts.
result<std::vector<std::uint8_t>> expected_block(const std::string &against) {
  const std::string shown = escape_bytes(against);
  if (against.empty()) {
    return against_error("--against names no settings file");
  }
  const result<input_file> opened = open_input(against);
  const result<file_bytes> input =
      opened ? read_input(*opened, MAX_SETTINGS_SIZE) : result<file_bytes>(opened.failure());
  if (!input) {
    return against_error(std::string("cannot ") + (opened ? "read " : "open ") + shown + ": " +
                         input.failure().message);
  }
  if (input->bytes.empty() || input->more) {
    return against_error(shown +
                         (input->more ? " is longer than 1 MiB: no settings file" : " is empty"));
  }
  const block_build built = build_block_from_text(as_text(input->bytes));
  for (const build_message &message : built.messages) {
    std::cerr << escape_generator_text(message.text) << "\n";
  }
  if (built.type_row < 0) {
    return against_error(shown + " names no device type");
  }
  return built.file;
}

}  // namespace

int run_decode(const decode_options &options) {
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  bool first = true;
  return for_each_file(
      options,
      [&](const std::string &name, const std::string &file, const json_members &place,
          const file_head &, const decoded_block &block, std::optional<std::string> &element) {
        if (options.json) {
          element = render_json_text(block, file, place);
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
    result<std::vector<std::uint8_t>> built = expected_block(options.against);
    if (!built) {
      std::cerr << "production_config_tool: " << built.failure().message << "\n";
      return built.failure().status;
    }
    expected = std::move(*built);
  }
  const bool terminal = isatty(STDOUT_FILENO) != 0;
  const std::string settings = escape_bytes(options.against);
  return for_each_file(
      options,
      [&](const std::string &name, const std::string &file, const json_members &place,
          const file_head &head, const decoded_block &block, std::optional<std::string> &element) {
        std::optional<field_difference> difference;
        if (expected && block.trailing != trailing_rule::NONE && block.check_ok("file_size") &&
            block.len) {
          // Erased flash or the rest of an image after the block: the block alone is compared.
          const std::span<const std::uint8_t> bytes(head.bytes);
          difference = first_difference(
              bytes.first(std::min<std::size_t>(bytes.size(), MAGIC_SIZE + *block.len)), *expected);
        } else if (expected) {
          difference = first_difference(head.bytes, *expected, head.size);
        }
        const std::vector<std::string> notes = device_notes(block);
        if (options.json) {
          json_members more;
          more.emplace_back("warnings", notes);
          if (expected) {
            nlohmann::ordered_json first = nullptr;
            if (difference) {
              first = {{"field", difference->field},
                       {"file", difference->actual},
                       {"input", difference->expected}};
            }
            more.emplace_back("against", nlohmann::ordered_json{{"input", options.against},
                                                                {"same", !difference},
                                                                {"first_difference", first}});
          }
          more.insert(more.end(), place.begin(), place.end());
          element = render_json_text(block, file, more);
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
          std::cout.flush();
          for (const std::string &note : notes) {
            std::cerr << escape_bytes(name) << ": note: " << note << "\n";
          }
        }
        return block.valid && !difference ? TOOL_OK : TOOL_INVALID;
      });
}
