// The commands a station's lines tell the operator to run: each an argument list that works as
// printed (the run's own options again, so that a retry needs no typing), shown as shell words.
#ifndef TOOL_STATION_HINTS_H
#define TOOL_STATION_HINTS_H

#include <string>
#include <string_view>
#include <vector>

#include "station_command.h"

using command_line = std::vector<std::string>;

// `production_config_tool station --retry ADDRESS` with the run's options (less --count,
// --until-stopped and --json). The registry is named when it is not $PC_REGISTRY, its password
// masked (a password is never shown).
command_line retry_command(const station_options &options, const std::string &address);
// `production_config_tool registry void ADDRESS --reason ...` on the run's registry.
command_line void_command(const station_options &options, const std::string &station,
                          const std::string &address);

// The words as a shell reads them back: each word single-quoted unless it is plain.
std::string shell_text(const command_line &words);

#endif
