// batch with a registry: every row's address and install code checked against the registry as
// well as against the other rows, the whole batch recorded in one transaction before the first
// file is written; without an extended_address column the addresses come from the ranges.
#ifndef TOOL_BATCH_REGISTRY_H
#define TOOL_BATCH_REGISTRY_H

#include <cstdio>

#include "batch.h"

// The batch subcommand: a plain batch without --registry (then --devices is needed and --count
// is refused), the registry's batch with it. Returns as run_batch does; TOOL_INVALID also for a
// refusal of the registry (an address or install code issued before, ranges exhausted), which
// records nothing and writes nothing; TOOL_USAGE_ERROR also for a registry that cannot be used.
int run_batch_command(const batch_options &options, FILE *out, FILE *err);

#endif
