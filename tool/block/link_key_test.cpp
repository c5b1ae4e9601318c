// The link key against the published install code vector, and the MMO hash against a second
// implementation built here on OpenSSL's AES-128 (libcrypto's ECB, no padding): 1,000
// random install codes with their CRCs, and messages of every length around the block
// boundaries, where the padding's length field moves into a block of its own.
#include "link_key.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "bytes.h"
#include "production_config.h"
#include "production_config_secur.h"

namespace {

using bytes = std::vector<std::uint8_t>;
constexpr std::size_t BLOCK = 16;

std::string hex_digits(std::span<const std::uint8_t> data) {
  return hex_text(data);
}

bytes from_hex(std::string_view text) {
  bytes out(text.size() / 2);
  EXPECT_TRUE(parse_hex(text, out)) << text;
  return out;
}

// The message padded as the hash defines it: 0x80, zeros, bit length in the last two bytes.
bytes padded(const bytes &message) {
  bytes out = message;
  out.push_back(0x80);
  while (out.size() % BLOCK != BLOCK - 2) {
    out.push_back(0);
  }
  const std::size_t bits = message.size() * 8;
  out.push_back(static_cast<std::uint8_t>(bits >> 8));
  out.push_back(static_cast<std::uint8_t>(bits));
  return out;
}

// AES-128-ECB of `input` (whole blocks) under `key` by OpenSSL.
bytes openssl_encrypt(const link_key_bytes &key, const bytes &input) {
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(
      EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  bytes out(input.size() + BLOCK);
  int written = 0;
  int last = 0;
  if (!context ||
      EVP_EncryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1 ||
      EVP_EncryptUpdate(context.get(), out.data(), &written, input.data(),
                        static_cast<int>(input.size())) != 1 ||
      EVP_EncryptFinal_ex(context.get(), out.data() + written, &last) != 1) {
    throw std::runtime_error("OpenSSL's AES-128-ECB failed");
  }
  out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(last));
  return out;
}

// The MMO hash of each message, block by block: the blocks of all messages that are to be
// encrypted under one key (at first the zero key for every message) are encrypted together.
std::vector<link_key_bytes> openssl_mmo(const std::vector<bytes> &messages) {
  std::vector<bytes> blocks;
  std::vector<link_key_bytes> hashes(messages.size(), link_key_bytes{});
  std::size_t most_blocks = 0;
  for (const bytes &message : messages) {
    blocks.push_back(padded(message));
    most_blocks = std::max(most_blocks, blocks.back().size() / BLOCK);
  }
  for (std::size_t block = 0; block < most_blocks; ++block) {
    std::map<link_key_bytes, std::vector<std::size_t>> by_key;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (block < blocks[i].size() / BLOCK) {
        by_key[hashes[i]].push_back(i);
      }
    }
    for (const auto &[key, indexes] : by_key) {
      bytes input;
      for (const std::size_t i : indexes) {
        input.insert(input.end(), blocks[i].begin() + static_cast<std::ptrdiff_t>(block * BLOCK),
                     blocks[i].begin() + static_cast<std::ptrdiff_t>((block + 1) * BLOCK));
      }
      const bytes cipher = openssl_encrypt(key, input);
      EXPECT_EQ(cipher.size(), input.size());
      for (std::size_t n = 0; n < indexes.size(); ++n) {
        for (std::size_t b = 0; b < BLOCK; ++b) {
          hashes[indexes[n]][b] =
              static_cast<std::uint8_t>(cipher.at(n * BLOCK + b) ^ input[n * BLOCK + b]);
        }
      }
    }
  }
  return hashes;
}

// An install code followed by its CRC-16/X-25, low byte first.
bytes with_crc(bytes code) {
  const std::uint16_t crc = installcode_crc(code.data());
  code.push_back(static_cast<std::uint8_t>(crc & 0xFFU));
  code.push_back(static_cast<std::uint8_t>(crc >> 8));
  return code;
}

struct hash_case {
  const char *name;
  std::vector<bytes> messages;
  std::vector<std::string> published = {};  // known results, or none
  bool install_codes = true;                // 18-byte messages through link_key()
};

std::vector<bytes> random_codes(std::size_t count) {
  std::mt19937 random(20261231);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<bytes> codes;
  for (std::size_t n = 0; n < count; ++n) {
    bytes code(INSTALLCODE_SIZE);
    for (std::uint8_t &b : code) {
      b = static_cast<std::uint8_t>(byte(random));
    }
    codes.push_back(with_crc(code));
  }
  return codes;
}

std::vector<bytes> every_length(std::size_t most) {
  std::vector<bytes> messages;
  for (std::size_t size = 0; size <= most; ++size) {
    bytes message(size);
    for (std::size_t i = 0; i < size; ++i) {
      message[i] = static_cast<std::uint8_t>(0xC0 + i);
    }
    messages.push_back(message);
  }
  return messages;
}

TEST(LinkKey, MatchesThePublishedVectorAndAnIndependentAesOnRandomCodes) {
  const std::vector<hash_case> cases = {
      {.name = "published install code 83FE...D505, its CRC 0xB5C3 stored C3 B5",
       .messages = {from_hex("83FED3407A939723A5C639B26916D505C3B5")},
       .published = {"66B6900981E1EE3CA4206B6B861C02BB"}},
      {.name = "1,000 random install codes with their CRCs", .messages = random_codes(1000)},
      // 13 bytes and the padding fill one block; 14 need two; 29 and 30 the same at two.
      {.name = "messages of 0 to 48 bytes", .messages = every_length(48), .install_codes = false},
  };
  for (const hash_case &test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<link_key_bytes> reference = openssl_mmo(test.messages);
    for (std::size_t i = 0; i < test.messages.size(); ++i) {
      const bytes &message = test.messages[i];
      SCOPED_TRACE("message " + hex_digits(message));
      const link_key_bytes hash = mmo_hash(message);
      EXPECT_EQ(hex_digits(hash), hex_digits(reference[i]));
      if (i < test.published.size()) {
        EXPECT_EQ(hex_digits(hash), test.published[i]);
        EXPECT_EQ(hex_digits(reference[i]), test.published[i]);
      }
      if (test.install_codes) {
        ASSERT_EQ(message.size(), INSTALLCODE_AND_CRC_SIZE);
        const std::span<const std::uint8_t, INSTALLCODE_AND_CRC_SIZE> code(message.data(),
                                                                           message.size());
        EXPECT_EQ(link_key(code), hash);
        EXPECT_EQ(link_key_text(code), hex_digits(hash));
      }
    }
  }
}

TEST(LinkKey, RefusesAMessageTooLongForTheLengthField) {
  const bytes longest(MMO_HASH_MAX_SIZE);
  EXPECT_NO_THROW(mmo_hash(longest));
  const bytes too_long(MMO_HASH_MAX_SIZE + 1);
  EXPECT_THROW(mmo_hash(too_long), std::invalid_argument);
}

}  // namespace
