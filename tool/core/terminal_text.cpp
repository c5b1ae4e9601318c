// Escaping for a terminal, as `ls` shows odd file names.
#include "terminal_text.h"

#include <cstdint>

namespace {

constexpr char DIGITS[] = "0123456789ABCDEF";

void add_escaped(std::string &out, std::uint8_t b) {
  out += "\\x";
  out += DIGITS[b >> 4];
  out += DIGITS[b & 15];
}

}  // namespace

std::size_t control_character_size(std::string_view text, std::size_t at) {
  const auto b = static_cast<std::uint8_t>(text[at]);
  if (b < 0x20 || b == 0x7F) {
    return 1;
  }
  const bool c1 =
      b == 0xC2 && at + 1 < text.size() && (static_cast<std::uint8_t>(text[at + 1]) & 0xE0) == 0x80;
  return c1 ? 2 : 0;
}

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t size = text[i] == '\n' ? 0 : control_character_size(text, i);
    if (size == 0) {
      out += text[i++];
      continue;
    }
    for (const std::size_t end = i + size; i < end; ++i) {
      add_escaped(out, static_cast<std::uint8_t>(text[i]));
    }
  }
  return out;
}
