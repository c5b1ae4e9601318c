// Fuzz target: arbitrary bytes as what a client sends serve, parsed as its sessions parse a
// request (Boost.Beast's parser with serve's header and body limits) and routed as far as the
// registry: the method and address checks, the style sheet, the path and query decoding, the
// search box's parsing and the page of a device not found, which shows the query.
//
// For every input:
// - nothing throws out of the parsing and routing, and a refused Content-Length is judged;
// - a request answered without the registry gets 405 (not GET or HEAD), 414 (an address over
//   1 KiB) or the style sheet, and one that needs the registry has an address of at most 1 KiB;
// - a search parses to an address of 16 or an install code of 32 upper-case hex digits, or to
//   nothing;
// - the device page shows the query only escaped: none of its '<' or '"' reaches the page raw.
// A violated rule prints one line and traps.
#include <algorithm>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "registry_lookup.h"
#include "serve_http.h"
#include "serve_pages.h"
#include "serve_routes.h"
#include "serve_session.h"

namespace http = boost::beast::http;

namespace {

[[noreturn]] void fail(const char *rule) {
  std::fprintf(stderr, "serve_request_fuzz: %s\n", rule);
  __builtin_trap();
}

bool hex_digits(const std::string &text) {
  return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

void check_routing(const http::request<http::string_body> &request) {
  const std::string target(request.target());
  const bool get_or_head =
      request.method() == http::verb::get || request.method() == http::verb::head;
  const std::optional<served> at_once = answer_without_registry(get_or_head, target);
  if (at_once) {
    const int status = at_once->status;
    if ((status == 405) == get_or_head || (status == 414 && target.size() <= SERVE_QUERY_LIMIT) ||
        (status != 405 && status != 414 && status != 200)) {
      fail("an answer without the registry that the request does not call for");
    }
    return;
  }
  if (!get_or_head || target.size() > SERVE_QUERY_LIMIT) {
    fail("a request refused by its method or size was routed to the registry");
  }
  const std::string path = target_path(target);
  if (path == "/style.css") {
    fail("the style sheet was routed to the registry");
  }
  const std::string query = query_parameter(target, "q");
  const device_query parsed = parse_device_query(query);
  const bool by_key =
      parsed.by == device_query::kind::ADDRESS || parsed.by == device_query::kind::INSTALLCODE;
  if ((parsed.by == device_query::kind::ADDRESS && parsed.value.size() != 16) ||
      (parsed.by == device_query::kind::INSTALLCODE && parsed.value.size() != 32) ||
      (by_key && !hex_digits(parsed.value))) {
    fail("a search parsed to something that is neither an address nor an install code");
  }
  // A serial, a chip identifier or text to look up as either: some text, within its bound.
  if (!by_key && parsed.by != device_query::kind::INVALID &&
      (parsed.value.empty() || parsed.value.size() > MAX_LOOKUP_BYTES)) {
    fail("a search parsed to a serial or chip identifier that is empty or past its bound");
  }
  if (parsed.by == device_query::kind::INVALID && !parsed.value.empty()) {
    fail("a search refused kept a value");
  }
  // The same query with its markup characters made plain parses the same (both hold a
  // character no search takes) and gives the same page but for the query's text: a '<' or '"'
  // more in the first page is one of the query's, shown raw.
  if (query.find_first_of("<>\"'&") != std::string::npos) {
    std::string plain = query;
    for (char &c : plain) {
      c = std::string_view("<>\"'&").find(c) == std::string_view::npos ? c : '!';
    }
    const std::string page = device_page(std::nullopt, query, view_options{});
    const std::string plain_page = device_page(std::nullopt, plain, view_options{});
    for (const char markup : {'<', '"'}) {
      if (std::count(page.begin(), page.end(), markup) !=
          std::count(plain_page.begin(), plain_page.end(), markup)) {
        fail("the device page shows the query unescaped");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  try {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(SERVE_HEADER_LIMIT));
    parser.body_limit(SERVE_BODY_LIMIT);
    parser.eager(true);
    boost::beast::error_code error;
    std::size_t used = 0;
    while (used < bytes.size() && !parser.is_done()) {
      const std::size_t taken =
          parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), error);
      if (error == http::error::need_more) {
        break;
      }
      if (error) {
        if (error == http::error::bad_content_length) {
          (void)content_length_too_large(bytes);
        }
        return 0;
      }
      used += taken;
    }
    if (!error && parser.is_done()) {
      check_routing(parser.get());
    }
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "serve_request_fuzz: exception: %s\n", failure.what());
    __builtin_trap();
  }
  return 0;
}
