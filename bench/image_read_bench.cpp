// Reads Intel HEX and S-record files of 10^5 and 10^6 data records of 16 bytes, in rising and in
// falling address order, with read_image (libsrecord and the image the tool builds). The files
// are made in memory before the timing; the time is per file read.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "flash_formats.h"

namespace {

constexpr std::uint32_t BASE = 0x08000000;
constexpr std::size_t RECORD_BYTES = 16;

// A file of `count` records of 16 bytes from BASE, written by the tool's writer and, for falling
// order, its data lines reversed (the header and closing records stay where they are).
std::string make_file(image_format format, std::size_t count, bool falling) {
  flash_image image;
  std::vector<std::uint8_t> data(count * RECORD_BYTES);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
  }
  image.place(BASE, data);
  std::string text = format == image_format::IHEX ? write_ihex(image, SHORT_LINE)
                                                  : write_srec(image, SHORT_LINE, "bench");
  if (!falling) {
    return text;
  }
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(text.substr(at, end - at + 1));
  }
  // HEX: an extended address record (type 04) starts each 64 KiB; keep each with its data by
  // reversing whole 64 KiB segments and the lines within each. S3 records stand alone.
  std::vector<std::vector<std::string>> groups;
  std::string head;
  std::string tail;
  for (const std::string &line : lines) {
    const bool data_line =
        format == image_format::IHEX ? line.compare(7, 2, "00") == 0 : line.starts_with("S3");
    const bool segment = format == image_format::IHEX && line.compare(7, 2, "04") == 0;
    if (segment) {
      groups.push_back({line});
    } else if (data_line) {
      if (groups.empty()) {
        groups.emplace_back();
      }
      groups.back().push_back(line);
    } else if (groups.empty()) {
      head += line;
    } else {
      tail += line;
    }
  }
  std::string out = head;
  for (auto group = groups.rbegin(); group != groups.rend(); ++group) {
    const bool has_segment =
        format == image_format::IHEX && group->front().compare(7, 2, "04") == 0;
    if (has_segment) {
      out += group->front();
    }
    for (auto line = group->rbegin(); line != group->rend() - (has_segment ? 1 : 0); ++line) {
      out += *line;
    }
  }
  return out + tail;
}

void read_records(benchmark::State &state, image_format format, bool falling) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::string text = make_file(format, count, falling);
  const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t *>(text.data()),
                                              text.size());
  for (auto _ : state) {
    flash_image image;
    const result<image_format> read = read_image(content, "bench", image);
    if (!read || image.runs().size() != 1 ||
        image.runs().begin()->second.size() != count * RECORD_BYTES) {
      throw std::runtime_error("not read back whole: " + (read ? "" : read.failure().message));
    }
    benchmark::DoNotOptimize(image.runs().begin()->second.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
}

void ihex_rising(benchmark::State &state) {
  read_records(state, image_format::IHEX, false);
}
void ihex_falling(benchmark::State &state) {
  read_records(state, image_format::IHEX, true);
}
void srec_rising(benchmark::State &state) {
  read_records(state, image_format::SREC, false);
}
void srec_falling(benchmark::State &state) {
  read_records(state, image_format::SREC, true);
}

}  // namespace

BENCHMARK(ihex_rising)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ihex_falling)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(srec_rising)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(srec_falling)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
