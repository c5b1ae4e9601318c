// Tests of the JSON text of a decoded block: it is exactly what nlohmann's dump writes for the
// same document (so every command's output keeps its form), with members a command adds after
// the block's own, texts that are not UTF-8 as null beside their hex, and escapes where a text
// or a file name needs them.
#include "render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_build.h"
#include "decode.h"
#include "production_config.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes built(const char *text) {
  return build_block_from_text(text).file;
}

std::string dumped(const nlohmann::ordered_json &document) {
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// A smart plug whose model_id bytes are `text` (at most 16).
bytes with_model_id(const std::string &text) {
  bytes file = built("smart_plug\nmodel_id = M\n");
  const field_description *model = nullptr;
  for (const field_description &f : section_fields_of(2)) {
    if (std::string_view(f.key) == "model_id") {
      model = &f;
    }
  }
  EXPECT_NE(model, nullptr);
  std::fill_n(file.begin() + static_cast<long>(MAGIC_SIZE + model->offset), model->size, 0);
  std::copy(text.begin(), text.end(), file.begin() + static_cast<long>(MAGIC_SIZE + model->offset));
  return file;
}

TEST(RenderJson, TextIsWhatNlohmannDumpsForItsDocument) {
  struct render_case {
    const char *what;
    bytes file;
    std::string name;
  };
  const bytes plug =
      built("smart_plug\nmodel_id = P\ninstallcode = 000102030405060708090A0B0C0D0E0F\n");
  const std::vector<render_case> cases = {
      {"generic device", built("generic_device\n"), "g.bin"},
      {"ias zone sensor", built("ias_zone_sensor\nmanufacturer_name = Acme\n"), "i.bin"},
      {"smart plug with a link key", plug, "dir/p.bin"},
      {"cut short", bytes(plug.begin(), plug.begin() + 30), "short.bin"},
      {"the magic alone", bytes(plug.begin(), plug.begin() + 4), "magic.bin"},
      {"empty", {}, "empty.bin"},
      {"text not UTF-8", with_model_id("caf\xE9"), "latin1.bin"},
      {"text with escapes", with_model_id("a\"b\\c\x01\td\x7F"), "escapes.bin"},
      {"text in UTF-8",
       with_model_id("Stra\xC3\x9F"
                     "e"),
       "utf8.bin"},
      {"name to escape", plug, "a \"quoted\" name\\\n"},
      {"name not UTF-8", plug, "bad\xFFname.bin"},
  };
  const json_members more = {
      {"against", {{"input", "s.txt"}, {"same", false}, {"first_difference", {{"field", "crc"}}}}},
      {"offset", 1000},
      {"warnings", nlohmann::ordered_json::array()},
  };
  for (const render_case &c : cases) {
    const decoded_block block = decode_block(c.file);
    for (const json_members &added : {json_members{}, more}) {
      const std::string text = render_json_text(block, c.name, added);
      const auto document = nlohmann::ordered_json::parse(text);
      EXPECT_EQ(dumped(document), text) << c.what;
      EXPECT_EQ(document.size(), 7 + added.size()) << c.what;
      if (!added.empty()) {
        EXPECT_EQ(document["against"]["first_difference"]["field"], "crc") << c.what;
        EXPECT_EQ(document["offset"], 1000) << c.what;
        EXPECT_EQ(std::prev(document.end()).key(), "warnings") << c.what;
      }
      if (added.empty()) {
        EXPECT_EQ(render_json(block, c.name), document) << c.what;
      }
    }
  }
}

TEST(RenderJson, GivesTextFieldsAsTextWhenUtf8AndAlwaysAsHex) {
  struct text_case {
    std::string bytes;
    nlohmann::ordered_json text;  // null when not UTF-8
    const char *hex;
  };
  const text_case cases[] = {
      {"caf\xE9", nullptr, "636166E9000000000000000000000000"},
      {"\xC3\x28", nullptr, "C3280000000000000000000000000000"},  // a cut sequence
      {"Stra\xC3\x9F"
       "e",
       "Stra\xC3\x9F"
       "e",
       "53747261C39F65000000000000000000"},
      {"a\"b\\c\x01", "a\"b\\c\x01", "6122625C630100000000000000000000"},
  };
  for (const text_case &c : cases) {
    const auto document =
        nlohmann::ordered_json::parse(render_json_text(decode_block(with_model_id(c.bytes)), "x"));
    EXPECT_EQ(document["fields"]["model_id"]["text"], c.text) << c.hex;
    EXPECT_EQ(document["fields"]["model_id"]["hex"], c.hex) << c.hex;
  }
  // A file name that is not UTF-8 gets a replacement character instead of stopping the output.
  const auto named = nlohmann::ordered_json::parse(
      render_json_text(decode_block(built("generic_device\n")), "bad\xFFname"));
  EXPECT_EQ(named["file"], "bad\xEF\xBF\xBDname");
}

}  // namespace
