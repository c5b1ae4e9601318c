// batch: one block per row of a devices table, from a shared template.
#include <CLI/CLI.hpp>

#include "production_config_tool.h"

void add_batch_command(CLI::App & /*app*/, int & /*status*/) {}
