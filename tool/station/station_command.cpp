// station: the loop over the units of a run (station_command.h). The registry is opened and the
// firmware read once for the run; each unit is issued, programmed, read back, confirmed and
// labelled by station_unit.cpp, and reported by station_report.cpp.
#include "station_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "bytes.h"
#include "json_refusal.h"
#include "registry_command.h"
#include "registry_schema.h"
#include "registry_text.h"
#include "station_line.h"
#include "station_run.h"
#include "status.h"
#include "stop_signals.h"
#include "unique_fd.h"

namespace {

constexpr std::size_t KEPT_OUTPUT_BYTES = 1024;  // of a command's output, in its event

error station_failure(int status, std::string message = {}, std::string_view reason = {}) {
  return error{
      .message = std::move(message), .code = 0, .status = status, .detail = std::string(reason)};
}

// Reads a line of `in`, renewing the lease while it waits: the line (its first MAX_SERIAL_BYTES + 1
// bytes, which tell a line over the bound), or nullopt at its end or when the station is asked
// to stop. The error: the lease was taken over.
result<std::optional<std::string>> wait_for_unit(station_run &run, FILE *in) {
  std::string line;
  const int fd = fileno(in);
  if (isatty(fd) != 0) {
    std::fprintf(run.err, "Place the next unit and press Enter (Ctrl-D ends): ");
    std::fflush(run.err);
  }
  while (!stop_signals::requested()) {
    pollfd input{fd, POLLIN, 0};
    const int ready = poll(&input, 1, static_cast<int>(LEASE_RENEWAL.count()));
    if (ready == 0) {
      if (const result<> renewed = run.lease->renew(); !renewed) {
        return renewed.failure();
      }
    }
    if (ready < 0 && errno != EINTR) {
      return std::optional<std::string>{};
    }
    if (ready <= 0) {
      continue;  // renewed, or a signal came: the loop looks at the stop
    }
    char c = 0;
    const ssize_t got = read(fd, &c, 1);
    if (got == 1 && c == '\n') {
      return std::optional<std::string>(std::move(line));
    }
    if (got == 1 && line.size() <= MAX_SERIAL_BYTES) {
      line += c;
    }
    if (got == 0 || (got < 0 && errno != EINTR)) {
      return std::optional<std::string>{};
    }
  }
  return std::optional<std::string>{};
}

// The units of the run, each reported as it ends; gives the count finished (0 for a retry).
result<std::size_t> run_units(station_run &run, FILE *in) {
  if (!run.options.retry.empty()) {
    if (const result<> retried = retry_unit(run); !retried) {
      return retried.failure();
    }
    return std::size_t{0};
  }
  // Units a run of this identity left unfinished: in a line run until stopped, each is set
  // aside for the operator's decision before a new unit is issued; else the run is refused.
  std::vector<unit_report> unfinished = unfinished_units(run);
  for (unit_report &report : unfinished) {
    if (run.desk != nullptr) {
      set_aside_report(run, report);
    }
    print_report(run, report);
  }
  if (!unfinished.empty() && run.desk == nullptr) {
    return station_failure(TOOL_INVALID,
                           "station " + escape_bytes(run.actor.station) + ": " +
                               std::to_string(unfinished.size()) + " unfinished unit" +
                               (unfinished.size() == 1 ? "" : "s") +
                               " (above); nothing issued until each is retried or "
                               "void",
                           refusal_reason::UNFINISHED_UNITS);
  }
  std::size_t finished = 0;
  for (const unit_report &report : unfinished) {
    if (stop_signals::requested() || run.desk->stopping()) {
      break;
    }
    if (report.action != unit_action::OPERATOR) {
      ++run.set_aside;  // nothing to decide (a void unit): the next start finds it
      continue;
    }
    const result<bool> settled = settle_set_aside(run, report);
    if (!settled) {
      return settled.failure();
    }
    finished += *settled ? 1U : 0U;
  }
  std::optional<station_template> source;  // read and checked before the first unit
  while (run.options.until_stopped || finished < run.options.count) {
    if (stop_signals::requested() || (run.desk != nullptr && run.desk->stopping())) {
      break;
    }
    std::string placing;  // the operator's line, the unit's serial
    if (run.options.until_stopped && run.desk == nullptr) {
      result<std::optional<std::string>> placed = wait_for_unit(run, in);
      if (!placed) {
        return placed.failure();
      }
      if (!*placed) {
        break;
      }
      placing = std::move(**placed);
    }
    if (const result<> renewed = run.lease->renew(); !renewed) {
      return renewed.failure();
    }
    if (!source) {
      result<station_template> prepared = prepare_template(run);
      if (!prepared) {
        return prepared.failure();
      }
      source = std::move(prepared).value();
    }
    result<std::optional<unit_report>> placed = place_board(run, *source, placing);
    if (!placed) {
      return placed.failure();
    }
    if (!*placed) {
      // No identity for this board (its line said why), or a stop during its chip's step.
      if (stop_signals::requested() || !run.options.until_stopped || run.desk != nullptr) {
        break;
      }
      continue;
    }
    result<unit_report> report = std::move(*placed).value();
    if (run.desk != nullptr && report->failed()) {
      set_aside_report(run, *report);
    }
    print_report(run, *report);
    if (report->failed()) {
      if (run.desk == nullptr) {
        return station_failure(TOOL_INVALID);
      }
      const result<bool> settled = settle_set_aside(run, *report);
      if (!settled) {
        return settled.failure();
      }
      if (*settled) {
        ++finished;
      }
      continue;
    }
    ++finished;
  }
  return finished;
}

// The label directory, made when missing as label --out-dir makes its directory.
result<unique_fd> open_label_dir(const std::string &path) {
  std::error_code ignored;
  std::filesystem::create_directories(path, ignored);  // open() tells what is wrong
  unique_fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid() && faccessat(dir.get(), ".", W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    dir.reset();
    errno = error;
  }
  if (!dir.valid()) {
    return station_failure(
        TOOL_USAGE_ERROR,
        "Could not use label directory " + escape_bytes(path) + ": " + std::strerror(errno),
        refusal_reason::UNWRITABLE_OUTPUT);
  }
  return dir;
}

}  // namespace

int run_station(const station_options &options, FILE *in, FILE *out, FILE *err) {
  const font_caches_release fonts;  // the labels' fonts let go at the end, as label does
  if (!options.line_file.empty()) {
    return run_line(options, in, out, err);
  }
  return run_fixture(options, in, out, err, true);
}

int run_fixture(const station_options &options, FILE *in, FILE *out, FILE *err, bool own_signals,
                operator_desk *desk) {
  if (options.program.empty() || options.readback.empty()) {
    return print_refusal(
        options,
        station_failure(TOOL_USAGE_ERROR,
                        std::string("production_config_tool: ") +
                            (options.program.empty() ? "--program" : "--readback") +
                            " is required (or --line FILE)"),
        out, err);
  }
  const result<unit_label_plan> checked = check_station_options(options);
  if (!checked) {
    return print_refusal(options, checked.failure(), out, err);
  }
  if (const result<> named = options.fixture.empty() ? done() : check_fixture_name(options.fixture);
      !named) {
    return print_refusal(options, named.failure(), out, err);
  }
  const result<command_words> program =
      parse_station_command(station_command_kind::PROGRAM, options.program);
  const result<command_words> readback =
      program ? parse_station_command(station_command_kind::READBACK, options.readback)
              : result<command_words>(program.failure());
  const result<command_words> print =
      !readback || options.print.empty()
          ? readback
          : parse_station_command(station_command_kind::PRINT, options.print);
  if (!print) {
    return print_refusal(options, print.failure(), out, err);
  }
  // The optional steps: the chip's identifier before the issue, the test after the confirm.
  const auto optional_step = [](station_command_kind kind, const std::string &text) {
    return text.empty() ? result<command_words>(command_words{})
                        : parse_station_command(kind, text);
  };
  const result<command_words> chip_id =
      optional_step(station_command_kind::CHIP_ID, options.chip_id);
  const result<command_words> test =
      chip_id ? optional_step(station_command_kind::TEST, options.test) : chip_id;
  if (!test) {
    return print_refusal(options, test.failure(), out, err);
  }
  // The firmware to merge into is read and parsed here, once for the run.
  flash_file_options flash = options.flash;
  flash.input = options.order.empty() ? options.template_path : "order " + options.order;
  flash.output = "image";
  flash.output_option = "--format";
  flash_image firmware;
  flash_output output;
  if (const result<> prepared = prepare_flash_output(flash, firmware, output); !prepared) {
    const int status = prepared.failure().status;
    return print_refusal(
        options,
        station_failure(
            status, "production_config_tool: " + prepared.failure().message,
            status == TOOL_INVALID ? refusal_reason::FIRMWARE_REFUSED : refusal_reason::USAGE),
        out, err);
  }
  result<unique_fd> label_dir = unique_fd();
  if (!options.label_dir.empty()) {
    label_dir = open_label_dir(options.label_dir);
    if (!label_dir) {
      return print_refusal(options, label_dir.failure(), out, err);
    }
  }
  int status = TOOL_OK;
  bool stopped_in_unit = false;
  {
    std::optional<stop_signals> guard;
    if (own_signals) {
      guard.emplace();
    }
    work_folder work;
    try {
      require_registry_url(options.registry_url);
      registry target = registry::open(options.registry_url);  // once for the run
      target.upgrade();
      // The lease outlives each step: the longest command and its group's end, then the label.
      const auto longest = std::chrono::seconds(std::llround(std::ceil(options.timeout_seconds)));
      identity_lease lease(target, station_identity(options), longest + std::chrono::seconds(4));
      lease.take(err);
      if (const result<> made = work.make(own_signals); !made) {
        status = print_refusal(options,
                               station_failure(TOOL_USAGE_ERROR, made.failure().message,
                                               refusal_reason::UNWRITABLE_OUTPUT),
                               out, err);
      } else {
        station_run run{options,
                        out,
                        err,
                        target,
                        {station_identity(options), options.operator_name},
                        output,
                        *program,
                        *readback,
                        options.print.empty() ? command_words{} : *print,
                        work,
                        label_dir->get(),
                        {}};
        run.unit_labels = *checked;
        if (!options.order.empty() && options.label.caption == MODEL_ID_CAPTION) {
          // The caption is the order's template's model id: planned again once it is read.
          const result<template_source> source = read_station_template(target, options);
          result<unit_label_plan> planned = source ? plan_unit_labels(options, &source->text)
                                                   : result<unit_label_plan>(source.failure());
          if (!planned) {
            return print_refusal(options, planned.failure(), out, err);
          }
          run.unit_labels = std::move(*planned);
        }
        run.child.time_limit =
            std::chrono::milliseconds(std::llround(options.timeout_seconds * 1000));
        run.child.kept_bytes = KEPT_OUTPUT_BYTES;
        // Each command's group is recorded in the folder while it runs, for a start after a
        // SIGKILL of this station to end what it left.
        run.child.group_folder_fd = work.fd();
        run.child.group_mark = work.name();
        run.lease = &lease;
        run.desk = desk;
        run.chip_id = *chip_id;
        run.test = *test;
        // The registry's passwords are never a command's to see or print (unit_child adds the
        // unit's own secrets).
        run.child.secrets = url_secrets(options.registry_url);
        if (is_postgres_url(options.registry_url)) {
          run.child.secrets.push_back(options.registry_url);
        }
        const bool stop_before = stop_signals::requested();
        const result<std::size_t> finished = run_units(run, in);
        status = finished ? TOOL_OK : print_refusal(options, finished.failure(), out, err);
        if (finished && options.retry.empty()) {
          const auto counted = [](std::size_t count, const char *what) {
            return count == 0 ? std::string()
                              : "; " + std::to_string(count) + " " + what + (count == 1 ? "" : "s");
          };
          const std::string aside =
              counted(run.set_aside, "unit") + (run.set_aside == 0 ? "" : " set aside") +
              counted(run.refused_boards, "board") + (run.refused_boards == 0 ? "" : " refused");
          std::fprintf(
              err, "station %s: %zu unit%s %s%s%s\n", escape_bytes(run.actor.station).c_str(),
              *finished, *finished == 1 ? "" : "s",
              std::string(to_text(run.labels() ? device_state::LABELLED : device_state::PROGRAMMED))
                  .c_str(),
              aside.c_str(), stop_signals::requested() ? "; stopped between units" : "");
        }
        if (status == TOOL_OK && (run.set_aside != 0 || run.refused_boards != 0)) {
          // Units left issued, each needing the operator's retry or void; or boards refused.
          status = TOOL_INVALID;
        }
        stopped_in_unit = !stop_before && stop_signals::requested() && status != TOOL_OK;
      }
    } catch (const registry_error &error) {
      status = print_refusal(options, registry_failure(error), out, err);
    }
  }
  if (stopped_in_unit && own_signals) {
    stop_signals::raise_again();  // after the work folder is gone, as the signal would have
  }
  return status;
}
