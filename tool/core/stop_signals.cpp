// The stop flag, set from a signal handler and read by every writing thread.
#include "stop_signals.h"

#include <array>
#include <atomic>
#include <csignal>

namespace {

constexpr std::array<int, 3> STOP_SIGNALS = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> caught{0};
std::array<struct sigaction, STOP_SIGNALS.size()> previous{};

extern "C" void note_signal(int signal_number) {
  int expected = 0;
  caught.compare_exchange_strong(expected, signal_number);
}

}  // namespace

stop_signals::stop_signals() {
  caught = 0;
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read returns and the flag is seen
  for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
    sigaction(STOP_SIGNALS[i], &action, &previous[i]);
  }
}

stop_signals::~stop_signals() {
  for (std::size_t i = 0; i < STOP_SIGNALS.size(); ++i) {
    sigaction(STOP_SIGNALS[i], &previous[i], nullptr);
  }
}

bool stop_signals::requested() {
  return caught.load(std::memory_order_relaxed) != 0;
}

int stop_signals::number() {
  return caught.load();
}

void stop_signals::raise_again() {
  const int signal_number = caught.load();
  if (signal_number == 0) {
    return;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  std::raise(signal_number);
}
