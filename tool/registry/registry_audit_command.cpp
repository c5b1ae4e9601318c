// registry audit [--head] [--since HEAD] [--json]: prints what audit_registry found.
#include "registry_audit_command.h"

#include <nlohmann/json.hpp>

#include "json_refusal.h"
#include "registry_audit.h"
#include "registry_command.h"
#include "registry_text.h"
#include "status.h"

namespace {

using json = nlohmann::ordered_json;

// An absent number becomes JSON null, so its key stays in the document whether or not the finding
// has one.
json optional_number(const std::optional<std::int64_t> &value) {
  return value ? json(*value) : json();
}

json report_json(const registry &target, const audit_report &report,
                 const std::optional<chain_link> &since) {
  // Stays JSON null when the audit found nothing, so "problem" is present in both outcomes.
  json problem;
  if (report.problem) {
    problem = {{"finding", to_text(report.problem->finding)},
               {"message", report.problem->message},
               {"event_id", optional_number(report.problem->event_id)},
               {"chain_seq", optional_number(report.problem->chain_seq)},
               {"extended_address", report.problem->extended_address.empty()
                                        ? json()
                                        : json(report.problem->extended_address)}};
  }
  return {{"registry", target.shown_url()},
          {"ok", !report.problem},
          {"events", report.events},
          {"devices", report.devices},
          // null when the chain_head row itself is gone
          {"head", report.head.value.empty() ? json() : json(head_text(report.head))},
          {"since", since ? json(head_text(*since)) : json()},
          {"problem", problem}};
}

// `documented`: the audit's own document is on `out`, a finding in it (no error object then).
int audit(const registry_audit_options &options, FILE *out, FILE *err, json_refusal &refusal,
          bool &documented) {
  std::optional<chain_link> since;
  // An empty text counts as no kept head. A bad one is refused before the registry is opened, so a
  // usage error never depends on the registry's state.
  if (!options.since.empty()) {
    since = parse_head(options.since);
    if (!since) {
      std::fprintf(err,
                   "--since: \"%s\" is not a kept head (POSITION:VALUE, as registry audit --head "
                   "prints it: a number, ':' and 64 hex digits)\n",
                   escape_bytes(options.since).c_str());
      refusal.reason(refusal_reason::USAGE);
      return TOOL_USAGE_ERROR;
    }
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);
    // Returns before any audit: a --since given along with --head has its form checked above but
    // is not looked for in the chain.
    if (options.head) {
      const chain_link head = current_head(target);
      if (options.json) {
        std::fprintf(
            out, "%s\n",
            json({{"registry", target.shown_url()}, {"head", head_text(head)}}).dump(2).c_str());
      } else {
        std::fprintf(out, "%s\n", head_text(head).c_str());
      }
      return TOOL_OK;
    }
    const audit_report report = audit_registry(target, since);
    if (options.json) {
      std::fprintf(out, "%s\n", report_json(target, report, since).dump(2).c_str());
      // Set only once the document has been written. If audit_registry throws, it stays false and
      // run_registry_audit ends through the refusal with the error's status.
      documented = true;
    }
    // With --json the finding is in the document and its message goes to `err` as well; the status
    // is TOOL_INVALID in both modes.
    if (report.problem) {
      std::fprintf(err, "%s: %s\n", target.shown_url().c_str(), report.problem->message.c_str());
      return TOOL_INVALID;
    }
    if (!options.json) {
      std::fprintf(out,
                   "%s: %lld events in one unbroken chain, %lld devices as their events "
                   "make them; head %s\n",
                   target.shown_url().c_str(), static_cast<long long>(report.events),
                   static_cast<long long>(report.devices), head_text(report.head).c_str());
      if (since) {
        std::fprintf(out, "The kept head %s is in the chain: nothing before it changed\n",
                     head_text(*since).c_str());
      }
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    // Errors from opening the registry, from current_head and from audit_registry all end here,
    // with the reason passed on before the status is worked out.
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

int run_registry_audit(const registry_audit_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  bool documented = false;
  const int status = audit(options, out, refusal.err(), refusal, documented);
  if (documented) {
    // The refusal is finished as a success even when the audit has a finding, since the document
    // on `out` already tells it; the caller still gets the real status, TOOL_INVALID for a
    // finding.
    refusal.finish(TOOL_OK);  // what went to standard error, and no error object
    return status;
  }
  return refusal.finish(status);
}
