/*
 * Admits or refuses connections by counting the open ones per client key and in total under one
 * mutex; each slot that take hands out calls give_back from its destructor.
 */
#include "serve_clients.h"

#include <array>

std::string client_key(const boost::asio::ip::address &address) {
  if (address.is_v4()) {
    return address.to_v4().to_string();
  }
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  }
  std::array<unsigned char, 16> bytes = v6.to_bytes();
  // Zeroing the last 8 bytes gives every address of one /64 the same key: 2001:db8:1:2::1 becomes
  // "2001:db8:1:2::/64".
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

std::unique_ptr<client_slots::slot> client_slots::take(const boost::asio::ip::address &address) {
  std::string key = client_key(address);
  const std::lock_guard<std::mutex> lock(mutex_);
  std::size_t &client = per_key_[key];
  if (open_ >= total_ || client >= per_client_) {
    // The lookup above inserted a 0 for a new key, which must not stay behind when the place is
    // refused.
    if (client == 0) {
      per_key_.erase(key);
    }
    return nullptr;
  }
  ++client;
  ++open_;
  return std::make_unique<slot>(*this, std::move(key));
}

void client_slots::give_back(const std::string &key) {
  const std::lock_guard<std::mutex> lock(mutex_);
  --open_;
  const auto found = per_key_.find(key);
  if (found != per_key_.end() && --found->second == 0) {
    per_key_.erase(found);
  }
}
