// The operator's line protocol; see operator_desk.h.
#include "operator_desk.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "status.h"
#include "stop_signals.h"

namespace {

error line_error(std::size_t line, const std::string &message) {
  return error{.message = "line " + std::to_string(line) + ": " + message,
               .code = 0,
               .status = TOOL_USAGE_ERROR,
               .detail = {}};
}

// The first word of `text` from `at` (blanks are spaces and tabs), and where the rest begins.
std::string_view next_word(std::string_view text, std::size_t &at) {
  const std::size_t begin = std::min(text.find_first_not_of(" \t", at), text.size());
  const std::size_t end = std::min(text.find_first_of(" \t", begin), text.size());
  at = end;
  return text.substr(begin, end - begin);
}

// How long the reader waits for input at a time before it looks at the stop and the fixtures.
constexpr int READ_SLICE_MS = 100;

const operator_verb_row *verb_of(std::string_view word) {
  const auto *row =
      std::find_if(OPERATOR_VERBS.begin(), OPERATOR_VERBS.end(),
                   [word](const operator_verb_row &each) { return each.word == word; });
  return row == OPERATOR_VERBS.end() ? nullptr : row;
}

}  // namespace

std::string_view to_text(operator_verb verb) {
  return std::find_if(OPERATOR_VERBS.begin(), OPERATOR_VERBS.end(),
                      [verb](const operator_verb_row &row) { return row.verb == verb; })
      ->word;
}

std::string operator_usage() {
  std::string text;
  for (std::size_t i = 0; i < OPERATOR_VERBS.size(); ++i) {
    text += i == 0 ? "" : i + 1 == OPERATOR_VERBS.size() ? " or " : ", ";
    text += OPERATOR_VERBS[i].usage;
  }
  return text;
}

result<operator_decision> parse_operator_line(std::string_view text, std::size_t line) {
  if (text.size() > MAX_OPERATOR_LINE) {
    return line_error(
        line, "longer than " + std::to_string(MAX_OPERATOR_LINE) + " bytes; nothing changed");
  }
  std::size_t at = 0;
  const std::string_view first = next_word(text, at);
  const std::string_view second = next_word(text, at);
  const std::string_view rest = trimmed(text.substr(at));
  operator_decision decision;
  decision.line = line;
  if (first == to_text(operator_verb::STOP) && second.empty()) {
    return decision;
  }
  const operator_verb_row *row = verb_of(second);
  if (first.empty() || row == nullptr || row->verb == operator_verb::STOP) {
    return line_error(line, "\"" + escape_bytes(trimmed(text)) + "\" is not a command (give " +
                                operator_usage() + "); nothing changed");
  }
  if (row->verb == operator_verb::VOID ? rest.empty() : !rest.empty()) {
    return line_error(line, row->verb == operator_verb::VOID
                                ? "void without its reason (give " + std::string(row->usage) +
                                      "); nothing changed"
                                : std::string(row->word) + " takes nothing after it (give " +
                                      std::string(row->usage) + "); nothing changed");
  }
  decision.fixture = std::string(first);
  decision.verb = row->verb;
  decision.reason = std::string(rest);
  return decision;
}

void print_answer(FILE *out, bool json, const operator_answer &answer) {
  if (json) {
    const nlohmann::ordered_json line = {
        {"input_line", answer.line},   {"fixture", answer.fixture},
        {"decision", answer.decision}, {"extended_address", answer.address},
        {"result", answer.result},     {"message", answer.message},
    };
    std::fprintf(
        out, "%s\n",
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    std::fprintf(out, "%s\n", answer.message.c_str());
  }
  std::fflush(out);
}

operator_desk::operator_desk(const std::vector<std::string> &fixtures) {
  for (const std::string &name : fixtures) {
    fixtures_[name];
  }
}

result<> operator_desk::post(const operator_decision &decision) {
  const std::scoped_lock lock(mutex_);
  if (decision.verb == operator_verb::STOP) {
    stopping_ = true;
    changed_.notify_all();
    return done();
  }
  if (stopping_) {
    return line_error(decision.line, "the line is stopping; nothing changed");
  }
  const auto found = fixtures_.find(decision.fixture);
  if (found == fixtures_.end()) {
    std::string names;
    for (const auto &[name, fixture] : fixtures_) {
      names += (names.empty() ? "" : ", ") + name;
    }
    return line_error(decision.line, "no fixture \"" + escape_bytes(decision.fixture) +
                                         "\" (the fixtures: " + names + "); nothing changed");
  }
  desk_fixture &fixture = found->second;
  // A decision handed over and not yet taken, or taken and being carried out.
  const std::size_t pending = fixture.state == fixture_state::SET_ASIDE && fixture.decision
                                  ? fixture.decision->line
                                  : fixture.carrying_out;
  if (pending != 0 && fixture.state != fixture_state::IDLE) {
    return line_error(decision.line, "fixture " + decision.fixture +
                                         " is carrying out the decision of line " +
                                         std::to_string(pending) + "; nothing changed");
  }
  if (fixture.state != fixture_state::SET_ASIDE) {
    return line_error(decision.line,
                      "fixture " + decision.fixture + " has no unit set aside" +
                          (fixture.state == fixture_state::IDLE ? " (it has ended)" : "") +
                          "; nothing changed");
  }
  fixture.decision = decision;
  changed_.notify_all();
  return done();
}

void operator_desk::set_state(const std::string &fixture, fixture_state state) {
  const std::scoped_lock lock(mutex_);
  desk_fixture &entry = fixtures_.at(fixture);
  entry.state = state;
  entry.decision.reset();
  entry.carrying_out = 0;
  changed_.notify_all();
}

void operator_desk::set_aside(const std::string &fixture, const std::string &address) {
  const std::scoped_lock lock(mutex_);
  desk_fixture &entry = fixtures_.at(fixture);
  entry.state = fixture_state::SET_ASIDE;
  entry.address = address;
  entry.decision.reset();
  entry.carrying_out = 0;
}

std::optional<operator_decision> operator_desk::wait_decision(const std::string &fixture,
                                                              const std::string &address,
                                                              std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  desk_fixture &entry = fixtures_.at(fixture);
  if (entry.state != fixture_state::SET_ASIDE || entry.address != address) {
    return std::nullopt;  // not set aside: nothing to wait for
  }
  changed_.wait_for(lock, wait, [&] { return entry.decision.has_value() || stopping_; });
  std::optional<operator_decision> taken = std::move(entry.decision);
  entry.decision.reset();
  if (taken) {
    entry.state = fixture_state::RUNNING;
    entry.carrying_out = taken->line;
  }
  return taken;
}

void operator_desk::stop() {
  const std::scoped_lock lock(mutex_);
  stopping_ = true;
  changed_.notify_all();
}

bool operator_desk::stopping() const {
  const std::scoped_lock lock(mutex_);
  return stopping_;
}

bool operator_desk::all_idle() const {
  const std::scoped_lock lock(mutex_);
  return std::all_of(fixtures_.begin(), fixtures_.end(),
                     [](const auto &entry) { return entry.second.state == fixture_state::IDLE; });
}

namespace {

// One line of the operator's, answered: refused, or handed to its fixture (whose answer follows
// when it has carried the decision out), or the stop.
void take_line(std::string_view text, std::size_t number, operator_desk &desk, FILE *out,
               bool json) {
  if (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
  }
  if (trimmed(text).empty()) {
    return;
  }
  const result<operator_decision> decision = parse_operator_line(text, number);
  const result<> posted = decision ? desk.post(*decision) : result<>(decision.failure());
  if (!posted) {
    print_answer(out, json,
                 {.line = number,
                  .fixture = decision ? decision->fixture : "",
                  .decision = "refused",
                  .address = "",
                  .result = "refused",
                  .message = posted.failure().message});
  } else if (decision->verb == operator_verb::STOP) {
    print_answer(out, json,
                 {.line = number,
                  .fixture = "",
                  .decision = "stop",
                  .address = "",
                  .result = "stopping",
                  .message = "line " + std::to_string(number) +
                             ": stop: stopping after the units in progress"});
  }
}

}  // namespace

void read_operator_lines(int fd, operator_desk &desk, FILE *out, bool json) {
  std::string pending;  // at most MAX_OPERATOR_LINE + 1 bytes: one more says it is too long
  std::size_t number = 0;
  std::array<char, 4096> buffer{};
  while (!desk.all_idle() && !desk.stopping() && !stop_signals::requested()) {
    pollfd input{fd, POLLIN, 0};
    const int ready = poll(&input, 1, READ_SLICE_MS);
    if (ready < 0 && errno != EINTR) {
      break;
    }
    if (ready <= 0) {
      continue;
    }
    const ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      if (!pending.empty()) {
        take_line(pending, ++number, desk, out, json);  // a last line without its end
      }
      break;
    }
    // A stop among them ends the reading after the lines read with it, each answered.
    for (const char c : std::string_view(buffer.data(), static_cast<std::size_t>(got))) {
      if (c == '\n') {
        take_line(pending, ++number, desk, out, json);
        pending.clear();
      } else if (pending.size() <= MAX_OPERATOR_LINE) {
        pending += c;
      }
    }
  }
  desk.stop();
}
