// The measurements' rows of registry export.
#include "registry_export_measurements.h"

#include <nlohmann/json.hpp>

#include "csv_table.h"
#include "db_transaction.h"
#include "registry_command.h"
#include "registry_measurements.h"
#include "terminal_text.h"

namespace {

// Events a page: each holds up to MEASUREMENTS_PER_TEST measurements.
constexpr std::size_t EVENT_PAGE_ROWS = 100;

// The order here is the contract with csv_row, which writes its values by position. json_row
// repeats the same names by hand, so a new column needs its value added in both.
constexpr std::string_view MEASUREMENT_COLUMNS[] = {"extended_address",
                                                    "serial",
                                                    "event_id",
                                                    "at",
                                                    "station",
                                                    "name",
                                                    "value",
                                                    "low",
                                                    "high",
                                                    "unit",
                                                    "passed"};

// The events of the filter's devices' tests, in the order they were recorded: the conditions are
// fixed text, only their values are parameters.
std::string measurement_query(const export_filter &filter, std::vector<db_value> &params) {
  // The list is replaced, not extended, because the query's $1 and $2 must be these two kinds.
  params = {std::string(to_text(event_kind::TESTED)),
            std::string(to_text(event_kind::TEST_FAILED))};
  // csv_row, json_row and write_measurements read these columns by index, from 0 for e.id to 6 for
  // d.issued_at, so a new column belongs at the end. The station given is the event's, while the
  // station filter below tests the device's.
  std::string sql =
      "SELECT e.id, e.at, e.extended_address, e.station, e.detail, d.serial, d.issued_at"
      " FROM events e JOIN devices d ON d.extended_address = e.extended_address"
      " WHERE e.event IN ($1, $2)";
  // The value is pushed first, so that the new size is its parameter's number: the first filter
  // set makes the size 3 and its text ends in "$3". Each condition must therefore end in a bare
  // "$".
  const auto add_condition = [&](std::string_view condition, db_value value) {
    params.push_back(std::move(value));
    sql += " AND ";
    sql += condition;
    sql += std::to_string(params.size());
  };
  if (filter.batch_id) {
    add_condition("d.batch_id = $", *filter.batch_id);
  }
  if (filter.station) {
    add_condition("d.station = $", *filter.station);
  }
  if (filter.state) {
    add_condition("d.state = $", std::string(to_text(*filter.state)));
  }
  return sql + " ORDER BY e.id";
}

// An absent limit gives an empty cell, which keeps it apart from a limit of 0.
std::string limit_text(const std::optional<double> &limit) {
  return limit ? measurement_number(*limit) : std::string();
}

std::string csv_row(const db_row &row, const measurement &m, bool terminal) {
  std::string line;
  // The indexes follow MEASUREMENT_COLUMNS, not the query: address, serial, event id, time,
  // station, then the name. A NULL serial becomes an empty cell.
  for (const std::string &text :
       {row.at(2).value_or(""), row.at(5).value_or(""), row.at(0).value_or(""),
        row.at(1).value_or(""), row.at(3).value_or(""), m.name}) {
    append_csv_text_field(line, text);
    line += ',';
  }
  // Numbers as they are: a guard's quote before "-20" would make it text.
  line += measurement_number(m.value) + ',' + limit_text(m.low) + ',' + limit_text(m.high) + ',';
  append_csv_text_field(line, m.unit);
  line += m.passed() ? ",true" : ",false";
  // The CR LF is added after the escaping, since terminal_safe would show the CR as text.
  return (terminal ? terminal_safe(line) : line) + "\r\n";
}

// ordered_json keeps the keys as listed, where plain json would sort them by name.
nlohmann::ordered_json json_row(const db_row &row, const measurement &m) {
  // A default-made value is JSON null, so a missing limit is null here and empty in the CSV.
  const auto limit = [](const std::optional<double> &value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json();
  };
  return {{"extended_address", row.at(2).value_or("")},
          {"serial", row.at(5) ? nlohmann::ordered_json(*row.at(5)) : nlohmann::ordered_json()},
          {"event_id", std::stoll(row.at(0).value_or("0"))},
          {"at", row.at(1).value_or("")},
          {"station", row.at(3).value_or("")},
          {"name", m.name},
          {"value", m.value},
          {"low", limit(m.low)},
          {"high", limit(m.high)},
          {"unit", m.unit},
          {"passed", m.passed()}};
}

}  // namespace

// The comma goes before each name but the first, for which the text is still empty.
std::string measurement_csv_header() {
  std::string text;
  for (const std::string_view column : MEASUREMENT_COLUMNS) {
    text += text.empty() ? "" : ",";
    text += column;
  }
  return text + "\r\n";
}

// The two formats share one loop over the events. A failed write sets the result, and the
// callback's false then ends the reading.
result<> write_measurements(registry &target, const export_filter &filter, bool json, bool terminal,
                            streamed_output &output) {
  target.require_current("registry export --measurements", UNITS_SCHEMA_VERSION);
  std::vector<db_value> params;
  const std::string sql = measurement_query(filter, params);
  result<> written = output.write(json ? "" : measurement_csv_header());
  // Still true after the loop if no row was written, which decides how the JSON array is closed.
  bool first = true;
  try {
    db_transaction snapshot(target.db(), db_transaction::lock::READ_SNAPSHOT);
    target.db().each_page(sql, params, EVENT_PAGE_ROWS, [&](const std::vector<db_row> &rows) {
      for (const db_row &row : rows) {
        // This compares text, which orders times of one format correctly. A missing issue time
        // counts as "" and sorts before any non-empty limit, so its device is left out.
        if (filter.since && row.at(6).value_or("") < *filter.since) {
          continue;  // issued before: compared as export compares it
        }
        // A detail that does not read holds no measurement to give.
        const std::optional<test_record> test = test_record_of_detail(row.at(4).value_or(""));
        for (const measurement &m : test ? test->measurements : std::vector<measurement>{}) {
          if (json) {
            // The separator goes before a row, so no comma can follow the last one.
            written = output.write(first ? "[\n" : ",\n");
            if (written) {
              written = output.write(export_json_text(json_row(row, m)));
            }
          } else {
            written = output.write(csv_row(row, m, terminal));
          }
          first = false;
          if (!written) {
            return false;
          }
        }
      }
      return true;
    });
    snapshot.commit();
  } catch (const db_error &error) {
    throw from_db(error);
  }
  // With no rows the opening bracket was never written, so both brackets are written here.
  if (written && json) {
    written = output.write(first ? "[]\n" : "\n]\n");
  }
  return written;
}
