// The operator's lines: each command parsed or refused with its line, and the desk handing a
// decision only to a fixture that waits for one.
#include "operator_desk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

struct line_case {
  std::string text;
  std::string fixture;  // empty with a message: refused
  operator_verb verb;
  std::string reason;
  std::string message;  // of the refusal
};

TEST(operator_desk, each_line_is_a_command_or_refused_naming_its_line) {
  const std::string too_long = "f1 void " + std::string(MAX_OPERATOR_LINE - 8, 'x');
  const line_case cases[] = {
      {"f1 retry", "f1", operator_verb::RETRY, "", ""},
      {"  f2\tnext  ", "f2", operator_verb::NEXT, "", ""},
      {"f3 void  dropped on the floor ", "f3", operator_verb::VOID, "dropped on the floor", ""},
      {"stop", "", operator_verb::STOP, "", ""},
      {too_long, "f1", operator_verb::VOID, std::string(MAX_OPERATOR_LINE - 8, 'x'), ""},
      {too_long + "x", "", operator_verb::STOP, "", "line 7: longer than 1024 bytes"},
      {"f1 void", "", operator_verb::STOP, "", "line 7: void without its reason"},
      {"f1 retry now", "", operator_verb::STOP, "", "line 7: retry takes nothing after it"},
      {"f1 stop", "", operator_verb::STOP, "",
       "line 7: \"f1 stop\" is not a command (give "
       "FIXTURE retry, FIXTURE void REASON, FIXTURE "
       "next or stop)"},
      {"retry", "", operator_verb::STOP, "", "line 7: \"retry\" is not a command"},
      {"f1 redo", "", operator_verb::STOP, "", "line 7: \"f1 redo\" is not a command"},
  };
  for (const line_case &c : cases) {
    const result<operator_decision> parsed = parse_operator_line(c.text, 7);
    if (!c.message.empty()) {
      ASSERT_FALSE(parsed) << c.text;
      EXPECT_EQ(parsed.failure().message.substr(0, c.message.size()), c.message) << c.text;
      EXPECT_NE(parsed.failure().message.find("nothing changed"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.failure().message;
    EXPECT_EQ(parsed->line, 7U);
    EXPECT_EQ(parsed->fixture, c.fixture) << c.text;
    EXPECT_EQ(parsed->verb, c.verb) << c.text;
    EXPECT_EQ(parsed->reason, c.reason) << c.text;
  }
}

TEST(operator_desk, a_decision_goes_only_to_a_fixture_that_waits_for_one) {
  operator_desk desk({"f1", "f2"});
  desk.set_state("f1", fixture_state::RUNNING);
  desk.set_state("f2", fixture_state::RUNNING);
  const operator_decision retry{
      .line = 1, .fixture = "f1", .verb = operator_verb::RETRY, .reason = ""};
  const operator_decision unknown{
      .line = 2, .fixture = "f9", .verb = operator_verb::NEXT, .reason = ""};
  // Nothing set aside yet, or a fixture the line does not have: refused, nothing changed.
  EXPECT_EQ(desk.post(retry).failure().message,
            "line 1: fixture f1 has no unit set aside; nothing changed");
  EXPECT_EQ(desk.post(unknown).failure().message,
            "line 2: no fixture \"f9\" (the fixtures: f1, f2); nothing changed");
  EXPECT_FALSE(desk.wait_decision("f1", "00124B0000500001", std::chrono::milliseconds(0)));

  // f1 waits with its unit set aside: the decision reaches it, once.
  desk.set_aside("f1", "00124B0000500001");
  EXPECT_FALSE(desk.wait_decision("f1", "00124B0000500002", std::chrono::milliseconds(0)));
  std::optional<operator_decision> taken;
  std::thread fixture([&] {
    while (!taken && !desk.stopping()) {
      taken = desk.wait_decision("f1", "00124B0000500001", std::chrono::milliseconds(50));
    }
  });
  EXPECT_TRUE(desk.post(retry));
  // Taken once: a second, before the fixture takes it or while it carries it out, is refused
  // naming the first; once carried out, the fixture has nothing set aside.
  const std::string carrying =
      "line 1: fixture f1 is carrying out the decision of line 1; "
      "nothing changed";
  EXPECT_EQ(desk.post(retry).failure().message, carrying);
  fixture.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->verb, operator_verb::RETRY);
  EXPECT_EQ(desk.post(retry).failure().message, carrying);
  desk.set_state("f1", fixture_state::RUNNING);
  EXPECT_EQ(desk.post(retry).failure().message,
            "line 1: fixture f1 has no unit set aside; nothing changed");
  EXPECT_FALSE(desk.all_idle());

  desk.set_state("f1", fixture_state::IDLE);
  EXPECT_EQ(desk.post(retry).failure().message,
            "line 1: fixture f1 has no unit set aside (it has ended); nothing changed");
  desk.set_state("f2", fixture_state::IDLE);
  EXPECT_TRUE(desk.all_idle());
  EXPECT_TRUE(desk.post(operator_decision{
      .line = 3, .fixture = "", .verb = operator_verb::STOP, .reason = ""}));  // stop
  EXPECT_TRUE(desk.stopping());
  EXPECT_EQ(desk.post(retry).failure().message, "line 1: the line is stopping; nothing changed");
}

}  // namespace
