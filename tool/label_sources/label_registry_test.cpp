// label --registry through the built tool, on both engines: the labels of a registry's
// programmed devices (all, or one batch's), read back by an independent QR reader, which are
// then labelled; reprints; void devices and damaged records; the choice of source on the
// command line.
#include "label_registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "bytes.h"
#include "registry.h"
#include "registry_test_engines.h"
#include "status.h"
#include "test_programs.h"

namespace {

namespace fs = std::filesystem;

// Tests name devices as BASE plus an offset, which works because addresses are issued upwards from
// the range's first. The text form holds a letter, the B of 00124B0000700000, so lower_hex really
// changes it.
constexpr std::uint64_t BASE = 0x00124B0000700000ULL;

std::string lower_hex(std::string text) {
  for (char &c : text) {
    c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return text;
}

// For messages whose tail is not fixed, such as a library's own error text after a known
// beginning.
bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// The label column of a manifest, by extended address.
std::map<std::string, std::string> manifest_labels(const fs::path &manifest) {
  const std::string text = read_file(manifest);
  std::map<std::string, std::string> labels;
  // The header row ends at the first CRLF, so the first device row starts two characters later.
  std::size_t at = text.find("\r\n") + 2;
  // A row counts only when CRLF ends it; text after the last CRLF is not read.
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    std::vector<std::string> fields;
    std::size_t start = at;
    // The loop stops when the next comma lies past this row's end; npos, the greatest size_t,
    // stops it on the last row too. A row's last field has no comma after it and is never
    // collected: a,b,c,d,e,f gives five fields. Quotes are not interpreted, so a quoted comma
    // would shift the columns.
    for (std::size_t comma; (comma = text.find(',', start)) < end; start = comma + 1) {
      fields.push_back(text.substr(start, comma - start));
    }
    // Columns count from 0: the address is the second, the label the fifth. A shorter row makes
    // at() throw, which fails the test instead of storing an empty label.
    labels[fields.at(1)] = fields.at(4);
  }
  return labels;
}

std::set<std::string> names_in(const fs::path &dir) {
  std::set<std::string> names;
  std::error_code ignored;
  // With the error_code overload a directory that does not exist gives the end iterator, so the
  // result is an empty set. Tests of refused runs rely on this: no directory and no files compare
  // equal.
  for (auto it = fs::directory_iterator(dir, ignored); it != fs::directory_iterator(); ++it) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Runs the built tool inside the test's temporary directory, so relative names such as labels or
// batch1/manifest.csv resolve there. It keeps a reference to the directory, which must outlive it.
// Constructing a second station for the same directory just writes the same template again.
class label_station {
 public:
  label_station(std::string url, const temp_dir &dir) : url_(std::move(url)), dir_(dir) {
    write_file(dir_ / "template.txt", "smart_plug\nmac_tx_power = -3\nmodel_id = PLUG-EU-16A\n");
  }
  run_result batch(std::size_t count, const std::string &out_dir) const {
    return run_program(TOOL_PATH,
                       {"batch", "--registry", url_, "--template", "template.txt", "--count",
                        std::to_string(count), "--out-dir", out_dir},
                       dir_.path);
  }
  // Takes the arguments by value to put the subcommand in front. Unlike batch, it adds no
  // --registry: each test passes its own source, or leaves it out on purpose.
  run_result label(std::vector<std::string> args) const {
    args.insert(args.begin(), "label");
    return run_program(TOOL_PATH, args, dir_.path);
  }

 private:
  std::string url_;
  const temp_dir &dir_;
};

class label_registry_test : public registry_engine_test {
 protected:
  // A range of ten addresses from BASE, then a registry batch of each size, in order (batch ids
  // 1, 2, ...), written into batch1, batch2, ..., and every block confirmed as programmed.
  void make_batches(std::initializer_list<std::size_t> sizes) {
    {
      // The inner block ends this registry object before the tool opens the same registry from its
      // own process.
      registry target = open_initialised();
      // The sizes given to make_batches must add up to ten at most, since this is the only range.
      target.add_range(BASE, 10, "line");
    }
    const label_station station(url, dir);
    std::size_t id = 0;
    for (const std::size_t size : sizes) {
      // Counting starts at 1 so that the directory's number equals the batch id: batch2 holds what
      // --batch 2 selects.
      const std::string out = "batch" + std::to_string(++id);
      const run_result run = station.batch(size, out);
      // A failed ASSERT leaves only this helper, not the test that called it; the failure is
      // recorded, but the caller's next lines still run.
      ASSERT_EQ(run.status, TOOL_OK) << run.err;
      std::vector<std::string> confirm{"registry", "confirm", "--registry", url};
      // The directory also holds manifest.csv, so only the .bin blocks are passed on. Their order
      // is unspecified, and one confirm run takes them all.
      for (const auto &entry : fs::directory_iterator(dir / out)) {
        if (entry.path().extension() == ".bin") {
          confirm.push_back(entry.path().string());
        }
      }
      // Without this step the devices would not be in the programmed state, which is the one label
      // selects by default.
      const run_result confirmed = run_program(TOOL_PATH, confirm, dir.path);
      ASSERT_EQ(confirmed.status, TOOL_OK) << confirmed.out << confirmed.err;
    }
  }
};

TEST_P(label_registry_test, labels_of_a_batch_or_of_every_issued_device_decode_to_the_manifest) {
  make_batches({3, 2});
  const label_station station(url, dir);
  std::map<std::string, std::string> expected = manifest_labels(dir / "batch1" / "manifest.csv");
  const std::map<std::string, std::string> second =
      manifest_labels(dir / "batch2" / "manifest.csv");
  ASSERT_EQ(expected.size(), 3U);
  // Batch 1 has BASE to BASE + 2 and batch 2 has BASE + 3 and BASE + 4. Voiding BASE + 1 leaves
  // two labels to draw from batch 1.
  registry::open(url).void_device(eui64_text(BASE + 1), "dropped on the line");
  expected.erase(eui64_text(BASE + 1));

  const run_result drawn =
      station.label({"--registry", url, "--batch", "1", "--out-dir", "labels", "--format", "png"});
  ASSERT_EQ(drawn.status, TOOL_OK) << drawn.err;
  EXPECT_EQ(drawn.out, "Wrote 2 labels in labels\n");
  std::set<std::string> files;
  for (const auto &[address, label] : expected) {
    files.insert(address + ".png");
    const run_result read =
        run_tool_program("zbarimg", {"--quiet", "--raw", "labels/" + address + ".png"}, dir.path);
    // The raw output is one line a code, so an exact match also proves that the image holds a
    // single code.
    EXPECT_EQ(read.out, label + "\n") << address;
  }
  // Comparing the whole set catches a file too many, such as one for the void device, as well as a
  // missing one.
  EXPECT_EQ(names_in(dir / "labels"), files);

  // Drawn devices are labelled now: a reprint draws them again and leaves them labelled.
  EXPECT_EQ(to_text(registry::open(url).find(eui64_text(BASE))->state), "labelled");
  // BASE + 3 is the first device of batch 2, which the run did not select, so it must not be
  // marked.
  EXPECT_EQ(to_text(registry::open(url).find(eui64_text(BASE + 3))->state), "programmed");
  // No --batch is needed: the two devices of batch 1 are the only labelled ones so far, so the
  // same file names are expected.
  const run_result reprint = station.label(
      {"--registry", url, "--state", "labelled", "--out-dir", "reprint", "--format", "png"});
  ASSERT_EQ(reprint.status, TOOL_OK) << reprint.err;
  EXPECT_EQ(names_in(dir / "reprint"), files);
  EXPECT_EQ(to_text(registry::open(url).find(eui64_text(BASE))->state), "labelled");

  // PC_REGISTRY stands for --registry; without --batch every programmed device is on the sheet.
  ASSERT_EQ(setenv("PC_REGISTRY", url.c_str(), 1), 0);
  const run_result sheet = station.label({"--sheet", "all.pdf", "--stock", "2x2"});
  // Unset before the assertions, because a failed ASSERT would leave the test with the variable
  // still set for the tests after it.
  unsetenv("PC_REGISTRY");
  ASSERT_EQ(sheet.status, TOOL_OK) << sheet.err;
  // Batch 1 is labelled or void by now, so only the two devices of batch 2 are still programmed.
  // They fit on one 2x2 page.
  EXPECT_EQ(sheet.out, "Wrote all.pdf: 2 labels on 1 page\n");
  const run_result page =
      run_tool_program("pdftoppm", {"-r", "300", "-png", "all.pdf", "page"}, dir.path);
  ASSERT_EQ(page.status, 0) << page.err;
  const run_result read = run_tool_program("zbarimg", {"--quiet", "--raw", "page-1.png"}, dir.path);
  std::set<std::string> wanted;
  for (const auto &entry : second) {
    wanted.insert(entry.second);
  }
  std::set<std::string> seen;
  // Splits the reader's output into lines. Both sides are sets, so the order in which it finds the
  // codes on the page does not matter.
  for (std::size_t at = 0, end; (end = read.out.find('\n', at)) != std::string::npos;
       at = end + 1) {
    seen.insert(read.out.substr(at, end - at));
  }
  EXPECT_EQ(seen, wanted);
}

TEST_P(label_registry_test, selections_without_labels_and_damaged_records_are_refused) {
  make_batches({1, 1});
  const label_station station(url, dir);
  // BASE + 1 is the only device of batch 2, so that batch exists but has nothing left to label,
  // unlike batch 9, which has no device at all.
  registry::open(url).void_device(eui64_text(BASE + 1), "scrapped");
  // A record whose stored CRC no longer belongs to its install code.
  {
    registry target = registry::open(url);
    const std::vector<db_value> params = {std::string("0000"), eui64_text(BASE)};
    // Writes to the table directly, past the registry's own methods, to leave the install code as
    // it was and change only the stored CRC.
    target.db().execute("UPDATE devices SET installcode_crc = $1 WHERE extended_address = $2",
                        params);
  }
  // Expected messages are built from the registry's shown form of its URL, not from the URL passed
  // on the command line.
  const std::string shown = registry::open(url).shown_url();
  struct refusal_case {
    std::vector<std::string> args;
    std::string message;
  };
  const refusal_case cases[] = {
      {{"--batch", "9"}, shown + ": batch 9 has no device"},
      {{"--batch", "2"}, shown + ": batch 2 has no programmed device, only void ones"},
      {{"--batch", "1"},
       shown + ": device " + eui64_text(BASE) + ": install code " +
           registry::open(url).find(eui64_text(BASE))->installcode +
           "0000 does not end in its CRC-16/X-25, low byte first"},
  };
  for (const refusal_case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"--registry", url, "--out-dir", "labels"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result run = station.label(args);
    EXPECT_EQ(run.status, TOOL_INVALID);
    EXPECT_EQ(run.err, c.message + "\nLabels refused: no file written\n");
    // The cases share one output directory, so each must leave it uncreated for this check to mean
    // anything in the next.
    EXPECT_FALSE(fs::exists(dir / "labels"));
  }
}

// --station and addresses choose among the registry's devices, as --batch does; an address
// that is not one, or names no device of the selection in its state, refuses the whole run.
TEST_P(label_registry_test, a_station_and_addresses_choose_the_devices) {
  make_batches({2, 2});
  {
    registry target = registry::open(url);
    for (const std::uint64_t address : {BASE + 2, BASE + 3}) {
      // BASE + 2 and BASE + 3, the devices of batch 2, move to st-b; BASE and BASE + 1 keep the
      // station they had.
      target.db().execute("UPDATE devices SET station = 'st-b' WHERE extended_address = $1",
                          {eui64_text(address)});
    }
  }
  const label_station station(url, dir);
  const std::string shown = registry::open(url).shown_url();
  const std::string lower_first = lower_hex(eui64_text(BASE));
  struct choice_case {
    std::vector<std::string> args;
    std::set<std::string> files;  // empty: refused with `message`
    std::string message;
  };
  // The order of the cases matters, as each successful run marks its devices labelled. The first
  // takes BASE + 2 and BASE + 3, the second BASE and BASE + 1, so no programmed device is left.
  // The third then fails on the state; the fourth asks for labelled devices, so the state fits and
  // it fails on the station instead.
  const choice_case cases[] = {
      {{"--station", "st-b"}, {eui64_text(BASE + 2) + ".png", eui64_text(BASE + 3) + ".png"}, ""},
      {{lower_first, eui64_text(BASE + 1)},
       {eui64_text(BASE) + ".png", eui64_text(BASE + 1) + ".png"},
       ""},
      // Each of those is labelled now.
      {{eui64_text(BASE)},
       {},
       shown + ": device " + eui64_text(BASE) + " is labelled, not programmed"},
      {{"--station", "st-b", "--state", "labelled", eui64_text(BASE)},
       {},
       shown + ": no selected device " + eui64_text(BASE) + " (of the batch or station given)"},
      {{"--station", "st-c"}, {}, shown + ": station st-c has no device"},
      {{"00124B00007"}, {}, "label: 00124B00007 is no extended address (16 hex digits)"},
  };
  int n = 0;
  for (const choice_case &c : cases) {
    SCOPED_TRACE(std::to_string(n));
    // A directory for each case keeps the files of an earlier one out of the comparison.
    const std::string out = "labels" + std::to_string(n++);
    std::vector<std::string> args = {"--registry", url, "--out-dir", out, "--format", "png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result run = station.label(args);
    if (c.files.empty()) {
      EXPECT_EQ(run.status, TOOL_INVALID);
      EXPECT_EQ(run.err, c.message + "\nLabels refused: no file written\n");
    } else {
      EXPECT_EQ(run.status, TOOL_OK) << run.err;
    }
    // Holds for refused cases too: their expected set is empty, and so is the listing of a
    // directory that was never made.
    EXPECT_EQ(names_in(dir / out), c.files);
  }
}

// A batch's manifest drawn after the line voided some of its devices: those get no label, and
// the run says how many it left out; a manifest of void devices only is refused.
TEST_P(label_registry_test, a_manifest_with_the_registry_leaves_out_the_devices_it_voided) {
  make_batches({4});
  const label_station station(url, dir);
  const std::map<std::string, std::string> labels =
      manifest_labels(dir / "batch1" / "manifest.csv");
  const std::string shown = registry::open(url).shown_url();
  // The manifest was written before this and still lists all four devices, so only the registry
  // can tell that BASE + 1 and BASE + 3 are void.
  registry::open(url).void_device(eui64_text(BASE + 1), "dropped on the line");
  registry::open(url).void_device(eui64_text(BASE + 3), "failed the radio test");
  const std::vector<std::string> args = {
      "--manifest", "batch1/manifest.csv", "--registry", url, "--out-dir", "labels", "--format",
      "png"};
  const run_result drawn = station.label(args);
  ASSERT_EQ(drawn.status, TOOL_OK) << drawn.err;
  // The note about left-out devices goes to standard error although the run succeeds, and standard
  // output counts only the labels written.
  EXPECT_EQ(drawn.err, "label: left out 2 devices that the registry " + shown + " voided\n");
  EXPECT_EQ(drawn.out, "Wrote 2 labels in labels\n");
  const std::set<std::string> files = {eui64_text(BASE) + ".png", eui64_text(BASE + 2) + ".png"};
  EXPECT_EQ(names_in(dir / "labels"), files);
  for (const std::string &file : files) {
    const run_result read =
        run_tool_program("zbarimg", {"--quiet", "--raw", "labels/" + file}, dir.path);
    // A file name starts with the 16 digits of the address, which is the key of the manifest's
    // labels.
    EXPECT_EQ(read.out, labels.at(file.substr(0, 16)) + "\n") << file;
  }

  // Removes the first run's labels, so that the check after the refusal can only see what the
  // second run wrote.
  fs::remove_all(dir / "labels");
  registry::open(url).void_device(eui64_text(BASE), "scrapped");
  registry::open(url).void_device(eui64_text(BASE + 2), "scrapped");
  const run_result refused = station.label(args);
  EXPECT_EQ(refused.status, TOOL_INVALID);
  EXPECT_EQ(refused.err, "batch1/manifest.csv: every device is void in the registry " + shown +
                             "\nLabels refused: no file written\n");
  EXPECT_FALSE(fs::exists(dir / "labels"));

  // A file path under a directory that does not exist, used with both engines. It cannot be
  // opened, which is a usage error, whereas a manifest of void devices is invalid data.
  const std::string missing = (dir / "none" / "r.db").string();
  const run_result unreadable = station.label(
      {"--manifest", "batch1/manifest.csv", "--registry", missing, "--out-dir", "labels"});
  EXPECT_EQ(unreadable.status, TOOL_USAGE_ERROR);
  // The message begins with the manifest although the registry failed, since the registry is read
  // as part of that source. Only the part before the underlying error is compared.
  EXPECT_TRUE(contains(unreadable.err,
                       "Could not read manifest batch1/manifest.csv: registry " + missing + ": "))
      << unreadable.err;
  EXPECT_FALSE(fs::exists(dir / "labels"));
}

TEST_P(label_registry_test, the_source_is_a_manifest_or_a_registry_that_can_be_read) {
  ASSERT_TRUE(registry::init(url));
  const label_station station(url, dir);
  // A value inherited from the environment would give the first case a registry and hide the
  // message it expects.
  unsetenv("PC_REGISTRY");
  struct usage_case {
    std::vector<std::string> args;
    std::string message;
  };
  // A manifest together with a registry is an accepted pair, so the second case fails only because
  // m.csv is missing. A manifest together with --batch is refused for the combination itself.
  const usage_case cases[] = {
      {{"--out-dir", "labels"}, "label: give --manifest FILE or --registry URL\n"},
      {{"--manifest", "m.csv", "--registry", url, "--out-dir", "labels"},
       "Could not read manifest m.csv: No such file or directory\n"},
      {{"--manifest", "m.csv", "--batch", "1", "--out-dir", "labels"},
       "--manifest excludes --batch"},
      {{"--registry", (dir / "none" / "r.db").string(), "--out-dir", "labels"},
       "Could not read registry " + (dir / "none" / "r.db").string() + ": "},
  };
  for (const usage_case &c : cases) {
    SCOPED_TRACE(c.message);
    const run_result run = station.label(c.args);
    EXPECT_EQ(run.status, TOOL_USAGE_ERROR);
    EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    EXPECT_FALSE(fs::exists(dir / "labels"));
  }
}

// Runs each test above once for each engine, with engine_name supplying the suffix of the test's
// name.
INSTANTIATE_TEST_SUITE_P(engines, label_registry_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
