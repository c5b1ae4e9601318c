// Test fixtures for the registry on both engines: a SQLite file in a fresh temporary directory,
// or a fresh database on the PostgreSQL server that scripts/with-postgres.sh started (its URL in
// PC_TEST_POSTGRES_URL; a test without it fails), created for the test and dropped after it.
#ifndef REGISTRY_TEST_ENGINES_H
#define REGISTRY_TEST_ENGINES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "registry.h"
#include "run_program.h"

enum class test_engine { SQLITE, POSTGRES };

std::string engine_name(const ::testing::TestParamInfo<test_engine> &info);

// A registry URL that holds nothing yet.
class registry_engine_test : public ::testing::TestWithParam<test_engine> {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The registry, made by registry init.
  registry open_initialised();

  temp_dir dir;
  std::string url;

 private:
  std::string database_;  // PostgreSQL only
};

// A well-formed record: the address, an install code made from `seed` with its real CRC, a
// checksum made from both.
device_record test_device(std::uint64_t address, std::uint64_t seed);

// Runs `action`, which must throw registry_error, and returns it.
template <typename F>
registry_error refusal(F &&action) {
  try {
    action();
  } catch (const registry_error &error) {
    return error;
  }
  ADD_FAILURE() << "no registry_error";
  return {0, "none"};
}

// The error's messages, a line each.
std::string all_text(const registry_error &error);

#endif
