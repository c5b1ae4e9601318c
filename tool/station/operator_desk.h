// The operator's line protocol of a line run until stopped (station --line FILE --until-stopped):
// a fixture whose unit failed sets it aside and waits for a decision typed on the station's
// standard input, one command a line, while the other fixtures go on:
//
//   FIXTURE retry            the set-aside unit programmed again (as its --retry hint)
//   FIXTURE void REASON...   its address made void (as its registry void hint)
//   FIXTURE next             left set aside (issued); the fixture goes on with a new unit
//   stop                     the run ends after the units in progress
//
// Each line is answered on standard output; a line that names no fixture that is waiting, or
// no command, is answered with an error naming its line and changes nothing.
#ifndef TOOL_STATION_OPERATOR_DESK_H
#define TOOL_STATION_OPERATOR_DESK_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

constexpr std::size_t MAX_OPERATOR_LINE = 1024;  // bytes of one command, less its line end

// A fixture's state in a line run: idle (not started, or ended), running a unit, or holding a
// failed unit set aside until the operator decides.
enum class fixture_state { IDLE, RUNNING, SET_ASIDE };

enum class operator_verb { RETRY, VOID, NEXT, STOP };
struct operator_verb_row {
  operator_verb verb;
  std::string_view word;
  std::string_view usage;  // as the help and the error of a bad line show it
};
inline constexpr std::array<operator_verb_row, 4> OPERATOR_VERBS = {{
    {operator_verb::RETRY, "retry", "FIXTURE retry"},
    {operator_verb::VOID, "void", "FIXTURE void REASON"},
    {operator_verb::NEXT, "next", "FIXTURE next"},
    {operator_verb::STOP, "stop", "stop"},
}};
std::string_view to_text(operator_verb verb);
// "FIXTURE retry, FIXTURE void REASON, FIXTURE next or stop", from the table.
std::string operator_usage();

struct operator_decision {
  std::size_t line = 0;  // its number on standard input, from 1
  std::string fixture;   // empty for stop
  operator_verb verb = operator_verb::STOP;
  std::string reason;  // of a void
};

// One line (its line end removed) as a decision; the error's message names the line and says
// what is wrong.
result<operator_decision> parse_operator_line(std::string_view text, std::size_t line);

// What a line's answer says: the fixture, the decision (empty for a refused line), the unit and
// its result ("labelled", "void", "set-aside", "stopping", or "refused").
struct operator_answer {
  std::size_t line = 0;
  std::string fixture;
  std::string decision;  // a verb's word, or "refused"
  std::string address;
  std::string result;
  std::string message;  // the text line
};
// The answer on `out`: its message, or with `json` one object on one line.
void print_answer(FILE *out, bool json, const operator_answer &answer);

// The fixtures' states and the decisions handed from the reader of standard input to the fixture
// that waits for one. Shared by the run's threads; every member locks.
class operator_desk {
 public:
  explicit operator_desk(const std::vector<std::string> &fixtures);

  // The reader: a decision handed to its fixture, which must be waiting; refused with a message
  // naming the line when it is not (the desk unchanged). A stop is always taken.
  result<> post(const operator_decision &decision);
  // A fixture: now running (also once a decision is carried out), or ended (idle).
  void set_state(const std::string &fixture, fixture_state state);
  // A fixture: its unit `address` set aside, before its line is printed (an answer to the line
  // finds it waiting).
  void set_aside(const std::string &fixture, const std::string &address);
  // A fixture: waits up to `wait` for the decision on its set-aside unit `address`. nullopt when
  // none came in that time (the caller renews its lease and looks at the stop).
  std::optional<operator_decision> wait_decision(const std::string &fixture,
                                                 const std::string &address,
                                                 std::chrono::milliseconds wait);
  void stop();
  bool stopping() const;
  // Every fixture idle: nothing left for the reader to hand over.
  bool all_idle() const;

 private:
  struct desk_fixture {
    fixture_state state = fixture_state::IDLE;
    std::string address;  // the set-aside unit's
    std::optional<operator_decision> decision;
    std::size_t carrying_out = 0;  // the line of the decision taken and not yet carried out
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, desk_fixture> fixtures_;
  bool stopping_ = false;
};

// Reads the operator's lines from `fd`, each answered on `out` and handed to its fixture, until
// the input ends, a stop (the line or a signal) or every fixture is idle; then stops the desk.
// Blank lines are skipped.
void read_operator_lines(int fd, operator_desk &desk, FILE *out, bool json);

#endif
