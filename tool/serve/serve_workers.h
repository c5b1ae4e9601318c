// The registry's reads, off the threads that serve the network: a few workers, each with its own
// connection (view_connection), take the requests that need the registry in turn. A session
// whose answer has not come within --timeout answers 503 itself and cancels its job, which
// interrupts the worker's statement, so that a stalled database holds neither the network's
// threads (a static file is served meanwhile) nor a worker for longer than that. The jobs
// waiting are at most one per open connection, so the queue is bounded by the connection cap.
#ifndef SERVE_WORKERS_H
#define SERVE_WORKERS_H

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "serve_http.h"
#include "serve_routes.h"

struct registry_job;
struct registry_pool;

class registry_workers {
 public:
  registry_workers(const serve_options &options, std::size_t count);
  ~registry_workers();
  registry_workers(const registry_workers &) = delete;
  registry_workers &operator=(const registry_workers &) = delete;

  // Queues the answer to `target`; `done` is called on a worker's thread with it, unless the job
  // was cancelled first.
  std::shared_ptr<registry_job> submit(std::string target, std::function<void(served)> done);
  // The answer is no longer wanted: a queued job is skipped, a running one interrupted.
  static void cancel(const std::shared_ptr<registry_job> &job);
  // Takes no more jobs, cancels those queued or running and waits up to `bound` for the workers
  // to end; one still held by the database then is left to end with the process. True when
  // every worker ended.
  bool stop(std::chrono::milliseconds bound);

 private:
  std::shared_ptr<registry_pool> pool_;
};

// The two sets of workers a server reads through: a device's page and its API answer (one
// indexed read each, and the style sheet's neighbours in a scanner's day) on workers of their
// own, every other page (the overview, batches, metrics) on the others, so that however many of
// those are asked for at once a lookup never waits in a queue behind them.
struct registry_readers {
  registry_workers &lookups;
  registry_workers &views;

  // Whether `target` is a lookup.
  static bool is_lookup(std::string_view target);
  registry_workers &for_target(std::string_view target) const {
    return is_lookup(target) ? lookups : views;
  }
};

#endif
