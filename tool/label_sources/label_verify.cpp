// label --verify: each file decoded with libzbar, each code checked as the manifest's label
// column is (device_identity.h), and looked up in the registry when one is given.
#include "label_verify.h"

#include <optional>
#include <string_view>

#include "device_identity.h"
#include "label_file_raster.h"
#include "registry.h"
#include "registry_command.h"
#include "registry_db.h"
#include "status.h"

namespace {

constexpr std::string_view ADDRESS_PREFIX = "Z:";
constexpr std::string_view CODE_PREFIX = "$I:";
constexpr std::size_t ADDRESS_DIGITS = 16;
constexpr std::size_t CODE_DIGITS = 36;
// Squares of 40 mm at VERIFY_DPI, 20 mm apart: each code up to 20 mm wide, the label stocks'
// small ones, lies whole in one of them; larger ones are found on the whole page.
constexpr int VERIFY_TILE_PIXELS = static_cast<int>(40 * VERIFY_DPI / 25.4);

// The device a QR code's text names, its address and install code checked; the error says what
// is wrong without the install code's digits.
result<device_identity> label_identity(std::string_view text) {
  device_identity device;
  const std::size_t code_at = ADDRESS_PREFIX.size() + ADDRESS_DIGITS;
  if (text.size() != code_at + CODE_PREFIX.size() + CODE_DIGITS ||
      !text.starts_with(ADDRESS_PREFIX) ||
      text.substr(code_at, CODE_PREFIX.size()) != CODE_PREFIX) {
    return error_of("a QR code of " + std::to_string(text.size()) +
                    " characters that is not a label string (Z:<16 hex digits>$I:<36 hex digits>)");
  }
  if (!identity_column_of(identity_field::EXTENDED_ADDRESS)
           .read(text.substr(ADDRESS_PREFIX.size(), ADDRESS_DIGITS), device)) {
    return error_of("a label string whose extended address is not 16 hexadecimal digits");
  }
  if (!identity_column_of(identity_field::INSTALLCODE_AND_CRC)
           .read(text.substr(code_at + CODE_PREFIX.size()), device)) {
    return error_of(device.extended_address +
                    ": a label string whose install code does not end in its CRC-16/X-25");
  }
  device.label = text;
  return device;
}

// What the registry says of the device: empty when it holds it, issued and not void, with
// this install code.
std::string registry_verdict(registry &held, const device_identity &device) {
  const std::optional<device_record> record = held.find(device.extended_address);
  if (!record) {
    return "the registry holds no such device";
  }
  if (record->installcode + record->installcode_crc != device.installcode_and_crc) {
    return "the registry holds it with another install code";
  }
  if (record->state == device_state::VOID) {
    return "the registry voided it";
  }
  return {};
}

}  // namespace

int run_label_verify(const label_verify_options &options, FILE *out, FILE *err) {
  std::optional<registry> held;
  const std::string shown = mask_password(options.registry_url);
  try {
    if (!options.registry_url.empty()) {
      require_registry_url(options.registry_url);
      held.emplace(registry::open_read_only(options.registry_url));
    }
  } catch (const registry_error &failed) {
    for (const registry_message &message : failed.messages()) {
      std::fprintf(err, "Could not read registry %s: %s\n", shown.c_str(), message.text.c_str());
    }
    return TOOL_USAGE_ERROR;
  }
  std::size_t bad_files = 0;
  for (const std::string &path : options.files) {
    bool good = true;
    const result<std::vector<grey_raster>> rasters = read_label_file(path, VERIFY_DPI);
    if (!rasters) {
      std::fprintf(out, "%s: cannot be read: %s\n", path.c_str(),
                   rasters.failure().message.c_str());
      ++bad_files;
      continue;
    }
    std::size_t codes = 0;
    for (std::size_t page = 0; page < rasters->size(); ++page) {
      const std::string where =
          rasters->size() > 1 ? path + " page " + std::to_string(page + 1) : path;
      for (const std::string &text :
           decode_qr_codes_in_tiles((*rasters)[page], VERIFY_TILE_PIXELS, VERIFY_TILE_PIXELS / 2)) {
        ++codes;
        const result<device_identity> device = label_identity(text);
        if (!device) {
          std::fprintf(out, "%s: %s\n", where.c_str(), device.failure().message.c_str());
          good = false;
          continue;
        }
        std::string verdict;
        try {
          verdict = held ? registry_verdict(*held, *device) : std::string();
        } catch (const registry_error &failed) {
          verdict = "the registry cannot be read: " + std::string(failed.what());
        }
        good = good && verdict.empty();
        std::fprintf(out, "%s: %s: %s\n", where.c_str(), device->extended_address.c_str(),
                     !verdict.empty() ? verdict.c_str()
                     : held ? "a valid label string, held by the registry with this install code"
                            : "a valid label string");
      }
    }
    if (codes == 0) {
      std::fprintf(out, "%s: no QR code found\n", path.c_str());
      good = false;
    }
    bad_files += good ? 0 : 1;
  }
  if (bad_files == 0) {
    std::fprintf(out, "Verified %zu %s: every QR code a valid label string%s\n",
                 options.files.size(), options.files.size() == 1 ? "file" : "files",
                 held ? (" held by " + shown).c_str() : "");
    return TOOL_OK;
  }
  std::fprintf(out, "Verified %zu %s: %zu not valid\n", options.files.size(),
               options.files.size() == 1 ? "file" : "files", bad_files);
  return TOOL_INVALID;
}
