// verify --manifest; see manifest_verify.h.
#include "manifest_verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytes.h"
#include "decode.h"
#include "flash_readback.h"
#include "manifest_reader.h"
#include "production_config.h"
#include "status.h"

namespace {

// A manifest of a million devices is some 150 MB; anything longer is no manifest.
constexpr std::size_t MAX_MANIFEST_SIZE = std::size_t{1} << 30;

// What a batch names its block files.
bool block_file_name(std::string_view name) {
  // The endings are matched in lower case only, and manifest.csv has none of them, so it is not
  // taken for an extra block.
  return !name.starts_with(".") &&
         (name.ends_with(".bin") || name.ends_with(".hex") || name.ends_with(".srec"));
}

// A name of a file in the manifest's directory itself: no path, nothing hidden.
bool plain_file_name(std::string_view name) {
  // The length 2 keeps the NUL in the searched set; a view made from the bare literal would end
  // after the slash. A NUL inside a name would cut the path short at c_str(). The leading dot test
  // also rules out "." and "..".
  return !name.empty() && !name.starts_with(".") &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

// The first of the row's fields that the block does not hold as the row gives it, as
// "FIELD (file: X, manifest: Y)", or empty when all match.
std::string row_difference(const decoded_block &d, const manifest_record &row) {
  // The fields are read at fixed offsets with no length check here; check_row calls this only for
  // a block whose own checks found no failure.
  const std::span<const std::uint8_t> block(d.block.data(), d.block_size);
  const std::string address = eui64_text(eui64_from_block(&block[OFFSET_EXTENDED_ADDRESS]));
  const std::string code = hex_text(block.subspan(OFFSET_INSTALLCODE, INSTALLCODE_SIZE + 2));
  const std::string checksum = hex_number(load_le32(&block[OFFSET_CRC]), 8);
  const std::pair<const char *, std::pair<std::string, std::string>> fields[] = {
      {"extended_address", {address, row.extended_address}},
      {"installcode_and_crc", {code, row.installcode_and_crc_text}},
      {"block_checksum", {checksum, row.block_checksum}},
  };
  // The first mismatch in the order above ends the search: when both the address and the checksum
  // differ, only the address is reported.
  for (const auto &[name, values] : fields) {
    // The manifest's hex digits in either case.
    std::string expected = values.second;
    // Only the manifest's side is raised to upper case, so the comparison relies on the block's
    // texts being upper case already. The unsigned char parameter keeps bytes above 0x7F from
    // reaching toupper as negative values.
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (values.first != expected) {
      return std::string(name) + " (file: " + values.first +
             ", manifest: " + escape_bytes(values.second) + ")";
    }
  }
  return {};
}

// check_row adds each row to exactly one of ok, missing, invalid and different; extra is set once,
// from the directory listing.
struct tally {
  std::size_t ok = 0;
  std::size_t missing = 0;
  std::size_t extra = 0;
  std::size_t invalid = 0;
  std::size_t different = 0;
};

// One row's file: its verdict line, counted in `counts`.
void check_row(const std::filesystem::path &dir, const manifest_record &row, tally &counts,
               FILE *out, FILE *err, int &status) {
  const std::string shown = escape_bytes(row.file_name);
  const std::string path = (dir / row.file_name).string();
  // Only a path that does not exist is MISSING. Another failure, such as a directory that may not
  // be searched, goes on to read_back, which has to open the file itself.
  if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    std::fprintf(out, "%s: MISSING: row %zu of the manifest\n", shown.c_str(), row.row);
    ++counts.missing;
    status = std::max(status, TOOL_INVALID);
    return;
  }
  std::optional<decoded_block> decoded;
  std::size_t count = 0;
  // decoded stays empty when the callback never runs, so a read that reports no failure but hands
  // over no candidate still ends as INVALID, with "no block".
  const std::optional<readback_failure> failure = read_back(
      path, {}, [&](readback_candidate &&c) { decoded = decode_block(c.head, c.size, c.trailing); },
      count);
  if (failure || !decoded) {
    const std::string message = failure ? failure->message : "no block";
    // A failure of this status shows on both streams: its message on err, and the verdict on out,
    // so that the row still has its line there.
    if (failure && failure->status == TOOL_USAGE_ERROR) {
      std::fprintf(err, "production_config_tool: %s\n", message.c_str());
    }
    std::fprintf(out, "%s: INVALID: %s\n", shown.c_str(), message.c_str());
    ++counts.invalid;
    status = std::max(status, failure ? failure->status : TOOL_INVALID);
    return;
  }
  // The block's own checks come before the comparison: a damaged file is INVALID with the name of
  // the failed check, even if it also differs from its row.
  if (const decode_check *failed = decoded->first_failure()) {
    std::fprintf(out, "%s: INVALID: %s: %s\n", shown.c_str(), failed->name.c_str(),
                 failed->message.c_str());
    ++counts.invalid;
    status = std::max(status, TOOL_INVALID);
    return;
  }
  // A block can pass its own checks and still not be the one the row records, for example when two
  // files have swapped names.
  const std::string difference = row_difference(*decoded, row);
  if (!difference.empty()) {
    std::fprintf(out, "%s: DIFFERENT from row %zu of the manifest: %s\n", shown.c_str(), row.row,
                 difference.c_str());
    ++counts.different;
    status = std::max(status, TOOL_INVALID);
    return;
  }
  std::fprintf(out, "%s: OK\n", shown.c_str());
  ++counts.ok;
}

}  // namespace

// The manifest is checked whole before any file it names is opened; then each row's file is
// judged, and last the directory is searched for block files without a row. std::max lets the
// status only rise, so a later OK does not hide an earlier failure.
int run_verify_manifest(const std::string &manifest_path, FILE *out, FILE *err) {
  const std::string shown = escape_bytes(manifest_path);
  const file_bytes content = read_file(manifest_path, MAX_MANIFEST_SIZE);
  if (!content.error.empty() || content.more) {
    std::fprintf(err, "production_config_tool: cannot read %s: %s\n", shown.c_str(),
                 content.more ? "longer than 1 GiB, no manifest" : content.error.c_str());
    return TOOL_USAGE_ERROR;
  }
  manifest parsed;
  std::vector<std::string> messages;
  const std::string_view text(reinterpret_cast<const char *>(content.bytes.data()),
                              content.bytes.size());
  bool ok = parse_manifest(text, shown, parsed, messages);
  std::unordered_map<std::string, std::size_t> rows_by_name;
  // Runs even when parse_manifest has failed, so that its messages and the ones found here are
  // printed together.
  for (const manifest_record &row : parsed.records) {
    if (!plain_file_name(row.file_name)) {
      messages.push_back(shown + ": row " + std::to_string(row.row) + ", column file_name: \"" +
                         escape_bytes(row.file_name) +
                         "\" is not the name of a file beside the manifest");
      ok = false;
    } else if (const auto [it, added] = rows_by_name.emplace(row.file_name, row.row); !added) {
      // emplace keeps the first row's number: if rows 3 and 7 both name a.bin, the message for row
      // 7 points back to row 3.
      messages.push_back(shown + ": row " + std::to_string(row.row) +
                         ", column file_name: " + escape_bytes(row.file_name) +
                         " is also named in row " + std::to_string(it->second));
      ok = false;
    }
  }
  if (!ok) {
    for (const std::string &message : messages) {
      std::fprintf(err, "%s\n", message.c_str());
    }
    std::fprintf(err, "production_config_tool: %s: not a manifest to check files against\n",
                 shown.c_str());
    return TOOL_INVALID;
  }

  const std::filesystem::path file(manifest_path);
  // A bare "manifest.csv" has an empty parent path, which cannot be listed as a directory; "."
  // stands for it.
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : ".";
  int status = TOOL_OK;
  tally counts;
  for (const manifest_record &row : parsed.records) {
    check_row(dir, row, counts, out, err, status);
  }
  std::error_code error;
  std::vector<std::string> extra;
  // With the error_code forms a failed open or step ends the loop instead of throwing; the test
  // after the loop tells that from a finished listing.
  for (auto it = std::filesystem::directory_iterator(dir, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (block_file_name(name) && !rows_by_name.contains(name)) {
      extra.push_back(name);
    }
  }
  if (error) {
    std::fprintf(err, "production_config_tool: cannot list %s: %s\n",
                 escape_bytes(dir.string()).c_str(), error.message().c_str());
    return TOOL_USAGE_ERROR;
  }
  // The directory gives its entries in no particular order; sorting makes the output the same from
  // run to run.
  std::sort(extra.begin(), extra.end());
  for (const std::string &name : extra) {
    std::fprintf(out, "%s: EXTRA: in %s, named by no row of the manifest\n",
                 escape_bytes(name).c_str(), escape_bytes(dir.string()).c_str());
  }
  counts.extra = extra.size();
  if (!extra.empty()) {
    status = std::max(status, TOOL_INVALID);
  }
  // The counts other than extra add up to the number of rows: of 5 rows, one missing and one
  // invalid leave "3 files OK", however many extra files there are.
  std::fprintf(out, "%s: %zu %s OK, %zu missing, %zu extra, %zu invalid, %zu different\n",
               shown.c_str(), counts.ok, counts.ok == 1 ? "file" : "files", counts.missing,
               counts.extra, counts.invalid, counts.different);
  return status;
}
