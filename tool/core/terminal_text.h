// Text for a terminal: the bytes of a block's text fields could otherwise clear the screen or
// set the window title when decode prints them. Only terminal output is changed this way; a
// file or a pipe gets the bytes as they are, so the round trip through the generator holds.
#ifndef TOOL_TERMINAL_TEXT_H
#define TOOL_TERMINAL_TEXT_H

#include <string>
#include <string_view>

// `text` with each control byte but the line feed shown as \xNN: the C0 controls, DEL, and the
// C1 controls as UTF-8 encodes them (C2 80 to C2 9F, which a UTF-8 terminal obeys). Other bytes,
// the backslash among them, stay as they are.
std::string terminal_safe(std::string_view text);

#endif
