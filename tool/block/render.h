// A decoded block as generator input text and as a JSON object.
#ifndef TOOL_RENDER_H
#define TOOL_RENDER_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "decode.h"

// The type word, comment lines with the checks, then one key = value line per field. For a valid
// block, feeding the text to the generator gives the same file byte for byte. `label` (a file
// name, may be empty) appears in the first comment.
std::string render_input_text(const decoded_block &d, std::string_view label);

// Members a command adds after the block's own, in order.
using json_members = std::vector<std::pair<std::string, nlohmann::ordered_json>>;

// File, size, device type, valid, the fields, the link key and the checks, then `more`: the
// text that nlohmann's dump(2, ' ', false, replace) gives for the object, written directly.
// Text fields give their bytes as hex beside the text, so that no byte is lost; a text that is
// not UTF-8 is null beside them, a file name that is not UTF-8 gets replacement characters.
std::string render_json_text(const decoded_block &d, std::string_view file,
                             const json_members &more = {});

// The same object as a document, for a caller that adds to it.
nlohmann::ordered_json render_json(const decoded_block &d, std::string_view label);

#endif
