// The connections serve holds open at once, in all and per client, so that one client cannot take
// every place: a client is one IPv4 address, or one IPv6 /64 network (which one host commonly
// holds whole, and so could otherwise spread its connections over).
#ifndef SERVE_CLIENTS_H
#define SERVE_CLIENTS_H

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// Connections one client may hold open at once unless --max-client-connections says otherwise:
// more than a browser opens to one server (6), few enough that a client holding its whole share
// with stalled requests leaves most of the default 256 places to the others.
constexpr std::size_t SERVE_CONNECTIONS_PER_CLIENT = 32;

// The name a client is counted under: the IPv4 address (an IPv4-mapped IPv6 address too), or
// the IPv6 address's first 64 bits.
std::string client_key(const boost::asio::ip::address &address);

class client_slots {
 public:
  client_slots(std::size_t total, std::size_t per_client)
      : total_(total), per_client_(per_client) {}

  // A taken place, given back when it is destroyed.
  class slot {
   public:
    slot(client_slots &owner, std::string key) : owner_(owner), key_(std::move(key)) {}
    ~slot() { owner_.give_back(key_); }
    slot(const slot &) = delete;
    slot &operator=(const slot &) = delete;

   private:
    client_slots &owner_;
    std::string key_;
  };

  // A place for a connection from `address`, or null when every place or all of the client's
  // are taken.
  std::unique_ptr<slot> take(const boost::asio::ip::address &address);

 private:
  void give_back(const std::string &key);

  std::size_t total_;
  std::size_t per_client_;
  std::mutex mutex_;
  std::size_t open_ = 0;
  std::map<std::string, std::size_t> per_key_;  // only clients with a connection open
};

#endif
