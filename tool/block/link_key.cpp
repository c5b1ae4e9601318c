// The link key: Nettle's AES-128, chained as Matyas-Meyer-Oseas.
#include "link_key.h"

#include <nettle/aes.h>

#include <algorithm>
#include <stdexcept>

#include "bytes.h"

namespace {

constexpr std::size_t BLOCK = 16;

// h = E(h, m) XOR m: the block encrypted under the hash so far, then added to it.
void hash_block(link_key_bytes &hash, const std::uint8_t *block) {
  aes128_ctx context{};
  aes128_set_encrypt_key(&context, hash.data());
  link_key_bytes cipher{};
  aes128_encrypt(&context, BLOCK, cipher.data(), block);
  for (std::size_t i = 0; i < BLOCK; ++i) {
    hash[i] = static_cast<std::uint8_t>(cipher[i] ^ block[i]);
  }
}

}  // namespace

link_key_bytes mmo_hash(std::span<const std::uint8_t> message) {
  if (message.size() > MMO_HASH_MAX_SIZE) {
    throw std::invalid_argument("message too long for the 16-bit length of the MMO hash");
  }
  // The message, 0x80, zeros, and 2 bytes of bit length closing the last block.
  const std::size_t padded_size = (message.size() + 1 + 2 + BLOCK - 1) / BLOCK * BLOCK;
  // Only the blocks in use are cleared: clearing all 8 KiB cost more than the hash of a code.
  std::array<std::uint8_t, MMO_HASH_MAX_SIZE + 1 + 2 + BLOCK> padded;
  std::copy(message.begin(), message.end(), padded.begin());
  std::fill(padded.begin() + static_cast<std::ptrdiff_t>(message.size()),
            padded.begin() + static_cast<std::ptrdiff_t>(padded_size), 0);
  padded[message.size()] = 0x80;
  const std::size_t bits = message.size() * 8;
  padded[padded_size - 2] = static_cast<std::uint8_t>(bits >> 8);
  padded[padded_size - 1] = static_cast<std::uint8_t>(bits & 0xFFU);

  link_key_bytes hash{};
  for (std::size_t offset = 0; offset < padded_size; offset += BLOCK) {
    hash_block(hash, padded.data() + offset);
  }
  return hash;
}

link_key_bytes link_key(std::span<const std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code_and_crc) {
  return mmo_hash(code_and_crc);
}

std::string link_key_text(std::span<const std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code_and_crc) {
  return hex_text(link_key(code_and_crc));
}

std::string link_key_text(std::string_view code_and_crc_hex) {
  std::array<std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code{};
  return parse_hex(code_and_crc_hex, code) ? link_key_text(code) : "";
}
