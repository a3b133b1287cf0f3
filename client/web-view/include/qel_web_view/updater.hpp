// The updater's checks: a release is taken only when its version is newer
// than the running one, its manifest's version and file name carry the
// makers' Ed25519 signature, and the downloaded file carries it too. The
// public key is a build setting; the program holds no private key.
//
// Manifest: {"version", "notes", "pub_date", "platforms": {"<os>-<arch>":
// {"url", "signature", "version_signature"}}}; signatures in base64.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace qel_web_view::updater {

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;          // over the package's bytes
  std::string version_signature;  // over signed_statement(version, file name)
};

std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform);

// Dot-separated numbers before any "-" or "+"; missing parts count as 0.
bool is_newer(std::string_view candidate, std::string_view running);

// The last path segment of the package address.
std::string file_name_of(std::string_view url);

// "qel-update\n<version>\n<file name>", what the version signature covers.
std::string signed_statement(std::string_view version, std::string_view file_name);

// Ed25519 over `message`; the key is the base64 of its 32 raw bytes.
std::expected<void, std::string> verify_signature(std::string_view public_key, std::string_view signature,
                                                  std::string_view message);

// Refuses a release that is not newer or whose manifest statement is not
// signed; checked before anything is downloaded.
std::expected<void, std::string> check_release(std::string_view public_key, const Release& release,
                                               std::string_view running_version);

// Refuses a downloaded file that the release's signature does not cover.
std::expected<void, std::string> check_package(std::string_view public_key, const Release& release,
                                               std::string_view package);

}  // namespace qel_web_view::updater
