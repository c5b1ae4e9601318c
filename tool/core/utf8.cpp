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
