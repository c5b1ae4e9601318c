// The overview's floor panels (per station: units finished per hour over the shift, first-pass
// and final yield, failures by reason) and the alarm band above them, as HTML that needs no
// script; serve_json.h gives the same figures in /api/status.
#ifndef SERVE_PANELS_H
#define SERVE_PANELS_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve_data.h"

// A share as a percentage with one decimal ("97.5 %"), or "-" when nothing was counted.
std::string percent_text(std::int64_t part, std::int64_t whole);
// The yields of a station's units in the shift: first pass (attempted less first-failed, over
// attempted) and final (programmed, labelled or shipped, over attempted); nullopt without units.
std::optional<double> first_pass_yield(const station_floor &floor);
std::optional<double> final_yield(const station_floor &floor);

// An alarm's kind as the page's data-alarm and the API's "alarm" name it.
std::string_view alarm_name(alarm_view::kind what);

// The failures as a ranked bar chart, most first, inline SVG.
std::string failures_chart_svg(const std::vector<failure_count> &failures);
// The alarms that hold, or nothing at all when none does.
std::string alarm_band_html(const status_view &status);
std::string floor_panels_html(const status_view &status);
// The orders: each one's product, count, units done (labelled or shipped) and remaining, units
// per state, first-pass yield and due time; nothing when there is no order.
std::string orders_html(const status_view &status);
// Each fixture's activity now: running with its lease, idle since, holding a set-aside unit
// (its failure, since when), or gone (running by its record, its lease's holder no longer
// there). Nothing when no fixture is recorded.
std::string fixtures_html(const status_view &status);
std::string_view panels_style();

#endif
