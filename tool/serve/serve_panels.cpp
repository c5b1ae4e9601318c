/*
 * Renders the floor part of the overview as HTML: the alarm band, a panel per station, the orders
 * and the fixtures, all from one status_view. The section functions return finished HTML with
 * names escaped, and overview_page joins them. Without alarms, orders or fixtures those sections
 * are empty strings, but the station section stays and says that nothing happened. The yields
 * exist both as text for the tables and as optional numbers, and both treat zero attempts as no
 * yield.
 */
#include "serve_panels.h"

#include <cstdio>

#include "serve_pages.h"
#include "serve_time.h"

namespace {

std::string panel_number(std::int64_t value) {
  return std::to_string(value);
}

// An hour ("YYYY-MM-DDTHH", UTC) as its start in the pages' zone, "HH:MM".
std::string hour_start(const std::string &hour) {
  // The hour is completed to a full UTC time before conversion: "2027-01-01T08" becomes
  // "2027-01-01T08:00:00Z". Five characters from position 11 of the shown time are its "HH:MM"; if
  // the result is too short for that, the raw hour is shown.
  const std::string shown = shown_time(hour + ":00:00Z");
  return shown.size() >= 16 ? shown.substr(11, 5) : hour;
}

// The count means something else for each kind: failures, units remaining, minutes set aside or
// free addresses. The result is HTML with its names escaped, so it must not be escaped again.
std::string alarm_text(const alarm_view &alarm) {
  if (alarm.what == alarm_view::kind::STATION_FAILING) {
    return "Station " + html_escape(alarm.name) + ": " + panel_number(alarm.count) +
           " failures in a row";
  }
  if (alarm.what == alarm_view::kind::ORDER_PAST_DUE) {
    return "Order " + html_escape(alarm.name) + ": " + panel_number(alarm.count) +
           " units remaining, due " + html_escape(shown_time(alarm.due_at));
  }
  if (alarm.what == alarm_view::kind::FIXTURE_SET_ASIDE) {
    return "Fixture " + html_escape(alarm.name) + ": unit " + html_escape(alarm.unit) + " (" +
           html_escape(alarm.reason) + ") set aside for " + panel_number(alarm.count) + " minutes";
  }
  // Reached by the one kind not handled above, a range running out. A new kind needs its own
  // branch before this point or it would be worded as a range.
  char hours[32];
  std::snprintf(hours, sizeof hours, "%.1f", alarm.hours_left);
  return "Range " + html_escape(alarm.name) + ": " + panel_number(alarm.count) +
         " free addresses, about " + hours + " hours at the current rate";
}

std::string finished_table(const status_view &status, const station_floor &floor) {
  std::string head;
  std::string cells;
  // Hours and counts are matched by position, and stopping at the shorter list avoids reading past
  // either. The heading shows the hour in the pages' zone, while data-hour keeps the UTC hour as
  // it came.
  for (std::size_t i = 0; i < status.shift_hours.size() && i < floor.finished.size(); ++i) {
    head += "<th>" + html_escape(hour_start(status.shift_hours[i])) + "</th>";
    cells += "<td class=\"count\" data-hour=\"" + html_escape(status.shift_hours[i]) + "\">" +
             panel_number(floor.finished[i]) + "</td>";
  }
  // The row is headed by the event that counts as finishing a unit at this station, which can
  // differ between stations.
  return "<table class=\"finished\"><thead><tr><th>Hour</th>" + head +
         "</tr></thead><tbody><tr><th>" + std::string(to_text(floor.finished_by)) + "</th>" +
         cells + "</tr></tbody></table>\n";
}

std::string station_panel(const status_view &status, const station_floor &floor) {
  std::string panel = "<article class=\"station-panel\" data-station=\"" +
                      html_escape(floor.station) + "\"><h3>" + html_escape(floor.station) +
                      "</h3>\n" + finished_table(status, floor);
  // Both yields are shares of the units attempted. With 20 attempted, 3 failed at first and 19
  // yielded in the end, they read 85.0 % and 95.0 %.
  panel +=
      "<table class=\"yields\"><tbody><tr><th>Units attempted</th><td class=\"count "
      "attempted\">" +
      panel_number(floor.attempted) +
      "</td></tr><tr><th>First-pass yield</th><td class=\"count first-pass\">" +
      percent_text(floor.attempted - floor.first_failed, floor.attempted) +
      "</td></tr><tr><th>Final yield</th><td class=\"count final\">" +
      percent_text(floor.yielded, floor.attempted) +
      "</td></tr><tr><th>Failures in a row</th><td class=\"count in-row\">" +
      panel_number(floor.failures_in_row) + "</td></tr></tbody></table>\n";
  panel += "<h4>Failures, last " + panel_number(static_cast<std::int64_t>(FAILURE_HOURS)) +
           " hours</h4>\n";
  // An empty chart would look like a fault in the page, so "none" is written instead.
  panel += floor.failures.empty() ? "<p class=\"no-failures\">none</p>\n"
                                  : failures_chart_svg(floor.failures);
  return panel + "</article>\n";
}

}  // namespace

// These names go into data-alarm, so changing one breaks whatever selects alarms by it. The switch
// has no default, which lets the compiler warn when a kind is added and not handled.
std::string_view alarm_name(alarm_view::kind what) {
  switch (what) {
    case alarm_view::kind::STATION_FAILING:
      return "station-failing";
    case alarm_view::kind::FIXTURE_SET_ASIDE:
      return "fixture-set-aside";
    case alarm_view::kind::ORDER_PAST_DUE:
      return "order-past-due";
    case alarm_view::kind::RANGE_RUNNING_OUT:
      break;
  }
  return "range-running-out";
}

std::string percent_text(std::int64_t part, std::int64_t whole) {
  // Avoids dividing by zero and shows a dash, since 0.0 % would claim that units were tried and
  // failed.
  if (whole <= 0) {
    return "-";
  }
  char text[32];
  // One decimal, rounded: 2 of 3 gives "66.7 %". The doubled sign prints a single percent sign.
  std::snprintf(text, sizeof text, "%.1f %%",
                100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

// The same ratio as in the station panel, as a fraction: 20 attempted and 3 failed at first give
// 0.85. nullopt keeps "nothing attempted" apart from a yield of 0.
std::optional<double> first_pass_yield(const station_floor &floor) {
  if (floor.attempted <= 0) {
    return std::nullopt;
  }
  return static_cast<double>(floor.attempted - floor.first_failed) /
         static_cast<double>(floor.attempted);
}

std::optional<double> final_yield(const station_floor &floor) {
  if (floor.attempted <= 0) {
    return std::nullopt;
  }
  return static_cast<double>(floor.yielded) / static_cast<double>(floor.attempted);
}

std::string alarm_band_html(const status_view &status) {
  if (status.alarms.empty()) {
    return "";
  }
  std::string band = "<section id=\"alarms\" role=\"alert\"><h2>Alarms</h2>\n<ul>\n";
  for (const alarm_view &alarm : status.alarms) {
    const std::string_view kind = alarm_name(alarm.what);
    // alarm_text has already escaped its parts, so it goes in directly, while the name in the
    // attribute is raw and is escaped here.
    band += "<li class=\"alarm\" data-alarm=\"" + std::string(kind) + "\" data-name=\"" +
            html_escape(alarm.name) + "\">" + alarm_text(alarm) + "</li>\n";
  }
  return band + "</ul></section>\n";
}

std::string floor_panels_html(const status_view &status) {
  std::string html = "<section id=\"floor\"><h2>Stations, last " +
                     panel_number(static_cast<std::int64_t>(SHIFT_HOURS)) + " hours</h2>\n";
  // Unlike the other sections this one stays when empty, so a quiet floor can be told from a
  // missing panel.
  if (status.floors.empty()) {
    html += "<p id=\"no-floor\">No station issued or recorded anything in these hours.</p>\n";
  }
  for (const station_floor &floor : status.floors) {
    html += station_panel(status, floor);
  }
  return html + "</section>\n";
}

std::string orders_html(const status_view &status) {
  if (status.orders.empty()) {
    return "";
  }
  std::string head;
  // The state columns follow DEVICE_STATES, and the cells below are written by position, so an
  // order's counts must come in that same order, one for each state.
  for (const named_value<device_state> &state : DEVICE_STATES) {
    head += "<th>" + std::string(state.text) + "</th>";
  }
  std::string html =
      "<section id=\"orders\"><h2>Orders</h2>\n<table><thead><tr><th>Order</th><th>Product</th>"
      "<th>Count</th><th>Done</th><th>Remaining</th>" +
      head + "<th>First-pass yield</th><th>Due</th></tr></thead><tbody>\n";
  for (const order_floor &order : status.orders) {
    std::string states;
    for (const std::int64_t count : order.states) {
      states += "<td class=\"count\">" + panel_number(count) + "</td>";
    }
    // Here first_pass is the number of units that passed and goes in directly, whereas a station's
    // panel subtracts first_failed from attempted.
    html += "<tr class=\"order\" data-order=\"" + html_escape(order.name) + "\" data-open=\"" +
            (order.closed ? "false" : "true") + "\"><td>" + html_escape(order.name) +
            (order.closed ? " (closed)" : "") + "</td><td>" + html_escape(order.product) +
            "</td><td class=\"count\">" + panel_number(order.count) +
            "</td><td class=\"count done\">" + panel_number(order.done) +
            "</td><td class=\"count remaining\">" + panel_number(order.remaining) + "</td>" +
            states + "<td class=\"count first-pass\">" +
            percent_text(order.first_pass, order.attempted) + "</td><td class=\"due\">" +
            (order.due_at.empty() ? "-" : html_escape(shown_time(order.due_at))) + "</td></tr>\n";
  }
  return html + "</tbody></table></section>\n";
}

// Returns plain text, unlike alarm_text, so the caller has to escape it.
std::string fixture_activity_text(const fixture_status &fixture) {
  // Asked before the recorded activity, because a station that ended abruptly leaves "running"
  // behind in its record. The lease may be missing altogether, hence the check before it is read.
  if (fixture.gone()) {
    return "gone: its station ended without saying so" +
           (fixture.holder ? " (lease last renewed " + shown_time(fixture.holder->renewed_at) + ")"
                           : std::string(" (no lease)"));
  }
  switch (fixture.activity) {
    case fixture_activity::RUNNING:
      // The holder is read without a check: a running fixture that isn't gone must have one, so
      // the test for gone has to stay ahead of this switch.
      return "running (lease: " + holder_text(*fixture.holder) + ")";
    case fixture_activity::SET_ASIDE:
      return "holding set-aside unit " + fixture.unit + " (" + fixture.reason + ") since " +
             shown_time(fixture.since);
    case fixture_activity::IDLE:
      break;
  }
  return "idle since " + shown_time(fixture.since);
}

std::string fixtures_html(const status_view &status) {
  if (status.fixtures.empty()) {
    return "";
  }
  std::string html =
      "<section id=\"fixtures\"><h2>Fixtures</h2>\n<table><thead><tr><th>Fixture</th>"
      "<th>Now</th></tr></thead><tbody>\n";
  for (const fixture_status &fixture : status.fixtures) {
    // Gone is derived and not a recorded activity, so it replaces the recorded name in
    // data-activity, in line with the text in the next cell.
    const std::string_view activity = fixture.gone() ? "gone" : to_text(fixture.activity);
    html += "<tr class=\"fixture\" data-fixture=\"" + html_escape(fixture.identity) +
            "\" data-activity=\"" + std::string(activity) + "\"><td>" +
            html_escape(fixture.identity) + "</td><td>" +
            html_escape(fixture_activity_text(fixture)) + "</td></tr>\n";
  }
  return html + "</tbody></table></section>\n";
}

std::string_view panels_style() {
  // Appended to the main sheet by style_sheet. The view points to a literal, so it stays valid for
  // the whole run.
  return "#alarms{display:block;background:#fdd;border:2px solid #a00;color:#600;margin:.5em 0;"
         "padding:0 .5em}#alarms li{font-weight:bold}#floor{display:block}"
         ".station-panel{display:inline-block;vertical-align:top;border:1px solid #ccc;"
         "margin:0 1em 1em 0;padding:0 .5em}svg .failure-bar{fill:#c44}";
}
