// Builds N = 100,000 smart plug blocks in memory with the batch unit: the template followed by
// one extended address, install code and model id per device. No file is written.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "csv_table.h"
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

devices_table make_table() {
  devices_table table;
  table.header = {"extended_address", "installcode", "model_id"};
  table.rows.reserve(DEVICE_COUNT);
  for (std::size_t i = 0; i < DEVICE_COUNT; ++i) {
    std::array<char, 40> address{};
    std::array<char, 40> code{};
    std::snprintf(address.data(), address.size(), "00124B00%08zX", i);
    std::snprintf(code.data(), code.size(), "C5A8E0F2D11B5E43%016zX", i * 2654435761U);
    table.rows.push_back({address.data(), code.data(), "PLUG-EU-16A"});
  }
  return table;
}

void build_100k_blocks(benchmark::State &state) {
  std::vector<std::string> messages;
  const devices_table table = make_table();
  std::vector<device_block> blocks;
  for (auto _ : state) {
    messages.clear();
    if (!build_device_blocks(TEMPLATE, table, "devices", false, blocks, messages)) {
      throw std::runtime_error("batch refused");
    }
    benchmark::DoNotOptimize(blocks.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(DEVICE_COUNT));
}

}  // namespace

BENCHMARK(build_100k_blocks)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
