// Masks the passwords of a registry URL for messages and keeps them out of the process's command
// line. A library of its own (pc_registry_db) that the engines' modules link alone.
#include <algorithm>
#include <cstring>
#include <utility>

#include "production_config.h"
#include "registry_db.h"
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// %XX sequences decoded, as libpq decodes a URI's parts; a '%' without two hex digits stays.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
        hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The keywords whose values are secrets, in any case and percent-encoding.
bool is_password_key(std::string_view raw) {
  std::string key = percent_decoded(raw);
  for (char &c : key) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key == "password" || key == "sslpassword";
}

// A password shorter than this is masked only where the text quotes it.
constexpr std::size_t SHORTEST_UNQUOTED = 4;

struct text_span {
  std::size_t first;
  std::size_t size;
  bool keyword_value;  // the value of a key=value string's keyword (not of a URI's query)
  bool operator<(const text_span &other) const { return first < other.first; }
};

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// The end of a URL scheme ("postgresql", "sqlite", in any case) that starts at `at` and is
// followed by ':', or npos. A scheme starts at the text's start or after a character that
// cannot be part of one, so that a word inside a path ("/var/lib/user:name") counts as well
// and text of every form is masked: known schemes or not, nested ("sqlite:postgresql://"),
// with any number of slashes ("postgresql:/", none).
std::size_t scheme_end(std::string_view text, std::size_t at) {
  const char c = text[at];
  if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
    return std::string_view::npos;
  }
  if (at > 0 && (is_scheme_char(text[at - 1]) || text[at - 1] == '_' || text[at - 1] == '%')) {
    return std::string_view::npos;
  }
  std::size_t end = at;
  while (end < text.size() && is_scheme_char(text[end])) {
    ++end;
  }
  return end < text.size() && text[end] == ':' ? end : std::string_view::npos;
}

// The passwords of the userinfo of every URL in `text`: each "scheme:", its slashes, then
// "user:password@". Generous where the text is ambiguous (a password may hold an unencoded
// '/', '?', '#' or '@'): the password runs from the first ':' (when it comes before the first
// '@') to the last '@' of the word it starts, or, when that word has none (a password with a
// blank), to the last '@' of the text.
void userinfo_spans(std::string_view text, std::vector<text_span> &spans) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    const std::size_t colon_after_scheme = scheme_end(text, at);
    if (colon_after_scheme == std::string_view::npos) {
      continue;
    }
    std::size_t authority = colon_after_scheme + 1;
    while (authority < text.size() && text[authority] == '/') {
      ++authority;
    }
    // A URL nested in this one ("sqlite:postgresql://") is masked where it starts.
    const std::size_t nested = authority < text.size() ? scheme_end(text, authority) : authority;
    if (nested != std::string_view::npos && text.substr(nested, 2) == ":/") {
      continue;
    }
    // The userinfo's ':' comes before its '@' (libpq reads blanks there as any other byte).
    const std::size_t colon = text.find(':', authority);
    if (colon == std::string_view::npos || colon > text.find('@', authority)) {
      continue;
    }
    const std::size_t first = colon + 1;
    std::size_t word_end = first;
    while (word_end < text.size() && !is_space(text[word_end])) {
      ++word_end;
    }
    std::size_t last_at = text.substr(first, word_end - first).rfind('@');
    last_at = last_at != std::string_view::npos ? first + last_at : text.rfind('@');
    if (last_at == std::string_view::npos || last_at < first) {
      continue;
    }
    spans.push_back({first, last_at - first, false});
    // libpq ends the userinfo at the first '@': that reading's password too.
    const std::size_t first_at = text.find('@', first);
    if (first_at < last_at) {
      spans.push_back({first, first_at - first, false});
    }
  }
}

// Where the passwords of connection URLs and key=value strings in `text` are.
std::vector<text_span> secret_spans(std::string_view text) {
  std::vector<text_span> spans;
  userinfo_spans(text, spans);
  // Parameters: "?key=value&key=value" in a URI, "key = value key='value'" in a key=value
  // string, where libpq reads the next keyword right after a quoted value's closing quote
  // ("password='a'password=b" sets b): a key may start after any quote.
  for (std::size_t key = 0; key < text.size(); ++key) {
    const char before = key == 0 ? ' ' : text[key - 1];
    const bool in_query = before == '?' || before == '&';
    const bool after_quote = before == '\'' || before == '"' || before == '(';
    if (is_space(text[key]) || (!in_query && !is_space(before) && !after_quote)) {
      continue;
    }
    std::size_t key_end = key;
    while (key_end < text.size() && text[key_end] != '=' && text[key_end] != '&' &&
           !is_space(text[key_end])) {
      ++key_end;
    }
    std::size_t equals = key_end;
    while (!in_query && equals < text.size() && is_space(text[equals])) {
      ++equals;
    }
    if (equals >= text.size() || text[equals] != '=' ||
        !is_password_key(text.substr(key, key_end - key))) {
      continue;
    }
    std::size_t value = equals + 1;
    std::size_t end = value;
    if (in_query) {
      end = std::min(text.find('&', value), text.size());
    } else {
      while (value < text.size() && is_space(text[value])) {
        ++value;
      }
      end = value;
      if (end < text.size() && text[end] == '\'') {
        for (++end; end < text.size() && text[end] != '\''; ++end) {
          if (text[end] == '\\') {
            ++end;  // an escaped character
          }
        }
        end = std::min(end + 1, text.size());
      } else {
        // libpq takes a backslash's next character as it is, a blank too ("a\ b").
        while (end < text.size() && !is_space(text[end])) {
          end += text[end] == '\\' && end + 1 < text.size() ? std::size_t{2} : std::size_t{1};
        }
      }
    }
    spans.push_back({value, end - value, !in_query});
  }
  return spans;
}

void replace_all(std::string &text, const std::string &secret) {
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
}

}  // namespace

namespace {

std::string mask_once(std::string_view url) {
  std::vector<text_span> spans = secret_spans(url);
  std::sort(spans.begin(), spans.end());
  std::string text;
  std::size_t done = 0;  // bytes of `url` copied or masked
  for (std::size_t i = 0; i < spans.size();) {
    const std::size_t first = spans[i].first;
    std::size_t end = first + spans[i].size;
    bool keyword_value = spans[i].keyword_value;
    for (++i; i < spans.size() && spans[i].first <= end; ++i) {
      keyword_value = keyword_value || spans[i].keyword_value;
      end = std::max(end, spans[i].first + spans[i].size);
    }
    text.append(url.substr(done, first - done));
    text += "***";
    // A keyword's value ends at a space, or at its closing quote where the next keyword may
    // follow at once, or (merged with a userinfo that looked like a URL's) past the next
    // keyword: keep what follows apart, or libpq would read it as part of the masked value.
    if (keyword_value && end < url.size() && !is_space(url[end])) {
      text += ' ';
    }
    done = end;
  }
  text.append(url.substr(done));
  return text;
}

// Passes of masking at most: a text whose spans overlap in several ways (a key=value password
// inside a URL's userinfo inside another URL) can leave, once masked, a URL of its own.
constexpr int MASK_PASSES = 4;

}  // namespace

// Masked again until nothing more is masked, so that what one pass leaves readable as a
// password (a later URL's userinfo that an earlier span's merge skipped) is masked too.
std::string mask_password(std::string_view url) {
  std::string text = mask_once(url);
  for (int pass = 1; pass < MASK_PASSES; ++pass) {
    std::string again = mask_once(text);
    if (again == text) {
      break;
    }
    text = std::move(again);
  }
  return text;
}

std::vector<std::string> url_secrets(std::string_view url) {
  std::vector<std::string> secrets;
  for (const text_span &span : secret_spans(url)) {
    std::string raw(url.substr(span.first, span.size));
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') {
      secrets.push_back(raw.substr(1, raw.size() - 2));
    }
    if (span.keyword_value) {
      // As libpq reads it: quotes gone, each backslash's next character as it is.
      std::string read;
      const bool quoted = raw.size() >= 2 && raw.front() == '\'';
      for (std::size_t i = quoted ? 1 : 0; i < raw.size() - (quoted ? 1 : 0); ++i) {
        i += raw[i] == '\\' && i + 1 < raw.size() ? std::size_t{1} : std::size_t{0};
        read += raw[i];
      }
      secrets.push_back(std::move(read));
    }
    secrets.push_back(percent_decoded(raw));
    secrets.push_back(std::move(raw));
  }
  return secrets;
}

std::string mask_url_secrets(std::string_view text, std::string_view url) {
  std::vector<std::string> secrets = url_secrets(url);
  // libpq reads a password with an unencoded '/', '?' or '#' as other parts of the URL and may
  // quote such a piece in its message ("c#d@/registry?host"): a quoted piece of the message
  // that holds any piece of a password is masked whole.
  std::vector<std::string> pieces;
  for (const std::string &secret : secrets) {
    for (std::size_t at = 0; at < secret.size();) {
      const std::size_t end = std::min(secret.find_first_of("/?#&=@:' \t", at), secret.size());
      if (end > at) {
        pieces.push_back(secret.substr(at, end - at));
      }
      at = end + 1;
    }
  }
  std::string masked = mask_password(text);
  for (std::size_t open = masked.find('"'); open != std::string::npos;) {
    const std::size_t close = masked.find('"', open + 1);
    if (close == std::string::npos) {
      break;
    }
    const std::string_view quoted = std::string_view(masked).substr(open + 1, close - open - 1);
    const bool holds =
        quoted != "***" && std::any_of(pieces.begin(), pieces.end(), [&](const std::string &piece) {
          return quoted.find(piece) != std::string_view::npos;
        });
    if (holds) {
      masked.replace(open + 1, quoted.size(), "***");
    }
    const std::size_t next = holds ? open + 5 : close + 1;
    open = masked.find('"', next);
  }
  // And a whole password anywhere else; a short one only where quoted, so that it does not
  // mask pieces of words.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
  for (const std::string &secret : secrets) {
    if (secret.size() >= SHORTEST_UNQUOTED && secret != "***") {
      replace_all(masked, secret);
    }
  }
  return masked;
}

std::vector<std::string> hide_argument_passwords(int argc, char **argv) {
  std::vector<std::string> words;
  words.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    words.emplace_back(argv[i]);
    const std::string masked = mask_password(words.back());
    if (masked != words.back()) {
      // In place, no longer than the word: what ps and /proc/PID/cmdline show from now on.
      const std::size_t size = words.back().size();
      std::memset(argv[i], 0, size);
      std::memcpy(argv[i], masked.data(), std::min(size, masked.size()));
    }
  }
  return words;
}
