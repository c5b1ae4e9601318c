// The cap per client: how clients are told apart, the places given and given back, and 300
// connections from one address that stall while another client is served.
#include "serve_clients.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serve_test_server.h"

namespace {

namespace ip = boost::asio::ip;

TEST(serve_clients, a_client_is_an_ipv4_address_or_an_ipv6_64) {
  const struct {
    const char *address;
    const char *key;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},
      {"::ffff:10.1.2.3", "10.1.2.3"},  // IPv4-mapped: the same client as over IPv4
      {"2001:db8:1:2:aaaa:bbbb:cccc:dddd", "2001:db8:1:2::/64"},
      {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
      {"::1", "::/64"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(client_key(ip::make_address(c.address)), c.key) << c.address;
  }
}

TEST(serve_clients, places_at_each_cap_and_one_past_and_given_back) {
  client_slots slots(5, 3);
  const ip::address one = ip::make_address("192.0.2.1");
  const ip::address one_again = ip::make_address("::ffff:192.0.2.1");
  const ip::address other = ip::make_address("192.0.2.2");
  std::vector<std::unique_ptr<client_slots::slot>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(slots.take(i == 1 ? one_again : one));
    ASSERT_NE(held.back(), nullptr) << "place " << i + 1 << " of the client's 3";
  }
  EXPECT_EQ(slots.take(one), nullptr) << "the client's 4th";
  EXPECT_EQ(slots.take(one_again), nullptr) << "the client's 4th, by its mapped address";
  held.push_back(slots.take(other));
  held.push_back(slots.take(other));
  ASSERT_NE(held[3], nullptr);
  ASSERT_NE(held[4], nullptr);
  EXPECT_EQ(slots.take(ip::make_address("192.0.2.3")), nullptr) << "the 6th of 5 in all";
  held[0].reset();  // one of the first client's, given back: a place for anyone
  held[0] = slots.take(ip::make_address("192.0.2.3"));
  EXPECT_NE(held[0], nullptr) << "a place given back is free for another client";
  EXPECT_EQ(slots.take(one), nullptr) << "and taken again: 5 in all";
  held[1].reset();
  EXPECT_NE(slots.take(one), nullptr) << "the first client's own, given back";
  held.clear();
  EXPECT_NE(slots.take(ip::make_address("192.0.2.3")), nullptr) << "all given back";
}

// 300 connections from 127.0.0.2 that each send half a header and then a byte now and then,
// as a client that means to hold every place would: the first SERVE_CONNECTIONS_PER_CLIENT are
// held (until --timeout), the rest closed at once, and a client at 127.0.0.1 is served
// throughout.
TEST(serve_clients, one_address_that_trickles_300_connections_starves_no_one) {
  server serving({"--timeout", "30"});
  const std::string half = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
  std::vector<std::unique_ptr<connection>> trickling;
  trickling.reserve(300);
  for (int i = 0; i < 300; ++i) {
    trickling.push_back(std::make_unique<connection>(serving.port, "127.0.0.2"));
    trickling.back()->send(half);
  }
  int served = 0;
  for (int i = 0; i < 20; ++i) {
    if (exchange(serving.port, {get_request(i % 2 == 0 ? "/" : "/api/status")}).status() == 200) {
      ++served;
    }
    trickling[static_cast<std::size_t>(i)]->send("a");
  }
  EXPECT_EQ(served, 20) << "the other client is served while the first holds its places";
  // The server accepts in the order the connections were made: those past the client's cap are
  // closed without an answer, those within it are held.
  for (std::size_t i = SERVE_CONNECTIONS_PER_CLIENT; i < trickling.size(); ++i) {
    const answer got = trickling[i]->receive();
    EXPECT_TRUE(got.ended && got.bytes.empty()) << "connection " << i + 1 << " is closed";
  }
  // The last held one and the first are still open: their requests, ended now, are answered.
  for (const std::size_t i : {SERVE_CONNECTIONS_PER_CLIENT - 1, std::size_t{0}}) {
    ASSERT_TRUE(trickling[i]->send("a\r\n\r\n"));
    EXPECT_EQ(trickling[i]->receive(true).status(), 200) << "connection " << i + 1;
  }
  const finished_child stopped = serving.stop();
  EXPECT_EQ(stopped.result.status, 0) << stopped.result.err;
}

}  // namespace
