// serve on the command line.
#include <CLI/CLI.hpp>
#include <memory>

#include "cli.h"
#include "serve_http.h"

void add_serve_command(CLI::App &app, int &status) {
  auto options = std::make_shared<serve_options>();
  CLI::App *serve = app.add_subcommand(
      "serve", "Show the registry in a web browser, read-only (overview, devices, batches)");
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
                   "hours after which an issued, unprogrammed unit counts as lost (default 24)")
      ->check(CLI::PositiveNumber);
  serve
      ->add_option("--timeout", options->timeout_seconds,
                   "seconds a client has to send one request or take its response (default 10)")
      ->check(CLI::Range(0.1, 3600.0));
  serve
      ->add_option("--max-connections", options->max_connections,
                   "connections served at once (default 256); more are closed at once")
      ->check(CLI::Range(1, 65536));
  serve->add_option("--time-zone", options->time_zone,
                    "IANA time zone of the pages' times, e.g. Europe/Berlin (default the "
                    "machine's); the API stays UTC");
  serve->footer(
      "Methods other than GET and HEAD get 405. Exit status: 0 stopped by SIGINT or SIGTERM, 2\n"
      "registry unreachable or address unusable.");
  serve->callback([options, &status] { status = run_serve(*options, stdout, stderr); });
}
