// The overview's charts, inline SVG drawn by the server: units issued per hour, and a station's
// failures by reason as a ranked bar chart.
#include <algorithm>
#include <ctime>

#include "serve_pages.h"
#include "serve_panels.h"
#include "serve_time.h"

namespace {

// The chart's size and margins, in pixels.
constexpr int CHART_WIDTH = 720;
constexpr int CHART_HEIGHT = 220;
constexpr int CHART_LEFT = 48;
// Holds two rows of text under the plot: the hour labels at 14 below the base line and the axis
// title at 4 above the bottom edge.
constexpr int CHART_BOTTOM = 36;
constexpr int CHART_TOP = 16;
// A failures chart's bars: their height, the room for the reason at the left, the longest bar.
constexpr int FAILURE_BAR_HEIGHT = 16;
constexpr int FAILURE_LABEL_WIDTH = 130;
constexpr int FAILURE_BAR_WIDTH = 200;

std::string chart_number(std::int64_t value) {
  return std::to_string(value);
}

// An hour of the chart ("YYYY-MM-DDTHH", UTC) as its start in the pages' zone, "HH:MM".
std::string hour_label(const std::string &hour) {
  // The name stops at the hour, so minutes, seconds and Z are added to make a full UTC time before
  // it is converted.
  const std::string shown = shown_time(hour + ":00:00Z");
  // The five characters from position 11 are the "HH:MM" of a "YYYY-MM-DD HH:MM" text. Anything
  // shorter than 16 characters can't hold them, and the hour is then returned as it came.
  return shown.size() >= 16 ? shown.substr(11, 5) : hour;
}

}  // namespace

// One slot per entry, left to right in the order given: nothing is sorted here, and an hour
// without an entry leaves no gap. The caption says 24 hours whatever the list's length, so the
// caller has to pass exactly those hours, zero counts included.
std::string hours_chart_svg(const std::vector<named_count> &hours) {
  // Starts at 1, not 0, so that an empty list or one of zero counts doesn't divide by zero below;
  // the upper axis label then reads 1.
  std::int64_t most = 1;
  for (const named_count &hour : hours) {
    most = std::max(most, hour.count);
  }
  const int plot_height = CHART_HEIGHT - CHART_BOTTOM - CHART_TOP;
  // Kept as a fraction so that rounding doesn't add up across the chart: 24 hours share 720 - 48 -
  // 8 = 664 pixels, 27.67 each. An empty list would divide by zero, and gets axes without bars.
  const double slot = hours.empty() ? 0
                                    : static_cast<double>(CHART_WIDTH - CHART_LEFT - 8) /
                                          static_cast<double>(hours.size());
  std::string svg = "<svg id=\"units-per-hour\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    chart_number(CHART_WIDTH) + "\" height=\"" + chart_number(CHART_HEIGHT) +
                    "\" viewBox=\"0 0 " + chart_number(CHART_WIDTH) + " " +
                    chart_number(CHART_HEIGHT) +
                    "\" role=\"img\" aria-label=\"Units issued per hour, last 24 hours\">\n"
                    "<title>Units issued per hour, last 24 hours</title>\n";
  const std::string zone = "UTC" + utc_offset(std::time(nullptr));
  // Axes with their labels: counts on the left, the hours' starts in the pages' zone below.
  const int base = CHART_HEIGHT - CHART_BOTTOM;
  svg += "<line class=\"axis\" x1=\"" + chart_number(CHART_LEFT) + "\" y1=\"" +
         chart_number(CHART_TOP) + "\" x2=\"" + chart_number(CHART_LEFT) + "\" y2=\"" +
         chart_number(base) + "\"/>\n";
  svg += "<line class=\"axis\" x1=\"" + chart_number(CHART_LEFT) + "\" y1=\"" + chart_number(base) +
         "\" x2=\"" + chart_number(CHART_WIDTH - 8) + "\" y2=\"" + chart_number(base) + "\"/>\n";
  svg += "<text class=\"axis-label\" x=\"" + chart_number(CHART_LEFT - 6) + "\" y=\"" +
         chart_number(CHART_TOP + 4) + "\" text-anchor=\"end\">" + chart_number(most) + "</text>\n";
  svg += "<text class=\"axis-label\" x=\"" + chart_number(CHART_LEFT - 6) + "\" y=\"" +
         chart_number(base) + "\" text-anchor=\"end\">0</text>\n";
  // The rotation's centre is the text's own anchor, (12, 100) with these sizes, so the title turns
  // in place.
  svg += "<text class=\"axis-title\" x=\"12\" y=\"" + chart_number(CHART_TOP + plot_height / 2) +
         "\" transform=\"rotate(-90 12 " + chart_number(CHART_TOP + plot_height / 2) +
         ")\" text-anchor=\"middle\">units</text>\n";
  svg += "<text class=\"axis-title\" x=\"" + chart_number((CHART_LEFT + CHART_WIDTH) / 2) +
         "\" y=\"" + chart_number(CHART_HEIGHT - 4) + "\" text-anchor=\"middle\">hour (" + zone +
         ")</text>\n";
  for (std::size_t i = 0; i < hours.size(); ++i) {
    const named_count &hour = hours[i];
    const double x = CHART_LEFT + slot * static_cast<double>(i);
    // Every third hour is labelled, about 83 pixels apart with 24 hours, so that labels don't run
    // into each other. This comes before the check for a zero count, because an hour without units
    // still needs its label.
    if (i % 3 == 0) {
      svg += "<text class=\"axis-label\" x=\"" +
             chart_number(static_cast<std::int64_t>(x + slot / 2)) + "\" y=\"" +
             chart_number(base + 14) + "\" text-anchor=\"middle\">" +
             html_escape(hour_label(hour.name)) + "</text>\n";
    }
    if (hour.count == 0) {
      continue;
    }
    // Scaled so that the largest count fills the plot's 168 pixels: 5 units where the most is 20
    // give 42.
    const auto bar =
        static_cast<std::int64_t>(static_cast<double>(plot_height) *
                                  static_cast<double>(hour.count) / static_cast<double>(most));
    // SVG's y grows downwards, so a bar starts at its top, base - bar, and reaches down to the
    // axis. The data-hour attribute keeps the UTC name while the tooltip shows the pages' zone.
    // Bars are 4 pixels narrower than their slot, but at least 1 wide, since a long list would
    // otherwise give zero or negative widths.
    svg += "<rect class=\"bar\" data-hour=\"" + html_escape(hour.name) + "\" data-count=\"" +
           chart_number(hour.count) + "\" x=\"" + chart_number(static_cast<std::int64_t>(x + 2)) +
           "\" y=\"" + chart_number(base - bar) + "\" width=\"" +
           chart_number(std::max<std::int64_t>(1, static_cast<std::int64_t>(slot) - 4)) +
           "\" height=\"" + chart_number(bar) + "\"><title>" +
           html_escape(shown_time(hour.name + ":00:00Z")) + ": " + chart_number(hour.count) +
           "</title></rect>\n";
  }
  return svg + "</svg>\n";
}

// Rows are drawn in the order given, so any ranking is the caller's.
std::string failures_chart_svg(const std::vector<failure_count> &failures) {
  std::int64_t most = 1;
  for (const failure_count &failure : failures) {
    most = std::max(most, failure.count);
  }
  // One row per reason, with 2 pixels spare above the first and below the last.
  const int height = FAILURE_BAR_HEIGHT * static_cast<int>(failures.size()) + 4;
  // The last 40 pixels are for the count written after the longest bar.
  const int width = FAILURE_LABEL_WIDTH + FAILURE_BAR_WIDTH + 40;
  std::string svg = "<svg class=\"failures\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    chart_number(width) + "\" height=\"" + chart_number(height) +
                    "\" viewBox=\"0 0 " + chart_number(width) + " " + chart_number(height) +
                    "\" role=\"img\" aria-label=\"Failures by reason\">\n";
  int y = 2;
  for (const failure_count &failure : failures) {
    const std::string reason(to_text(failure.kind));
    // Multiplied before dividing, as integer division would otherwise give 0 for all but the
    // largest. At least 1 pixel keeps a rare reason visible: 1 failure where the most is 1000
    // comes to 0.
    const std::int64_t bar = std::max<std::int64_t>(1, FAILURE_BAR_WIDTH * failure.count / most);
    // The text's baseline, 11 pixels into the 16-pixel row, shared by the reason and the count.
    const std::string text_y = chart_number(y + FAILURE_BAR_HEIGHT - 5);
    const std::string count = chart_number(failure.count);
    const std::string pieces[] = {"<text x=\"",
                                  chart_number(FAILURE_LABEL_WIDTH - 6),
                                  "\" y=\"",
                                  text_y,
                                  "\" text-anchor=\"end\">",
                                  reason,
                                  "</text><rect class=\"failure-bar\" data-reason=\"",
                                  reason,
                                  "\" data-count=\"",
                                  count,
                                  "\" x=\"",
                                  chart_number(FAILURE_LABEL_WIDTH),
                                  "\" y=\"",
                                  chart_number(y + 2),
                                  "\" width=\"",
                                  chart_number(bar),
                                  "\" height=\"",
                                  chart_number(FAILURE_BAR_HEIGHT - 4),
                                  "\"><title>",
                                  reason,
                                  ": ",
                                  count,
                                  "</title></rect><text x=\"",
                                  chart_number(FAILURE_LABEL_WIDTH + bar + 4),
                                  "\" y=\"",
                                  text_y,
                                  "\">",
                                  count,
                                  "</text>\n"};
    for (const std::string &piece : pieces) {
      svg += piece;
    }
    y += FAILURE_BAR_HEIGHT;
  }
  return svg + "</svg>\n";
}
