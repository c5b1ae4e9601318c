// One pass over the directory's names, looked up in the batch's sorted addresses: no list of
// names is kept, whatever the directory holds.
#include "existing_files.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "bytes.h"
#include "flash_output.h"
#include "manifest.h"
#include "publish.h"

namespace {

// Finds which files of a batch are already in its directory. Each listed name is tested for the
// form of a block file, its digits are parsed into an address, and the address is looked up in the
// set, which must be sorted by then. Matches are gathered during the listing and reported
// afterwards, since a directory gives its names in no useful order.
constexpr std::size_t ADDRESS_DIGITS = 16;

}  // namespace

bool is_block_name(std::string_view name) {
  // substr() throws when its start is past the end, so a shorter name gets an empty suffix
  // instead.
  const std::string_view suffix = name.size() > ADDRESS_DIGITS ? name.substr(ADDRESS_DIGITS) : "";
  if (std::none_of(IMAGE_FORMATS.begin(), IMAGE_FORMATS.end(),
                   [suffix](const image_format_info &info) { return info.suffix == suffix; })) {
    return false;
  }
  // Lower-case digits are refused, so a name that passes is exactly what eui64_text() writes for
  // its address.
  return std::all_of(name.begin(), name.begin() + ADDRESS_DIGITS,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

result<> find_existing_files(int dir_fd, const std::filesystem::path &dir_path,
                             const duplicate_finder &addresses, std::string_view suffix,
                             batch_messages &messages) {
  std::vector<std::pair<std::size_t, std::uint64_t>> found;  // row, extended address
  bool manifest = false;
  if (result<> listed = list_directory(dir_fd,
                                       [&](std::string_view name) {
                                         if (name == MANIFEST_NAME) {
                                           // Only noted here, so that its message can follow those
                                           // of the block files.
                                           manifest = true;
                                         } else if (is_block_name(name) && name.ends_with(suffix)) {
                                           if (const auto address =
                                                   parse_eui64(name.substr(0, ADDRESS_DIGITS))) {
                                             // Block files of devices outside this batch are
                                             // passed over; the batch would not write them.
                                             if (const auto row = addresses.row_of(*address)) {
                                               found.emplace_back(*row, *address);
                                             }
                                           }
                                         }
                                       });
      !listed) {
    // A failed listing returns before any message is added, so a partial result is not reported.
    return listed;
  }
  // Pairs compare by their first member, which gives row order.
  std::sort(found.begin(), found.end());
  for (const auto &[row, address] : found) {
    messages.add(escape_bytes((dir_path / (eui64_text(address) + std::string(suffix))).string()) +
                 " exists");
  }
  if (manifest) {
    messages.add(escape_bytes((dir_path / MANIFEST_NAME).string()) + " exists");
  }
  return done();
}
