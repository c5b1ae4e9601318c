// A refusal as one JSON object; see json_refusal.h.
#include "json_refusal.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "status.h"

json_refusal::json_refusal(bool json, FILE *out, FILE *err) : json_(json), out_(out), err_(err) {
  if (json_) {
    // The stream keeps the addresses of buffer_ and size_ and updates them, so the object must
    // stay where it is.
    stream_ = open_memstream(&buffer_, &size_);  // on failure the messages go straight out
  }
}

json_refusal::~json_refusal() {
  // Closed before the buffer is freed, since closing may still write to it.
  if (stream_ != nullptr) {
    std::fclose(stream_);
  }
  std::free(buffer_);
}

int json_refusal::finish(int status) {
  if (stream_ == nullptr) {
    return status;
  }
  // buffer_ and size_ are only current after a flush.
  std::fflush(stream_);
  std::string text(buffer_ != nullptr ? buffer_ : "", size_);
  std::fwrite(text.data(), 1, text.size(), err_);
  if (status != TOOL_OK) {
    // Only the JSON message loses its final line ends; err_ has already received the text
    // unchanged.
    while (!text.empty() && text.back() == '\n') {
      text.pop_back();
    }
    const std::string_view why = !reason_.empty()             ? std::string_view(reason_)
                                 : status == TOOL_USAGE_ERROR ? refusal_reason::USAGE
                                                              : refusal_reason::REFUSED;
    const std::string object = json_error_text(why, text);
    std::fwrite(object.data(), 1, object.size(), out_);
  }
  return status;
}

std::string json_error_text(std::string_view reason, std::string_view message) {
  const nlohmann::ordered_json object = {{"error", {{"reason", reason}, {"message", message}}}};
  // `replace` puts U+FFFD in place of invalid UTF-8, where the default handler would throw.
  return object.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string json_error_line(std::string_view reason, std::string_view message) {
  const nlohmann::ordered_json object = {{"error", {{"reason", reason}, {"message", message}}}};
  // An indent of -1 gives the compact form; line ends inside the message are escaped, so the
  // object stays on one line.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
