// The station's labels: the text's size checked before anything is issued, as label checks
// it, and each unit's label drawn as label draws it, then written or printed.
#include <array>
#include <cstdio>
#include <string>

#include "bytes.h"
#include "device_identity.h"
#include "publish.h"
#include "registry_block.h"
#include "station_run.h"
#include "status.h"

namespace {

// The shape of every label file the station draws.
label_shape station_label_shape(const station_options &options) {
  return label_shape{.width_mm = options.label_width_mm};
}

// The label file of the unit as the label command draws it; its file name in `name`.
result<std::string> draw_label(const station_run &run, const device_record &record,
                               std::string &name) {
  const label_record shown{identity_of(record), {}};
  name = label_file_name(shown, run.options.labels);
  label_drawing drawing;
  if (const result<> prepared = drawing.prepare(shown); !prepared) {
    return prepared.failure();
  }
  return render_label_file(drawing, run.options.labels, station_label_shape(run.options));
}

}  // namespace

result<> label_unit(station_run &run, const device_record &record, bool &stopped) {
  std::string name;
  const result<std::string> drawn = draw_label(run, record, name);
  if (!drawn) {
    return error_of("the label could not be drawn: " + drawn.failure().message);
  }
  const std::string &content = *drawn;
  const publish_settings secret{.mode = 0600, .replace = true, .sync = true};
  if (run.print.empty()) {
    if (const result<> written = publish_file(run.label_dir_fd, name, content, secret); !written) {
      return error_of("could not write " + escape_bytes(run.options.label_dir + "/" + name) + ": " +
                      written.failure().message);
    }
    return done();
  }
  if (const result<> written = publish_file(run.work.fd(), name, content, secret); !written) {
    return error_of("could not write the label: " + written.failure().message);
  }
  // parse_station_command checked that the command names no other placeholder: the expansion is
  // whole.
  const command_words command = *expand_placeholders(
      run.print, {{"label", run.work.file(name)}, {"address", record.extended_address}});
  const child_result printed = run_child(command, unit_child(run, record));
  run.work.remove(name);
  stopped = printed.outcome == child_outcome::STOPPED;
  const std::string detail = printed.succeeded() ? std::string() : step_detail(printed, run);
  return detail.empty() ? done() : error_of(detail);
}

// The label command's rule for the text of label files, held before anything is issued: the
// width label takes, and text at MIN_TEXT_POINTS or more unless small_text, measured as label
// measures it (fit_label_file, then text_size). A station's labels all have text of one size:
// each shows a 16-digit address and a 36-digit install code with its CRC, with no extra value
// or caption, and its QR code holds a label string of one length, so one probe label of that
// form gives the size of every unit's.
result<> check_label_text(const station_options &options) {
  std::array<char, 256> text{};
  const auto refused = [&text] {
    return error{.message = text.data(), .code = 0, .status = TOOL_USAGE_ERROR, .detail = {}};
  };
  if (options.label_dir.empty() && options.print.empty()) {
    return done();
  }
  if (!(options.label_width_mm >= MIN_LABEL_WIDTH_MM &&
        options.label_width_mm <= MAX_LABEL_WIDTH_MM)) {
    std::snprintf(text.data(), text.size(),
                  "station: --label-size %g: the label width must be %g to %g mm",
                  options.label_width_mm, MIN_LABEL_WIDTH_MM, MAX_LABEL_WIDTH_MM);
    return refused();
  }
  const label_record probe{
      make_identity(std::string(16, '0'), std::string(36, '0'), std::string(8, '0')), {}};
  label_drawing drawing;
  if (const result<> prepared = drawing.prepare(probe); !prepared) {
    std::snprintf(text.data(), text.size(), "station: the labels cannot be drawn: %s",
                  prepared.failure().message.c_str());
    return refused();
  }
  const label_fit fit = fit_label_file(drawing, station_label_shape(options));
  const double points =
      drawing.text_size(fit.width, fit.arrangement, fit.text_scale) * POINTS_PER_MM;
  if (points < MIN_TEXT_POINTS && !options.small_text) {
    std::snprintf(text.data(), text.size(),
                  "station: the text of each unit's label would print at %.1f pt on %g mm label "
                  "files, below %g pt: give larger labels (--label-size), or --small-text to "
                  "print it anyway",
                  points, options.label_width_mm, MIN_TEXT_POINTS);
    return refused();
  }
  return done();
}
