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

std::string terminal_safe(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if ((b < 0x20 && b != '\n') || b == 0x7F) {
      add_escaped(out, b);
    } else if (b == 0xC2 && i + 1 < text.size() &&
               (static_cast<std::uint8_t>(text[i + 1]) & 0xE0) == 0x80) {
      add_escaped(out, b);
      add_escaped(out, static_cast<std::uint8_t>(text[++i]));
    } else {
      out += text[i];
    }
  }
  return out;
}
