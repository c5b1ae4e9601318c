// For the batch tests: the built tool's batch on the template t.txt and the devices table d.csv
// of a test's directory.
#ifndef TOOL_BATCH_TEST_TOOL_H
#define TOOL_BATCH_TEST_TOOL_H

#include <string>
#include <vector>

#include "run_program.h"

// "batch --template t.txt --devices d.csv" and `more`, run in `dir`.
inline run_result batch_in(const temp_dir &dir, const std::vector<std::string> &more) {
  std::vector<std::string> args = {"batch", "--template", "t.txt", "--devices", "d.csv"};
  args.insert(args.end(), more.begin(), more.end());
  return tool(dir, args);
}

#endif
