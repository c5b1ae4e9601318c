// The link key: AES-128 from libcrypto through EVP, chained as Matyas-Meyer-Oseas.
#include "link_key.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "bytes.h"

namespace {

constexpr std::size_t BLOCK = 16;

struct cipher_context_free {
  void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-128 fetched from the default provider once per process: a fetch reads the configuration
// and searches the providers, which cost more than the hash itself. A fetched cipher can be
// shared between threads.
const EVP_CIPHER *aes_128_ecb() {
  static EVP_CIPHER *const CIPHER = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
  if (CIPHER == nullptr) {
    throw std::runtime_error("libcrypto has no AES-128");
  }
  return CIPHER;
}

// h = E(h, m) XOR m: the block encrypted under the hash so far, then added to it.
void hash_block(EVP_CIPHER_CTX *context, link_key_bytes &hash, const std::uint8_t *block) {
  link_key_bytes cipher{};
  int written = 0;
  if (EVP_EncryptInit_ex2(context, aes_128_ecb(), hash.data(), nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context, 0) != 1 ||
      EVP_EncryptUpdate(context, cipher.data(), &written, block, static_cast<int>(BLOCK)) != 1 ||
      written != static_cast<int>(BLOCK)) {
    throw std::runtime_error("AES-128 encryption failed in libcrypto");
  }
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
  std::array<std::uint8_t, MMO_HASH_MAX_SIZE + 1 + 2 + BLOCK> padded{};
  std::copy(message.begin(), message.end(), padded.begin());
  padded[message.size()] = 0x80;
  const std::size_t bits = message.size() * 8;
  padded[padded_size - 2] = static_cast<std::uint8_t>(bits >> 8);
  padded[padded_size - 1] = static_cast<std::uint8_t>(bits & 0xFFU);

  const std::unique_ptr<EVP_CIPHER_CTX, cipher_context_free> context(EVP_CIPHER_CTX_new());
  if (context == nullptr) {
    throw std::runtime_error("could not make a libcrypto cipher context");
  }
  link_key_bytes hash{};
  for (std::size_t offset = 0; offset < padded_size; offset += BLOCK) {
    hash_block(context.get(), hash, padded.data() + offset);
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
