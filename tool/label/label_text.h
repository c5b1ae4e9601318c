// The text lines of a label: hex digits in groups, and free text wrapped to a width.
#ifndef TOOL_LABEL_TEXT_H
#define TOOL_LABEL_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The layout both renderings of a label share (drawn, and a printer's own language): the QR
// symbol's quiet zone in modules; the pitch of text lines, of the font size; the gap between the
// groups of lines (address, code, extras), of a line pitch.
constexpr int QUIET_MODULES = 4;
constexpr double LINE_PITCH = 1.25;
constexpr double GROUP_GAP = 0.4;

// The length of the longest of `lines`; 0 for none.
std::size_t longest_line(const std::vector<std::string> &lines);

// The digits in groups of four, `groups_per_line` groups to a line: "0012 4B00 ABCD EF01".
std::vector<std::string> grouped_hex(std::string_view digits, std::size_t groups_per_line);

// Appends `text` to `lines` in lines of at most `width` characters, broken at spaces where a
// word fits, else inside the word; an empty text adds no line. False, adding nothing, when the
// text is not UTF-8 text on one line.
bool wrap_text(std::string_view text, std::size_t width, std::vector<std::string> &lines);

#endif
