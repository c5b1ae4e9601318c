// UTF-8 checked by the C library's iconv; characters found by their lead bytes.
#include "utf8.h"

#include <iconv.h>

#include <cstdint>
#include <string>

bool utf8_characters(std::string_view text, std::vector<std::string_view> &characters) {
  characters.clear();
  iconv_t converter = iconv_open("UTF-32LE", "UTF-8");
  // iconv_open's failure is (iconv_t)-1.
  if (converter == reinterpret_cast<iconv_t>(-1)) {  // NOLINT(performance-no-int-to-ptr)
    return false;
  }
  std::string input(text);
  std::string output(4 * text.size(), '\0');
  char *in = input.data();
  std::size_t in_left = input.size();
  char *out = output.data();
  std::size_t out_left = output.size();
  // A bad, cut or overlong sequence or a surrogate stops the conversion.
  const std::size_t converted = iconv(converter, &in, &in_left, &out, &out_left);
  iconv_close(converter);
  if (converted == static_cast<std::size_t>(-1) || in_left != 0) {
    return false;
  }
  for (std::size_t i = 0; i + 4 <= output.size() - out_left; i += 4) {
    std::uint32_t code = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      code |= static_cast<std::uint32_t>(static_cast<unsigned char>(output[i + k])) << (8 * k);
    }
    if (code < 0x20 || (code >= 0x7F && code < 0xA0)) {  // control characters and DEL
      return false;
    }
  }
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    while (i + length < text.size() &&
           (static_cast<unsigned char>(text[i + length]) & 0xC0U) == 0x80) {
      ++length;
    }
    characters.push_back(text.substr(i, length));
    i += length;
  }
  return true;
}

namespace {

// The size of the well-formed UTF-8 character at `at` (RFC 3629's table), or 0.
std::size_t sequence_size(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U;
  };
  const unsigned lead = byte(0);
  const auto tail = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (byte(i) < 0x80 || byte(i) > 0xBF) {
        return false;
      }
    }
    return true;
  };
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    return tail(1, 2) ? 2 : 0;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return byte(1) >= low && byte(1) <= high && tail(2, 3) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return byte(1) >= low && byte(1) <= high && tail(2, 4) ? 4 : 0;
  }
  return 0;
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// How far back from `at` the character holding the byte at `at` starts (0 when it starts
// there), looking back at most 3 bytes, the most a UTF-8 character continues.
std::size_t back_to_start(std::string_view text, std::size_t at) {
  std::size_t back = 0;
  while (back < 3 && back < at && is_continuation(text[at - back])) {
    ++back;
  }
  const auto lead = static_cast<unsigned char>(text[at - back]);
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return back > 0 && length > back ? back : 0;
}

}  // namespace

std::string_view utf8_head(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) {
    return text;
  }
  return text.substr(0, bytes - back_to_start(text, bytes));
}

std::string_view utf8_tail(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) {
    return text;
  }
  std::size_t begin = text.size() - bytes;
  while (begin < text.size() && back_to_start(text, begin) > 0) {
    ++begin;
  }
  return text.substr(begin);
}

std::string utf8_safe(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string safe;
  safe.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = sequence_size(text, at);
    if (size == 0) {
      const auto b = static_cast<unsigned char>(text[at]);
      safe += "\\x";
      safe += HEX[b >> 4];
      safe += HEX[b & 15];
      ++at;
    } else {
      safe.append(text.substr(at, size));
      at += size;
    }
  }
  return safe;
}
