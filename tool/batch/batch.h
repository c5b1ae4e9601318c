// batch: one production configuration block per row of a devices table, each built by the
// generator's door from a shared template followed by one "key = value" line per column.
#ifndef TOOL_BATCH_H
#define TOOL_BATCH_H

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_rows.h"
#include "flash_formats.h"
#include "table_source.h"

struct batch_options {
  std::string template_path;
  // The template's text when it is not read from a file (a registry's work order): then
  // template_path only names it in messages.
  std::optional<std::string> template_text = std::nullopt;
  std::string devices_path;  // for the command line: the batch reads the table_source it is given
  std::string out_dir;
  bool random_installcodes = false;
  bool overwrite = false;
  bool sync = true;      // every block, the directory and the manifest flushed to disk
  mode_t mode = 0600;    // of the files written; directories made get it with search added
  char delimiter = ',';  // between the fields of the devices table
  image_format format = image_format::BIN;  // each block as its file, or as HEX or S-records
  std::optional<std::uint32_t> address;     // of the magic in HEX and S-record files
  std::optional<unsigned> line_bytes;       // data bytes per HEX or S-record line (default 16)
  bool strict = false;        // the strict rules of `check` on the template and every row
  bool row_warnings = false;  // without strict: each row's findings of those rules warn
  bool dry_run = false;       // everything checked, the manifest to `out`, nothing written
  bool json = false;          // a summary object on `out`, a refusal as an error object
  bool recorded = false;  // the hooks record the batch: a dry run says it recorded nothing either
};

struct batch_plan;

// The extended addresses of a table without an extended_address column (a registry's next free
// ones): called once the table is checked, before the output directory is used, to fill
// `addresses` with `count` of them, one a row in table order. Rows given addresses this way get
// random install codes too, unless the table has an installcode column. Returns TOOL_OK, or the
// status to end with after printing why.
using address_supplier =
    std::function<int(std::size_t count, std::vector<std::uint64_t> &addresses, FILE *err)>;

// Called once the whole batch is checked and before its first file is written, with the table
// at its start: a batch with a registry records its devices here. Returns TOOL_OK to go on, or
// the status to end with after printing why.
using before_writing = std::function<int(const batch_plan &plan, std::string_view template_text,
                                         const table_source &table, FILE *err)>;

// Called after the addresses are supplied, with the random install codes the check pass drew
// (one a row that gets one, in table order), to replace them with the caller's: the rebuild of
// a recorded batch takes its recorded codes. Returns TOOL_OK, or the status to end with after
// printing why.
using code_supplier = std::function<int(std::vector<installcode> &codes, FILE *err)>;

// Called once the batch has ended with `status`, its temporary files removed and its lock
// released, before a stop signal ends the process: a batch recorded before its files were all
// written says so here.
using after_batch = std::function<void(int status, FILE *err)>;

// The batch's hooks for a registry; none for a plain batch.
struct batch_hooks {
  address_supplier addresses;  // none: the table must have an extended_address column
  code_supplier installcodes;  // none: the random codes drawn are used
  before_writing on_checked;
  after_batch on_ended;
};

// The whole batch over `table`: takes the output directory's lock, checks everything in a first
// pass over the table, then writes each block in a second so that a final name only ever holds
// a whole block, manifest last. Messages go to `err`, the closing summary to `out`. Returns
// TOOL_OK, TOOL_INVALID (the batch was refused, nothing written) or TOOL_USAGE_ERROR (a file
// that cannot be read or written). A SIGTERM, SIGINT or SIGHUP ends it, temporary files removed,
// by that signal.
int run_batch(const batch_options &options, const table_source &table, FILE *out, FILE *err,
              const batch_hooks &hooks = {});

// The options that need no file (the delimiter, the mode, the format's address and lines); the
// error says which is wrong, shown after "batch: ".
result<> check_batch_options(const batch_options &options);

// The mode of a directory the batch makes: `mode` with search permission wherever it gives read.
mode_t directory_mode(mode_t mode);

#endif
