/*
 * Runs registry reads on a fixed set of threads fed from one queue. submit() queues a job, work()
 * takes it, has route() answer it on the worker's own connection and hands the result to the job's
 * callback. The pool's mutex guards the queue, the counters and each worker's current job; a job's
 * own mutex guards its callback, its cancelled flag and its worker. The code here never holds both
 * at once, and changes should keep it so.
 */
#include "serve_workers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "serve_connection.h"

struct registry_worker {
  explicit registry_worker(const serve_options &options)
      : connection(options.url, options.timeout_seconds) {}
  view_connection connection;
  std::shared_ptr<registry_job> current;  // for stop() to cancel; under the pool's mutex
};

struct registry_job {
  std::string target;
  std::mutex mutex;  // guards what follows
  std::function<void(served)> done;
  bool cancelled = false;
  // Set only while a worker has the job in hand, so that cancel() interrupts the connection for
  // this job and not for a later one.
  registry_worker *worker = nullptr;  // the one running it
};

// What the workers share with the server; held by each worker's thread too, so that a thread
// left running at the end still has it.
struct registry_pool {
  explicit registry_pool(const serve_options &given) : options(given) {}
  serve_options options;  // a copy: a thread left running outlives the caller's
  std::mutex mutex;
  // Waited on for two things: workers wait for a job or the stop, and stop() waits for `running`
  // to reach 0.
  std::condition_variable changed;
  std::deque<std::shared_ptr<registry_job>> queue;
  bool stopping = false;
  std::size_t running = 0;  // worker threads not yet ended
  std::vector<std::unique_ptr<registry_worker>> workers;
  std::vector<std::thread> threads;
};

namespace {

void work(const std::shared_ptr<registry_pool> &pool, registry_worker &self) {
  for (;;) {
    std::shared_ptr<registry_job> job;
    {
      std::unique_lock<std::mutex> lock(pool->mutex);
      pool->changed.wait(lock, [&] { return pool->stopping || !pool->queue.empty(); });
      if (pool->stopping) {
        break;
      }
      job = std::move(pool->queue.front());
      pool->queue.pop_front();
      self.current = job;
    }
    bool cancelled = false;
    {
      // One lock covers reading the flag and setting the worker, so a cancel() at this moment
      // either is seen here or finds the worker to interrupt.
      const std::lock_guard<std::mutex> lock(job->mutex);
      cancelled = job->cancelled;
      job->worker = &self;
    }
    std::optional<served> answer;
    if (!cancelled) {
      answer = route(job->target, pool->options, self.connection, [&job] {
        const std::lock_guard<std::mutex> lock(job->mutex);
        return job->cancelled;
      });
      self.connection.done();
    }
    std::function<void(served)> done;
    {
      const std::lock_guard<std::mutex> lock(job->mutex);
      job->worker = nullptr;
      // Taking the callback under the lock settles the race with cancel(): whichever comes first
      // decides whether the answer is delivered. The call itself is made later, with no lock held.
      done = std::move(job->done);
      job->done = nullptr;
    }
    {
      const std::lock_guard<std::mutex> lock(pool->mutex);
      self.current.reset();
    }
    if (done && answer) {
      done(std::move(*answer));
    }
  }
  const std::lock_guard<std::mutex> lock(pool->mutex);
  --pool->running;
  pool->changed.notify_all();
}

}  // namespace

registry_workers::registry_workers(const serve_options &options, std::size_t count)
    : pool_(std::make_shared<registry_pool>(options)) {
  // Counted before the first thread starts, since each thread subtracts itself as it ends.
  pool_->running = count;
  for (std::size_t i = 0; i < count; ++i) {
    // Each worker is allocated on its own, so this reference stays good when the vector grows.
    registry_worker &worker =
        *pool_->workers.emplace_back(std::make_unique<registry_worker>(pool_->options));
    pool_->threads.emplace_back([pool = pool_, &worker] { work(pool, worker); });
  }
}

registry_workers::~registry_workers() {
  stop(std::chrono::milliseconds(0));
}

std::shared_ptr<registry_job> registry_workers::submit(std::string target,
                                                       std::function<void(served)> done) {
  auto job = std::make_shared<registry_job>();
  job->target = std::move(target);
  job->done = std::move(done);
  {
    const std::lock_guard<std::mutex> lock(pool_->mutex);
    // After the stop a job is still returned, but it is not queued and its callback is never
    // called.
    if (!pool_->stopping) {
      pool_->queue.push_back(job);
    }
  }
  pool_->changed.notify_one();
  return job;
}

void registry_workers::cancel(const std::shared_ptr<registry_job> &job) {
  const std::lock_guard<std::mutex> lock(job->mutex);
  job->cancelled = true;
  job->done = nullptr;  // what it holds (a session) is let go now, not when a worker comes to it
  if (job->worker != nullptr) {
    job->worker->connection.interrupt();
  }
}

bool registry_workers::stop(std::chrono::milliseconds bound) {
  std::deque<std::shared_ptr<registry_job>> jobs;  // queued or running
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> lock(pool_->mutex);
    // The threads were taken by an earlier call, so this one does not wait and only reports
    // whether all have ended by now.
    if (pool_->threads.empty()) {
      return pool_->running == 0;
    }
    // From here no worker takes a job: those taken are the workers' current ones.
    pool_->stopping = true;
    jobs.swap(pool_->queue);
    for (const std::unique_ptr<registry_worker> &worker : pool_->workers) {
      if (worker->current) {
        jobs.push_back(worker->current);
      }
    }
    threads.swap(pool_->threads);
  }
  pool_->changed.notify_all();
  // Done after the pool's mutex is released, because cancel() takes each job's mutex.
  for (const std::shared_ptr<registry_job> &job : jobs) {
    cancel(job);
  }
  std::unique_lock<std::mutex> lock(pool_->mutex);
  const bool ended = pool_->changed.wait_for(lock, bound, [this] { return pool_->running == 0; });
  lock.unlock();
  for (std::thread &thread : threads) {
    if (ended) {
      thread.join();
    } else {
      // A detached thread keeps the pool, and with it its connection and options, through its own
      // shared pointer.
      thread.detach();
    }
  }
  return ended;
}

bool registry_readers::is_lookup(std::string_view target) {
  // "/device" has to match whole or be followed by "?", so "/devices" is a view.
  return target.starts_with("/device?") || target == "/device" ||
         target.starts_with("/api/devices/");
}
