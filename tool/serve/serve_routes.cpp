/*
 * Turns a request's target into a complete answer: an HTML page, its JSON counterpart under /api,
 * the metrics text or the style sheet. answer_without_registry settles what needs no registry and
 * returns nullopt for the rest, which is route's to answer. route has route_to_page read through
 * the shared view_connection, and drops that connection and tries once more when a read fails.
 * Refusals all go through refused, which picks HTML or JSON by the target's path. The cause of a
 * failure goes to standard error, while the client gets fixed wording.
 */
#include "serve_routes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bytes.h"
#include "json_refusal.h"
#include "registry.h"
#include "registry_db.h"
#include "serve_connection.h"
#include "serve_data.h"
#include "serve_json.h"
#include "serve_metrics.h"
#include "serve_pages.h"

namespace {

// An escape that is cut short or not hex stays as it is: "%41" gives "A", but "%4" and "%zz" come
// out unchanged. A plus becomes a space in paths too, since target_path also decodes with this.
std::string url_decoded(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 &&
               hex_digit_value(text[i + 2]) >= 0) {
      decoded +=
          static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// The whole text must be one non-negative number. Empty text, "12x", "-1", a leading space or plus
// and a value beyond 64 bits all give nullopt, which callers turn into a 404.
std::optional<std::int64_t> number_in(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::nullopt;
  }
  return value;
}

served page(int status, std::string body) {
  return {status, "text/html; charset=utf-8", std::move(body)};
}

served api(int status, std::string body) {
  return {status, "application/json", std::move(body)};
}

// Each refusal's page title, JSON reason and what it says. What failed only: never the
// registry's URL, user, host, socket or file, which go to serve's log.
struct refusal_kind {
  int status;
  std::string_view title;
  std::string_view reason;
  std::string_view message;
};
// The entry for 500 must stay: refused falls back on it for a status that has none of its own.
constexpr refusal_kind REFUSALS[] = {
    {404, "Not found", refusal_reason::NOT_FOUND, "no such page"},
    {405, "Method not allowed", refusal_reason::USAGE, "this view only reads: GET and HEAD"},
    {413, "Request too large", refusal_reason::USAGE, "the request is too large"},
    {414, "Address too long", refusal_reason::USAGE, "the request's address is too long"},
    {500, "Internal error", refusal_reason::REFUSED, "the view failed; serve's log says why"},
    {503, "Registry unavailable", refusal_reason::REGISTRY_UNREACHABLE,
     "the registry cannot be read; serve's log says why"},
};

// The slash matters: "/api" and "/api/status" match, "/apiary" does not.
bool is_api(std::string_view path) {
  return path == "/api" || path.rfind("/api/", 0) == 0;
}

// The target passed on is made up and serves only to make refused choose between JSON and HTML.
served not_found(bool json, std::string_view what) {
  return refused(404, json ? "/api/" : "/", what);
}

// A failure for serve's log on standard error, the registry's passwords masked.
void log_failure(std::string_view what, std::string_view why, const std::string &url) {
  // Masked before it is escaped, because escaping could change the text of a password that the
  // masking looks for.
  const std::string line =
      "serve: " + std::string(what) + ": " + escape_bytes(mask_url_secrets(why, url)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

served route_to_page(const std::string &target, const std::string &path, bool json,
                     const serve_options &options, view_connection &connection) {
  const view_options view{options.show_install_codes};
  {
    // Taken inside route's try, so a failure to connect is handled like a failed read.
    registry &shown = connection.get();
    if (path == "/") {
      return page(200, overview_page(read_status(shown, view_now(), options.stale_hours)));
    }
    if (path == "/api/status") {
      return api(200, status_json(read_status(shown, view_now(), options.stale_hours)));
    }
    if (path == "/metrics") {
      return {200, "text/plain; version=0.0.4; charset=utf-8", metrics_text(read_metrics(shown))};
    }
    const bool device_api = path.rfind("/api/devices/", 0) == 0;
    if (path == "/device" || device_api) {
      // 13 is the length of "/api/devices/", so the rest of the path is the query; the page takes
      // it from q instead.
      const std::string query = device_api ? path.substr(13) : query_parameter(target, "q");
      const std::string after_text = query_parameter(target, "events_after");
      // Without events_after the events start from 0. A malformed value gives nullopt, and the
      // device is then treated as not found.
      const std::optional<std::int64_t> after =
          after_text.empty() ? std::optional<std::int64_t>(0) : number_in(after_text);
      const std::optional<found_device> device =
          after ? find_device(shown, parse_device_query(query), *after) : std::nullopt;
      if (device_api) {
        return device ? api(200, device_json(*device, view))
                      : not_found(true, "no such device or page");
      }
      // An unknown device still gets the device page with its query, under status 404, and not the
      // general error page.
      return page(device ? 200 : 404, device_page(device, query, view));
    }
    if (path == "/batches" || path == "/api/batches") {
      const std::string before_text = query_parameter(target, "before");
      const std::optional<std::int64_t> before =
          before_text.empty() ? std::optional<std::int64_t>(0) : number_in(before_text);
      if (!before) {
        return not_found(json, "no such page of batches");
      }
      const std::vector<batch_view> batches = batch_page(shown, *before, BATCHES_PAGE_SIZE);
      return json ? api(200, batches_json(batches)) : page(200, batches_page(batches, *before));
    }
    const std::string batches_prefix = json ? "/api/batches/" : "/batches/";
    if (path.rfind(batches_prefix, 0) == 0) {
      // A path ending right after the prefix leaves an empty id, which number_in refuses, so it
      // ends as a 404.
      const std::optional<std::int64_t> id = number_in(path.substr(batches_prefix.size()));
      const std::string after_text = query_parameter(target, "after");
      const std::optional<std::int64_t> after =
          after_text.empty() ? std::optional<std::int64_t>(0) : number_in(after_text);
      const std::optional<batch_view> batch = id ? find_batch(shown, *id) : std::nullopt;
      if (!batch || !after) {
        return not_found(json, "no such batch or page");
      }
      const std::vector<device_view> devices =
          batch_device_page(shown, *id, *after, BATCH_PAGE_SIZE);
      return json ? api(200, batch_json(*batch, devices, view))
                  : page(200, batch_page(*batch, devices, *after, view));
    }
    return not_found(json, "no such page");
  }
}

}  // namespace

// The method is checked before the length, so an overlong POST gets 405 and not 414. The style
// sheet needs no registry and is served even when that is unreachable.
std::optional<served> answer_without_registry(bool get_or_head, std::string_view target) {
  if (!get_or_head) {
    return refused(405, target);
  }
  if (target.size() > SERVE_QUERY_LIMIT) {
    return refused(414, target);
  }
  if (target_path(target) == "/style.css") {
    return served{200, "text/css; charset=utf-8", std::string(style_sheet())};
  }
  return std::nullopt;
}

served route(const std::string &target, const serve_options &options, view_connection &connection,
             const std::function<bool()> &cancelled) {
  const std::string path = target_path(target);
  const bool json = is_api(path);
  // A connection the server dropped (a restart, say) is opened again once at once; a registry
  // that still cannot be read is an error page, and the next request tries again.
  for (int attempt = 0;; ++attempt) {
    try {
      // The answer is built whole before it is returned, so a retry never follows a half-sent one.
      return route_to_page(target, path, json, options, connection);
    } catch (const std::runtime_error &error) {  // db_error, registry_error
      // Dropped before the retry, so that the second attempt does not run on the connection that
      // failed. There are at most two attempts, and only one once the request is cancelled.
      connection.drop();
      if (attempt == 0 && !cancelled()) {
        continue;
      }
      log_failure("the registry cannot be read", error.what(), options.url);
      return refused(503, target);
    } catch (const std::exception &error) {
      // Anything else is this program's fault: one request fails, the server goes on.
      connection.drop();
      log_failure("the view failed", error.what(), options.url);
      return refused(500, target);
    }
  }
}

served registry_too_slow(const std::string &target, double timeout_seconds) {
  char seconds[32];
  // %g leaves out trailing zeros: 5.0 reads "5" and 2.5 reads "2.5".
  std::snprintf(seconds, sizeof seconds, "%g", timeout_seconds);
  const std::string message =
      std::string("the registry did not answer within ") + seconds + " s; try again";
  return refused(503, target, message);
}

served refused(int status, std::string_view target, std::string_view message) {
  // A status without its own entry is the view's fault: 500's words.
  const auto of = [](int wanted) {
    return std::find_if(std::begin(REFUSALS), std::end(REFUSALS),
                        [wanted](const refusal_kind &each) { return each.status == wanted; });
  };
  const refusal_kind *kind = of(status) != std::end(REFUSALS) ? of(status) : of(500);
  const std::string_view said = message.empty() ? kind->message : message;
  if (is_api(target_path(target))) {
    return api(status, error_json(status, kind->reason, said));
  }
  return page(status, error_page(status, kind->title, said));
}

// "GET /x HTTP/1.1" gives "/x". The bytes may stop early: without a first space the result is
// empty, and without a second space or a carriage return it is all that follows the first.
std::string_view target_in_start(std::string_view bytes) {
  const std::size_t space = bytes.find(' ');
  if (space == std::string_view::npos) {
    return "";
  }
  const std::string_view rest = bytes.substr(space + 1);
  return rest.substr(0, std::min(rest.find(' '), rest.find('\r')));
}

// Opens the registry only to see that it can be opened; a failure reaches the caller as an
// exception.
void check_registry(const std::string &url) {
  registry::open_read_only(url);
}

// Cut at the question mark before decoding, so an encoded "%3F" stays part of the path.
std::string target_path(std::string_view target) {
  return url_decoded(target.substr(0, target.find('?')));
}

// Pairs are split before they are decoded, so an encoded separator stays in its value:
// "?q=a%26b&q=c" gives "a&b" for q. The first match wins, and a name without a value reads the
// same as an absent one.
std::string query_parameter(std::string_view target, std::string_view name) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) {
    return "";
  }
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (url_decoded(pair.substr(0, equals)) == name) {
      return equals == std::string_view::npos ? "" : url_decoded(pair.substr(equals + 1));
    }
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return "";
}
