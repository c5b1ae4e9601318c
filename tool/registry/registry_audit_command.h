// registry audit: the event log's chain and the devices checked against it (registry_audit.h).
#ifndef TOOL_REGISTRY_AUDIT_COMMAND_H
#define TOOL_REGISTRY_AUDIT_COMMAND_H

#include <cstdio>
#include <string>

struct registry_audit_options {
  std::string url;
  bool head = false;  // only print the chain's head
  std::string since;  // a head kept earlier, POSITION:VALUE; empty: none
  bool json = false;
};

// 0 when everything holds (the head printed), 1 with the first finding, 2 for a bad --since or
// a registry that cannot be used.
int run_registry_audit(const registry_audit_options &options, FILE *out, FILE *err);

#endif
