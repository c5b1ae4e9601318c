// Text of one line in UTF-8, as a label shows it.
#ifndef TOOL_UTF8_H
#define TOOL_UTF8_H

#include <string_view>
#include <vector>

// The text split into its UTF-8 characters. False for bytes that are not UTF-8 text on one line:
// a control character (C0, DEL, C1), a bad, cut or overlong sequence, a surrogate.
bool utf8_characters(std::string_view text, std::vector<std::string_view> &characters);

#endif
