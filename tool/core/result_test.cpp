// A result holds either its value or its error, never both, and says which; an errno becomes an
// error with the system's text.
#include "result.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

result<int> parse_digit(char c) {
  if (c < '0' || c > '9') {
    return error{.message = std::string("not a digit: ") + c, .code = 0, .status = 0, .detail = {}};
  }
  return c - '0';
}

TEST(Result, HoldsTheValueOrTheErrorAndSaysWhich) {
  struct digit_case {
    char c;
    bool ok;
    int value;
    const char *message;
  };
  const digit_case cases[] = {
      {.c = '7', .ok = true, .value = 7, .message = ""},
      {.c = '0', .ok = true, .value = 0, .message = ""},
      {.c = 'x', .ok = false, .value = 0, .message = "not a digit: x"},
  };
  for (const digit_case &c : cases) {
    const result<int> got = parse_digit(c.c);
    EXPECT_EQ(got.ok(), c.ok) << c.c;
    EXPECT_EQ(static_cast<bool>(got), c.ok) << c.c;
    if (c.ok) {
      EXPECT_EQ(got.value(), c.value) << c.c;
      EXPECT_EQ(got.code(), 0) << c.c;
    } else {
      EXPECT_EQ(got.failure().message, c.message) << c.c;
    }
  }
}

TEST(Result, AnErrnoBecomesAnErrorWithTheSystemsText) {
  struct errno_case {
    int code;
    bool ok;
  };
  const errno_case cases[] = {
      {.code = 0, .ok = true}, {.code = ENOSPC, .ok = false}, {.code = EACCES, .ok = false}};
  for (const errno_case &c : cases) {
    const result<> got = from_errno(c.code);
    EXPECT_EQ(got.ok(), c.ok) << c.code;
    EXPECT_EQ(got.code(), c.code) << c.code;
    if (!c.ok) {
      EXPECT_EQ(got.failure().message, std::strerror(c.code)) << c.code;
    }
  }
  EXPECT_TRUE(done().ok());
}

TEST(Result, AValueThatOnlyMovesIsHandedOver) {
  result<std::unique_ptr<int>> held(std::make_unique<int>(5));
  ASSERT_TRUE(held);
  const std::unique_ptr<int> taken = std::move(held).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 5);
  const result<std::unique_ptr<int>> failed(system_error_of(ENOMEM));
  EXPECT_FALSE(failed);
  EXPECT_EQ(failed.code(), ENOMEM);
}

}  // namespace
