// Text of one line in UTF-8, as a label shows it.
#ifndef TOOL_UTF8_H
#define TOOL_UTF8_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The text split into its UTF-8 characters. False for bytes that are not UTF-8 text on one line:
// a control character (C0, DEL, C1), a bad, cut or overlong sequence, a surrogate.
bool utf8_characters(std::string_view text, std::vector<std::string_view> &characters);

// `text` with each byte that is not part of a well-formed UTF-8 character (a stray, cut,
// overlong or surrogate sequence, a byte never used) shown as \xNN, so that a database that
// takes UTF-8 text only (PostgreSQL) takes it.
std::string utf8_safe(std::string_view text);

// At most `bytes` of `text` from its start, or its end, never cutting a UTF-8 character in two:
// a character that does not fit whole is left out (bytes that are not UTF-8 are single bytes).
std::string_view utf8_head(std::string_view text, std::size_t bytes);
std::string_view utf8_tail(std::string_view text, std::size_t bytes);

#endif
