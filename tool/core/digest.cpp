#include "digest.h"

#include <nettle/sha2.h>

#include <array>
#include <cstdint>

// Nettle's SHA-256: no set-up beyond its context (libcrypto's fetch of a digest read its
// configuration and searched its providers, several times the cost of a registry's issue).
std::string sha256_hex(std::string_view bytes) {
  sha256_ctx context{};
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const std::uint8_t *>(bytes.data()));
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  sha256_digest(&context, digest.size(), digest.data());
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 15];
  }
  return text;
}
