// Builds N = 100,000 smart plug blocks in memory with the batch unit: the template followed by
// one extended address, install code and model id per device. No file is written.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "device_rows.h"

namespace {

constexpr std::size_t DEVICE_COUNT = 100000;

constexpr char TEMPLATE[] =
    "smart_plug\n"
    "aps_channel_mask = 07FFF800\n"
    "mac_tx_power = -3\n"
    "manufacturer_name = Example Labs\n"
    "manufacturer_code = 1234\n"
    "overcurrent_ma = 16000\n"
    "overvoltage_dv = 2530\n";

// Rows are made once, before the timed loop. Their cells follow the order of the header names
// given to set_header.
std::vector<std::vector<std::string>> make_rows() {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(DEVICE_COUNT);
  for (std::size_t i = 0; i < DEVICE_COUNT; ++i) {
    std::array<char, 40> address{};
    std::array<char, 40> code{};
    // Eight fixed digits and eight from the index make 16 hex digits, different for each row: i =
    // 255 gives 00124B00000000FF.
    std::snprintf(address.data(), address.size(), "00124B00%08zX", i);
    // The product is padded to 16 digits, so every code has 32: i = 1 ends in 000000009E3779B1.
    std::snprintf(code.data(), code.size(), "C5A8E0F2D11B5E43%016zX", i * 2654435761U);
    rows.push_back({address.data(), code.data(), "PLUG-EU-16A"});
  }
  return rows;
}

void build_100k_blocks(benchmark::State &state) {
  const std::vector<std::vector<std::string>> rows = make_rows();
  // Throwing on a refusal ends the run, so refused rows are never timed as built blocks.
  const message_sink refuse = [](const std::string &text) { throw std::runtime_error(text); };
  for (auto _ : state) {
    // Made inside the timed loop, so each iteration also pays once for builder and header set-up,
    // spread over 100,000 rows.
    device_row_builder builder(TEMPLATE, "devices", false);
    builder.set_header({"extended_address", "installcode", "model_id"}, refuse);
    device_block block;
    bool address_refused = false;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      builder.build(row, rows[row], nullptr, nullptr, block, address_refused, refuse);
      benchmark::DoNotOptimize(block.bytes.data());
    }
  }
  // Counts blocks, not passes, so the reported rate is blocks per second.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(DEVICE_COUNT));
}

}  // namespace

BENCHMARK(build_100k_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
