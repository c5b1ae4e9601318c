// Products and work orders on both engines: their refusals at the named limits, the ranges a
// product's units and the others' take addresses from, and an order's count held by the
// order's lock when processes issue into it at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <set>
#include <string>
#include <vector>

#include "child_run.h"
#include "registry.h"
#include "registry_events.h"
#include "registry_orders.h"
#include "registry_test_engines.h"
#include "registry_text.h"
#include "run_program.h"
#include "status.h"

namespace {

// Exercises products and orders through their public functions, with each test run once on SQLite
// and once on PostgreSQL. A test builds the same small registry, issues units through issue_for
// with metadata from meta_of, and then checks both the text of each refusal and what the registry
// holds afterwards. The concurrent tests set up through one handle, let it close, and have each
// process or thread open its own by url. Their ranges are made larger than the number of units
// tried, so that running out of addresses cannot hide the behaviour under test.
constexpr std::uint64_t PLUG = 0x00124B0000A00000ULL;
// The three starts lie 0x100000 apart, so even the largest ranges here, 256 addresses, do not
// overlap, and plug, sensor, spare is also their address order.
constexpr std::uint64_t SENSOR = 0x00124B0000B00000ULL;
constexpr std::uint64_t SPARE = 0x00124B0000C00000ULL;
// One test compares this text's SHA-256 with a fixed digest, so changing a byte here means
// changing that digest.
constexpr const char *TEMPLATE = "smart_plug\nchannel_mask = 0x07FFF800\n";

class registry_orders_test : public registry_engine_test {
 protected:
  // Ranges plug and sensor bound to products plug and sensor, spare bound to none; product
  // loose has no range.
  registry make_registry(std::uint64_t size = 4) {
    // The ranges are added before the products because add_product refuses a range name the
    // registry does not have.
    registry target = open_initialised();
    target.add_range(PLUG, size, "plug");
    target.add_range(SENSOR, size, "sensor");
    target.add_range(SPARE, size, "spare");
    add_product(target, "plug", TEMPLATE, {"plug"});
    add_product(target, "sensor", TEMPLATE, {"sensor"});
    add_product(target, "loose", TEMPLATE, {});
    return target;
  }
};

// The registry picks the address and passes it to the callback, which builds the device for it.
// Callers give each unit a seed of its own.
device_record issue_for(registry &target, const issue_meta &meta, std::uint64_t seed) {
  return issue_one(target, meta, std::nullopt, [seed](const std::string &address) {
    return test_device(*parse_eui64(address), seed);
  });
}

// Reads the order afresh on each call; value() throws if there is no such order. The metadata does
// not say whether the order is closed, so a closed order still gets this far and is refused at
// issue.
issue_meta meta_of(registry &target, const std::string &order) {
  return order_issue_meta(order_of(target, order).value(), "line-1");
}

TEST_P(registry_orders_test, refuses_bad_products_naming_the_cause) {
  registry target = make_registry();
  std::vector<std::string> many;
  // The <= makes 65 names, one past the limit. None of them exists in the registry, which does not
  // matter because the number is checked before any lookup.
  for (std::size_t i = 0; i <= MAX_PRODUCT_RANGES; ++i) {
    many.push_back("r" + std::to_string(i));
  }
  // The two cases that start with spare bind it successfully and fail on their second range, so
  // they also show that a refusal undoes the bindings made before it.
  const struct {
    std::string name;
    std::vector<std::string> ranges;
    std::string message;
  } cases[] = {
      {"", {}, "the product name may not be empty"},
      {std::string(MAX_PRODUCT_NAME_BYTES + 1, 'p'), {}, "is 65 bytes long; the limit is 64"},
      {"bad\tname", {}, "product name"},
      {"plug", {}, "a product named \"plug\" exists already"},
      {"lamp", {"nope"}, "product lamp: the registry has no range named \"nope\""},
      {"lamp", {"spare", "plug"}, "product lamp: range plug belongs to product plug"},
      {"lamp", {"spare", "spare"}, "range spare belongs to product lamp already (given twice)"},
      {"lamp", many, "65 ranges given; the limit is 64"},
  };
  // Unknown names and taken ones carry different reasons, but every case must have the status
  // TOOL_INVALID.
  for (const auto &c : cases) {
    const registry_error error = refusal([&] { add_product(target, c.name, TEMPLATE, c.ranges); });
    EXPECT_NE(all_text(error).find(c.message), std::string::npos) << all_text(error);
    EXPECT_EQ(error.status(), TOOL_INVALID);
  }
  // Nothing of a refused product stays: spare is still free to bind.
  EXPECT_EQ(products(target).size(), 3U);
  // A name of exactly 64 bytes is accepted, the other side of the 65-byte case above.
  const product_record lamp =
      add_product(target, std::string(MAX_PRODUCT_NAME_BYTES, 'l'), TEMPLATE, {"spare"});
  EXPECT_EQ(lamp.ranges, std::vector<std::string>{"spare"});
  // As many ranges as a product may have, in address order whatever the order given.
  std::vector<std::string> most;
  // The starts rise with i and the loop runs downwards, so the names are given as m64 to m1, the
  // reverse of address order, and must come back as m1 to m64.
  for (std::uint64_t i = MAX_PRODUCT_RANGES; i > 0; --i) {
    most.push_back(target.add_range(SPARE + 0x1000 * i, 1, "m" + std::to_string(i)).name);
  }
  const product_record wide = add_product(target, "wide", TEMPLATE, most);
  ASSERT_EQ(wide.ranges.size(), MAX_PRODUCT_RANGES);
  EXPECT_EQ(wide.ranges.front(), "m1");
  EXPECT_EQ(wide.ranges.back(), "m" + std::to_string(MAX_PRODUCT_RANGES));
  EXPECT_EQ(lamp.template_sha256,
            "ecf58c2e51f8c3dc4ca1cdba88cb04125375ca0f50804ceb865c86f4d7b83b12")
      << "the SHA-256 of the template's text, as sha256sum gives it";
}

TEST_P(registry_orders_test, a_product_with_ranges_takes_only_from_them) {
  registry target = make_registry(2);
  // A product without ranges and no product at all both draw on the unbound range, hence SPARE
  // twice. The last case sees the same two addresses as the one before it, since free_addresses
  // does not take them.
  const struct {
    std::string product;
    std::uint64_t first;
  } cases[] = {{"plug", PLUG}, {"sensor", SENSOR}, {"loose", SPARE}, {"", SPARE}};
  for (const auto &c : cases) {
    EXPECT_EQ(target.free_addresses(2, c.product),
              (std::vector<std::uint64_t>{c.first, c.first + 1}))
        << "product \"" << c.product << "\"";
    // One more than the range of two holds: the other ranges still have room, and the message must
    // count only the product's own.
    const registry_error error = refusal([&] { target.free_addresses(3, c.product); });
    EXPECT_NE(all_text(error).find("2 free"), std::string::npos) << all_text(error);
  }
  // Plug's range used up: its units are refused though the other ranges have room, and the
  // plain units keep to the unbound range.
  add_order(target, "p1", "plug", 10, std::nullopt, "");
  // The order is for 10 units, so the third issue below fails for want of addresses and not
  // because the order is complete.
  const issue_meta plug = meta_of(target, "p1");
  EXPECT_EQ(issue_for(target, plug, 1).extended_address, eui64_text(PLUG));
  EXPECT_EQ(issue_for(target, plug, 2).extended_address, eui64_text(PLUG + 1));
  const registry_error exhausted = refusal([&] { issue_for(target, plug, 3); });
  EXPECT_NE(all_text(exhausted).find("the address ranges of product plug are exhausted"),
            std::string::npos)
      << all_text(exhausted);
  // This metadata names neither product nor order, so the unit takes the first unbound address.
  EXPECT_EQ(issue_for(target, {"t", "line-1"}, 4).extended_address, eui64_text(SPARE));
}

TEST_P(registry_orders_test, refuses_bad_orders_at_the_limits) {
  registry target = make_registry();
  // The limit is tried from both sides: 10000001 is refused here and 10000000 accepted below. \x7f
  // is DEL, a control character outside the low block that tab belongs to.
  const struct {
    std::string name;
    std::string product;
    std::uint64_t count;
    std::string message;
  } cases[] = {
      {"o", "plug", 0, "order o: a count of 0 orders no unit"},
      {"o", "plug", MAX_ORDER_UNITS + 1, "a count of 10000001 is past the limit of 10000000"},
      {"o", "lamp", 1, "order o: the registry has no product named \"lamp\""},
      {"", "plug", 1, "the order name may not be empty"},
      {"o\x7f", "plug", 1, "order name"},
  };
  for (const auto &c : cases) {
    const registry_error error =
        refusal([&] { add_order(target, c.name, c.product, c.count, std::nullopt, ""); });
    EXPECT_NE(all_text(error).find(c.message), std::string::npos) << all_text(error);
  }
  // No refused case may leave an order behind.
  EXPECT_TRUE(orders(target).empty());
  // The template text and ranges checked below were never passed to add_order; they come from the
  // product the order is joined to.
  const order_record order =
      add_order(target, "o", "plug", MAX_ORDER_UNITS, firmware_fact{std::string(64, 'a'), 1000},
                "2027-03-31T17:00:00Z");
  EXPECT_EQ(order.count, MAX_ORDER_UNITS);
  EXPECT_EQ(order.product.template_text, TEMPLATE);
  EXPECT_EQ(order.product.ranges, std::vector<std::string>{"plug"});
  ASSERT_TRUE(order.firmware);
  EXPECT_EQ(order.firmware->size, 1000U);
  EXPECT_EQ(order.due_at, "2027-03-31T17:00:00Z");
  EXPECT_TRUE(order.closed_at.empty());
  // A taken name is refused even though the count and firmware differ from the stored order's.
  EXPECT_NE(all_text(refusal([&] {
              add_order(target, "o", "plug", 1, std::nullopt, "");
            })).find("an order named \"o\" exists already"),
            std::string::npos);
  EXPECT_FALSE(order_of(target, "none"));
}

TEST_P(registry_orders_test, an_order_stops_at_its_count_and_when_closed) {
  registry target = make_registry();
  add_order(target, "o", "plug", 2, firmware_fact{std::string(64, 'f'), 10}, "");
  const issue_meta meta = meta_of(target, "o");
  const device_record first = issue_for(target, meta, 1);
  EXPECT_EQ(first.work_order, "o");
  EXPECT_EQ(first.product, "plug");
  EXPECT_EQ(first.firmware_sha256, std::string(64, 'f'));
  // The order's name must be in the stored row as well as in the record that issuing returned.
  ASSERT_TRUE(target.find(first.extended_address));
  EXPECT_EQ(target.find(first.extended_address)->work_order, "o");
  issue_for(target, meta, 2);
  // Both units of the order are made, so the third is refused at the claim.
  EXPECT_NE(all_text(refusal([&] {
              issue_for(target, meta, 3);
            })).find("order o is complete: 2 of its 2 units made"),
            std::string::npos);
  // A void unit is not made: its place is taken again.
  target.void_device(first.extended_address, "scrap");
  // Three devices now name the order, but before this issue only one was not void, so the claim
  // saw 1 of 2 made and let it through.
  issue_for(target, meta, 4);
  order_progress progress = progress_of(target, "o");
  EXPECT_EQ(progress.units, 2U);
  EXPECT_EQ(progress.remaining, 0U);
  EXPECT_EQ(progress.states.at(static_cast<std::size_t>(device_state::VOID)), 1U);
  EXPECT_EQ(progress.states.at(static_cast<std::size_t>(device_state::ISSUED)), 2U);

  // None of this order's 5 units is made, so the refusal below can come only from its being
  // closed.
  add_order(target, "c", "plug", 5, std::nullopt, "");
  const order_record closed = close_order(target, "c");
  EXPECT_FALSE(closed.closed_at.empty());
  EXPECT_NE(all_text(refusal([&] {
              issue_for(target, meta_of(target, "c"), 5);
            })).find("order c was closed at " + closed.closed_at + ": it takes no more units"),
            std::string::npos);
  EXPECT_NE(all_text(refusal([&] { close_order(target, "c"); })).find("was closed already"),
            std::string::npos);
  EXPECT_NE(all_text(refusal([&] {
              close_order(target, "none");
            })).find("the registry has no order named \"none\""),
            std::string::npos);
  // The three are the units of seeds 1, 2 and 4, the void one included.
  EXPECT_EQ(target.export_devices({}).size(), 3U);  // the refused units recorded nothing

  // With a counter's trigger dropped, the counters are not kept: the claim counts the order's
  // units from the rows (the counters would say none, and let the order overfill).
  target.db().execute(target.postgres() ? "DROP TRIGGER devices_counted_insert ON devices"
                                        : "DROP TRIGGER devices_counted_insert");
  // This order's only unit is inserted with the trigger gone, so refusing the second one shows
  // that the claim counted the devices themselves.
  add_order(target, "d", "plug", 1, std::nullopt, "");
  issue_for(target, meta_of(target, "d"), 6);
  EXPECT_NE(all_text(refusal([&] {
              issue_for(target, meta_of(target, "d"), 7);
            })).find("order d is complete: 1 of its 1 units made"),
            std::string::npos);
}

// Four processes each try to issue six units into an order of ten: the order's lock lets ten
// through, never eleven, whatever the interleaving.
TEST_P(registry_orders_test, processes_issuing_at_once_never_pass_the_count) {
  // Four times six is 24 tries for 10 places, so the processes compete for the last ones and 14
  // tries must be refused. The range of 64 addresses leaves room for all of them.
  constexpr int processes = 4;
  constexpr int tries = 6;
  constexpr std::uint64_t count = 10;
  {
    registry target = make_registry(64);
    add_order(target, "o", "plug", count, std::nullopt, "");
  }
  EXPECT_EQ(in_child_processes(processes,
                               [this](int station) {
                                 registry target = registry::open(url);
                                 const issue_meta meta = meta_of(target, "o");
                                 for (int i = 0; i < tries; ++i) {
                                   try {
                                     // Seeds of different stations lie 100 apart, so six tries
                                     // each never share one.
                                     issue_for(target, meta,
                                               static_cast<std::uint64_t>(station * 100 + i + 1));
                                   } catch (const registry_error &error) {
                                     // Being told that the order is complete is the expected end
                                     // of a try; any other refusal makes the child return 1 and
                                     // fails the test.
                                     if (all_text(error).find("is complete") == std::string::npos) {
                                       return 1;
                                     }
                                   }
                                 }
                                 return 0;
                               }),
            0);
  registry target = registry::open(url);
  // Equality checks both directions: 11 devices would mean an overfilled order, 9 that a place was
  // refused while still free.
  EXPECT_EQ(target.export_devices({}).size(), count);
  EXPECT_EQ(progress_of(target, "o").remaining, 0U);
}

// The first-pass yield of each order and product from the units' event logs: a unit with no
// step is not attempted; one with a failure anywhere in its log did not pass first time, void
// or reworked since; the plain unit's failure counts for no order.
TEST_P(registry_orders_test, status_gives_each_order_its_first_pass_yield) {
  registry target = make_registry(8);
  // Orders a and b share product plug so that its figures are a real sum, while sensor has the
  // single order s.
  add_order(target, "a", "plug", 5, std::nullopt, "");
  add_order(target, "b", "plug", 3, std::nullopt, "");
  add_order(target, "s", "sensor", 2, std::nullopt, "");
  // Order a has four units: one passes every step, one fails and then passes, one has no step and
  // one fails its test. That makes 3 attempted and 1 passed first time.
  const struct {
    std::string order;  // empty: a plain unit
    std::vector<event_kind> events;
  } units[] = {
      {"a", {event_kind::PROGRAMMED, event_kind::TESTED, event_kind::LABELLED}},
      {"a", {event_kind::PROGRAM_FAILED, event_kind::PROGRAMMED}},
      {"a", {}},
      {"a", {event_kind::PROGRAMMED, event_kind::TEST_FAILED}},
      {"b", {event_kind::PROGRAMMED}},
      {"s", {event_kind::LABEL_MISMATCH}},
      {"", {event_kind::PROGRAM_FAILED}},
  };
  std::uint64_t seed = 0;
  for (const auto &unit : units) {
    const device_record device = issue_for(
        target, unit.order.empty() ? issue_meta{"t", "line-1"} : meta_of(target, unit.order),
        ++seed);
    std::vector<device_event> events;
    for (const event_kind kind : unit.events) {
      events.push_back({.id = 0,
                        .at = "2027-01-04T10:00:00Z",
                        .extended_address = device.extended_address,
                        .event = kind,
                        .station = "line-1",
                        .operator_name = "",
                        .detail = "",
                        .evidence_sha256 = "",
                        .synthesised = false});
    }
    // A unit without events goes through here too, with an empty list.
    registry_transaction transaction(target);
    transaction.record_events(events);
    transaction.commit();
  }
  // SENSOR is the address of order s's only unit. Voiding it brings the units to 0 and the
  // remaining to 2, but its failure stays in the log, so 1 is still attempted.
  target.void_device(eui64_text(SENSOR), "cracked");
  close_order(target, "b");

  const order_status status = order_statuses(target);
  const struct {
    std::string name;
    std::uint64_t units, remaining, attempted, first_pass;
    bool closed;
  } orders_expected[] = {
      {"a", 4, 1, 3, 1, false}, {"b", 1, 2, 1, 1, true}, {"s", 0, 2, 1, 0, false}};
  // An assertion that stops the test, because the loop below indexes the expected rows by the same
  // i.
  ASSERT_EQ(status.orders.size(), std::size(orders_expected));
  for (std::size_t i = 0; i < status.orders.size(); ++i) {
    const order_figures &got = status.orders[i];
    const auto &want = orders_expected[i];
    EXPECT_EQ(got.order, want.name);
    EXPECT_EQ(got.units, want.units) << want.name;
    EXPECT_EQ(got.remaining, want.remaining) << want.name;
    EXPECT_EQ(got.attempted, want.attempted) << want.name;
    EXPECT_EQ(got.first_pass, want.first_pass) << want.name;
    EXPECT_EQ(got.closed, want.closed) << want.name;
  }
  // Plug sums a and b: count 5 + 3, units 4 + 1, attempted 3 + 1, first pass 1 + 1. Product loose
  // has no order and is not listed.
  ASSERT_EQ(status.products.size(), 2U);
  EXPECT_EQ(status.products[0].product, "plug");
  EXPECT_EQ(status.products[0].count, 8U);
  EXPECT_EQ(status.products[0].units, 5U);
  EXPECT_EQ(status.products[0].attempted, 4U);
  EXPECT_EQ(status.products[0].first_pass, 2U);
  EXPECT_EQ(status.products[1].states.at(static_cast<std::size_t>(device_state::VOID)), 1U);

  // The same through the command, as text and JSON.
  const run_result text = tool(dir, {"registry", "status", "--registry", url});
  // All four units still show as issued although steps were logged: record_events adds to the log
  // and leaves the state as it was.
  EXPECT_NE(text.out.find("order a (product plug): issued 4, programmed 0, labelled 0, shipped 0, "
                          "returned 0, void 0; made 4 of 5, remaining 1; first-pass yield 1 of 3 "
                          "(33.3%)\n"
                          "order b (product plug, closed): issued 1, programmed 0, labelled 0, "
                          "shipped 0, returned 0, void 0; made 1 of 3, remaining 2; first-pass "
                          "yield 1 of 1 (100.0%)\n"),
            std::string::npos)
      << text.out << text.err;
  EXPECT_NE(text.out.find("product sensor: issued 0, programmed 0, labelled 0, shipped 0, "
                          "returned 0, void 1; made 0 of 2, remaining 2; first-pass yield 0 of 1 "
                          "(0.0%)\n"),
            std::string::npos)
      << text.out;
  // These are product plug's figures, 2 of 4. The match spans a line break, so it also depends on
  // the order and indentation of the keys.
  const run_result json = tool(dir, {"registry", "status", "--registry", url, "--json"});
  EXPECT_NE(json.out.find("\"first_pass\": 2,\n      \"first_pass_yield\": 0.5\n"),
            std::string::npos)
      << json.out;
}

// Stations issuing into an order while others record their units' steps, at once, each on a
// connection of its own: an issue and an event's append never wait on each other's locks in
// turn (on PostgreSQL that was a deadlock, one of them refused).
TEST_P(registry_orders_test, issues_and_steps_of_one_order_at_once_never_deadlock) {
  std::vector<std::string> units;
  {
    // 256 addresses and an order of 200 leave ample room for the 48 units made here, so no refusal
    // is expected and each one counts as a failure.
    registry target = make_registry(256);
    add_order(target, "o", "plug", 200, std::nullopt, "");
    // These eight units exist before the threads start, so the recording threads have something to
    // log steps for.
    for (std::uint64_t i = 0; i < 8; ++i) {
      units.push_back(issue_for(target, meta_of(target, "o"), 1000 + i).extended_address);
    }
  }
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; everything else is
    // shared by reference and outlives them through the joins below.
    threads.emplace_back([&, t] {
      registry target = registry::open(url);
      const issue_meta meta = meta_of(target, "o");
      for (std::uint64_t i = 0; i < 20; ++i) {
        try {
          // Threads 0 and 2 issue 20 units each while threads 1 and 3 record 20 steps each.
          if (t % 2 == 0) {
            issue_for(target, meta, 2000 + static_cast<std::uint64_t>(t) * 100 + i);
          } else {
            registry_transaction transaction(target);
            // Both recording threads go round the same eight units, two places apart, so their
            // appends touch the same units as well as the same order.
            std::vector<device_event> events{
                {.id = 0,
                 .at = now_utc(),
                 .extended_address = units[(i + static_cast<std::uint64_t>(t)) % units.size()],
                 .event = i % 3 == 0 ? event_kind::TEST_FAILED : event_kind::TESTED,
                 .station = "line-1",
                 .operator_name = "op",
                 .detail = "{}",
                 .evidence_sha256 = "",
                 .synthesised = false}};
            transaction.record_events(events);
            transaction.commit();
          }
        } catch (const registry_error &error) {
          // Caught inside the thread, since an exception leaving a thread's function would end the
          // whole program.
          ADD_FAILURE() << error.what();
          ++refused;
        }
      }
    });
  }
  for (std::thread &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(refused, 0);
  registry target = registry::open(url);
  // The eight units made first plus 20 from each of the two issuing threads; recorded steps add no
  // units.
  EXPECT_EQ(progress_of(target, "o").units, 8U + 40U);
}

INSTANTIATE_TEST_SUITE_P(engines, registry_orders_test,
                         ::testing::Values(test_engine::SQLITE, test_engine::POSTGRES),
                         engine_name);

}  // namespace
