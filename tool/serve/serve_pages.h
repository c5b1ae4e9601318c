// The web view's pages (HTML that needs no script), from what serve_data reads; its JSON API is
// serve_json.h.
// Every text from the registry is escaped; install codes and link keys are masked unless the
// view was started to show them.
#ifndef SERVE_PAGES_H
#define SERVE_PAGES_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve_data.h"

// Devices on one page of a batch, batches on one page of /batches.
constexpr std::int64_t BATCH_PAGE_SIZE = 100;
constexpr std::int64_t BATCHES_PAGE_SIZE = 100;
// Install code digits a masked view shows: the first four, 16 of the code's 128 bits, enough to
// tell units apart on the floor and too few to help a guess.
constexpr std::size_t SHOWN_CODE_DIGITS = 4;

struct view_options {
  bool show_secrets = false;  // --show-install-codes
};

std::string html_escape(std::string_view text);
// The first SHOWN_CODE_DIGITS digits, the rest as '*' (all of them when `show`).
std::string masked(std::string_view digits, bool show);
// Every digit as '*' unless `show`: the CRC, block checksum and link key, each of which fixes
// bits of the code or checks a guess of it.
std::string hidden(std::string_view digits, bool show);
// The link key of a 36-digit install code with its CRC, or "" when the digits are not that.
std::string link_key_of_code(std::string_view code_and_crc);

// The units-per-hour chart: one bar per hour with data, axis labels, as inline SVG.
std::string hours_chart_svg(const std::vector<named_count> &hours);

// The counts with their states as text, in their order.
std::vector<named_count> state_names(const std::vector<state_count> &states);

std::string overview_page(const status_view &status);
std::string device_page(const std::optional<found_device> &found, std::string_view query,
                        const view_options &options);
// One page of batches, newest first; `before` is the page's own (0 for the first).
std::string batches_page(const std::vector<batch_view> &batches, std::int64_t before);
std::string batch_page(const batch_view &batch, const std::vector<device_view> &devices,
                       std::int64_t after, const view_options &options);
std::string error_page(int status, std::string_view title, std::string_view message);
std::string_view style_sheet();

#endif
