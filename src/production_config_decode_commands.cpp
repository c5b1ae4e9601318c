// decode and verify: read blocks back from files, print them as generator input or as verdicts.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "production_config_decode.h"
#include "production_config_tool.h"

namespace {

struct decode_options {
  std::vector<std::string> files;
  std::string against;  // verify only: the input text to build the expected block from
  bool json = false;
};

struct file_content {
  std::vector<std::uint8_t> bytes;
  std::string error;  // empty when the whole file was read
};

file_content read_whole_file(const std::string &path) {
  file_content content;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    content.error = std::strerror(errno);
    return content;
  }
  std::array<std::uint8_t, 4096> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    content.bytes.insert(content.bytes.end(), chunk.begin(),
                         chunk.begin() + static_cast<long>(got));
  }
  if (std::ferror(file) != 0) {
    content.error = std::strerror(errno);
  }
  std::fclose(file);
  return content;
}

// A file name on one line: control bytes as \xNN.
std::string shown_name(const std::string &name) {
  std::string text;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      std::array<char, 8> escape{};
      std::snprintf(escape.data(), escape.size(), "\\x%02X", b);
      text += escape.data();
    } else {
      text += c;
    }
  }
  return text;
}

void report_unreadable(const std::string &name, const std::string &error) {
  std::cerr << "production_config_tool: cannot read " << shown_name(name) << ": " << error << "\n";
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
    const file_content content = read_whole_file(name);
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

std::string difference_text(const field_difference &difference) {
  return difference.field + " (file: " + difference.actual + ", INPUT: " + difference.expected +
         ")";
}

int run_verify(const decode_options &options) {
  std::optional<std::vector<std::uint8_t>> expected;
  if (!options.against.empty()) {
    FILE *input = std::fopen(options.against.c_str(), "r");
    if (input == nullptr) {
      std::cerr << "production_config_tool: cannot open " << shown_name(options.against) << ": "
                << std::strerror(errno) << "\n";
      return TOOL_USAGE_ERROR;
    }
    // The generator's own messages about the input go to standard error, beside ours.
    expected = build_from_input(input, stderr);
    std::fclose(input);
    if (!expected) {
      std::cerr << "\nproduction_config_tool: " << shown_name(options.against)
                << " names no device type\n";
      return TOOL_USAGE_ERROR;
    }
  }

  return for_each_file(options, [&](const std::string &name, const std::vector<std::uint8_t> &bytes,
                                    const decoded_block &block, nlohmann::ordered_json &documents) {
    std::optional<field_difference> difference;
    if (expected) {
      difference = first_difference(bytes, *expected);
    }
    std::string verdict = shown_name(name) + ": ";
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

}  // namespace

void add_decode_commands(CLI::App &app, int &status) {
  auto decode_settings = std::make_shared<decode_options>();
  CLI::App *decode = app.add_subcommand(
      "decode", "Print each block as generator input text, its checks as comment lines");
  decode->add_option("FILE", decode_settings->files, "Files written by the generator")->required();
  decode->add_flag("--json", decode_settings->json, "One JSON array of the decoded files");
  decode->callback([decode_settings, &status] { status = run_decode(*decode_settings); });

  auto verify_settings = std::make_shared<decode_options>();
  CLI::App *verify =
      app.add_subcommand("verify", "Check each file and print one verdict line per file");
  verify->add_option("FILE", verify_settings->files, "Files written by the generator")->required();
  verify->add_option("--against", verify_settings->against,
                     "Input text: the files must hold the block the generator builds from it");
  verify->add_flag("--json", verify_settings->json, "One JSON array of the checked files");
  verify->callback([verify_settings, &status] { status = run_verify(*verify_settings); });
}
