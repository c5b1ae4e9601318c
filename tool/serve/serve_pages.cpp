/*
 * Builds the web view's pages as HTML strings from data that was already read, so nothing here
 * touches the registry. Each page function appends its tables to a body and hands that to layout,
 * which adds the head, navigation and search form. layout inserts the body as it is, so text has
 * to go through html_escape while the body is put together, and secrets through masked or hidden
 * before that. The overview also joins in the alarm, station, order and fixture sections from
 * serve_panels. The paged lists link onward with the id of their last row.
 */
#include "serve_pages.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "bytes.h"
#include "link_key.h"
#include "registry_measurements.h"
#include "serve_panels.h"
#include "serve_time.h"

namespace {

// The title is escaped here, for both the title element and the heading, so callers pass it raw.
// The body goes in unchanged and must be finished HTML.
std::string layout(std::string_view title, const std::string &body, bool refresh = false) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // Reloads the page each minute without script. The overview asks for it; the other pages keep
  // the default, so a reader isn't interrupted on them.
  if (refresh) {
    page += "<meta http-equiv=\"refresh\" content=\"60\">\n";
  }
  page += "<title>" + html_escape(title) +
          " - device registry</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n"
          "</head>\n<body>\n<header><nav><a href=\"/\">Overview</a> <a href=\"/batches\">"
          "Batches</a></nav>\n<form action=\"/device\" method=\"get\" role=\"search\">"
          "<label for=\"q\">Find a device</label> <input id=\"q\" name=\"q\" autofocus "
          "placeholder=\"address, scanned label or install code\" size=\"40\"> "
          "<button type=\"submit\">Find</button></form></header>\n<main>\n<h1>" +
          html_escape(title) + "</h1>\n" + body + "</main>\n</body>\n</html>\n";
  return page;
}

std::string number(std::int64_t value) {
  return std::to_string(value);
}

// The heading and names are escaped, but the id goes into the attribute as given, so pass a plain
// literal. Empty counts leave a table with just its header row.
std::string counts_table(std::string_view heading, const std::vector<named_count> &counts,
                         std::string_view id) {
  std::string table = "<table id=\"" + std::string(id) + "\"><thead><tr><th>" +
                      html_escape(heading) + "</th><th>Devices</th></tr></thead><tbody>\n";
  for (const named_count &count : counts) {
    table += "<tr><td>" + html_escape(count.name) + "</td><td class=\"count\">" +
             number(count.count) + "</td></tr>\n";
  }
  return table + "</tbody></table>\n";
}

// Gives text such as "labelled 2, void 3", already escaped, in the order of the states given. No
// states give an empty string.
std::string states_text(const std::vector<state_count> &states) {
  std::string text;
  for (const named_count &state : state_names(states)) {
    text += (text.empty() ? "" : ", ") + html_escape(state.name) + " " + number(state.count);
  }
  return text;
}

// The address is escaped for HTML but not percent-encoded for the query, which hex digits don't
// need.
std::string device_link(const std::string &address) {
  return "<a href=\"/device?q=" + html_escape(address) + "\">" + html_escape(address) + "</a>";
}

// Code and CRC are masked as one string, so with 36 digits the first four show and the CRC falls
// among the 32 stars. The result is plain text that the caller still has to escape.
std::string label_text(const device_view &device, bool show) {
  return "Z:" + device.extended_address +
         "$I:" + masked(device.installcode + device.installcode_crc, show);
}

// The overview lists the first stations by name and ranges by address: how many it leaves out.
std::string more(std::string_view what, std::size_t listed, std::int64_t count) {
  // Compares the rows shown with the full count: 20 listed of 25 gives "and 5 more stations",
  // while 20 of 20 gives nothing. The word is also used for the element's id, as in more-stations.
  if (count <= static_cast<std::int64_t>(listed)) {
    return "";
  }
  return "<p id=\"more-" + std::string(what) + "\">and " +
         number(count - static_cast<std::int64_t>(listed)) + " more " + std::string(what) +
         "</p>\n";
}

// Returns a whole cell, td tags included, so callers must not wrap it in another.
std::string time_cell(const std::string &iso_utc) {
  return "<td class=\"time\">" + html_escape(shown_time(iso_utc)) + "</td>";
}

// What a search by a label string found out about the label.
std::string label_check(const std::optional<bool> &matches) {
  // Empty means that no label was compared, which differs from a comparison that failed: neither
  // message may appear then.
  if (!matches) {
    return "";
  }
  if (*matches) {
    return "<p id=\"label-matches\" class=\"ok\">The scanned label's install code is this "
           "device's.</p>\n";
  }
  return "<p id=\"label-mismatch\" class=\"warning\" role=\"alert\">Warning: the scanned "
         "label's install code is not the one recorded for this address. The label does not "
         "belong to this device (another unit's label, or a misprint): check the unit before it "
         "goes on.</p>\n";
}

// A tested or test-failed event's record, when its detail reads as one.
std::optional<test_record> test_of(const device_event &event) {
  // The kind is checked first, so the detail of other events is never read as a test record even
  // if it looks like one. A test event whose detail doesn't parse gives nullopt as well, and the
  // history then shows the detail as it stands.
  return event.event == event_kind::TESTED || event.event == event_kind::TEST_FAILED
             ? test_record_of_detail(event.detail)
             : std::nullopt;
}

// The measurements of the tests among the page's events, a row each; nothing when none.
std::string tests_table(const std::vector<device_event> &events) {
  // Rows are gathered first so that the heading and table can be dropped when there are none.
  std::string rows;
  for (const device_event &event : events) {
    const std::optional<test_record> test = test_of(event);
    // An event without a test record yields an empty vector, so the inner loop adds no row for it.
    // The conditional makes a temporary, which the range-for keeps alive until the loop ends.
    for (const measurement &m : test ? test->measurements : std::vector<measurement>{}) {
      // A test may have just one limit or none; a missing one becomes an empty cell rather than a
      // 0 that would read as a real limit.
      const auto limit = [](const std::optional<double> &value) {
        return value ? measurement_number(*value) : std::string();
      };
      // The row's class and the verdict cell both come from passed(), so the colour hook and the
      // text can't disagree.
      rows += "<tr" + std::string(m.passed() ? "" : " class=\"failed\"") + ">" +
              time_cell(event.at) + "<td>" + html_escape(event.station) + "</td><td>" +
              html_escape(m.name) + "</td><td class=\"count\">" +
              html_escape(measurement_number(m.value)) + "</td><td class=\"count\">" +
              html_escape(limit(m.low)) + "</td><td class=\"count\">" + html_escape(limit(m.high)) +
              "</td><td>" + html_escape(m.unit) + "</td><td>" + (m.passed() ? "passed" : "failed") +
              "</td></tr>\n";
    }
  }
  return rows.empty() ? std::string()
                      : "<h2>Measurements</h2>\n<table id=\"measurements\"><thead><tr><th>Time</th>"
                        "<th>Station</th><th>Name</th><th>Value</th><th>Low</th><th>High</th>"
                        "<th>Unit</th><th>Verdict</th></tr></thead><tbody>\n" +
                            rows + "</tbody></table>\n";
}

}  // namespace

// Shared by the overview's state table and states_text, so both use the same state names.
std::vector<named_count> state_names(const std::vector<state_count> &states) {
  std::vector<named_count> names;
  names.reserve(states.size());
  for (const state_count &state : states) {
    names.push_back({std::string(to_text(state.state)), state.count});
  }
  return names;
}

// Both kinds of quotes are replaced, so the result fits element text as well as quoted attributes.
// One pass over the input keeps the ampersands it writes from being escaped again, but calling it
// twice on a text does that: "&" becomes "&amp;" and then "&amp;amp;". Escape once, where the text
// joins the HTML.
std::string html_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        // Control bytes would let a name reshape a terminal-minded copy; show them as code points.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
          // Eight bytes are enough: the longest text is five characters such as "&#31;", plus the
          // ending zero.
          std::array<char, 8> entity{};
          std::snprintf(entity.data(), entity.size(), "&#%d;", c);
          escaped += entity.data();
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string masked(std::string_view digits, bool show) {
  if (show) {
    return std::string(digits);
  }
  // A text of four digits or fewer is starred completely, since showing its first four would show
  // it all. For longer ones the number of stars keeps the length visible: 36 digits give four
  // digits and 32 stars.
  if (digits.size() <= SHOWN_CODE_DIGITS) {
    return std::string(digits.size(), '*');
  }
  return std::string(digits.substr(0, SHOWN_CODE_DIGITS)) +
         std::string(digits.size() - SHOWN_CODE_DIGITS, '*');
}

std::string hidden(std::string_view digits, bool show) {
  // The length stays visible, and an empty value stays empty, so a page still shows that nothing
  // is recorded.
  return show ? std::string(digits) : std::string(digits.size(), '*');
}

std::string link_key_of_code(std::string_view code_and_crc) {
  std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> bytes{};
  // The length is tested before parsing, so parse_hex gets exactly two digits for each byte of the
  // array: 36 digits for 18 bytes. Anything else, including an empty code, gives an empty key
  // instead of one made from zero bytes.
  if (code_and_crc.size() != 2 * INSTALLCODE_AND_CRC_SIZE || !parse_hex(code_and_crc, bytes)) {
    return "";
  }
  return link_key_text(bytes);
}

// The alarm band comes first so that it stands at the top of the page. Sections with nothing to
// say may return an empty string and vanish, while the tables built here keep their headers even
// without rows.
std::string overview_page(const status_view &status) {
  std::string body =
      alarm_band_html(status) + "<p class=\"meta\">" + number(status.devices) + " devices; as of " +
      html_escape(shown_time(status.now)) + "</p>\n<section><h2>Devices by state</h2>\n" +
      counts_table("State", state_names(status.states), "states") +
      "</section>\n<section><h2>Units per hour</h2>\n" + hours_chart_svg(status.hours) +
      "</section>\n<section><h2>Devices by station</h2>\n" +
      counts_table("Station", status.stations, "stations") +
      more("stations", status.stations.size(), status.station_count) + "</section>\n" +
      floor_panels_html(status) + orders_html(status) + fixtures_html(status);
  body +=
      "<section><h2>Ranges</h2>\n<table id=\"ranges\"><thead><tr><th>Range</th><th>First</th>"
      "<th>Last</th><th>Issued</th><th>Free</th></tr></thead><tbody>\n";
  for (const range_view &range : status.ranges) {
    // Free is size less issued in unsigned arithmetic, so issued must not exceed size. A range of
    // 64 with 12 issued shows 52.
    body += "<tr><td>" + html_escape(range.name) + (range.locally_administered ? " (local)" : "") +
            "</td><td>" + html_escape(range.first) + "</td><td>" + html_escape(range.last) +
            "</td><td class=\"count\">" + number(range.issued) + "</td><td class=\"count\">" +
            std::to_string(range.size - static_cast<std::uint64_t>(range.issued)) + "</td></tr>\n";
  }
  body += "</tbody></table>\n" + more("ranges", status.ranges.size(), status.range_count);
  body +=
      "</section>\n<section><h2>Batches</h2>\n<table id=\"batches\"><thead>"
      "<tr><th>Batch</th><th>Station</th><th>Devices</th><th>By state</th></tr></thead>"
      "<tbody>\n";
  for (const batch_view &batch : status.batches) {
    body += "<tr><td><a href=\"/batches/" + number(batch.id) + "\">" + number(batch.id) +
            "</a></td><td>" + html_escape(batch.station) + "</td><td class=\"count\">" +
            number(batch.count) + "</td><td>" + states_text(batch.states) + "</td></tr>\n";
  }
  body += "</tbody></table>\n";
  // The reader sets this flag when the list was cut; the number of rows alone couldn't tell a full
  // list from a cut one.
  if (status.more_batches) {
    body += "<p id=\"more-batches\">The newest " + number(OVERVIEW_BATCHES) +
            " batches; <a href=\"/batches\">all batches</a></p>\n";
  }
  char hours[32];
  // %g drops trailing zeros, so 24 hours reads "24" and one and a half reads "1.5".
  std::snprintf(hours, sizeof hours, "%g", status.stale_hours);
  body += "</section>\n<section><h2>Lost units</h2>\n<p id=\"lost-count\">" +
          number(status.lost_count) + " issued and not programmed for more than " + hours +
          " hours</p>\n<table id=\"lost\"><thead><tr><th>Address</th><th>Station</th>"
          "<th>Issued</th></tr></thead><tbody>\n";
  // The number above comes from its own field and not from counting these rows.
  for (const device_view &device : status.lost) {
    body += "<tr><td>" + device_link(device.extended_address) + "</td><td>" +
            html_escape(device.station) + "</td>" + time_cell(device.issued_at) + "</tr>\n";
  }
  body += "</tbody></table></section>\n";
  return layout("Overview", body, true);
}

// Shows one device: the label check, its record, a page of its history and the measurements found
// in those events. Without a device it returns a page that repeats the query, escaped, and lists
// what can be searched for.
std::string device_page(const std::optional<found_device> &found, std::string_view query,
                        const view_options &options) {
  if (!found) {
    return layout("No such device",
                  "<p id=\"not-found\">No device in the registry matches \"" + html_escape(query) +
                      "\". Give an extended address (16 hex digits), a scanned label "
                      "(Z:...$I:...), an install code, a serial (serial:TEXT when it looks like "
                      "an address; one that units of several products have finds none) or a chip "
                      "identifier (chip:TEXT).</p>\n");
  }
  const device_view *device = &found->device;
  const bool show = options.show_secrets;
  // Worked out from the full code before masking. If the code and CRC don't form a key this is
  // empty, and so is the cell.
  const std::string key = link_key_of_code(device->installcode + device->installcode_crc);
  std::string body = label_check(found->label_matches) + "<table id=\"record\"><tbody>\n";
  // Values stand here unescaped but already masked; the loop below escapes each once. A new secret
  // field has to go through masked or hidden in this list, because nothing later does it.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Extended address", device->extended_address},
      {"State", std::string(to_text(device->state))},
      {"Install code", masked(device->installcode, show)},
      {"Install code CRC", hidden(device->installcode_crc, show)},
      {"Link key", hidden(key, show)},
      {"Label", label_text(*device, show)},
      {"Block checksum", hidden(device->block_checksum, show)},
      {"Device type", device->device_type},
      {"Template SHA-256", device->template_sha256},
      {"Station", device->station},
      {"Batch", device->batch_id ? number(*device->batch_id) : ""},
      {"Issued", shown_time(device->issued_at)},
      {"Void reason", device->void_reason},
      {"Work order", device->work_order},
      {"Product", device->product},
      {"Firmware SHA-256", device->firmware_sha256},
      {"Serial", device->serial},
      {"Chip identifier", device->chip_id},
  };
  for (const auto &[name, value] : fields) {
    body += "<tr><th>" + html_escape(name) + "</th><td data-field=\"" + html_escape(name) + "\">" +
            html_escape(value) + "</td></tr>\n";
  }
  body +=
      "</tbody></table>\n<h2>History</h2>\n<table id=\"history\"><thead><tr><th>Time</th>"
      "<th>Event</th><th>Station</th><th>Operator</th><th>Detail</th><th>Evidence</th></tr>"
      "</thead><tbody>\n";
  for (const device_event &event : found->events) {
    // A readable test record is shown as text made by test_text, and its measurements appear again
    // in the table below the history.
    const std::optional<test_record> test = test_of(event);
    body += std::string("<tr") + (event.synthesised ? " class=\"synthesised\"" : "") + ">" +
            time_cell(event.at) + "<td>" + html_escape(to_text(event.event)) + "</td><td>" +
            html_escape(event.station) + "</td><td>" + html_escape(event.operator_name) +
            "</td><td>" + html_escape(test ? test_text(*test) : event.detail) + "</td><td>" +
            html_escape(event.evidence_sha256) + "</td></tr>\n";
  }
  body += "</tbody></table>\n" + tests_table(found->events) + "<nav class=\"pages\">";
  // Page links use the device's address and not the query, so a search by label or install code
  // doesn't carry that code on into further URLs.
  const std::string history = "/device?q=" + device->extended_address;
  if (found->events_after > 0) {
    body += "<a href=\"" + history + "\">First events</a> ";
  }
  // A full page is taken as the sign that more may follow, without a separate count. The last
  // event's id becomes the starting point of the next page.
  if (static_cast<std::int64_t>(found->events.size()) == EVENT_PAGE_SIZE) {
    body += "<a rel=\"next\" href=\"" + history +
            "&amp;events_after=" + number(found->events.back().id) + "\">Later events</a>";
  }
  body += "</nav>\n";
  return layout("Device " + device->extended_address, body);
}

// The rows arrive already selected; before is used just to decide whether a link back to the
// newest batches is needed.
std::string batches_page(const std::vector<batch_view> &batches, std::int64_t before) {
  std::string body =
      "<table id=\"batches\"><thead><tr><th>Batch</th><th>Created</th>"
      "<th>Station</th><th>Template SHA-256</th><th>Devices</th><th>By state</th>"
      "</tr></thead><tbody>\n";
  for (const batch_view &batch : batches) {
    body += "<tr><td><a href=\"/batches/" + number(batch.id) + "\">" + number(batch.id) +
            "</a></td>" + time_cell(batch.created_at) + "<td>" + html_escape(batch.station) +
            "</td><td class=\"hash\">" + html_escape(batch.template_sha256) +
            "</td><td class=\"count\">" + number(batch.count) + "</td><td>" +
            states_text(batch.states) + "</td></tr>\n";
  }
  body += "</tbody></table>\n<nav class=\"pages\">";
  if (before > 0) {
    body += "<a href=\"/batches\">Newest</a> ";
  }
  // Batches run from newest to oldest, so the last row has the lowest id on the page: if that is
  // 301, the link asks for before=301. Testing for the full 100 rows also ensures that back() has
  // an element.
  if (static_cast<std::int64_t>(batches.size()) == BATCHES_PAGE_SIZE) {
    body += "<a rel=\"next\" href=\"/batches?before=" + number(batches.back().id) +
            "\">Older batches</a>";
  }
  return layout("Batches", body + "</nav>\n");
}

// The line at the top describes the whole batch, while devices holds one page of it, so the two
// counts usually differ for a large batch.
std::string batch_page(const batch_view &batch, const std::vector<device_view> &devices,
                       std::int64_t after, const view_options &options) {
  std::string body = "<p class=\"meta\">Created " + html_escape(shown_time(batch.created_at)) +
                     " at " + html_escape(batch.station) +
                     "; template SHA-256 <span class=\"hash\">" +
                     html_escape(batch.template_sha256) + "</span>; " + number(batch.count) +
                     " devices: " + states_text(batch.states) + "</p>\n";
  body +=
      "<table id=\"devices\"><thead><tr><th>Address</th><th>State</th><th>Install code</th>"
      "<th>Issued</th></tr></thead><tbody>\n";
  for (const device_view &device : devices) {
    body += "<tr><td>" + device_link(device.extended_address) + "</td><td>" +
            html_escape(to_text(device.state)) + "</td><td>" +
            html_escape(masked(device.installcode, options.show_secrets)) + "</td>" +
            time_cell(device.issued_at) + "</tr>\n";
  }
  body += "</tbody></table>\n<nav class=\"pages\">";
  if (after > 0) {
    body += "<a href=\"/batches/" + number(batch.id) + "\">First page</a> ";
  }
  // Paging goes by the last shown id instead of a row offset, so a page's start doesn't shift when
  // the rows before it change. Fewer than 100 rows mean that the end was reached.
  if (static_cast<std::int64_t>(devices.size()) == BATCH_PAGE_SIZE) {
    body += "<a rel=\"next\" href=\"/batches/" + number(batch.id) +
            "?after=" + number(devices.back().id) + "\">Next page</a>";
  }
  body += "</nav>\n";
  return layout("Batch " + number(batch.id), body);
}

// The status is written into the markup for whoever reads the page; this function doesn't set the
// response's own status.
std::string error_page(int status, std::string_view title, std::string_view message) {
  return layout(title, "<p id=\"error\" data-status=\"" + number(status) + "\">" +
                           html_escape(message) + "</p>\n");
}

std::string_view style_sheet() {
  // Built once, on the first call, and kept until the program ends, which is what makes the
  // returned view valid. Returning a view of a local string would leave it dangling.
  static const std::string SHEET =
      std::string(
          "body{font-family:sans-serif;margin:0;color:#222}"
          "header{background:#234;color:#fff;padding:.5em 1em;display:flex;gap:2em;"
          "align-items:center;flex-wrap:wrap}header a{color:#fff;margin-right:1em}"
          "main{padding:0 1em 2em}table{border-collapse:collapse;margin:.5em 0}"
          "th,td{border:1px solid #ccc;padding:.2em .6em;text-align:left}"
          "td.count{text-align:right;font-variant-numeric:tabular-nums}"
          ".hash{font-family:monospace;font-size:.85em}td{font-family:monospace}"
          "section{display:inline-block;vertical-align:top;margin-right:2em}"
          "svg .bar{fill:#3a7}svg .axis{stroke:#444}svg text{font-size:11px;fill:#333}"
          "tr.synthesised td{color:#666;font-style:italic}#error{color:#a00}"
          ".warning{background:#fdd;border:2px solid #a00;color:#600;padding:.5em;font-weight:bold}"
          ".ok{color:#070}") +
      std::string(panels_style()) + "\n";
  return SHEET;
}
