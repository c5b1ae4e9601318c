// decode and verify: read blocks back from files.
#include <CLI/CLI.hpp>

#include "production_config_tool.h"

void add_decode_commands(CLI::App & /*app*/, int & /*status*/) {}
