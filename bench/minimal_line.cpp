// The least a C++ program costs to start: dynamically linked against the C++ library, it prints
// one line through iostream. bench/startup_cost.sh compares the tool's start-up against it, and
// against the same program linked also with libnettle and libcsv (the libraries the
// tool's own program needs).
#include <iostream>

int main() {
  std::cout << "production_config_tool" << std::endl;
  return 0;
}
