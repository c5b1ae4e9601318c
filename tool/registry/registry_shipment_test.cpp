// registry ship --for --sign --out and shipment verify through the built tool, with throwaway
// OpenPGP keys made by gpg: the customer opens the file with gpg alone and finds the factory's
// signature and the registry's records; a file that cannot be made ships nothing; verify tells a
// changed byte, another signer and another customer.
#include "registry_shipment.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "registry_audit.h"
#include "registry_events.h"
#include "registry_lifecycle.h"
#include "registry_test_engines.h"
#include "status.h"
#include "test_programs.h"

namespace {

// The first address of the ranges both suites add: 10 addresses for the shipment tests, 4 for the
// verify test.
constexpr std::uint64_t BASE = 0x00124B0000600000ULL;

// Runs gpg on the home `home` and requires success.
run_result gpg(const std::filesystem::path &home, std::vector<std::string> args,
               const std::filesystem::path &cwd) {
  // The options go before the command's own arguments. A home of its own keeps each run away from
  // the key ring of whoever runs the tests, and --batch keeps gpg from asking questions.
  args.insert(args.begin(), {"--homedir", home.string(), "--batch", "--quiet"});
  return run_tool_program("gpg", args, cwd);
}

// The throwaway keys of every test here, made once: the factory's, the customer's and a
// stranger's, each a primary ed25519 signing key with a cv25519 encryption subkey, exported to
// files (public keys armored or binary, secret keys 0600); and the customer's own GnuPG home
// with the customer's secret key and the factory's public key, as the customer would have them.
struct test_keys {
  // Declared first, because the two homes below are initialised from it; for the same reason it is
  // destroyed last, after the destructor has stopped the agents.
  temp_dir dir;
  std::filesystem::path maker = dir / "maker";
  std::filesystem::path customer_home = dir / "customer";
  std::string factory_fingerprint;

  test_keys() {
    // Both homes are made and closed to others before gpg first uses them, since gpg complains of
    // a home folder with loose permissions.
    std::filesystem::create_directory(maker);
    std::filesystem::create_directory(customer_home);
    std::filesystem::permissions(maker, std::filesystem::perms::owner_all);
    std::filesystem::permissions(customer_home, std::filesystem::perms::owner_all);
    // The fewest hash rounds for the key protected by a passphrase: calibrated, they take seconds.
    write_file(maker / "gpg-agent.conf", "s2k-count 65536\n");
    for (const char *name : {"factory", "customer", "other"}) {
      const std::string uid = std::string(name) + "@example.invalid";
      // In batch mode the empty passphrase leaves the key unprotected, so later exports and
      // signatures need no prompt.
      gpg(maker, {"--passphrase", "", "--quick-gen-key", uid, "future-default", "default", "never"},
          dir.path);
      write_file(dir / (std::string(name) + ".pub.asc"),
                 gpg(maker, {"--armor", "--export", uid}, dir.path).out);
      // The same key without armor. The tests use both forms, so the tool is shown to read either.
      write_file(dir / (std::string(name) + ".pub"), gpg(maker, {"--export", uid}, dir.path).out);
      const std::filesystem::path secret = dir / (std::string(name) + ".sec");
      gpg(maker, {"--output", secret.string(), "--export-secret-keys", uid}, dir.path);
      // The tool refuses a secret key file that others may read, so the mode is set outright and
      // does not hang on the umask.
      chmod(secret.c_str(), 0600);
    }
    // A signing key protected by a passphrase, which ship refuses rather than asks for.
    gpg(maker,
        {"--passphrase", "locked", "--quick-gen-key", "locked@example.invalid", "future-default",
         "default", "never"},
        dir.path);
    // Loopback lets gpg take the passphrase from the command line; otherwise the agent would open
    // a prompt, which has nobody to answer it.
    gpg(maker,
        {"--pinentry-mode", "loopback", "--passphrase", "locked", "--output",
         (dir / "locked.sec").string(), "--export-secret-keys", "locked@example.invalid"},
        dir.path);
    chmod((dir / "locked.sec").c_str(), 0600);
    const std::string listed =
        gpg(maker, {"--with-colons", "--list-keys", "factory@example.invalid"}, dir.path).out;
    // "fpr:::::::::FINGERPRINT:": the tenth field of the first fpr line, the primary key's.
    std::size_t field = listed.find("\nfpr:");
    // field starts at the newline before "fpr". Each turn moves to the next colon, and after nine
    // turns it stands on the colon just before the tenth field.
    for (int colons = 0; colons < 9; ++colons) {
      field = listed.find(':', field + 1);
    }
    // A version 4 fingerprint is 40 hex digits, so the length cuts off the closing colon and the
    // lines after it.
    factory_fingerprint = listed.substr(field + 1, 40);
    // The secret key file carries the public part too, so this gives the customer a whole key
    // pair. Of the factory there is only the public key, which is enough to check signatures.
    gpg(customer_home,
        {"--import", (dir / "customer.sec").string(), (dir / "factory.pub").string()}, dir.path);
  }
  // gpg starts an agent in the background for a home it works on, and that process would outlive
  // the tests. The body runs before the members are destroyed, so the homes still exist when the
  // agents are told to stop.
  ~test_keys() {
    for (const std::filesystem::path &home : {maker, customer_home}) {
      run_tool_program("gpgconf", {"--homedir", home.string(), "--kill", "gpg-agent"}, dir.path);
    }
  }
  std::string file(const std::string &name) const { return (dir / name).string(); }
};

// The keys are made at the first call and shared by every later one in the process, since
// generating them is slow. Tests must therefore leave these files as they are and copy a key
// before changing it or its mode.
const test_keys &keys() {
  static const test_keys MADE;
  return MADE;
}

// The fingerprints of the VALIDSIG lines of gpg's status output.
std::vector<std::string> valid_signers(const std::string &status) {
  // Stays empty when gpg reported no valid signature, so comparing the result with a list of one
  // fingerprint demands exactly one valid signature, by that key.
  std::vector<std::string> signers;
  for (std::size_t at = status.find("[GNUPG:] VALIDSIG "); at != std::string::npos;
       at = status.find("[GNUPG:] VALIDSIG ", at + 1)) {
    // "[GNUPG:] VALIDSIG " is 18 characters long, and the 40 digits of the signing key's
    // fingerprint follow it directly.
    signers.push_back(status.substr(at + 18, 40));
  }
  return signers;
}

// Gives each test a batch of three labelled units and one void one, so both a plain ship and a
// refused one can be tried on the same data.
class shipment_test : public registry_engine_test {
 protected:
  void SetUp() override {
    registry_engine_test::SetUp();
    registry target = open_initialised();
    target.add_range(BASE, 10, "line");
    std::vector<device_record> devices;
    for (std::uint64_t i = 0; i < 4; ++i) {
      // The second argument runs 5, 82, 159, 236, so the four devices differ in it as well as in
      // their addresses.
      devices.push_back(test_device(BASE + i, 77 * i + 5));
      addresses.push_back(devices.back().extended_address);
    }
    // The batch's number is kept as text, the form the --batch option needs.
    batch = std::to_string(record_batch(target, {"template-hash", "flash-1"}, devices));
    change_states(target, addresses, transition::LABEL, {"label-1", ""}, {"", ""});
    // Voided after all four were labelled, so the void unit belongs to the same batch as the three
    // that can ship.
    change_states(target, {addresses[3]}, transition::VOID, {"label-1", ""}, {"torn", ""});
    // Made before the tool runs, because TMPDIR must name a folder that exists.
    std::filesystem::create_directory(dir / "tmp");
  }
  // The tool with --registry, and TMPDIR a folder of the test's, to see what it leaves there.
  run_result tool(std::vector<std::string> args) const {
    // Only the registry commands take the option; "shipment verify" works from the file and the
    // keys and is passed on unchanged.
    if (args[0] == "registry") {
      args.insert(args.begin() + 2, {"--registry", url});
    }
    // The tool inherits the environment of the test process, so the variable is set around the run
    // alone.
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    run_result result = run_program(TOOL_PATH, args, dir.path);
    unsetenv("TMPDIR");
    return result;
  }
  // One state per unit in the order of addresses, so the void unit's is the last. The registry is
  // opened anew for each, which shows what was committed.
  std::vector<std::string> states() const {
    std::vector<std::string> found;
    for (const std::string &address : addresses) {
      found.emplace_back(to_text(registry::open(url).find(address)->state));
    }
    return found;
  }
  // Gives names and not just a count, so a failing test can say what was left.
  std::vector<std::string> left_in_tmp() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir / "tmp")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  std::vector<std::string> addresses;  // 3 labelled, then 1 void, of one batch
  std::string batch;
};

TEST_P(shipment_test, the_customer_opens_a_shipment_with_gpg_and_finds_the_factory_and_records) {
  const run_result shipped =
      tool({"registry", "ship", "--batch", batch, "--for", keys().file("customer.pub"), "--sign",
            keys().file("factory.sec"), "--out", "shipment.asc", "--operator", "bo"});
  ASSERT_EQ(shipped.status, TOOL_OK) << shipped.err;
  // Everything before "Wrote" is compared exactly, so a line for the void unit of the batch would
  // fail the test.
  EXPECT_EQ(
      shipped.out.substr(0, shipped.out.find("Wrote")),
      "Shipped " + addresses[0] + "\nShipped " + addresses[1] + "\nShipped " + addresses[2] + "\n");
  EXPECT_NE(shipped.out.find("Wrote shipment.asc: 3 devices, encrypted to "), std::string::npos);
  EXPECT_EQ(states(), (std::vector<std::string>{"shipped", "shipped", "shipped", "void"}));
  struct stat info {};
  ASSERT_EQ(stat((dir / "shipment.asc").c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode also holds.
  EXPECT_EQ(info.st_mode & 0777U, 0600U);
  // The first name is read only when the expectation fails, and then the list has at least one
  // entry.
  EXPECT_TRUE(left_in_tmp().empty()) << left_in_tmp()[0];

  // The customer: the outer signature, then the devices decrypted, each signed by the factory.
  const run_result outer =
      gpg(keys().customer_home,
          {"--status-fd", "1", "--output", "sealed.asc", "--decrypt", "shipment.asc"}, dir.path);
  ASSERT_EQ(outer.status, 0) << outer.err;
  // The shipment has two layers. This outer one is a signed message whose content, written to
  // sealed.asc, is the encrypted one opened next. The status lines come on standard output, which
  // is free because --output sends the content to a file.
  EXPECT_EQ(valid_signers(outer.out), std::vector<std::string>{keys().factory_fingerprint});
  const run_result inner =
      gpg(keys().customer_home,
          {"--status-fd", "1", "--output", "devices.json", "--decrypt", "sealed.asc"}, dir.path);
  ASSERT_EQ(inner.status, 0) << inner.err;
  // The devices carry a signature of their own inside the encryption, so the customer can tell
  // their origin even when the outer layer is gone.
  EXPECT_EQ(valid_signers(inner.out), std::vector<std::string>{keys().factory_fingerprint});
  EXPECT_NE(inner.out.find("[GNUPG:] DECRYPTION_OKAY"), std::string::npos);

  const nlohmann::json document = nlohmann::json::parse(read_file(dir / "devices.json"));
  EXPECT_EQ(document["format"], "production-config-shipment");
  EXPECT_EQ(document["operator"], "bo");
  // Fatal, as the loop below indexes three devices. The void unit of the batch must not be among
  // them.
  ASSERT_EQ(document["devices"].size(), 3U);
  registry target = registry::open(url);
  // The head after the ship's own events, which `registry audit --since` finds in the chain.
  EXPECT_EQ(document["chain_head"], head_text(current_head(target)));
  const run_result since =
      tool({"registry", "audit", "--since", document["chain_head"].get<std::string>()});
  EXPECT_EQ(since.status, TOOL_OK) << since.err;
  // The document keeps the order of addresses, so index i names the same unit in both; index 3,
  // the void one, is left out.
  for (std::size_t i = 0; i < 3; ++i) {
    const nlohmann::json &record = document["devices"][i];
    const device_record device = *target.find(addresses[i]);
    const std::string code = device.installcode + device.installcode_crc;
    EXPECT_EQ(record["extended_address"], addresses[i]);
    EXPECT_EQ(record["installcode_and_crc"], code);
    // The label is built from the address and the code with its CRC, in the form
    // "Z:ADDRESS$I:CODE".
    EXPECT_EQ(record["label"], "Z:" + addresses[i] + "$I:" + code);
    EXPECT_EQ(record["device_type"], "smart_plug");
    EXPECT_EQ(record["batch_id"], std::stoll(batch));
    const std::vector<device_event> events = device_history(target, addresses[i]);
    // Nothing has happened to the unit since, so its last event is the shipped one. The time in
    // the record must be that event's and not the time the document was written.
    EXPECT_EQ(record["shipped_at"], events.back().at);
    // The install code is in the sealed file only: neither in an event nor in the outer text.
    EXPECT_EQ(events_json(events).dump().find(device.installcode), std::string::npos);
    EXPECT_EQ(read_file(dir / "shipment.asc").find(device.installcode), std::string::npos);
  }
  const run_result verified =
      tool({"shipment", "verify", "shipment.asc", "--signer", keys().file("factory.pub.asc"),
            "--key", keys().file("customer.sec")});
  EXPECT_EQ(verified.status, TOOL_OK) << verified.err;
  // Given the customer's key, verify opens the devices too, so it can count them and repeat the
  // document's own time and chain head.
  EXPECT_NE(verified.out.find("3 devices shipped at " + document["shipped_at"].get<std::string>()),
            std::string::npos)
      << verified.out;
  EXPECT_NE(
      verified.out.find("chain head at shipping: " + document["chain_head"].get<std::string>()),
      std::string::npos)
      << verified.out;
  // Checked again, because verify has now decrypted the devices, and no plain copy may remain.
  EXPECT_TRUE(left_in_tmp().empty()) << left_in_tmp()[0];
}

TEST_P(shipment_test, a_ship_whose_file_cannot_be_made_ships_nothing) {
  // Stands for an earlier shipment; its content is compared at the end to show that it was not
  // replaced.
  write_file(dir / "earlier.asc", "an earlier shipment\n");
  write_file(dir / "factory-open.sec", read_file(keys().file("factory.sec")));
  // The key itself is good, so the mode alone is the reason for the refusal.
  chmod((dir / "factory-open.sec").c_str(), 0644);
  write_file(dir / "garbage.pub", "not a key\n");
  write_file(dir / "factory-public.sec", read_file(keys().file("factory.pub")));
  // With the mode in order, the refusal must come from the content: a public key where a secret
  // one is needed.
  chmod((dir / "factory-public.sec").c_str(), 0600);
  const std::string customer = keys().file("customer.pub.asc");
  const std::string factory = keys().file("factory.sec");
  // The cases fail at different steps: the options, the keys, or the writing of the sealed file.
  // Whichever it is, no unit may be shipped and no file may appear.
  const struct {
    const char *name;
    std::vector<std::string> args;  // after registry ship
    int status;
    std::string message;
  } cases[] = {
      {"key_file_others_may_read",
       {"--for", customer, "--sign", "factory-open.sec", "--out", "a.asc"},
       TOOL_USAGE_ERROR,
       "--sign factory-open.sec: a secret key file that others may read (mode 0644): refused"},
      {"file_there_already",
       {"--for", customer, "--sign", factory, "--out", "earlier.asc"},
       TOOL_USAGE_ERROR,
       "Could not write earlier.asc: File exists"},
      {"folder_missing",
       {"--for", customer, "--sign", factory, "--out", "none/a.asc"},
       TOOL_USAGE_ERROR,
       "Could not write none/a.asc: No such file or directory"},
      {"customer_key_no_key",
       {"--for", "garbage.pub", "--sign", factory, "--out", "a.asc"},
       TOOL_USAGE_ERROR,
       "--for garbage.pub: holds no OpenPGP key"},
      {"signing_key_public",
       {"--for", customer, "--sign", "factory-public.sec", "--out", "a.asc"},
       TOOL_USAGE_ERROR,
       "holds a public key only, not a secret key"},
      {"signing_key_with_a_passphrase",
       {"--for", customer, "--sign", keys().file("locked.sec"), "--out", "a.asc"},
       TOOL_USAGE_ERROR,
       "the secret key is protected by a passphrase"},
      {"out_without_keys", {"--out", "a.asc"}, TOOL_USAGE_ERROR, "--out requires --for"},
  };
  for (const auto &each : cases) {
    SCOPED_TRACE(each.name);
    // The three labelled units could all be shipped, so the refusal can only come from the options
    // each case adds.
    std::vector<std::string> args{"registry", "ship", addresses[0], addresses[1], addresses[2]};
    args.insert(args.end(), each.args.begin(), each.args.end());
    const run_result result = tool(args);
    EXPECT_EQ(result.status, each.status) << result.err;
    EXPECT_NE(result.err.find(each.message), std::string::npos) << result.err;
    // Also the precondition of the next case, which needs the units still labelled.
    EXPECT_EQ(states(), (std::vector<std::string>{"labelled", "labelled", "labelled", "void"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.asc"));
    EXPECT_TRUE(left_in_tmp().empty()) << left_in_tmp()[0];
  }
  EXPECT_EQ(read_file(dir / "earlier.asc"), "an earlier shipment\n");
  // A void unit is never shipped, sealed or not: the lifecycle refuses it, and writes no file.
  const run_result with_void = tool({"registry", "ship", addresses[0], addresses[3], "--for",
                                     customer, "--sign", factory, "--out", "a.asc"});
  // A refusal by the lifecycle is TOOL_INVALID, unlike the usage errors of the cases above,
  // although the keys and the path are good here.
  EXPECT_EQ(with_void.status, TOOL_INVALID);
  EXPECT_NE(with_void.err.find("device " + addresses[3] + " is void: ship refused"),
            std::string::npos)
      << with_void.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "a.asc"));
  // The labelled unit named beside the void one stays labelled as well: a ship takes all its units
  // or none.
  EXPECT_EQ(states(), (std::vector<std::string>{"labelled", "labelled", "labelled", "void"}));
}

// Calls the library directly, since the failure has to come after the file is written and before
// the transaction commits, a moment no command line can choose.
TEST_P(shipment_test, a_file_written_before_a_commit_that_fails_is_removed) {
  registry target = registry::open(url);
  result<std::unique_ptr<shipment_file>> file =
      shipment_file::make({.customer_key = keys().file("customer.pub"),
                           .factory_key = keys().file("factory.sec"),
                           .path = (dir / "undone.asc").string()},
                          {"pack-1", ""});
  // Fatal, because the lambda below dereferences the file.
  ASSERT_TRUE(file) << file.failure().message;
  bool written = false;
  const registry_error error = refusal([&] {
    change_states(target, {addresses[0]}, transition::SHIP, {"pack-1", ""}, {"", ""},
                  [&](const std::vector<device_record> &records) {
                    (*file)->write(target, records);
                    // Noted inside the callback, to prove that the file did exist; without it the
                    // last check would also pass if nothing had ever been written.
                    written = std::filesystem::exists(dir / "undone.asc");
                    // Thrown out of the callback, it keeps change_states from committing, as a
                    // failing commit would.
                    throw registry_error(TOOL_USAGE_ERROR, "the commit failed");
                  });
  });
  EXPECT_EQ(error.status(), TOOL_USAGE_ERROR);
  EXPECT_TRUE(written);
  // Destroys the shipment_file. keep was never called, so the destructor removes the file it
  // published.
  file->reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "undone.asc"));
  EXPECT_EQ(states()[0], "labelled");
}

// The fixture's tests run on both engines. The verify test below is a plain TEST on one SQLite
// file.
INSTANTIATE_TEST_SUITE_P(engines, shipment_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

// verify's refusals: one shipment made once, then changed or checked with the wrong keys.
TEST(shipment_verify_test, a_changed_byte_another_signer_and_another_customer_are_refused) {
  temp_dir dir;
  const std::string url = (dir / "reg.db").string();
  ASSERT_EQ(tool(dir, {"registry", "init", "--registry", url}).status, TOOL_OK);
  std::vector<std::string> addresses;
  {
    // The handle lives in this block only, so it is closed before the tool opens the same database
    // to ship.
    registry target = registry::open(url);
    target.add_range(BASE, 4, "line");
    std::vector<device_record> devices{test_device(BASE, 1), test_device(BASE + 1, 2)};
    record_batch(target, {"template-hash", "flash-1"}, devices);
    addresses = {devices[0].extended_address, devices[1].extended_address};
    // Units must be labelled before they can be shipped, and record_batch alone does not take them
    // that far.
    change_states(target, addresses, transition::LABEL, {"label-1", ""}, {"", ""});
  }
  const run_result shipped = tool(dir, {"registry", "ship", "--registry", url, addresses[0],
                                        addresses[1], "--for", keys().file("customer.pub.asc"),
                                        "--sign", keys().file("factory.sec"), "--out", "good.asc"});
  ASSERT_EQ(shipped.status, TOOL_OK) << shipped.err;
  std::string armored = read_file(dir / "good.asc");
  // Puts in a different character whatever stood there: an 'A' becomes 'B' and anything else 'A'.
  // Both belong to the base64 alphabet, so the armor still reads as armor.
  armored[armored.size() / 2] = armored[armored.size() / 2] == 'A' ? 'B' : 'A';
  write_file(dir / "armor-changed.asc", armored);
  // Without its armor the message has no armor checksum, so a change in this form has to be
  // noticed by the signature or the encryption.
  gpg(keys().maker, {"--output", "good.gpg", "--dearmor", "good.asc"}, dir.path);
  std::string binary = read_file(dir / "good.gpg");
  // Flipping the lowest bit changes the byte whatever its value, and the length stays the same.
  binary[binary.size() / 2] = static_cast<char>(binary[binary.size() / 2] ^ 0x01);
  write_file(dir / "content-changed.gpg", binary);
  write_file(dir / "customer-open.sec", read_file(keys().file("customer.sec")));
  // A good key in a file others may read, so the mode is the only ground for refusing it.
  chmod((dir / "customer-open.sec").c_str(), 0644);

  const std::string factory = keys().file("factory.pub");
  const std::string customer = keys().file("customer.sec");
  // The first two cases show that the unchanged file passes, with and without the customer's key;
  // the refusals after them therefore come from the one thing each case changes.
  const struct {
    const char *name;
    std::vector<std::string> args;  // after shipment verify
    int status;
    std::string message;  // in the output, or in the error when refused
  } cases[] = {
      {"whole",
       {"good.asc", "--signer", factory, "--key", customer},
       TOOL_OK,
       "good.asc: 2 devices shipped at "},
      {"whole_unopened",
       {"good.asc", "--signer", factory},
       TOOL_OK,
       "good.asc: the devices are not checked: give --key"},
      {"armor_byte_changed",
       {"armor-changed.asc", "--signer", factory},
       TOOL_INVALID,
       "a byte of it was changed"},
      {"signed_byte_changed",
       {"content-changed.gpg", "--signer", factory, "--key", customer},
       TOOL_INVALID,
       "changed"},
      {"another_signer",
       {"good.asc", "--signer", keys().file("other.pub")},
       TOOL_INVALID,
       "is signed by another key (" + keys().factory_fingerprint + "), not by the key of --signer"},
      {"another_customer",
       {"good.asc", "--signer", factory, "--key", keys().file("other.sec")},
       TOOL_INVALID,
       "not to the key of --key"},
      {"customer_key_others_may_read",
       {"good.asc", "--signer", factory, "--key", "customer-open.sec"},
       TOOL_USAGE_ERROR,
       "--key customer-open.sec: a secret key file that others may read (mode 0644)"},
      {"no_file",
       {"none.asc", "--signer", factory},
       TOOL_USAGE_ERROR,
       "cannot read none.asc: No such file or directory"},
  };
  for (const auto &each : cases) {
    SCOPED_TRACE(each.name);
    std::vector<std::string> args{"shipment", "verify"};
    args.insert(args.end(), each.args.begin(), each.args.end());
    const run_result result = tool(dir, args);
    EXPECT_EQ(result.status, each.status) << result.out << result.err;
    // A result is printed on standard output and a refusal on standard error, so the expected
    // status decides where the message is looked for.
    const std::string &text = each.status == TOOL_OK ? result.out : result.err;
    EXPECT_NE(text.find(each.message), std::string::npos) << text;
  }
}

}  // namespace
