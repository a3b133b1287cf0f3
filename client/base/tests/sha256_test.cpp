/*
 * Checks SHA-256, HMAC-SHA-256 and the hex codec against published digests. The same vectors go
 * through the one-shot hex_digest() and through a Hasher fed in pieces, so the two paths must
 * agree. Raw digests are turned into text by hex::encode(), which has its own test at the end.
 */
#include "qel_base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_base/hex.hpp"

namespace {

// The input is a std::string, since one vector is a single NUL byte that a C string would lose.
struct Vector {
  std::string input;
  const char* digest;
};

// FIPS 180-2 and NIST CAVP examples.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
};

TEST(Sha256Test, KnownVectors) {
  // Prints the size, not the input, because one vector is a million bytes long.
  for (const auto& v : kVectors) EXPECT_EQ(qel_base::sha256::hex_digest(v.input), v.digest) << v.input.size();
}

TEST(Sha256Test, HasherInPiecesEqualsOneShotAndRestarts) {
  for (const auto& v : kVectors) {
    qel_base::sha256::Hasher h;
    // 4099 is 64 * 64 + 3, so each piece shifts the 64-byte block boundary by three bytes and
    // leaves a partial block to carry over. The empty vector makes no update() call at all.
    for (std::size_t i = 0; i < v.input.size(); i += 4099) h.update(std::string_view(v.input).substr(i, 4099));
    EXPECT_EQ(qel_base::hex::encode(h.finish()), v.digest);
    // finish() must leave the hasher as new; leftover state would change the digest of "abc".
    h.update("abc");
    EXPECT_EQ(h.finish(), qel_base::sha256::digest("abc"));
  }
}

// RFC 4231 cases 1, 2 and 6 (a key longer than a block is hashed first);
// the same key digests again to the same text.
TEST(Sha256Test, HmacKnownVectors) {
  struct Case {
    std::string key;
    std::string data;
    const char* mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    // The span points into c.key, which outlives the Hmac.
    const qel_base::sha256::Hmac hmac(
        std::span(reinterpret_cast<const std::uint8_t*>(c.key.data()), c.key.size()));
    EXPECT_EQ(qel_base::hex::encode(hmac.digest(c.data)), c.mac) << c.data;
    EXPECT_EQ(qel_base::hex::encode(hmac.digest(c.data)), c.mac) << c.data;
  }
}

TEST(HexTest, EncodeDecode) {
  const std::vector<std::uint8_t> bytes{0x00, 0x7F, 0x80, 0xAB, 0xFF};
  EXPECT_EQ(qel_base::hex::encode(bytes), "007f80abff");
  EXPECT_EQ(qel_base::hex::decode("007F80abFF"), bytes);
  // Empty text is valid and yields an empty vector, not a failure.
  EXPECT_EQ(qel_base::hex::decode(""), std::vector<std::uint8_t>{});
  // Odd lengths, non-hex letters and spaces at either end are all refused.
  for (const char* bad : {"0", "0g", "zz", " 00", "00 "}) EXPECT_FALSE(qel_base::hex::decode(bad).has_value()) << bad;
}

}  // namespace
