// issue's files, through the built tool on both engines: every format generate writes, read back
// by srec_cat and compared with the generator's own block for the recorded address and code;
// the file named by the address; standard output; permissions under umask 022; and every
// refusal of the output options records nothing and writes nothing.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "flash_test_srecord.h"
#include "registry.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "status.h"

namespace {

// Tests register their range from this address. Issues without an explicit address take it first
// and then count up, so the expected name of the n-th issue is BASE + n - 1.
constexpr std::uint64_t BASE = 0x00124B0000400000ULL;
// Leaves out the address and install code, which reference_block appends as further lines. The
// final newline is needed for that, or the first appended line would run into model_id.
constexpr std::string_view TEMPLATE = "smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\n";
// A 4 KiB firmware from here ends at 0x08001000, well below BLOCK_AT, so the merge cannot overlap
// and the two regions can be compared separately.
constexpr std::uint32_t FIRMWARE_AT = 0x08000000;
constexpr std::uint32_t BLOCK_AT = 0x08010000;

using issue_output_test = registry_engine_test;
using bytes = std::vector<std::uint8_t>;

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// Sorted because directory_iterator gives no fixed order. Every entry counts, whatever its name or
// kind, so a leftover temporary file would fail a comparison too. A missing directory throws.
std::vector<std::string> names_in(const std::filesystem::path &dir) {
  std::vector<std::string> names;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Follows links, and drops the file type bits: a regular file's 0100600 comes back as 0600.
mode_t mode_of(const std::filesystem::path &file) {
  // The struct keyword is needed because the function stat hides the type's name. Zeroed, so a
  // failed stat yields mode 0 after the non-fatal check has reported it.
  struct stat status {};
  EXPECT_EQ(stat(file.c_str(), &status), 0) << file;
  return status.st_mode & 07777;
}

// The tests' umask for their whole run, as a station's shell has it.
class umask_022 {
 public:
  // umask sets the new mask and returns the previous one, so a single call both applies 022 and
  // saves what the destructor must restore. Programs started meanwhile inherit it.
  umask_022() : old_(umask(022)) {}
  // The mask belongs to the whole process, so without this, later tests in the same binary would
  // run under 022.
  ~umask_022() { umask(old_); }
  // A copy's destructor would put the old mask back while the test is still running.
  umask_022(const umask_022 &) = delete;
  umask_022 &operator=(const umask_022 &) = delete;

 private:
  mode_t old_;
};

// Prepares a working directory and issues devices in it, then rebuilds each expected block from
// what the registry recorded. It does not create the registry: the test must initialise that
// first.
class output_station {
 public:
  output_station(std::string url, const temp_dir &dir) : url_(std::move(url)), dir_(dir) {
    write_file(dir_ / "template.txt", TEMPLATE);
    // Made up front so that names_in can list it even when the tool refuses and writes nothing.
    std::filesystem::create_directory(dir_ / "out");
  }
  // Appends the caller's options to the fixed ones and runs in the temporary directory, so
  // relative names such as out/unit.srec resolve there. The result is returned unjudged, because
  // some tests expect a refusal.
  run_result issue(std::vector<std::string> more) const {
    std::vector<std::string> args{"issue", "--registry", url_, "--template", "template.txt"};
    args.insert(args.end(), more.begin(), more.end());
    return run_program(TOOL_PATH, args, dir_.path);
  }
  // The generator's own block file for the device the registry holds under `address`.
  bytes reference_block(const std::string &address) const {
    const std::optional<device_record> device = registry::open(url_).find(address);
    EXPECT_TRUE(device.has_value()) << address;
    // EXPECT does not stop the function, and ASSERT cannot be used in one that returns a value, so
    // this guard keeps the empty optional from being read below.
    if (!device) {
      return {};
    }
    // Completes the template with the recorded address and install code, so the generator has the
    // same inputs as the issue had. The reference files stay outside out, where they cannot
    // disturb names_in, and are overwritten by each call.
    write_file(dir_ / "reference.txt", std::string(TEMPLATE) + "extended_address = " + address +
                                           "\ninstallcode = " + device->installcode + "\n");
    const run_result run =
        run_program(GENERATOR_PATH, {"-i", "reference.txt", "-o", "reference.bin"}, dir_.path);
    EXPECT_EQ(run.status, 0) << run.err;
    return to_bytes(read_file(dir_ / "reference.bin"));
  }

 private:
  std::string url_;
  // A reference, not a copy: the temporary directory must outlive the station.
  const temp_dir &dir_;
};

// srec_cat's bytes of `name` from `at` for `size` bytes.
bytes srec_cat_window(const temp_dir &dir, const std::string &name, image_format format,
                      std::uint32_t at, std::size_t size) {
  // The crop keeps addresses from at up to, but not including, at + size. The negative offset then
  // moves them to 0, since a binary file starts at address 0 and would otherwise be padded up to
  // at. The window file lands beside the input, so a second window of the same name replaces the
  // first.
  const run_result run =
      run_program(SREC_CAT_PATH,
                  {name, srec_option(format), "-crop", hex_arg(at), hex_arg(at + size), "-offset",
                   hex_arg(at).insert(0, 1, '-'), "-o", name + ".window", "-binary"},
                  dir.path);
  EXPECT_EQ(run.status, 0) << run.err;
  return to_bytes(read_file(dir / (name + ".window")));
}

TEST_P(issue_output_test, every_format_holds_the_generators_block_for_the_recorded_device) {
  const umask_022 mask;
  {
    // The inner scope destroys this registry object before the tool opens the same registry.
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
  }
  const output_station station(url, dir);
  // A firmware of 4 KiB of random bytes as Intel HEX at 0x08000000, made by srec_cat.
  std::mt19937 random(7);
  std::string firmware(4096, '\0');
  // The fixed seed gives the same bytes on every run; the cast keeps the low 8 bits of each
  // number.
  std::generate(firmware.begin(), firmware.end(), [&] { return static_cast<char>(random()); });
  write_file(dir / "firmware.bin", firmware);
  // The raw file starts at address 0, so the offset moves it to FIRMWARE_AT.
  ASSERT_EQ(run_program(SREC_CAT_PATH,
                        {"firmware.bin", "-binary", "-offset", hex_arg(FIRMWARE_AT), "-o",
                         "firmware.hex", "-intel"},
                        dir.path)
                .status,
            0);

  // A merged HEX named by its address in --out-dir.
  const run_result merged = station.issue({"--out-dir", "out", "--format", "ihex", "--address",
                                           hex_arg(BLOCK_AT), "--merge", "firmware.hex"});
  ASSERT_EQ(merged.status, TOOL_OK) << merged.err;
  const std::string first = eui64_text(BASE);
  EXPECT_TRUE(merged.out.starts_with(first + ".hex," + first + ",")) << merged.out;
  // Must come before the srec_cat windows, which add their own files to out.
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{first + ".hex"});
  const bytes block = station.reference_block(first);
  // With an empty block the window would have no size and the comparison below would prove
  // nothing.
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(
      srec_cat_window(dir, "out/" + first + ".hex", image_format::IHEX, BLOCK_AT, block.size()),
      block);
  // The firmware must come through the merge unchanged, not just the block.
  EXPECT_EQ(srec_cat_window(dir, "out/" + first + ".hex", image_format::IHEX, FIRMWARE_AT,
                            firmware.size()),
            to_bytes(firmware));
  // Umask 022 alone would allow 0644, so 0600 shows the tool's own narrower default.
  EXPECT_EQ(mode_of(dir / "out" / (first + ".hex")), 0600);
  // verify reads the merged image where the block is; read at its lowest address it says how.
  const std::string hex_file = "out/" + first + ".hex";
  const run_result verified =
      run_program(TOOL_PATH, {"verify", "--address", hex_arg(BLOCK_AT), hex_file}, dir.path);
  EXPECT_EQ(verified.status, TOOL_OK) << verified.out << verified.err;
  // The image's lowest address is the firmware's 0x08000000, while the block sits 0x10000 higher,
  // so verify without --address finds none.
  const run_result lowest = run_program(TOOL_PATH, {"verify", hex_file}, dir.path);
  EXPECT_EQ(lowest.status, TOOL_INVALID);
  EXPECT_EQ(lowest.err, hex_file +
                            ": note: no block at the image's lowest address; --scan finds every "
                            "block in it, --address ADDR reads the one there\n");

  // An S-record file of 32-byte lines under its given name, with the permissions asked for.
  const run_result srec =
      station.issue({"--out", "out/unit.srec", "--format", "srec", "--address", hex_arg(BLOCK_AT),
                     "--line-bytes", "32", "--mode", "0640"});
  ASSERT_EQ(srec.status, TOOL_OK) << srec.err;
  const std::string second = eui64_text(BASE + 1);
  EXPECT_EQ(srec_cat_window(dir, "out/unit.srec", image_format::SREC, BLOCK_AT,
                            station.reference_block(second).size()),
            station.reference_block(second));
  // Exactly 32, so both longer lines and an ignored --line-bytes with another length fail.
  EXPECT_EQ(longest_data_record(read_file(dir / "out/unit.srec"), image_format::SREC), 32U);
  // Umask 022 takes away only write for group and others, so 0640 passes through whole.
  EXPECT_EQ(mode_of(dir / "out/unit.srec"), 0640);

  // A raw block on standard output; the address issued on standard error.
  const run_result raw = station.issue({"--out", "-"});
  ASSERT_EQ(raw.status, TOOL_OK) << raw.err;
  const std::string third = eui64_text(BASE + 2);
  // The whole of standard output must equal the block, so even one line of text mixed into it
  // would fail.
  EXPECT_EQ(to_bytes(raw.out), station.reference_block(third));
  EXPECT_EQ(raw.err, "Issued " + third + "\n");

  // A replaced file is never made wider than it was.
  write_file(dir / "out/narrow.bin", "old");
  std::filesystem::permissions(dir / "out/narrow.bin", std::filesystem::perms::owner_read |
                                                           std::filesystem::perms::owner_write);
  // Asks for 0644 over a file of 0600: the bits common to both are 0600, which is what must
  // remain.
  const run_result replaced = station.issue({"--out", "out/narrow.bin", "--mode", "0644"});
  ASSERT_EQ(replaced.status, TOOL_OK) << replaced.err;
  EXPECT_EQ(mode_of(dir / "out/narrow.bin"), 0600);
  // BASE + 3 is right only if the three earlier issues took one address each.
  EXPECT_EQ(to_bytes(read_file(dir / "out/narrow.bin")),
            station.reference_block(eui64_text(BASE + 3)));
}

TEST_P(issue_output_test, output_options_that_cannot_work_record_nothing_and_write_nothing) {
  {
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
  }
  const output_station station(url, dir);
  // A firmware that holds data where the block would go.
  // Bytes that are not text: a file of text is read as HEX or S-records, never as raw.
  write_file(dir / "full.bin", std::string(0x20000, '\xA5'));
  // The message is matched as a substring, so an entry can stop where a system error text or a
  // block size would follow.
  struct refusal_case {
    const char *name;
    std::vector<std::string> args;
    int status;
    const char *message;
  };
  // Some cases rest on numbers or files set up above: full.bin fills 0 to 0x1FFFF, so a block at
  // 0x1000 meets data; 0xFFFFFFF0 leaves only 16 bytes below 4 GiB; and template.txt is a regular
  // file, so no directory can be made under it.
  const refusal_case cases[] = {
      {.name = "ihex without an address",
       .args = {"--out", "out/x.hex", "--format", "ihex"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: --format ihex needs --address ADDR, the flash address "
                  "of the block's magic\n"},
      {.name = "an address for a bin file",
       .args = {"--out", "out/x.bin", "--address", "0x1000"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: --address places the block in a HEX or S-record"},
      {.name = "a bad address",
       .args = {"--out", "out/x.hex", "--format", "ihex", "--address", "0x1g"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: --address 0x1g: expected 0x and hex digits"},
      {.name = "line bytes for a bin file",
       .args = {"--out", "out/x.bin", "--line-bytes", "32"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: --line-bytes sets the lines of a HEX or S-record file"},
      {.name = "no firmware file",
       .args = {"--out", "out/x.hex", "--address", "0x1000", "--merge", "absent.hex"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: cannot read absent.hex: "},
      {.name = "a firmware with data where the block goes",
       .args = {"--out", "out/x.bin", "--address", "0x1000", "--merge", "full.bin"},
       .status = TOOL_INVALID,
       .message = "production_config_tool: cannot place the block in full.bin: "},
      {.name = "a block past 4 GiB",
       .args = {"--out", "out/x.hex", "--format", "ihex", "--address", "0xFFFFFFF0"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: --address 0xFFFFFFF0: the block of "},
      {.name = "the output is the firmware",
       .args = {"--out", "full.bin", "--address", "0x1000", "--merge", "full.bin"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: --out names the firmware file"},
      {.name = "both --out and --out-dir",
       .args = {"--out", "out/x.bin", "--out-dir", "out"},
       .status = TOOL_USAGE_ERROR,
       .message = "--out excludes --out-dir"},
      {.name = "neither --out nor --out-dir",
       .args = {},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: give either --out FILE or --out-dir DIR\n"},
      {.name = "an output directory that cannot be made",
       .args = {"--out-dir", "template.txt/out"},
       .status = TOOL_USAGE_ERROR,
       .message = "Could not use output directory template.txt/out: Not a directory\n"},
      {.name = "JSON with the block on standard output",
       .args = {"--out", "-", "--json"},
       .status = TOOL_USAGE_ERROR,
       .message = "production_config_tool: --json describes the device on standard output"},
      {.name = "a mode that is not octal",
       .args = {"--out", "out/x.bin", "--mode", "0x1ff"},
       .status = TOOL_USAGE_ERROR,
       .message = "--mode: takes 1 to 4 octal digits"},
  };
  // All cases share one registry and one out directory. The directory is checked after each case,
  // so the trace names the one that left a file.
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.name);
    const run_result result = station.issue(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(contains(result.err, c.message)) << result.err;
    // With --json the refusal is also reported as an object on standard output; without it, that
    // stream must stay empty.
    if (std::find(c.args.begin(), c.args.end(), "--json") != c.args.end()) {
      EXPECT_EQ(nlohmann::json::parse(result.out)["error"]["reason"], "usage") << result.out;
    } else {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{});
  }
  EXPECT_EQ(registry::open(url).export_devices({}).size(), 0U);
  // Nothing was allocated either: the next issue gets the range's first address.
  const run_result next = station.issue({"--out-dir", "out"});
  ASSERT_EQ(next.status, TOOL_OK) << next.err;
  EXPECT_EQ(names_in(dir / "out"), std::vector<std::string>{eui64_text(BASE) + ".bin"});
}

TEST_P(issue_output_test, a_file_named_by_its_address_that_cannot_be_written_leaves_the_record) {
  // No range is added, so the issue below has to name its address and pass --outside-ranges.
  ASSERT_TRUE(registry::init(url));
  const output_station station(url, dir);
  // A directory stands at the very name the tool will derive from the address and format, so the
  // write fails only after the device has been recorded.
  std::filesystem::create_directory(dir / "out/00124B0000500000.hex");
  const run_result result =
      station.issue({"--out-dir", "out", "--extended-address", "00124B0000500000",
                     "--outside-ranges", "--format", "ihex", "--address", "0x1000"});
  EXPECT_EQ(result.status, TOOL_USAGE_ERROR);
  EXPECT_TRUE(contains(result.err,
                       "Could not write out/00124B0000500000.hex: Is a directory; device "
                       "00124B0000500000 is recorded as issued with no file"))
      << result.err;
  EXPECT_EQ(result.out, "");
  // The error status does not mean that nothing happened: the device must still be found, in the
  // same state as after a successful issue.
  const std::optional<device_record> device = registry::open(url).find("00124B0000500000");
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(to_text(device->state), "issued");
}

// Runs each test above once per engine, with engine_name supplying the suffix that tells the runs
// apart.
INSTANTIATE_TEST_SUITE_P(engines, issue_output_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
