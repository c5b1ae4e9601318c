// A decoded block as generator input text and as a JSON object.
#ifndef TOOL_RENDER_H
#define TOOL_RENDER_H

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "decode.h"

// The type word, comment lines with the checks, then one key = value line per field. For a valid
// block, feeding the text to the generator gives the same file byte for byte. `label` (a file
// name, may be empty) appears in the first comment.
std::string render_input_text(const decoded_block &d, std::string_view label);

// File, size, device type, valid, the fields and the checks. Text fields give their bytes as hex
// beside the text, so that no byte is lost.
nlohmann::ordered_json render_json(const decoded_block &d, std::string_view label);

#endif
