#include "digest.h"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace {

// SHA-256 fetched from the default provider once per process (a fetch reads the configuration
// and searches the providers); a fetched digest can be shared between threads.
const EVP_MD *sha256() {
  static EVP_MD *const DIGEST = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (DIGEST == nullptr) {
    throw std::runtime_error("libcrypto has no SHA-256");
  }
  return DIGEST;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += DIGITS[digest[i] >> 4];
    text += DIGITS[digest[i] & 15];
  }
  return text;
}
