#include "serve_routes.h"

#include <charconv>
#include <optional>
#include <stdexcept>
#include <vector>

#include "bytes.h"
#include "registry.h"
#include "serve_data.h"
#include "serve_json.h"
#include "serve_metrics.h"
#include "serve_pages.h"

namespace {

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

// Each serving thread keeps one read-only connection, opened again after a failure so that a
// registry that was unreachable is served again once it is back.
class thread_connection {
 public:
  registry &get(const std::string &url) {
    if (!registry_) {
      registry_.emplace(registry::open_read_only(url));
    }
    return *registry_;
  }
  void drop() { registry_.reset(); }

 private:
  std::optional<registry> registry_;
};

thread_local thread_connection connection;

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

served not_found(bool json, std::string_view what) {
  return json ? api(404, error_json(404, what)) : page(404, error_page(404, "Not found", what));
}

served route_to_page(const std::string &target, const std::string &path, bool json,
                     const serve_options &options) {
  const view_options view{options.show_install_codes};
  {
    registry &shown = connection.get(options.url);
    if (path == "/") {
      return page(200, overview_page(read_status(shown, view_now(), options.stale_hours)));
    }
    if (path == "/api/status") {
      return api(200, status_json(read_status(shown, view_now(), options.stale_hours)));
    }
    if (path == "/metrics") {
      return {200, "text/plain; version=0.0.4; charset=utf-8", metrics_text(read_metrics(shown))};
    }
    if (path == "/device") {
      const std::string query = query_parameter(target, "q");
      const std::optional<found_device> device = find_device(shown, parse_device_query(query));
      return page(device ? 200 : 404, device_page(device, query, view));
    }
    if (path.rfind("/api/devices/", 0) == 0) {
      const std::optional<found_device> device =
          find_device(shown, parse_device_query(path.substr(13)));
      return device ? api(200, device_json(*device, view)) : not_found(true, "no such device");
    }
    if (path == "/batches" || path == "/api/batches") {
      const std::vector<batch_view> batches = batch_list(shown);
      return json ? api(200, batches_json(batches)) : page(200, batches_page(batches));
    }
    const std::string batches_prefix = json ? "/api/batches/" : "/batches/";
    if (path.rfind(batches_prefix, 0) == 0) {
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

served route(const std::string &target, const serve_options &options) {
  const std::string path = target_path(target);
  const bool json = path.rfind("/api/", 0) == 0;
  if (path == "/style.css") {
    return {200, "text/css; charset=utf-8", std::string(style_sheet())};
  }
  // A connection the server dropped (a restart, say) is opened again once at once; a registry
  // that still cannot be read is an error page, and the next request tries again.
  for (int attempt = 0;; ++attempt) {
    try {
      return route_to_page(target, path, json, options);
    } catch (const std::runtime_error &error) {  // db_error, registry_error
      connection.drop();
      if (attempt == 0) {
        continue;
      }
      const std::string message = std::string("the registry cannot be read: ") + error.what();
      return json ? api(503, error_json(503, message))
                  : page(503, error_page(503, "Registry unavailable", message));
    } catch (const std::exception &error) {
      // Anything else is this program's fault: one request fails, the server goes on.
      connection.drop();
      const std::string message = std::string("the view failed: ") + error.what();
      return json ? api(500, error_json(500, message))
                  : page(500, error_page(500, "Internal error", message));
    }
  }
}

void check_registry(const std::string &url) {
  connection.get(url);
  connection.drop();
}

std::string target_path(std::string_view target) {
  return url_decoded(target.substr(0, target.find('?')));
}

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
