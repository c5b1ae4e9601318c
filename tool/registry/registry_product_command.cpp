// registry product add and registry product list.
#include <nlohmann/json.hpp>

#include "bytes.h"
#include "issue_unit.h"
#include "json_refusal.h"
#include "registry_command.h"
#include "registry_order_command.h"
#include "status.h"

namespace {

// The template's findings without issue's closing line: a product add that is refused says so
// in its own words.
std::string findings_of(const template_verdict &verdict) {
  std::string text = verdict.text;
  if (verdict.refused && text.size() >= 2) {
    // The search starts at size() - 2 to step over the text's own final newline and find the one
    // before the last line. "a\nb\n" has size 4, so the search from index 2 finds index 1 and
    // "a\n" is kept; a single line "b\n" finds none and leaves nothing. The size check above keeps
    // the unsigned subtraction from wrapping on an empty or one-character text.
    const std::size_t last = text.rfind('\n', text.size() - 2);
    text.resize(last == std::string::npos ? 0 : last + 1);
  }
  return text;
}

// The template is read and checked before the registry is opened, so an unreadable or refused one
// ends the command without a connection. Each failing path hands its reason to `refusal` as well
// as writing a message to `err`, and returns the status that the caller passes to finish().
int add_product_command(const registry_product_add_options &options, FILE *out, FILE *err,
                        json_refusal &refusal) {
  const result<std::string> template_text = read_issue_template(options.template_path);
  if (!template_text) {
    std::fprintf(err, "%s\n", template_text.failure().message.c_str());
    refusal.reason(template_text.failure().detail);
    return template_text.failure().status;
  }
  // The strict rules' findings warn here: issue and batch --order apply them as they do to a
  // --template.
  const template_verdict verdict =
      check_issue_template(*template_text, options.template_path, true);
  // Printed whether or not the template is refused, so findings that only warn are seen when the
  // product is then added.
  std::fputs(findings_of(verdict).c_str(), err);
  if (verdict.refused) {
    std::fprintf(err, "Product refused: nothing recorded\n");
    refusal.reason(refusal_reason::TEMPLATE_REFUSED);
    return TOOL_INVALID;
  }
  try {
    require_registry_url(options.url);
    registry target = registry::open(options.url);
    const product_record product =
        add_product(target, options.name, *template_text, options.ranges);
    if (options.json) {
      print_order_json(product_json(product), out);
    } else {
      std::fprintf(out, "Added product %s: template %s, %s\n", escape_bytes(product.name).c_str(),
                   product.template_sha256.c_str(), product_ranges_text(product).c_str());
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

int list_products(const registry_order_options &options, FILE *out, FILE *err,
                  json_refusal &refusal) {
  try {
    require_registry_url(options.url);
    registry target = registry::open_read_only(options.url);
    // Made an array from the start, so that an empty registry prints [] and not null. Text rows go
    // out one by one, while JSON is gathered and printed once after the loop as a single document.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const product_record &product : products(target)) {
      if (options.json) {
        rows.push_back(product_json(product));
      } else {
        std::fprintf(out, "%s: template %s, %s\n", escape_bytes(product.name).c_str(),
                     product.template_sha256.c_str(), product_ranges_text(product).c_str());
      }
    }
    if (options.json) {
      print_order_json(rows, out);
    }
    return TOOL_OK;
  } catch (const registry_error &error) {
    refusal.reason(error.reason());
    return report_registry_error(error, err);
  }
}

}  // namespace

// Worded to follow "template ..., " in the lines of both add and list: the ranges A and B give
// "ranges A, B".
std::string product_ranges_text(const product_record &product) {
  if (product.ranges.empty()) {
    return "the ranges bound to no product";
  }
  std::string text;
  for (const std::string &range : product.ranges) {
    text += (text.empty() ? "" : ", ") + escape_bytes(range);
  }
  return "ranges " + text;
}

// The ordered type keeps the keys as written here, where plain nlohmann::json would sort them.
// Names and ranges go in without escape_bytes, which is for the text output: the JSON writer does
// its own quoting.
nlohmann::ordered_json product_json(const product_record &product) {
  return {{"name", product.name},
          {"template_sha256", product.template_sha256},
          {"ranges", product.ranges},
          {"created_at", product.created_at}};
}

int run_registry_product_add(const registry_product_add_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  // The command runs to its end as the argument, so its reason is already set when finish() is
  // entered. It writes messages to refusal.err() rather than straight to `err`.
  return refusal.finish(add_product_command(options, out, refusal.err(), refusal));
}

int run_registry_product_list(const registry_order_options &options, FILE *out, FILE *err) {
  json_refusal refusal(options.json, out, err);
  return refusal.finish(list_products(options, out, refusal.err(), refusal));
}
