// A refusal as a command run with --json reports it: besides its messages on standard error,
// one object on standard output, {"error": {"reason": "...", "message": "..."}}, whose reason
// is one of a fixed list (docs/error.schema.json) that scripts can tell apart.
#ifndef TOOL_JSON_REFUSAL_H
#define TOOL_JSON_REFUSAL_H

#include <cstdio>
#include <string>
#include <string_view>

// The reasons, stable across versions.
namespace refusal_reason {
inline constexpr std::string_view USAGE = "usage";      // a bad command line or option value
inline constexpr std::string_view REFUSED = "refused";  // any other refusal
inline constexpr std::string_view UNREADABLE_INPUT = "unreadable_input";
inline constexpr std::string_view UNWRITABLE_OUTPUT = "unwritable_output";
inline constexpr std::string_view SETTINGS_REFUSED = "settings_refused";  // generate --strict
inline constexpr std::string_view TEMPLATE_REFUSED = "template_refused";
inline constexpr std::string_view FIRMWARE_REFUSED = "firmware_refused";
inline constexpr std::string_view ADDRESS_ISSUED_BEFORE = "address_issued_before";
inline constexpr std::string_view INSTALLCODE_ISSUED_BEFORE = "installcode_issued_before";
inline constexpr std::string_view SERIAL_RECORDED = "serial_recorded";    // in the same product
inline constexpr std::string_view CHIP_ID_RECORDED = "chip_id_recorded";  // for another unit
inline constexpr std::string_view ADDRESS_OUTSIDE_RANGES = "address_outside_ranges";
inline constexpr std::string_view ADDRESS_NOT_A_DEVICE = "address_not_a_device";
inline constexpr std::string_view RANGE_EXHAUSTED = "range_exhausted";
inline constexpr std::string_view REGISTRY_UNREACHABLE = "registry_unreachable";
inline constexpr std::string_view REGISTRY_REFUSED = "registry_refused";  // overlap, name, ...
inline constexpr std::string_view NOT_FOUND = "not_found";
inline constexpr std::string_view RECORDED_WITHOUT_FILE = "recorded_without_file";
inline constexpr std::string_view LEASE_HELD = "lease_held";  // a station identity in use
inline constexpr std::string_view UNFINISHED_UNITS = "unfinished_units";  // station, at its start
inline constexpr std::string_view NOTHING_TO_RETRY = "nothing_to_retry";  // station --retry
inline constexpr std::string_view ANOTHER_IDENTITY = "another_identity";  // without --take-over
}  // namespace refusal_reason

// Collects what a command writes on standard error while it runs; finish() passes it on and,
// with --json and a refusal, prints the object with those lines as its message.
class json_refusal {
 public:
  json_refusal(bool json, FILE *out, FILE *err);
  ~json_refusal();
  json_refusal(const json_refusal &) = delete;
  json_refusal &operator=(const json_refusal &) = delete;

  // Where the command writes its messages.
  FILE *err() const { return stream_ != nullptr ? stream_ : err_; }
  // The reason of the refusal about to be returned; the last one set counts.
  void reason(std::string_view why) { reason_ = why; }
  // Returns `status` after passing the messages on and, for a refusal with --json, printing
  // the object; without a reason set it is "usage" for TOOL_USAGE_ERROR and "refused"
  // otherwise.
  int finish(int status);

 private:
  bool json_;
  FILE *out_;
  FILE *err_;
  FILE *stream_ = nullptr;
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
  std::string reason_;
};

// The object itself: {"error": {"reason": ..., "message": ...}} and a line end.
std::string json_error_text(std::string_view reason, std::string_view message);
// The same object on one line, for commands whose --json output is one object a line.
std::string json_error_line(std::string_view reason, std::string_view message);

#endif
