// The label module: label and station, run from their parsed command lines.
#include "label_module.h"

#include <memory>
#include <vector>

#include "label_manifest.h"
#include "label_registry.h"
#include "status.h"

namespace {

// Chooses where label's data comes from, runs the drawing through run_label, and hands this and
// run_station out through one exported table. A manifest path takes precedence and returns
// straight from run_label, with no registry marking. Otherwise the registry supplies the devices,
// and they are marked afterwards from the list shared with the source.
int run_label_request(const label_request &request, FILE *out, FILE *err) {
  const label_options &options = request.options;
  if (request.manifest_path) {
    return run_label(options,
                     request.registry_url
                         ? manifest_source_less_void(*request.manifest_path, *request.registry_url,
                                                     err, options.caption)
                         : manifest_source(*request.manifest_path, options.caption),
                     out, err);
  }
  // An explicit URL wins even when empty: it then meets the usage error below, not the
  // environment's registry.
  const std::string url = request.registry_url.value_or(request.environment_registry);
  if (!options.caption.empty()) {
    std::fprintf(err,
                 "label: --caption needs --manifest: the registry holds no model id or x_ "
                 "columns\n");
    return TOOL_USAGE_ERROR;
  }
  if (url.empty()) {
    std::fprintf(err, "label: give --manifest FILE or --registry URL\n");
    return TOOL_USAGE_ERROR;
  }
  // Shared with the source, so the list outlives the run_label call and can be read for marking.
  auto drawn = std::make_shared<std::vector<std::string>>();
  const int status = run_label(options,
                               registry_source(url,
                                               {.state = request.state,
                                                .batch_id = request.batch_id,
                                                .station = request.station,
                                                .addresses = request.addresses},
                                               drawn),
                               out, err);
  if (status != TOOL_OK) {
    return status;
  }
  // Marking comes last, so a failed run_label leaves the devices unmarked.
  if (const result<> marked = mark_labelled(url, *drawn, request.state); !marked) {
    std::fprintf(err, "%s\n", marked.failure().message.c_str());
    return marked.failure().status;
  }
  return TOOL_OK;
}

}  // namespace

extern "C" {
// A namespace-scope const has internal linkage by default; this declaration makes the symbol
// visible to the loader.
extern const label_module_entries LABEL_MODULE_ENTRIES;
const label_module_entries LABEL_MODULE_ENTRIES{run_label_request, run_station};
}
