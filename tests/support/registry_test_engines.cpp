/*
 * Gives each registry test an empty place of its own and makes device records for it. SetUp
 * chooses a SQLite path or creates a PostgreSQL database and leaves the result in url,
 * open_initialised makes the registry there, and TearDown drops the database again.
 */
#include "registry_test_engines.h"

#include <unistd.h>

#include <cstdlib>

#include "production_config_secur.h"
#include "registry_text.h"

namespace {

// The server's URL with another database: "postgresql:///postgres?host=..." gives
// "postgresql:///NAME?host=...".
std::string with_database(const std::string &base, const std::string &name) {
  const std::size_t query = base.find('?');
  // Searching backwards from the '?' keeps slashes in the query, as in host=/tmp/pg, from being
  // taken for the one before the name. Without a '?' the whole URL is searched.
  const std::size_t slash = base.rfind('/', query);
  return base.substr(0, slash + 1) + name + (query == std::string::npos ? "" : base.substr(query));
}

std::string server_url() {
  const char *url = std::getenv("PC_TEST_POSTGRES_URL");
  return url != nullptr ? url : "";
}

}  // namespace

std::string engine_name(const ::testing::TestParamInfo<test_engine> &info) {
  return info.param == test_engine::SQLITE ? "sqlite" : "postgres";
}

void registry_engine_test::SetUp() {
  static int count = 0;
  ++count;
  if (GetParam() == test_engine::SQLITE) {
    url = (dir / ("registry-" + std::to_string(count) + ".db")).string();
    return;
  }
  const std::string server = server_url();
  ASSERT_FALSE(server.empty())
      << "PC_TEST_POSTGRES_URL is not set: run the tests through scripts/with-postgres.sh";
  // The process id keeps test programs running side by side apart, the count the tests within one.
  database_ = "pc_registry_test_" + std::to_string(getpid()) + "_" + std::to_string(count);
  auto admin = open_registry_db(server, db_open_mode::EXISTING);
  admin->execute("CREATE DATABASE " + database_);  // a name made here, not outside input
  url = with_database(server, database_);
}

void registry_engine_test::TearDown() {
  // Empty for SQLite, and when SetUp stopped before choosing a name. FORCE ends connections still
  // open, which would otherwise block the drop.
  if (!database_.empty()) {
    auto admin = open_registry_db(server_url(), db_open_mode::EXISTING);
    admin->execute("DROP DATABASE IF EXISTS " + database_ + " WITH (FORCE)");
    database_.clear();
  }
}

registry registry_engine_test::open_initialised() {
  EXPECT_TRUE(registry::init(url));
  return registry::open(url);
}

device_record test_device(std::uint64_t address, std::uint64_t seed) {
  std::array<std::uint8_t, 16> code{};
  for (std::size_t i = 0; i < code.size(); ++i) {
    // The seed's eight bytes are used twice, and the term with i makes the halves differ: seed 1
    // gives 01 at i = 0 and A9 at i = 8.
    code[i] = static_cast<std::uint8_t>((seed >> (8 * (i % 8))) ^ (i * 0x35U));
  }
  const std::uint16_t crc = installcode_crc(code.data());
  device_record device;
  device.extended_address = eui64_text(address);
  device.installcode = hex_text(code);
  // Low byte first: a CRC of 0x1234 is written as 3412.
  device.installcode_crc = hex_number(crc & 0xFFU, 2) + hex_number(crc >> 8U, 2);
  device.block_checksum = hex_number((address ^ seed) & 0xFFFFFFFFU, 8);
  device.device_type = "smart_plug";
  return device;
}

std::string all_text(const registry_error &error) {
  std::string text;
  for (const registry_message &message : error.messages()) {
    text += message.text + "\n";
  }
  return text;
}
