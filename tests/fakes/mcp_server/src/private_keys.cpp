#include "qel_fakes/private_keys.hpp"

#include <fmt/format.h>

#include <string_view>

namespace qel_fakes::mcp_server {

namespace {

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// `chars` characters of base64 after `start`, padded as an encoder pads,
// wrapped at `width`.
std::vector<std::string> wrapped_base64(std::mt19937_64& random, std::string start, std::size_t chars, std::size_t width) {
  std::string text = std::move(start);
  while (text.size() < chars) text += kBase64[random() % kBase64.size()];
  text.resize(chars / 4 * 4);
  if (random() % 2 == 0) text.back() = '=';
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size(); at += width) lines.push_back(text.substr(at, width));
  return lines;
}

PrivateKey pem_key(std::mt19937_64& random, std::string_view label, std::string start, std::size_t chars,
                   std::size_t width, const std::vector<std::string>& headers = {}) {
  PrivateKey key{{fmt::format("-----BEGIN {}-----", label)}, wrapped_base64(random, std::move(start), chars, width),
                 {fmt::format("-----END {}-----", label)}};
  key.head.insert(key.head.end(), headers.begin(), headers.end());
  return key;
}

}  // namespace

std::vector<std::string> PrivateKey::lines() const {
  std::vector<std::string> out = head;
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

PrivateKey PrivateKey::prefixed(const std::string& prefix) const {
  PrivateKey out = *this;
  for (std::vector<std::string>* part : {&out.head, &out.body, &out.tail}) {
    for (std::string& line : *part) line.insert(0, prefix);
  }
  return out;
}

PrivateKey putty_key(std::mt19937_64& random, std::size_t width) {
  const std::vector<std::string> open = wrapped_base64(random, "AAAAB3NzaC1yc2EAAAADAQAB", 368, width);
  const std::vector<std::string> hidden = wrapped_base64(random, "AAABAQ", 1000, width);
  PrivateKey key{{"PuTTY-User-Key-File-3: ssh-rsa", "Encryption: none", "Comment: rsa-key-20240521",
                  fmt::format("Public-Lines: {}", open.size())},
                 hidden,
                 {"Private-MAC: 6d1c2b0e9f8a7c6b5d4e3f2a1b0c9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c"}};
  key.head.insert(key.head.end(), open.begin(), open.end());
  key.head.push_back(fmt::format("Private-Lines: {}", hidden.size()));
  return key;
}

PrivateKey openssh_key(std::mt19937_64& random, std::size_t width) {
  return pem_key(random, "OPENSSH PRIVATE KEY", "b3BlbnNzaC1rZXktdjEAAAAABG5vbmU", 400, width);
}

PrivateKey rsa_key(std::mt19937_64& random, std::size_t width) {
  return pem_key(random, "RSA PRIVATE KEY", "MIIEpAIBAAKCAQEA", 1588, width);
}

PrivateKey any_private_key(std::mt19937_64& random, std::size_t width) {
  switch (random() % 7) {
    case 0: return openssh_key(random, width);
    case 1: return rsa_key(random, width);
    case 2: return pem_key(random, "PRIVATE KEY", "MIIEvQIBADANBgkqhkiG9w0BAQEFAASC", 1624, width);
    case 3: return pem_key(random, "EC PRIVATE KEY", "MHcCAQEEI", 164, width);
    case 4: return pem_key(random, "ENCRYPTED PRIVATE KEY", "MIIFHDBOBgkqhkiG9w0BBQ0wQTAp", 1752, width);
    case 5:
      return pem_key(random, "RSA PRIVATE KEY", "", 1600, width,
                     {"Proc-Type: 4,ENCRYPTED", "DEK-Info: AES-128-CBC,9F1E3A6B0C4D2E8F7A5B1C3D9E0F2A4B", ""});
    default: return putty_key(random, width);
  }
}

PrivateKey ssh2_key(std::mt19937_64& random, std::size_t width, bool headers) {
  PrivateKey key{{"---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----"}, {}, {"---- END SSH2 ENCRYPTED PRIVATE KEY ----"}};
  if (headers) {
    key.body = {fmt::format("Subject: adm{}", random() % 1000),
                fmt::format("Comment: \"2048-bit rsa, adm@db{:02} \\", random() % 100),
                fmt::format("Mon May 20 2024 {:02}:45:07\"", random() % 24)};
  }
  const std::vector<std::string> body = wrapped_base64(random, "P2/56wAAA", 1240, width);
  key.body.insert(key.body.end(), body.begin(), body.end());
  return key;
}

PrivateKey pgp_key(std::mt19937_64& random, std::size_t width, bool headers) {
  PrivateKey key{{"-----BEGIN PGP PRIVATE KEY BLOCK-----"}, {}, {"-----END PGP PRIVATE KEY BLOCK-----"}};
  if (headers) {
    key.head.push_back("Version: GnuPG v2");
    key.head.push_back(fmt::format("Comment: adm{}@db01.corp.example", random() % 1000));
  }
  key.head.emplace_back();
  key.body = wrapped_base64(random, "lQOYBGZLx0EBCAC", 1320, width);
  key.body.push_back("=" + wrapped_base64(random, "", 4, 4).front());
  return key;
}

PrivateKey any_key_block(std::mt19937_64& random, std::size_t width) {
  switch (random() % 3) {
    case 0: return ssh2_key(random, width, random() % 2 == 0);
    case 1: return pgp_key(random, width, random() % 2 == 0);
    default: return any_private_key(random, width);
  }
}

}  // namespace qel_fakes::mcp_server
