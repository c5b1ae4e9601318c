// The connection layer: the password never shown, and an unreachable server or unusable file
// reported as such.
#include "registry_db.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "module.h"
#include "registry.h"
#include "registry_test_engines.h"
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
      // Unencoded '/', '?', '#' and '@' in the password of the userinfo.
      {.url = "postgresql://line:a/b?c#d@db/registry",
       .shown = "postgresql://line:***@db/registry"},
      {.url = "postgresql://line:p@ss@db/reg", .shown = "postgresql://line:***@db/reg"},
      {.url = "postgresql://db/reg?user=a@b", .shown = "postgresql://db/reg?user=a@b"},
      // The key in another case or percent-encoded, and sslpassword.
      {.url = "postgresql://db/reg?user=x&%70assword=s3cret",
       .shown = "postgresql://db/reg?user=x&%70assword=***"},
      {.url = "postgresql://db/reg?pass%77ord=x%26y&user=u",
       .shown = "postgresql://db/reg?pass%77ord=***&user=u"},
      {.url = "postgresql://db/reg?PASSWORD=s3cret&sslmode=require",
       .shown = "postgresql://db/reg?PASSWORD=***&sslmode=require"},
      {.url = "postgresql://db/reg?sslpassword=k3y",
       .shown = "postgresql://db/reg?sslpassword=***"},
      // A query value runs to the next '&', spaces and all; a key=value one to a space.
      {.url = "postgresql://db/reg?password=a b&user=x",
       .shown = "postgresql://db/reg?password=***&user=x"},
      {.url = "host=db password = s3cret user=x", .shown = "host=db password = *** user=x"},
      {.url = "host=db password=s3\\ cret user=x", .shown = "host=db password=*** user=x"},
      // A keyword right after a quoted value: libpq reads the second password.
      {.url = "password='a b'password=s3cret", .shown = "password=*** password=***"},
      {.url = "host=x user='u'password=s3cret", .shown = "host=x user='u'password=***"},
      {.url = "password='a'host=db", .shown = "password=*** host=db"},
      // Text that looks like a URL's userinfo runs from inside one keyword's value past the
      // next: what follows the mask stays apart from it.
      {.url = "host=h://x:ab password='cd'user=ef@gh", .shown = "host=h://x:***@gh"},
      {.url = "host=h://x password='ab:cd'user=ef@gh", .shown = "host=h://x password=*** @gh"},
  };
  for (const mask_case &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_password(c.url), c.shown);
  }
}

// Every form a URL takes in a message, known scheme or not: the password masked wherever the
// URL stands in the text, and the rest of the message kept.
TEST(registry_db, mask_password_hides_the_password_of_every_url_form_in_a_message) {
  struct form_case {
    const char *text;
    const char *shown;
  };
  const form_case cases[] = {
      {.text = "PostgreSQL://line:Sup3r@db/reg", .shown = "PostgreSQL://line:***@db/reg"},
      {.text = "POSTGRES://line:Sup3r@db/reg", .shown = "POSTGRES://line:***@db/reg"},
      {.text = "postgresq://line:Sup3r@db/reg", .shown = "postgresq://line:***@db/reg"},
      {.text = "mysql://line:Sup3r@db/reg", .shown = "mysql://line:***@db/reg"},
      {.text = "postgresql:/line:Sup3r@db/reg", .shown = "postgresql:/line:***@db/reg"},
      {.text = "postgresql:line:Sup3r@db/reg", .shown = "postgresql:line:***@db/reg"},
      {.text = "sqlite:postgresql://line:Sup3r@db/reg",
       .shown = "sqlite:postgresql://line:***@db/reg"},
      {.text = "  postgresql://line:Sup3r@db/reg", .shown = "  postgresql://line:***@db/reg"},
      {.text = "registry \"PostgreSQL://line:Sup3r@db/reg\" (for ./PostgreSQL://line:Sup3r@db/reg)",
       .shown = "registry \"PostgreSQL://line:***@db/reg\" (for ./PostgreSQL://line:***@db/reg)"},
      {.text = "cannot open registry host=db password=Sup3r: No such file",
       .shown = "cannot open registry host=db password=*** No such file"},
      {.text = "registry \"password=Sup3r host=db\"", .shown = "registry \"password=*** host=db\""},
      {.text = "(password='Sup 3r')", .shown = "(password=*** )"},
      // The password runs to the last '@' of its word, or of the text when it holds a space.
      {.text = "at postgresql://u:a b@db/r: refused",
       .shown = "at postgresql://u:***@db/r: refused"},
      // Blanks inside the userinfo, which libpq reads as any other byte.
      {.text = "postgresql://\n\nap:Sup3r\n@b/", .shown = "postgresql://\n\nap:***@b/"},
      // What is not a URL's userinfo stays.
      {.text = "/var/lib/a:b@c/registry.db", .shown = "/var/lib/a:b@c/registry.db"},
      {.text = "line 3: user@host said no", .shown = "line 3: user@host said no"},
      {.text = "postgresql://db:5432/reg: refused", .shown = "postgresql://db:5432/reg: refused"},
  };
  for (const form_case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(mask_password(c.text), c.shown);
  }
}

// Each form given as the registry, to a command that reads one and to init: refused (no file
// made of it) or not reached, and no message shows the password.
TEST(registry_db, no_registry_url_form_shows_its_password) {
  temp_dir dir;
  const char *const urls[] = {
      "PostgreSQL://line:Sup3rS3cret@db/reg",
      "POSTGRES://line:Sup3rS3cret@db/reg",
      "postgresq://line:Sup3rS3cret@db/reg",
      "postgresql:/line:Sup3rS3cret@db/reg",
      "Postgresql:line:Sup3rS3cret@db/reg",
      "sqlite:postgresql://line:Sup3rS3cret@db/reg",
      " postgresql://line:Sup3rS3cret@db/reg",
      "host=db password=Sup3rS3cret",
      "sqlite:host=db password=Sup3rS3cret user=line",
      "mysql://line:Sup3rS3cret@db/reg",
  };
  for (const char *url : urls) {
    SCOPED_TRACE(url);
    for (const char *command : {"ranges", "init"}) {
      const run_result run = tool(dir, {"registry", command, "--registry", url});
      EXPECT_EQ(run.status, TOOL_USAGE_ERROR) << run.err;
      EXPECT_NE(run.err.find("***"), std::string::npos) << run.err;
      EXPECT_EQ((run.out + run.err).find("Sup3rS3cret"), std::string::npos) << run.err;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// SQLite's own messages name the file: a path that holds a password, given to the engine
// itself past open_registry_db's refusal, is masked there too.
TEST(registry_db, sqlite_engine_messages_mask_the_path) {
  const result<const void *> symbol = module_symbol(SQLITE_ENGINE_MODULE, "DB_ENGINE_OPEN");
  ASSERT_TRUE(symbol) << symbol.failure().message;
  const db_engine_open open_sqlite = *static_cast<const db_engine_open *>(*symbol);
  temp_dir dir;
  const std::string absent = (dir / "a:line:Sup3rS3cret@absent.db").string();
  const std::string not_database = (dir / "a:line:Sup3rS3cret@notes.db").string();
  write_file(not_database, std::string(4096, 'x'));
  for (const std::string &path : {absent, not_database}) {
    for (const db_open_mode mode : {db_open_mode::EXISTING, db_open_mode::READ_ONLY}) {
      SCOPED_TRACE(path);
      try {
        open_sqlite(path, mode);
        ADD_FAILURE() << "opened";
      } catch (const db_error &error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("a:line:***@"), std::string::npos) << text;
        EXPECT_EQ(text.find("Sup3rS3cret"), std::string::npos) << text;
      }
    }
  }
}

// libpq's own messages quote pieces of the URL it cannot read, the password among them.
TEST(registry_db, mask_url_secrets_hides_the_password_in_libpq_messages) {
  struct secret_case {
    const char *url;
    const char *text;
    const char *shown;
  };
  const secret_case cases[] = {
      {.url = "postgresql://line:s3cr%zzet@/r",
       .text = "invalid percent-encoded token: \"s3cr%zzet\"",
       .shown = "invalid percent-encoded token: \"***\""},
      {.url = "postgresql://line:a/b?c#d@/registry?host=/x",
       .text = "invalid URI query parameter: \"c#d@/registry?host\"",
       .shown = "invalid URI query parameter: \"***\""},
      {.url = "postgresql:///r?user=u&%70assword=p%41ss&x=1",
       .text = "for pAss and p%41ss: failed",
       .shown = "for *** and ***: failed"},
      {.url = "host=db password='s3 cret'",
       .text = "bad password s3 cret",
       .shown = "bad password ***"},
      // A short password is masked where quoted only, not inside words.
      {.url = "postgresql:///r?password=a",
       .text = "invalid value \"a\" at localhost",
       .shown = "invalid value \"***\" at localhost"},
      {.url = "postgresql://u:s3cret@h/db",
       .text = "in \"postgresql://u:s3cret@h/db\"",
       .shown = "in \"postgresql://u:***@h/db\""},
      {.url = "postgresql://u@h/db", .text = "user \"u\" failed", .shown = "user \"u\" failed"},
  };
  for (const secret_case &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(mask_url_secrets(c.text, c.url), c.shown);
  }
}

// The process's own command line no longer shows a password; the parser gets the words as
// they were.
TEST(registry_db, hide_argument_passwords_masks_argv_in_place) {
  const std::vector<std::string> given = {"production_config_tool",
                                          "registry",
                                          "export",
                                          "--registry",
                                          "postgresql://line:s3cret@db/reg",
                                          "--registry=postgres://u:p@h/db?password=xy",
                                          "plain"};
  std::vector<std::string> storage = given;
  std::vector<char *> argv;
  argv.reserve(storage.size());
  for (std::string &word : storage) {
    argv.push_back(word.data());
  }
  const std::vector<std::string> words =
      hide_argument_passwords(static_cast<int>(argv.size()), argv.data());
  EXPECT_EQ(words, given);
  EXPECT_EQ(std::string(argv[4]), "postgresql://line:***@db/reg");
  // Masked text longer than the word is cut to the word's size: no password byte remains.
  EXPECT_EQ(std::string(argv[5]), mask_password(given[5]).substr(0, given[5].size()));
  EXPECT_EQ(std::string(argv[5]).find("xy"), std::string::npos);
  for (std::size_t i = 0; i < argv.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string bytes(argv[i], given[i].size());  // the word's whole place in memory
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    EXPECT_EQ(bytes.find(":p@"), std::string::npos);
  }
  EXPECT_EQ(std::string(argv[6]), "plain");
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

using registry_db_engine_test = registry_engine_test;

// The same statement run again and again (PostgreSQL sends its first run unnamed and prepares it
// on the second): each run gives the rows of its own parameters, a refusal is the same on every
// run, and a statement first refused in a failed transaction still runs after it.
TEST_P(registry_db_engine_test, a_statement_run_again_gives_each_run_its_own_rows_and_refusals) {
  registry target = open_initialised();
  registry_db &db = target.db();
  constexpr std::string_view insert = "INSERT INTO registry_meta (name, value) VALUES ($1, $2)";
  constexpr std::string_view select = "SELECT value FROM registry_meta WHERE name = $1";
  for (int run = 0; run < 3; ++run) {
    const std::string name = "run" + std::to_string(run);
    db.execute(insert, {name, std::to_string(run * 7)});
    const std::vector<db_row> rows = db.execute(select, {name});
    ASSERT_EQ(rows.size(), 1U) << run;
    EXPECT_EQ(rows[0].at(0), std::to_string(run * 7)) << run;
    try {
      db.execute(insert, {name, std::string("again")});
      ADD_FAILURE() << "a second row named " << name;
    } catch (const db_error &error) {
      EXPECT_EQ(error.failure(), db_failure::UNIQUE) << run << ": " << error.what();
    }
  }
  constexpr std::string_view count = "SELECT count(*) FROM registry_meta WHERE name LIKE $1";
  {
    db_transaction transaction(db);
    EXPECT_THROW(db.execute("SELECT no_such_column FROM registry_meta"), db_error);
    if (GetParam() == test_engine::POSTGRES) {
      // Its first run, refused: the transaction has failed.
      EXPECT_THROW(db.execute(count, {std::string("run%")}), db_error);
    }
  }
  EXPECT_EQ(db.execute(count, {std::string("run%")}).at(0).at(0), "3");
  EXPECT_EQ(db.execute(count, {std::string("run1")}).at(0).at(0), "1");
}

INSTANTIATE_TEST_SUITE_P(engines, registry_db_engine_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
