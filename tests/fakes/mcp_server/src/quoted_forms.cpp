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

constexpr std::string_view kFormNames[] = {"base64",       "hex",         "split",          "first_half", "cut",
                                           "all_but_last", "all_but_first", "dots",         "utf16le_hex", "utf16le_base64",
                                           "nbsp",         "inner_base64", "cp1251",        "utf16le"};

}  // namespace

std::span<const std::string_view> quoted_form_names() { return kFormNames; }

std::string utf16le_of(std::string_view text) {
  const std::vector<std::size_t> at = char_starts(text);
  std::string out;
  const auto unit = [&](unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8);
  };
  for (std::size_t i = 0; i + 1 < at.size(); ++i) {
    const std::string_view c = text.substr(at[i], at[i + 1] - at[i]);
    unsigned code = static_cast<unsigned char>(c[0]);
    if (c.size() > 1) {
      code &= 0xFFu >> (c.size() + 1);
      for (std::size_t k = 1; k < c.size(); ++k) code = code << 6 | (static_cast<unsigned char>(c[k]) & 0x3Fu);
    }
    if (code >= 0x10000) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
  }
  return out;
}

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
  const std::size_t last = at[chars == 0 ? 0 : chars - 1];
  if (form == "cut") return std::string(secret.substr(0, last)) + "…";
  if (form == "all_but_last") return std::string(secret.substr(0, last));
  if (form == "all_but_first") return std::string(secret.substr(at[chars == 0 ? 0 : 1]));
  if (form == "dots") return std::string(secret.substr(0, half)) + "...";
  if (form == "utf16le_hex") return hex_of(utf16le_of(secret));
  if (form == "utf16le_base64") return base64_of(utf16le_of(secret));
  if (form == "nbsp") return std::string(secret.substr(0, half)) + "\u00A0" + std::string(secret.substr(half));
  if (form == "inner_base64") return base64_of("u=q;pw=" + std::string(secret) + ";");
  if (form == "utf16le") return utf16le_of(secret);
  return {};
}

}  // namespace qel_fakes::mcp_server
