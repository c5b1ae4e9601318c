#include "secret_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string CODE = "83FED3407A939723A5C639B26916D505";

struct mask_case {
  const char *name;
  std::string text;
  std::vector<std::string> secrets;
  std::string masked;
};

TEST(SecretMask, RunsOfASecretAreMaskedWhereverTheyStand) {
  const std::vector<mask_case> cases = {
      {.name = "the whole code",
       .text = "code " + CODE + " ok",
       .secrets = {CODE},
       .masked = "code " + std::string(32, '*') + " ok"},
      {.name = "in lower case",
       .text = "83fed3407a939723a5c639b26916d505",
       .secrets = {CODE},
       .masked = std::string(32, '*')},
      {.name = "its last 20 digits, as a cut left them",
       .text = "23A5C639B26916D505\n.....",
       .secrets = {CODE},
       .masked = std::string(18, '*') + "\n....."},
      {.name = "eight digits from its middle",
       .text = "x7A939723y",
       .secrets = {CODE},
       .masked = "x********y"},
      {.name = "seven digits stay", .text = "x7A93972y", .secrets = {CODE}, .masked = "x7A93972y"},
      {.name = "digits out of order stay",
       .text = "3FED83407A93",
       .secrets = {CODE},
       .masked = "3FED83407A93"},
      {.name = "a short secret where it stands whole",
       .text = "password=pw5 pw",
       .secrets = {"pw5"},
       .masked = "password=*** pw"},
      {.name = "two secrets, one empty",
       .text = "postgresql://line:Sup3rS3cret@host " + CODE.substr(0, 10),
       .secrets = {"", "Sup3rS3cret", CODE},
       .masked = "postgresql://line:***********@host " + std::string(10, '*')},
      {.name = "nothing to mask", .text = "programmed", .secrets = {CODE}, .masked = "programmed"},
  };
  for (const mask_case &c : cases) {
    std::string text = c.text;
    mask_secrets(text, c.secrets);
    EXPECT_EQ(text, c.masked) << c.name;
    EXPECT_EQ(holds_secret(c.text, c.secrets), c.masked != c.text) << c.name;
    EXPECT_FALSE(holds_secret(text, c.secrets)) << c.name;
  }
}

// Wherever a stream of output is cut, what is left of the code after masking holds no run of
// MASKED_RUN of its digits.
TEST(SecretMask, NoRunOfTheCodeSurvivesAnyCut) {
  const std::string stream = "flash: " + CODE + std::string(1004, '.') + CODE + "\n";
  for (std::size_t cut = 0; cut < stream.size(); ++cut) {
    std::string kept = stream.substr(cut);
    mask_secrets(kept, {CODE});
    for (std::size_t at = 0; at + MASKED_RUN <= kept.size(); ++at) {
      ASSERT_EQ(CODE.find(kept.substr(at, MASKED_RUN)), std::string::npos) << "cut at " << cut;
    }
  }
}

}  // namespace
