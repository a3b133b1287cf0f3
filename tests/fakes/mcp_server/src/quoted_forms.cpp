#include "qel_fakes/quoted_forms.hpp"

#include <openssl/evp.h>

#include <fmt/format.h>

#include <vector>

namespace qel_fakes::mcp_server {

namespace {

// Where each character of a UTF-8 text starts, and its end.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  return starts;
}

std::string hex_of(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += fmt::format("{:02X}", static_cast<unsigned char>(c));
  return out;
}

// Windows-1251 of the ASCII and Russian letters, "?" for any other
// character: enough for the secrets tests hand over.
std::string cp1251_of(std::string_view text) {
  const std::vector<std::size_t> at = char_starts(text);
  std::string out;
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    const std::string_view c = text.substr(at[i], at[i + 1] - at[i]);
    if (c.size() == 1) {
      out += c;
      continue;
    }
    const auto byte = [&](std::size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(c[k])); };
    const unsigned code = c.size() == 2 ? ((byte(0) & 0x1Fu) << 6) | (byte(1) & 0x3Fu) : 0;
    if (code >= 0x410 && code <= 0x44F) {
      out += static_cast<char>(0xC0 + (code - 0x410));
    } else if (code == 0x401 || code == 0x451) {
      out += static_cast<char>(code == 0x401 ? 0xA8 : 0xB8);
    } else {
      out += '?';
    }
  }
  return out;
}

}  // namespace

std::string base64_of(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string quoted_form(std::string_view form, std::string_view secret) {
  const std::vector<std::size_t> at = char_starts(secret);
  const std::size_t chars = at.size() - 1;
  const std::size_t half = at[(chars + 1) / 2];
  if (form == "base64") return base64_of(secret);
  if (form == "hex") return hex_of(secret);
  if (form == "split") return std::string(secret.substr(0, half)) + "\n" + std::string(secret.substr(half));
  if (form == "first_half") return std::string(secret.substr(0, half));
  if (form == "cp1251") return cp1251_of(secret);
  if (form == "cut") return std::string(secret.substr(0, at[chars == 0 ? 0 : chars - 1])) + "…";
  return {};
}

}  // namespace qel_fakes::mcp_server
