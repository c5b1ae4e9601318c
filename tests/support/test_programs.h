// For tests that check outputs with independent programs (openssl, zbarimg, rsvg-convert,
// pdfinfo, pdftoppm): the program's path from PATH, and a run that must succeed.
#ifndef TOOL_TEST_PROGRAMS_H
#define TOOL_TEST_PROGRAMS_H

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"

// The full path of `name` in a directory of PATH; throws std::runtime_error when there is none,
// so that a missing program fails the test instead of passing it by.
std::string program_path(const std::string &name);

// Runs `name` (found on PATH) with `args` in `cwd`.
run_result run_tool_program(const std::string &name, const std::vector<std::string> &args,
                            const std::filesystem::path &cwd);

#endif
