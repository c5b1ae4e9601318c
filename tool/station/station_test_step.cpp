// The functional test after the confirm (--test), and the check of a unit's flash written again
// after a failed test; see station_run.h.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_output_file.h"
#include "decode.h"
#include "digest.h"
#include "flash_readback.h"
#include "production_config.h"
#include "registry_events.h"
#include "registry_measurements.h"
#include "station_run.h"
#include "status.h"
#include "unique_fd.h"

namespace {

// The most a test may print on its standard output: every measurement line at its bound.
constexpr std::uint64_t MAX_TEST_OUTPUT = MEASUREMENTS_PER_TEST * (MEASUREMENT_LINE_BYTES + 1);

// Shortens the fixed six decimals of std::to_string: 3.31 comes as "3.310000" and leaves as
// "3.31". A whole number loses its point too: 3.0 is cut to "3." and then to "3". The point ends
// the search for zeros, so the zeros of 100 before it stay.
std::string number(double value) {
  std::string text = std::to_string(value);
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') {
    text.pop_back();
  }
  return text;
}

// Why a test that ran failed, for the unit's line: its outcome, or the measurements outside
// their limits (the first three named).
std::string failure_text(const child_result &ran, const station_run &run,
                         const test_record &record) {
  // The child's own failure goes before the measurements: with status 1 and the measurements
  // within limits, the text is "the test exited with status 1".
  if (!ran.succeeded()) {
    return "the test " + outcome_text(ran, run.child);
  }
  std::vector<std::string> outside;
  for (const measurement &m : record.measurements) {
    if (!m.passed()) {
      // A missing limit leaves its place empty, so a value of -80.5 dBm with only a low limit of
      // -70 reads "rssi -80.5 dBm (-70 to )".
      outside.push_back(m.name + " " + number(m.value) + (m.unit.empty() ? "" : " " + m.unit) +
                        " (" + (m.low ? number(*m.low) : "") + " to " +
                        (m.high ? number(*m.high) : "") + ")");
    }
  }
  std::string text = std::to_string(outside.size()) + " of " +
                     std::to_string(record.measurements.size()) +
                     " measurements outside their limits: ";
  // The count in front covers the whole list, so five values outside still say 5 though three are
  // named.
  for (std::size_t i = 0; i < std::min<std::size_t>(outside.size(), 3); ++i) {
    text += (i == 0 ? "" : ", ") + outside[i];
  }
  return text;
}

}  // namespace

// Runs the test child with its standard output going to a work file, turns that text and the exit
// status into a test_record, and commits the verdict as one event. finish_unit relies on that
// event being there and does not record a failed test again.
test_outcome run_test_step(station_run &run, const device_record &record) {
  test_outcome outcome;
  const std::string &address = record.extended_address;
  const std::string name = address + ".test";
  // Output left by an earlier run of the same unit must not be read as this test's.
  run.work.remove(name);
  child_settings settings = unit_child(run, record);
  settings.output_file = run.work.file(name);
  settings.output_file_limit = MAX_TEST_OUTPUT;
  const child_result ran =
      run_child(*expand_placeholders(run.test, {{"address", address}}), settings);
  const std::string output = read_output_file(settings.output_file, MAX_TEST_OUTPUT);
  run.work.remove(name);
  // A stop returns before the output is judged, so it leaves no tested or test-failed event;
  // finish_unit records the stop instead.
  if (ran.outcome == child_outcome::STOPPED) {
    outcome.stopped = true;
    return outcome;
  }
  // A child that did not exit by itself has no status to report, and -1 keeps it apart from the 0
  // of a pass.
  const int status = ran.outcome == child_outcome::EXITED ? ran.exit_status : -1;
  test_record found = test_record_of(status, output, outcome.warnings);
  if (!ran.succeeded() && status == 0) {
    found.exit_status = -1;  // ended by its output's bound: not a pass
  }
  for (const std::string &warning : outcome.warnings) {
    std::fprintf(run.err, "%s: test: %s: ignored\n", address.c_str(), warning.c_str());
  }
  outcome.passed = found.passed();
  outcome.measurements = found.measurements.size();
  if (!outcome.passed) {
    outcome.detail = failure_text(ran, run, found);
  }
  // Its own transaction, after the confirm's: the test runs for as long as it takes, which no
  // transaction is held open across.
  std::vector<device_event> events{{.id = 0,
                                    .at = now_utc(),
                                    .extended_address = address,
                                    .event = outcome.passed ? TESTED : TEST_FAILED,
                                    .station = run.actor.station,
                                    .operator_name = run.actor.operator_name,
                                    .detail = test_detail(found),
                                    .evidence_sha256 = sha256_hex(output),
                                    .synthesised = false}};
  registry_transaction transaction(run.target);
  transaction.record_events(events);
  transaction.commit();
  return outcome;
}

// Takes the place of confirm_unit for a unit that is programmed already: it hashes the block in
// the new readback and compares that with the hash kept at the confirm. It changes nothing in the
// registry.
result<> same_block_as_confirmed(const station_run &run, const device_record &record,
                                 const std::string &path) {
  readback_options options;
  options.address = run.output.address;
  options.regular_only = true;
  options.max_image_size = run.options.flash.max_image_size;
  std::string evidence;
  std::size_t count = 0;
  const result<> read = read_back(
      path, options,
      [&](readback_candidate &&candidate) {
        // Only the first candidate is hashed. A SHA-256 in hex is not empty, so a filled evidence
        // marks that one was seen.
        if (!evidence.empty()) {
          return;
        }
        const decoded_block decoded =
            decode_block(candidate.head, candidate.size, candidate.trailing);
        // The length the block claims is held to its block size, and without one the whole block
        // counts. For a block size of 256, a len of 100 stays 100 and a len of 300 becomes 256;
        // the magic is added after that, and the bytes at hand bound the sum.
        const std::size_t length = decoded.len
                                       ? std::min<std::size_t>(*decoded.len, decoded.block_size)
                                       : decoded.block_size;
        const std::size_t taken = std::min(candidate.head.size(), MAGIC_SIZE + length);
        evidence = sha256_hex({reinterpret_cast<const char *>(candidate.head.data()), taken});
      },
      count);
  if (!read) {
    return read.failure();
  }
  // The test for empty comes first so that a readback without a block is refused even if the
  // record holds no hash. TOOL_INVALID makes finish_unit count this as a failed attempt, unlike a
  // read error with another status.
  if (evidence.empty() || evidence != record.readback_sha256) {
    return error{.message = "the readback's block is not the one confirmed for " +
                            record.extended_address + " (its SHA-256 " +
                            (evidence.empty() ? std::string("none: no block") : evidence) +
                            ", confirmed " + record.readback_sha256 + ")",
                 .code = 0,
                 .status = TOOL_INVALID,
                 .detail = {}};
  }
  return done();
}
