// serve on the command line.
#include <CLI/CLI.hpp>
#include <cmath>
#include <memory>
#include <string>

#include "cli.h"
#include "serve_http.h"

namespace {

// A CLI11 check of a decimal number of hours or seconds: finite, above `low` (or from it, when
// `low_allowed`) and at most `high`, so that "nan" or "1e300" is refused before it reaches a time
// calculation.
CLI::Validator number_within(double low, bool low_allowed, double high) {
  return {[low, low_allowed, high](std::string &text) -> std::string {
            std::size_t used = 0;
            double value = 0;
            try {
              // stod stops at the first character it cannot use and puts the count it read in
              // used: "24h" gives 2 of 3 and is refused below. It throws on "abc" and on "1e999",
              // which is too large for a double; used = 0 marks both.
              value = std::stod(text, &used);
            } catch (const std::exception &) {
              used = 0;
            }
            // isfinite is needed as well as the limits: nan compares false with both and would
            // pass them. low itself counts only with low_allowed, so 0 is refused for --stale and
            // 0.1 accepted for --timeout; high is included for both.
            if (used == 0 || used != text.size() || !std::isfinite(value) || value < low ||
                (value == low && !low_allowed) || value > high) {
              char range[80];
              // snprintf cuts the message at 79 characters, so a long argument cannot overrun
              // range. %.10g writes 1000000 in full, where %g would print 1e+06.
              std::snprintf(range, sizeof range, "%s is not a number %s %.10g and at most %.10g",
                            text.c_str(), low_allowed ? "from" : "above", low, high);
              return range;
            }
            return "";
          },
          "", ""};
}

}  // namespace

// Binds the options to a shared serve_options, checks the numbers among them during the parse and
// calls run_serve from the callback, so status is set only when run_serve returns.
void add_serve_command(CLI::App &app, int &status) {
  auto options = std::make_shared<serve_options>();
  CLI::App *serve = app.add_subcommand(
      "serve", "Show the registry in a web browser, read-only (overview, devices, batches)");
  // Required, unlike in add_registry_option: CLI11 reads PC_REGISTRY before it tests for required
  // options, so either source satisfies it, and with neither the parse fails before run_serve.
  serve
      ->add_option("--registry", options->url,
                   "registry: PATH, sqlite:PATH or postgresql://...; default $PC_REGISTRY")
      ->envname("PC_REGISTRY")
      ->required();
  serve->add_option(
      "--listen", options->listen,
      "IP:PORT to listen on (default 127.0.0.1:8080, loopback only; port 0 picks one)");
  serve->add_flag("--show-install-codes", options->show_install_codes,
                  "show install codes and link keys in full (masked by default)");
  serve
      ->add_option("--stale", options->stale_hours,
                   "hours after which an issued, unprogrammed unit counts as lost (default 24, "
                   "at most 1000000)")
      ->check(number_within(0, false, SERVE_MAX_STALE_HOURS));
  serve
      ->add_option("--timeout", options->timeout_seconds,
                   "seconds a client has to send one request or take its response (default 10)")
      ->check(number_within(0.1, true, 3600.0));
  // Both ends count: 1 and 65536 are accepted, 0 is refused.
  serve
      ->add_option("--max-connections", options->max_connections,
                   "connections served at once (default 256); more are closed at once")
      ->check(CLI::Range(1, 65536));
  serve
      ->add_option("--max-client-connections", options->max_client_connections,
                   "connections served at once to one client, an IPv4 address or IPv6 /64 "
                   "(default " +
                       std::to_string(SERVE_CONNECTIONS_PER_CLIENT) + "); more are closed at once")
      ->check(CLI::Range(1, 65536));
  serve->add_option("--time-zone", options->time_zone,
                    "IANA time zone of the pages' times, e.g. Europe/Berlin (default the "
                    "machine's); the API stays UTC");
  serve->footer(
      "Methods other than GET and HEAD get 405; a request the registry does not answer within\n"
      "--timeout gets 503. Exit status: 0 stopped by SIGINT or SIGTERM, 2 registry unreachable,\n"
      "address unusable or $PC_REGISTRY_NOW no time.");
  serve->callback([options, &status] { status = run_serve(*options, stderr); });
}
