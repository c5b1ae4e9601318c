// The connection layer: the password never shown, and an unreachable server or unusable file
// reported as such.
#include "registry_db.h"

#include <gtest/gtest.h>

#include "registry.h"
#include "run_program.h"
#include "status.h"

namespace {

TEST(registry_db, mask_password_hides_every_form_of_password) {
  struct mask_case {
    const char *url;
    const char *shown;
  };
  const mask_case cases[] = {
      {.url = "postgresql://line:s3cret@db.example/registry",
       .shown = "postgresql://line:***@db.example/registry"},
      {.url = "postgres://line:p%40ss@db:5433/reg?sslmode=require",
       .shown = "postgres://line:***@db:5433/reg?sslmode=require"},
      {.url = "postgresql://line@db/reg", .shown = "postgresql://line@db/reg"},
      {.url = "postgresql://db/reg?user=line&password=s3cret&sslmode=require",
       .shown = "postgresql://db/reg?user=line&password=***&sslmode=require"},
      {.url = "postgresql:///reg?password=s3cret", .shown = "postgresql:///reg?password=***"},
      {.url = "postgresql://a:b@db/reg?password=c",
       .shown = "postgresql://a:***@db/reg?password=***"},
      {.url = "host=db password='s3 cret' user=x", .shown = "host=db password=*** user=x"},
      {.url = "host=db mypassword=kept", .shown = "host=db mypassword=kept"},
      {.url = "sqlite:/var/lib/registry.db", .shown = "sqlite:/var/lib/registry.db"},
      {.url = "/var/lib/user:name@host/registry.db",
       .shown = "/var/lib/user:name@host/registry.db"},
  };
  for (const mask_case &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_password(c.url), c.shown);
  }
}

TEST(registry_db, an_unreachable_server_is_a_usage_error_with_the_password_masked) {
  try {
    registry::open("postgresql://line:s3cret@/registry?host=/nonexistent-pc-socket-dir");
    ADD_FAILURE() << "opened";
  } catch (const registry_error &error) {
    const std::string text = error.what();
    EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
    EXPECT_NE(text.find("cannot reach registry postgresql://line:***@/registry"), std::string::npos)
        << text;
    EXPECT_NE(text.find("/nonexistent-pc-socket-dir"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  }
}

// A file that is not a SQLite database, and a SQLite database of something else: refused, and
// the file is left byte for byte as it was (no journal mode written into it).
TEST(registry_db, sqlite_files_that_are_not_registries_are_refused_and_left_alone) {
  temp_dir dir;
  const std::string text_file = dir / "notes.txt";
  write_file(text_file, "extended_address,installcode\n");
  const std::string other = dir / "other.db";
  // Made by the sqlite3 program, as another application would make it.
  ASSERT_EQ(
      run_program("/usr/bin/sqlite3", {other, "CREATE TABLE parts (id INTEGER);"}, dir.path).status,
      0);
  for (const std::string &path : {text_file, other}) {
    SCOPED_TRACE(path);
    const std::string before = read_file(path);
    for (const bool init : {false, true}) {
      try {
        if (init) {
          registry::init(path);
        } else {
          registry::open(path);
        }
        ADD_FAILURE() << "accepted";
      } catch (const registry_error &error) {
        EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
        EXPECT_NE(std::string(error.what()).find(path + " is not a registry"), std::string::npos)
            << error.what();
      }
    }
    EXPECT_TRUE(read_file(path) == before) << "the file changed";  // not printed: binary
  }
  try {
    registry::open((dir / "absent.db").string());
    ADD_FAILURE() << "opened";
  } catch (const registry_error &error) {
    EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
    EXPECT_NE(std::string(error.what()).find("absent.db: No such file or directory"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
