// The strict rules, on the settings text line by line, beside the generator's own messages.
#include "strict.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>

#include "block_build.h"
#include "bytes.h"
#include "production_config.h"

namespace {

// Install codes that appear in public documentation as examples: a device must not ship one.
constexpr std::array<std::string_view, 1> EXAMPLE_INSTALLCODES = {
    "83FED3407A939723A5C639B26916D505",
};

// What every device has its own of: a complete settings file sets them, a template does not.
constexpr std::array<std::string_view, 2> DEVICE_OWN_KEYS = {"extended_address", "installcode"};

// The channels 11 to 26 of the 2.4 GHz band, the only ones a mask may name.
constexpr std::uint32_t CHANNEL_BITS = 0x07FFF800;

// One key = value line, both sides trimmed. The line counts from 1 in the whole text, extra
// settings included, so it can be compared with the generator's line numbers.
struct setting {
  std::size_t line;
  std::string key;
  std::string value;
};

// The settings text as the generator reads it: the type word (the first word of the text), the
// rest of its line and every later line a piece; comments, blank lines and lines without '='
// carry no setting (the generator reports the last kind itself).
std::vector<setting> read_settings(std::string_view text, std::string &type_word,
                                   std::size_t &type_line, std::vector<strict_problem> &problems) {
  std::vector<setting> settings;
  std::size_t line = 1;
  std::size_t at = 0;
  while (at < text.size() && is_input_space(text[at])) {
    line += text[at] == '\n' ? 1U : 0U;
    ++at;
  }
  std::size_t end = at;
  while (end < text.size() && !is_input_space(text[end])) {
    ++end;
  }
  type_word = std::string(text.substr(at, end - at));
  type_line = line;
  for (std::size_t start = end; start < text.size();) {
    // The last line may lack a newline: find then gives npos, which is cut to the text's size, and
    // the start of stop + 1 ends the loop.
    const std::size_t stop = std::min(text.find('\n', start), text.size());
    const std::string_view piece = text.substr(start, stop - start);
    // Such a line is reported and gives no setting, so a key on it counts as not set in the later
    // checks.
    if (piece.size() > LINE_BUFFER_SIZE - 1) {
      // A '#' starts a comment only as the first character of the piece. After the type word the
      // piece begins with the space, so "smart_plug # x = y" gives a setting with the key "# x".
      problems.push_back(
          {line, "", "the line is longer than 1023 characters; the generator reads it in pieces"});
    } else if (!piece.empty() && piece[0] != '#' && !trimmed(piece).empty()) {
      // Only the first '=' divides the line; later ones belong to the value.
      const std::size_t equals = piece.find('=');
      if (equals != std::string_view::npos) {
        settings.push_back({line, std::string(trimmed(piece.substr(0, equals))),
                            std::string(trimmed(piece.substr(equals + 1)))});
      }
    }
    start = stop + 1;
    ++line;
  }
  return settings;
}

// Looks among the common fields first, then among those of the device type; a negative type_row
// leaves only the common ones. The comparison is exact, so case matters. Null means that no field
// has this key.
const field_description *find_field(int type_row, std::string_view key) {
  for (const auto list : {std::span<const field_description>(common_fields),
                          type_row >= 0 ? application_fields[static_cast<std::size_t>(type_row)]
                                        : std::span<const field_description>{}}) {
    for (const field_description &f : list) {
      if (key == f.key) {
        return &f;
      }
    }
  }
  return nullptr;
}

// Unlike std::all_of, this is false for an empty text, so a missing value or a bare "0x" is
// refused as not a number.
bool all_of(std::string_view text, bool (*test)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), test);
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return hex_digit_value(c) >= 0;
}

// Whether one value of a settable field is right; the error says what is wrong with it.
result<> check_setting_value(const field_description &f, const std::string &value) {
  switch (f.kind) {
    case field_kind::HEX_NUMBER: {
      std::string_view digits = value;
      if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
      }
      if (!all_of(digits, is_hex)) {
        return error_of(
            "\"" + value + "\" is not a hex number; expected hex digits, as " +
            hex_number(f.size == 4 ? CHANNEL_BITS : 0x1234, static_cast<int>(2 * f.size)));
      }
      // Leading zeros do not count towards the size. For a 2-byte field "00001234" has 4
      // significant digits and fits, while "12345" has 5 and does not. For all zeros
      // find_first_not_of gives npos, which is cut to the length and leaves 0 significant digits.
      const std::size_t significant =
          digits.size() - std::min(digits.find_first_not_of('0'), digits.size());
      if (significant > 2 * f.size) {
        return error_of(value + " does not fit " + std::to_string(f.size) +
                        " bytes; the generator would write the largest value");
      }
      // The number is needed only for the channel mask. Bit n stands for channel n, so 00000800
      // (channel 11) passes and 00000400 (channel 10) is refused.
      std::uint32_t number = 0;
      std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
      if (std::string_view(f.key) == "aps_channel_mask" && (number & ~CHANNEL_BITS) != 0) {
        return error_of(escape_bytes(value) +
                        " names channels outside 11 to 26; expected bits within 07FFF800");
      }
      return done();
    }
    case field_kind::DECIMAL_NUMBER: {
      if (!all_of(value, is_digit)) {
        return error_of("\"" + value + "\" is not a whole number; expected decimal digits");
      }
      // The length is tested first, so that std::stoul gets at most five digits and cannot throw
      // for a number out of its range.
      if (value.size() > 5 || std::stoul(value) > 0xFFFF) {
        return error_of(value + " is above 65535; the generator would write 65535");
      }
      return done();
    }
    case field_kind::TX_POWER: {
      // One sign is taken off before the digits are tested, so "-5" and "+5" pass but "--5" and
      // "-" do not.
      const std::string_view digits = value.starts_with('-') || value.starts_with('+')
                                          ? std::string_view(value).substr(1)
                                          : std::string_view(value);
      if (!all_of(digits, is_digit)) {
        return error_of("\"" + value + "\" is not a whole number; expected -37 to 37");
      }
      // At most three digits reach std::stoi, which therefore cannot overflow. It reads the value
      // with its sign, and the absolute value covers both ends of the range.
      if (digits.size() > 3 || std::abs(std::stoi(value)) > MAC_TX_POWER_MAX) {
        return error_of(value + " is outside -37..37; the generator would clamp it");
      }
      return done();
    }
    case field_kind::EUI64: {
      const auto address = parse_eui64(value);
      if (!address) {
        return error_of("\"" + value + "\" is not exactly 16 hex digits");
      }
      // The form alone is not enough: sixteen zeros parse as an address and are refused only here.
      if (const result<> checked = check_device_address(*address); !checked) {
        return error_of(escape_bytes(value) +
                        " is not a device's address: " + checked.failure().message);
      }
      return done();
    }
    case field_kind::HEX_BYTES: {
      std::array<std::uint8_t, INSTALLCODE_SIZE> code{};
      if (!parse_hex(value, code)) {
        return error_of("\"" + value + "\" is not exactly 32 hex digits");
      }
      // Written back as upper-case hex, the code matches the example list however the user typed
      // it. Entries of that list must therefore be in upper case.
      const std::string upper = hex_text(code);
      if (std::find(EXAMPLE_INSTALLCODES.begin(), EXAMPLE_INSTALLCODES.end(), upper) !=
          EXAMPLE_INSTALLCODES.end()) {
        return error_of(upper +
                        " is an install code published as an example; each device needs its own");
      }
      return done();
    }
    case field_kind::TEXT:
      // The limit is in bytes, not characters: a letter that takes two bytes in UTF-8 counts
      // twice. A text that fills the field exactly is accepted.
      if (value.size() > f.size) {
        return error_of("\"" + value + "\" is longer than " + std::to_string(f.size) +
                        " bytes; the generator would cut it");
      }
      return done();
    default:
      return done();
  }
}

// The excluded kinds are in the layout tables, but the generator fills them itself. A setting that
// names one is treated like an unknown key.
bool is_settable(field_kind kind) {
  return kind != field_kind::CHECKSUM && kind != field_kind::FIXED_WORD &&
         kind != field_kind::INSTALLCODE_CRC && kind != field_kind::LEAD_WORD;
}

}  // namespace

// Builds the block only to collect the generator's messages, the type row and the line where the
// extra settings start.
std::vector<strict_problem> strict_problems(std::string_view text, std::string_view extra,
                                            strict_input input) {
  return strict_problems(build_block_from_text(text, extra), text, extra, input);
}

// For a caller that has built the block already. `built` must come from the same text and extra,
// since its line numbers and type row are combined with what is read from them here.
std::vector<strict_problem> strict_problems(const block_build &built, std::string_view text,
                                            std::string_view extra, strict_input input) {
  std::vector<strict_problem> problems;
  std::vector<std::size_t> generator_lines;
  for (const build_message *message : built.problems()) {
    problems.push_back({.line = message->line,
                        .key = "",
                        .message = "the generator says: " + escape_generator_text(message->text),
                        .from_generator = true});
    generator_lines.push_back(message->line);
  }
  const auto generator_said = [&generator_lines](std::size_t line) {
    return std::find(generator_lines.begin(), generator_lines.end(), line) != generator_lines.end();
  };
  // The extra settings are joined on as further lines. The newline keeps their first line from
  // running into an unfinished last line of the text, which would also shift the line count
  // against first_extra_line.
  std::string whole(text);
  if (!extra.empty()) {
    if (!whole.empty() && whole.back() != '\n') {
      whole += '\n';
    }
    whole += extra;
  }
  std::string type_word;
  std::size_t type_line = 0;
  const std::vector<setting> settings = read_settings(whole, type_word, type_line, problems);
  // Without a known type there is no list of keys to check against, so only the generator's
  // messages and the overlong lines are reported.
  if (built.type_row >= 0) {
    std::map<std::string, std::size_t> seen;
    for (const setting &s : settings) {
      const field_description *f = find_field(built.type_row, s.key);
      if (f == nullptr || !is_settable(f->kind)) {
        if (generator_said(s.line)) {
          continue;  // its own message names the key already
        }
        problems.push_back({s.line, s.key,
                            "not a key of " + type_word +
                                "; see 'production_config_generator "
                                "--help' and the README for its keys"});
        continue;
      }
      if (const auto [it, added] = seen.emplace(s.key, s.line); !added) {
        problems.push_back({.line = s.line,
                            .key = s.key,
                            .message = "given twice; line " + std::to_string(it->second) +
                                       " already sets it and this line would win",
                            .earlier_line = it->second});
      }
      if (const result<> checked = check_setting_value(*f, s.value); !checked) {
        problems.push_back({s.line, s.key, checked.failure().message});
      }
    }
    // A key given in the extra settings counts as set too. A missing key has no line of its own
    // and is reported at the type word; one set in a template is reported at its first line.
    for (const std::string_view key : DEVICE_OWN_KEYS) {
      const auto set = std::find_if(settings.begin(), settings.end(),
                                    [key](const setting &s) { return s.key == key; });
      if (input == strict_input::COMPLETE && set == settings.end()) {
        problems.push_back({.line = type_line,
                            .key = std::string(key),
                            .message = "not set; every device needs its own (check --template "
                                       "checks a template, which leaves it out)",
                            .device_own = true});
      } else if (input == strict_input::TEMPLATE && set != settings.end()) {
        problems.push_back({.line = set->line,
                            .key = std::string(key),
                            .message = "set in a template; every device needs its own",
                            .device_own = true});
      }
    }
  }
  // The sort must be stable: problems on the same line keep the order in which they were added,
  // the generator's own messages first.
  std::stable_sort(
      problems.begin(), problems.end(),
      [](const strict_problem &a, const strict_problem &b) { return a.line < b.line; });
  if (!extra.empty()) {
    for (strict_problem &problem : problems) {
      if (problem.line >= built.first_extra_line) {
        problem.extra_line = problem.line - built.first_extra_line + 1;
      }
    }
  }
  return problems;
}

// The first byte of the address is its top eight bits, so 0x0100000000000000 has the group bit set
// and is refused, while 0x0200000000000000 passes.
result<> check_device_address(std::uint64_t address) {
  if (address == 0) {
    return error_of("all zeros");
  }
  if (address == ~std::uint64_t{0}) {
    return error_of("all ones");
  }
  if (((address >> 56U) & 0x01U) != 0) {
    return error_of("the group bit (the lowest bit of its first byte) is set");
  }
  return done();
}

// Finds the lowest refused address from `first` to `last` without trying each one; `first` must
// not be above `last`. From 0x02FFFFFFFFFFFFFF to 0x0300000000000005 it gives 0x0300000000000000.
std::optional<std::uint64_t> first_refused_address(std::uint64_t first, std::uint64_t last) {
  if (!check_device_address(first)) {
    return first;
  }
  // The first byte of `first` is even (its group bit is clear): the run of addresses that share
  // it holds no all-ones address and no group bit, and the next first byte is odd.
  if ((first >> 56U) != (last >> 56U)) {
    // An even first byte is at most 0xFE, so adding 1 cannot overflow it. The result is not above
    // `last`, whose first byte is larger than that of `first`.
    return ((first >> 56U) + 1) << 56U;
  }
  return std::nullopt;
}

// Gives name:line: key: message, leaving out the key part when the problem has none, as for the
// generator's messages. The line is the one in the joined text, not extra_line.
std::string strict_message(const std::string &name, const strict_problem &problem) {
  return escape_bytes(name) + ":" + std::to_string(problem.line) + ": " +
         (problem.key.empty() ? "" : escape_bytes(problem.key) + ": ") + problem.message;
}
