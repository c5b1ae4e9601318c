// The verify --manifest report; see manifest_verify_report.h.
#include "manifest_verify_report.h"

#include <nlohmann/json.hpp>

#include "bytes.h"

namespace {

// One line of JSON; bytes that are not UTF-8 (in a file name) become U+FFFD.
std::string json_text_of(const nlohmann::ordered_json &value) {
  // The -1 turns indentation off, which keeps the value on one line, and false leaves UTF-8 text
  // unescaped. Without the replace handler dump would throw on a name that is not UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_text(const std::string &text) {
  return json_text_of(nlohmann::ordered_json(text));
}

void count(verdict_counts &counts, verdict found) {
  switch (found) {
    case verdict::OK:
      ++counts.ok;
      break;
    case verdict::MISSING:
      ++counts.missing;
      break;
    case verdict::INVALID:
      ++counts.invalid;
      break;
    case verdict::DIFFERENT:
      ++counts.different;
      break;
    case verdict::EXTRA:
      ++counts.extra;
      break;
  }
}

}  // namespace

// In JSON form this leaves an object and its files array open, so finish() must be called once,
// after the last add(), to make the document whole.
manifest_report::manifest_report(FILE *out, bool json, std::string manifest, std::string dir)
    : out_(out), json_(json), manifest_(std::move(manifest)), dir_(std::move(dir)) {
  if (json_) {
    std::fprintf(out_, "{\n  \"manifest\": %s,\n  \"files\": [", json_text(manifest_).c_str());
  }
}

void manifest_report::add(const file_result &result) {
  // Counted before the two forms part, so both summaries use the same numbers.
  count(counts_, result.found);
  if (json_) {
    add_json(result);
    return;
  }
  const std::string shown = escape_bytes(result.name);
  // A MISSING or DIFFERENT result must have its row set, and a DIFFERENT one its difference too,
  // because they are dereferenced unchecked.
  switch (result.found) {
    case verdict::OK:
      std::fprintf(out_, "%s: OK\n", shown.c_str());
      break;
    case verdict::MISSING:
      std::fprintf(out_, "%s: MISSING: row %zu of the manifest\n", shown.c_str(), *result.row);
      break;
    case verdict::INVALID:
      std::fprintf(out_, "%s: INVALID: %s\n", shown.c_str(), result.detail.c_str());
      break;
    case verdict::DIFFERENT: {
      const field_difference &d = *result.difference;
      std::fprintf(out_,
                   "%s: DIFFERENT from row %zu of the manifest: %s (file: %s, manifest: %s)\n",
                   shown.c_str(), *result.row, d.field.c_str(), d.in_file.c_str(),
                   escape_bytes(d.manifest).c_str());
      break;
    }
    case verdict::EXTRA:
      std::fprintf(out_, "%s: EXTRA: in %s, named by no row of the manifest\n", shown.c_str(),
                   escape_bytes(dir_).c_str());
      break;
  }
}

void manifest_report::finish() {
  if (json_) {
    // ordered_json keeps the keys in the order given here; plain json would sort them by name.
    const nlohmann::ordered_json summary = {{"ok", counts_.ok},
                                            {"missing", counts_.missing},
                                            {"extra", counts_.extra},
                                            {"invalid", counts_.invalid},
                                            {"different", counts_.different}};
    // With no element written the array closes on its own line as []; otherwise the bracket goes
    // on a new line.
    std::fprintf(out_, "%s],\n  \"summary\": %s\n}\n", first_ ? "" : "\n  ",
                 summary.dump().c_str());
    return;
  }
  std::fprintf(out_, "%s: %zu %s OK, %zu missing, %zu extra, %zu invalid, %zu different\n",
               escape_bytes(manifest_).c_str(), counts_.ok, counts_.ok == 1 ? "file" : "files",
               counts_.missing, counts_.extra, counts_.invalid, counts_.different);
}

void manifest_report::add_json(const file_result &result) {
  // Indexed by the enumerator's value, so the order must stay that of verdict: EXTRA is 4, the
  // last name.
  static constexpr const char *NAMES[] = {"OK", "MISSING", "INVALID", "DIFFERENT", "EXTRA"};
  // A row or detail that is absent is written as null, so these four keys are in every element,
  // while the three below appear only with a difference.
  nlohmann::ordered_json element = {
      {"file", result.name},
      {"row", result.row ? nlohmann::ordered_json(*result.row) : nlohmann::ordered_json()},
      {"verdict", NAMES[static_cast<int>(result.found)]},
      {"detail",
       result.detail.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(result.detail)}};
  if (result.difference) {
    element["field"] = result.difference->field;
    element["in_file"] = result.difference->in_file;
    element["in_manifest"] = result.difference->manifest;
  }
  // The comma goes before each element but the first, so none is left hanging and add() need not
  // know which is last.
  std::fprintf(out_, "%s\n    %s", first_ ? "" : ",", json_text_of(element).c_str());
  first_ = false;
}
