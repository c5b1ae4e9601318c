// Masking of secrets' runs in captured text (secret_mask.h).
#include "secret_mask.h"

#include <algorithm>

namespace {

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_folded(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return folded(x) == folded(y); });
}

// Whether the `size` characters of `text` at `at` stand in order somewhere in `secret`.
bool in_secret(std::string_view text, std::size_t at, std::size_t size, std::string_view secret) {
  for (std::size_t start = 0; start + size <= secret.size(); ++start) {
    if (same_folded(text.substr(at, size), secret.substr(start, size))) {
      return true;
    }
  }
  return false;
}

// Calls `found(begin, size)` for each window of `text` that is to be masked, until it says stop.
template <typename Found>
void each_window(std::string_view text, const std::vector<std::string> &secrets, Found found) {
  for (const std::string &secret : secrets) {
    if (secret.empty()) {
      continue;
    }
    const std::size_t size = std::min(secret.size(), MASKED_RUN);
    for (std::size_t at = 0; at + size <= text.size(); ++at) {
      if (in_secret(text, at, size, secret)) {
        if (found(at, size)) {
          return;
        }
      }
    }
  }
}

}  // namespace

void mask_secrets(std::string &text, const std::vector<std::string> &secrets) {
  // Windows are found on the text as it was, then masked, so that overlapping windows of one run
  // are all found before any of it turns to '*'.
  std::vector<bool> masked(text.size(), false);
  each_window(text, secrets, [&](std::size_t at, std::size_t size) {
    std::fill_n(masked.begin() + static_cast<std::ptrdiff_t>(at), size, true);
    return false;
  });
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (masked[i]) {
      text[i] = '*';
    }
  }
}

bool holds_secret(std::string_view text, const std::vector<std::string> &secrets) {
  bool any = false;
  each_window(text, secrets, [&](std::size_t, std::size_t) { return any = true; });
  return any;
}
