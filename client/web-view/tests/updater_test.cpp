/*
 * Tests the updater's version order, signature checks and manifest reading without a network.
 * Signer makes a fresh Ed25519 key pair, and release signs twice with it: once over the package's
 * bytes, once over the statement of version and file name. check_release judges the manifest's
 * entry and check_package the bytes, and the tests change one piece at a time to see it refused.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "qel_web_view/updater.hpp"

namespace qel_web_view::updater {
namespace {

std::string base64(const unsigned char* data, std::size_t size) {
  // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL that its
  // result does not count. A 32-byte key gives 44 characters in a buffer of 45.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A key pair made for the test, as the makers' signing tool would hold it.
class Signer {
 public:
  Signer() {
    EVP_PKEY* raw = nullptr;
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                          &EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &raw);
    // The key generation allocates the key, and from here on key_ owns and frees it.
    key_.reset(raw);
  }
  std::string public_key() const {
    unsigned char bytes[32];
    std::size_t size = sizeof bytes;
    EVP_PKEY_get_raw_public_key(key_.get(), bytes, &size);
    return base64(bytes, size);
  }
  std::string sign(std::string_view message) const {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing. It also takes the message in a
    // single call, so there are no update steps.
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    std::size_t size = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return base64(sig, size);
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

Release release(const Signer& signer, std::string version, std::string url, std::string_view package) {
  // The first signature covers the package and the second the version with the file name, so
  // neither of those two can be changed without signing again.
  return Release{version, "", "", url, signer.sign(package), signer.sign(signed_statement(version, file_name_of(url)))};
}

TEST(UpdaterTest, ComparesVersionsByNumbers) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  };
  // Parts compare as numbers, so 0.10.0 is above 0.9.9. A missing part counts as zero, and what
  // follows "-" or "+" does not make a version newer.
  for (const Case& c : {Case{"0.3.9", "0.3.8", true}, Case{"0.10.0", "0.9.9", true}, Case{"1.0", "0.99.99", true},
                        Case{"0.3.8", "0.3.8", false}, Case{"0.3.8.0", "0.3.8", false}, Case{"0.3.7", "0.3.8", false},
                        Case{"0.3.8-beta", "0.3.8", false}, Case{"0.3.9+build.7", "0.3.8", true}}) {
    EXPECT_EQ(is_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
  }
}

TEST(UpdaterTest, TakesOnlyANewerSignedReleaseAndItsOwnPackage) {
  const Signer makers;
  const Signer stranger;
  const std::string package = "installer bytes";
  const auto good = release(makers, "0.3.9", "https://dl.example/qel-0.3.9.exe", package);
  ASSERT_TRUE(check_release(makers.public_key(), good, "0.3.8"));
  ASSERT_TRUE(check_package(makers.public_key(), good, package));

  // An old, validly signed package offered under a higher manifest version.
  auto downgrade = release(makers, "0.3.7", "https://dl.example/qel-0.3.7.exe", "old installer");
  EXPECT_FALSE(check_release(makers.public_key(), downgrade, "0.3.8"));
  // The first refusal came from 0.3.7 being older than 0.3.8. The raised number would pass that
  // comparison, but the signed statement still names 0.3.7.
  downgrade.version = "0.4.0";
  EXPECT_FALSE(check_release(makers.public_key(), downgrade, "0.3.8"));
  // The same signed version under another file name.
  auto renamed = good;
  renamed.url = "https://dl.example/other.exe";
  EXPECT_FALSE(check_release(makers.public_key(), renamed, "0.3.8"));
  // A signature of another key, a file that is not the signed one.
  EXPECT_FALSE(check_release(makers.public_key(), release(stranger, "0.3.9", good.url, package), "0.3.8"));
  EXPECT_FALSE(check_package(makers.public_key(), good, package + "!"));
  // Without a public key no package is accepted, even one that is rightly signed.
  EXPECT_FALSE(check_package("", good, package));
  EXPECT_FALSE(check_package(makers.public_key(), Release{good.version, "", "", good.url, "bm90IGEgc2ln", ""}, package));
}

TEST(UpdaterTest, ReadsTheManifestOfThisPlatform) {
  const auto text = R"({"version":"0.3.9","notes":"n","pub_date":"2026-12-01T00:00:00Z",
    "platforms":{"linux-x86_64":{"url":"https://dl/x.deb","signature":"s","version_signature":"v"}}})";
  const auto parsed = parse_manifest(text, "linux-x86_64");
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->version, "0.3.9");
  EXPECT_EQ(parsed->url, "https://dl/x.deb");
  EXPECT_EQ(file_name_of(parsed->url), "x.deb");
  // The text has an entry for linux-x86_64 alone, so another platform gets an error. So does an
  // entry that lacks its signatures.
  EXPECT_FALSE(parse_manifest(text, "windows-x86_64"));
  EXPECT_FALSE(parse_manifest(R"({"version":"1","platforms":{"linux-x86_64":{"url":"u"}}})", "linux-x86_64"));
}

}  // namespace
}  // namespace qel_web_view::updater
