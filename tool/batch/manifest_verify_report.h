// The report of verify --manifest: a verdict line per file and a summary, or one JSON object.
#ifndef TOOL_MANIFEST_VERIFY_REPORT_H
#define TOOL_MANIFEST_VERIFY_REPORT_H

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

// A field of the row that the block does not hold as the row gives it.
struct field_difference {
  std::string field;     // "extended_address", "installcode_and_crc", "block_checksum"
  std::string in_file;   // the block's value
  std::string manifest;  // the row's, as written
};

enum class verdict { OK, MISSING, INVALID, DIFFERENT, EXTRA };

// What was found of one file.
struct file_result {
  std::string name;                // as the manifest or the directory gives it
  std::optional<std::size_t> row;  // none for an extra file
  verdict found = verdict::OK;
  std::string detail;  // why it is invalid
  std::optional<field_difference> difference;
};

struct verdict_counts {
  std::size_t ok = 0;
  std::size_t missing = 0;
  std::size_t extra = 0;
  std::size_t invalid = 0;
  std::size_t different = 0;
};

// The verdict lines, or one JSON document written element by element, so that a large batch's
// report is never held whole.
class manifest_report {
 public:
  // Starts the report of `manifest` (its name as given), whose directory is `dir`.
  manifest_report(FILE *out, bool json, std::string manifest, std::string dir);
  void add(const file_result &result);
  // The summary line, or the end of the document.
  void finish();

 private:
  void add_json(const file_result &result);

  FILE *out_;
  bool json_;
  std::string manifest_;
  std::string dir_;
  verdict_counts counts_;
  bool first_ = true;
};

#endif
