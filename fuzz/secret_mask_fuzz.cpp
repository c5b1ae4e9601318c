// Fuzz target: a command's captured output with an install code (and its link key) in it, masked
// as the station keeps it (mask_secrets), then cut anywhere, as a kept tail is. No run of
// MASKED_RUN or more of a secret's characters, in order (letter case aside), may survive in the
// masked text or in any cut of it, nor in the text cut first and masked after. The check is a
// plain search of its own, not holds_secret.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "secret_mask.h"

namespace {

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string folded_text(std::string_view text) {
  std::string out(text);
  for (char &c : out) {
    c = folded(c);
  }
  return out;
}

// The first run of MASKED_RUN characters of `text` that stands in a secret (or a short secret
// whole), or npos.
std::size_t surviving_run(std::string_view text, const std::vector<std::string> &secrets) {
  const std::string low = folded_text(text);
  for (const std::string &secret : secrets) {
    const std::string low_secret = folded_text(secret);
    const std::size_t run = std::min(low_secret.size(), MASKED_RUN);
    for (std::size_t at = 0; run > 0 && at + run <= low.size(); ++at) {
      if (low_secret.find(low.substr(at, run)) != std::string::npos) {
        return at;
      }
    }
  }
  return std::string_view::npos;
}

[[noreturn]] void fail(const char *rule, std::string_view text) {
  std::fprintf(stderr, "secret_mask_fuzz: %s: %.*s\n", rule, static_cast<int>(text.size()),
               text.data());
  __builtin_trap();
}

}  // namespace

// Input: 16 bytes of install code, 2 bytes of a cut, then the output text. The code is written
// into the text wherever it holds a '#' (a cut copy of it where it holds '~').
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 18) {
    return 0;
  }
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string code;
  for (std::size_t i = 0; i < 16; ++i) {
    code += HEX[data[i] >> 4];
    code += HEX[data[i] & 15];
  }
  const std::size_t cut_at = data[16] | (std::size_t{data[17]} << 8);
  std::string text;
  for (std::size_t i = 18; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    text += c == '#' ? code : c == '~' ? code.substr(data[i - 1] % code.size()) : std::string(1, c);
  }
  const std::vector<std::string> secrets = {code, code.substr(0, 28)};
  std::string masked = text;
  mask_secrets(masked, secrets);
  if (masked.size() != text.size()) {
    fail("masking changed the text's length", masked);
  }
  if (surviving_run(masked, secrets) != std::string_view::npos) {
    fail("a run of the code survives the masking", masked);
  }
  const std::size_t cut = text.empty() ? 0 : cut_at % text.size();
  if (surviving_run(std::string_view(masked).substr(cut), secrets) != std::string_view::npos) {
    fail("a run of the code survives in a cut of the masked text", masked);
  }
  std::string cut_first = text.substr(cut);
  mask_secrets(cut_first, secrets);
  if (surviving_run(cut_first, secrets) != std::string_view::npos) {
    fail("a run of the code survives in a cut text masked after", cut_first);
  }
  return 0;
}
