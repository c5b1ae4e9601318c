// The floor of one issue on a SQLite registry: what `production_config_tool issue` does with the
// database and the file, in a minimal C++ program that links only libsqlite3. It opens the
// registry as the tool does (WAL, synchronous=FULL, a busy timeout), runs the tool's statements
// in one BEGIN IMMEDIATE transaction (the next free address of the first range, the device's
// record and its event), then writes a 98-byte file under a temporary name, syncs it, renames it
// into place and syncs the directory. No block is built: the bytes are fixed but for the address.
// bench/registry_speed.sh times it beside issue.
// Usage: registry_floor REGISTRY.db OUT_FILE
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(sqlite3 *db, const char *what) {
  std::fprintf(stderr, "registry_floor: %s: %s\n", what, db != nullptr ? sqlite3_errmsg(db) : "");
  std::exit(2);
}

// Runs one statement with text and integer parameters ($1, $2, ...); returns the first column of
// each row as text.
std::vector<std::string> run(sqlite3 *db, const char *sql,
                             const std::vector<std::string> &text = {},
                             const std::vector<std::int64_t> &numbers = {}) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
    fail(db, sql);
  }
  int index = 1;
  for (const std::string &value : text) {
    sqlite3_bind_text(statement, index++, value.c_str(), static_cast<int>(value.size()),
                      SQLITE_TRANSIENT);
  }
  for (const std::int64_t value : numbers) {
    sqlite3_bind_int64(statement, index++, value);
  }
  std::vector<std::string> rows;
  int step = 0;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char *cell = sqlite3_column_text(statement, 0);
    rows.emplace_back(cell != nullptr ? reinterpret_cast<const char *>(cell) : "");
  }
  if (step != SQLITE_DONE) {
    fail(db, sql);
  }
  sqlite3_finalize(statement);
  return rows;
}

std::string hex(const std::uint8_t *bytes, std::size_t size) {
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    std::array<char, 3> digits{};
    std::snprintf(digits.data(), digits.size(), "%02X", bytes[i]);
    text += digits.data();
  }
  return text;
}

std::string eui64(std::uint64_t value) {
  std::array<char, 17> text{};
  std::snprintf(text.data(), text.size(), "%016" PRIX64, value);
  return text.data();
}

std::int64_t key(std::uint64_t address) {
  return static_cast<std::int64_t>(address ^ 0x8000000000000000ULL);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: registry_floor REGISTRY.db OUT_FILE\n");
    return 2;
  }
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    fail(db, argv[1]);
  }
  sqlite3_busy_timeout(db, 5000);
  run(db, "SELECT name FROM sqlite_master WHERE type = 'table'");
  run(db, "PRAGMA journal_mode = WAL");
  run(db, "PRAGMA synchronous = FULL");
  run(db, "SELECT value FROM registry_meta WHERE name = 'schema_version'");

  std::array<std::uint8_t, 16> code{};
  if (getrandom(code.data(), code.size(), 0) != static_cast<ssize_t>(code.size())) {
    fail(nullptr, "getrandom");
  }
  std::array<char, 32> now{};
  const std::time_t seconds = std::time(nullptr);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  std::strftime(now.data(), now.size(), "%Y-%m-%dT%H:%M:%SZ", &parts);

  run(db, "BEGIN IMMEDIATE");
  run(db, "UPDATE counters SET value = value WHERE name = 'ranges'");
  const std::vector<std::string> ranges =
      run(db,
          "SELECT next_address FROM ranges WHERE next_address IS NOT NULL ORDER BY first_key"
          " LIMIT 1");
  if (ranges.empty()) {
    fail(db, "no free address");
  }
  const std::uint64_t address = std::stoull(ranges[0], nullptr, 16);
  run(db, "SELECT address_key FROM devices WHERE address_key >= $1 AND address_key <= $2", {},
      {key(address), key(address)});
  run(db,
      "UPDATE ranges SET next_address = $1 WHERE id = (SELECT id FROM ranges"
      " WHERE next_address IS NOT NULL ORDER BY first_key LIMIT 1)",
      {eui64(address + 1)});
  const std::string id =
      run(db, "UPDATE counters SET value = value + 1 WHERE name = 'devices' RETURNING value")[0];
  const std::string sha = std::string(64, 'a');
  run(db,
      "INSERT INTO devices (extended_address, installcode, installcode_crc, block_checksum,"
      " device_type, template_sha256, station, issued_at, template_block_sha256, id,"
      " address_key, batch_id, outside_ranges, state)"
      " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, NULL, $12, 'issued')",
      {eui64(address), hex(code.data(), code.size()), "0000", "00000000", "smart_plug", sha,
       "floor", now.data(), sha},
      {std::stoll(id), key(address), 0});
  const std::string event =
      run(db, "UPDATE counters SET value = value + 1 WHERE name = 'events' RETURNING value")[0];
  run(db,
      "INSERT INTO events (at, extended_address, event, station, operator_name, detail,"
      " evidence_sha256, id, synthesised)"
      " VALUES ($1, $2, 'issued', 'floor', '', 'issue', $3, $4, $5)",
      {now.data(), eui64(address), sha}, {std::stoll(event), 0});
  run(db, "COMMIT");
  sqlite3_close(db);  // as the tool: the registry closed (its checkpoint) before the file

  // The file after the record: whole under a temporary name, synced, renamed, the folder synced.
  std::array<std::uint8_t, 98> block{0xE7, 0x37, 0xDD, 0xF6};
  for (int i = 0; i < 8; ++i) {
    block[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address >> (8 * i));
  }
  const std::string final_name = argv[2];
  const std::string temporary = final_name + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()) ||
      fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), final_name.c_str()) != 0) {
    fail(nullptr, "write the file");
  }
  const std::size_t slash = final_name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : final_name.substr(0, slash + 1);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) {
    fail(nullptr, "sync the folder");
  }
  std::printf("%s\n", eui64(address).c_str());
  return 0;
}
