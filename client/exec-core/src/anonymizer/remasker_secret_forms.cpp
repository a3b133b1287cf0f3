// The forms only a secret is hidden in: servers and drivers quote a password
// base64-encoded (alone or in a Basic header with its login), as hex, and
// spread over lines or blanks.
#include <algorithm>
#include <qel_base/hex.hpp>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kBase64Url = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// With "=" padding; its unpadded form is the text without the "=".
std::string base64(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? alphabet[group >> (18 - 6 * k) & 0x3F] : '=';
  }
  return out;
}

void push_new(std::vector<RemaskEntry>& list, std::string text) {
  if (text.empty() || std::ranges::find(list, text, &RemaskEntry::text) != list.end()) return;
  list.push_back({std::move(text), kWholeValue});
}

void push_base64_forms(std::vector<RemaskEntry>& list, std::string_view bytes) {
  for (const std::string_view alphabet : {kBase64, kBase64Url}) {
    std::string padded = base64(bytes, alphabet);
    push_new(list, padded.substr(0, padded.find('=')));
    push_new(list, std::move(padded));
  }
}

std::string without_blanks(std::string_view text) {
  std::string out;
  for (std::size_t pos = 0; pos < text.size();) {
    const qel_base::unicode::Decoded d = qel_base::unicode::decode_at(text, pos);
    if (!d.valid || !qel_base::unicode::is_white_space(d.code_point)) out.append(text, pos, d.length);
    pos += d.length;
  }
  return out;
}

}  // namespace

std::vector<RemaskEntry> secret_variants(std::string_view secret, std::string_view login) {
  std::vector<RemaskEntry> list = variants(secret);
  push_base64_forms(list, secret);
  if (!login.empty()) push_base64_forms(list, std::string(login) + ":" + std::string(secret));
  // One case here: the search lowers both sides, so either case is found.
  push_new(list, qel_base::hex::encode(secret));
  // The reading without white space finds a secret spread over blanks; a
  // secret with blanks of its own is found there as it reads without them.
  push_new(list, without_blanks(secret));
  return list;
}

}  // namespace qel_exec_core::anonymizer::remasker
