/*
 * Reads an update manifest, compares versions and checks Ed25519 signatures; it downloads and
 * installs nothing. The steps build on each other: `parse_manifest` yields the release for one
 * platform, `check_release` judges it before the download, and `check_package` judges the bytes
 * received. Both checks end in `verify_signature` and differ in the message covered: a short
 * statement that ties version to file name, or the package itself. No state is kept between calls,
 * so the caller must keep the order and stop at the first error.
 */
#include "qel_web_view/updater.hpp"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <optional>
#include <vector>

#include "qel_base/records.hpp"

namespace qel_web_view::updater {
namespace {

struct PlatformEntry {
  std::string url;
  std::string signature;
  std::string version_signature;
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformEntry> platforms;
};

constexpr auto qel_record(qel_base::records::Tag<PlatformEntry>) {
  using namespace qel_base::records;
  return struct_record<PlatformEntry>("PlatformEntry", required("url", &PlatformEntry::url),
                                      required("signature", &PlatformEntry::signature),
                                      required("version_signature", &PlatformEntry::version_signature));
}

// `notes` and `pub_date` may be missing, and `parse_manifest` then gives them as empty strings.
constexpr auto qel_record(qel_base::records::Tag<Manifest>) {
  using namespace qel_base::records;
  return struct_record<Manifest>("Manifest", required("version", &Manifest::version),
                                 optional("notes", &Manifest::notes), optional("pub_date", &Manifest::pub_date),
                                 required("platforms", &Manifest::platforms));
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // `EVP_DecodeBlock` works on whole groups of four characters, so unpadded base64 is refused.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> out(text.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  // `EVP_DecodeBlock` counts padding as decoded zero bytes. A 32-byte key is 44 characters with
  // one "=": 44 / 4 * 3 = 33, less 1 gives 32. A 64-byte signature is 88 characters with two: 66 -
  // 2 = 64.
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) --size;
  out.resize(size);
  return out;
}

std::vector<std::uint64_t> version_parts(std::string_view version) {
  // Drops the suffix; without one, `find_first_of` gives npos and the whole text stays.
  version = version.substr(0, version.find_first_of("-+"));
  std::vector<std::uint64_t> parts;
  while (true) {
    const auto dot = version.find('.');
    const auto piece = version.substr(0, dot);
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    // A piece that is empty, too large or not wholly digits counts as 0, so "1.2b.3" becomes {1,
    // 0, 3}.
    parts.push_back(error == std::errc() && end == piece.data() + piece.size() ? number : 0);
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  auto manifest = qel_base::records::from_text<Manifest>(text);
  if (!manifest) return std::unexpected("update manifest: " + manifest.error().text());
  // The match on the platform name is exact; a manifest without that entry is an error, not an
  // empty release.
  const auto entry = manifest->platforms.find(std::string(platform));
  if (entry == manifest->platforms.end())
    return std::unexpected("update manifest has no package for " + std::string(platform));
  return Release{manifest->version, manifest->notes.value_or(""), manifest->pub_date.value_or(""), entry->second.url,
                 entry->second.signature, entry->second.version_signature};
}

bool is_newer(std::string_view candidate, std::string_view running) {
  auto a = version_parts(candidate);
  auto b = version_parts(running);
  // Pads the shorter list with zeros, so "1.2" and "1.2.0" compare as equal and neither is newer.
  a.resize(std::max(a.size(), b.size()));
  b.resize(a.size());
  // Vectors compare part by part as numbers: {1, 10, 0} is above {1, 9, 3}, where a text
  // comparison would say the opposite. As suffixes are dropped, "1.2.0-rc1" is not newer than
  // "1.2.0".
  return a > b;
}

std::string file_name_of(std::string_view url) {
  // The query goes first, as it may hold slashes of its own: "/a/app.tar?x=b/c" gives "app.tar".
  url = url.substr(0, url.find_first_of("?#"));
  const auto slash = url.rfind('/');
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

std::string signed_statement(std::string_view version, std::string_view file_name) {
  // The signer must produce exactly these bytes; there is no newline at the end.
  return "qel-update\n" + std::string(version) + "\n" + std::string(file_name);
}

std::expected<void, std::string> verify_signature(std::string_view public_key, std::string_view signature,
                                                  std::string_view message) {
  const auto key = base64_decode(public_key);
  // The length is checked after decoding, so a key of another size is reported as a key problem
  // and not as a mismatch.
  if (!key || key->size() != 32) return std::unexpected(std::string("the update public key is not a 32-byte Ed25519 key"));
  const auto sig = base64_decode(signature);
  if (!sig || sig->size() != 64) return std::unexpected(std::string("the update signature is not a 64-byte Ed25519 signature"));
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing and takes the message in one
  // call.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return std::unexpected(std::string("the update signature cannot be checked"));
  // The result is 1 for a match, 0 for a mismatch and may be negative on other errors, so it is
  // compared with 1 and not used as a truth value.
  const int ok = EVP_DigestVerify(ctx.get(), sig->data(), sig->size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (ok != 1) return std::unexpected(std::string("the update signature does not match"));
  return {};
}

std::expected<void, std::string> check_release(std::string_view public_key, const Release& release,
                                               std::string_view running_version) {
  // A valid signature does not help an older release: the version is compared first, and an equal
  // one is refused too.
  if (!is_newer(release.version, running_version))
    return std::unexpected("the offered version " + release.version + " is not newer than " + std::string(running_version));
  // The file name is taken from the release's own address, so an address ending in another name
  // than the signed one fails.
  return verify_signature(public_key, release.version_signature,
                          signed_statement(release.version, file_name_of(release.url)));
}

std::expected<void, std::string> check_package(std::string_view public_key, const Release& release,
                                               std::string_view package) {
  return verify_signature(public_key, release.signature, package);
}

}  // namespace qel_web_view::updater
