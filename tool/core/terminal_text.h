// Text for a terminal: the bytes of a block's text fields could otherwise clear the screen or
// set the window title when decode prints them. Only terminal output is changed this way; a
// file or a pipe gets the bytes as they are, so the round trip through the generator holds.
#ifndef TOOL_TERMINAL_TEXT_H
#define TOOL_TERMINAL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

// `text` with each control byte but the line feed shown as \xNN: the C0 controls, DEL, and the
// C1 controls as UTF-8 encodes them (C2 80 to C2 9F, which a UTF-8 terminal obeys). Other bytes,
// the backslash among them, stay as they are.
std::string terminal_safe(std::string_view text);

// The size of the control character at `at` in `text` (1 for a C0 control or DEL, 2 for a C1
// control as UTF-8), or 0 for any other byte: the characters terminal_safe escapes, and the
// line feed.
std::size_t control_character_size(std::string_view text, std::size_t at);

#endif
