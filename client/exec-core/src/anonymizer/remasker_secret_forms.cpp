// The forms only a secret is hidden in: servers and drivers quote a password
// base64-encoded (alone, in a Basic header with its login or inside a longer
// encoded text), as hex, in the UTF-16 or the code page a Windows program
// writes, misread in another code page, and spread over lines or blanks.
#include <algorithm>
#include <array>
#include <qel_base/hex.hpp>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

using qel_base::unicode::CodePage;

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

// The base64 characters whose six bits all come from `bytes` when these
// start at byte `offset` of a longer encoded text.
std::string inner_base64(std::string_view bytes, std::size_t offset, std::string_view alphabet) {
  std::string framed(offset, '\0');
  framed.append(bytes);
  framed.append(2, '\0');
  const std::size_t first = (8 * offset + 5) / 6;
  const std::size_t end = 8 * (offset + bytes.size()) / 6;
  return base64(framed, alphabet).substr(first, end - first);
}

void push_new(std::vector<RemaskEntry>& list, std::string text, std::uint8_t kind) {
  if (text.empty() || std::ranges::find(list, text, &RemaskEntry::text) != list.end()) return;
  list.push_back({std::move(text), kind});
}

// An inner base64 form that is also a whole one counts inside longer base64
// too, which the whole one does not.
void push_inner(std::vector<RemaskEntry>& list, std::string text) {
  const auto found = std::ranges::find(list, text, &RemaskEntry::text);
  if (found == list.end()) {
    push_new(list, std::move(text), kInnerEncoded);
  } else if (found->kind == kEncoded) {
    found->kind = kInnerEncoded;
  }
}

// Its base64 and base64url, padded and not, and its plain hex (lowered:
// the search lowers both sides, so either case is found). Hex spelled with
// prefixes and separators is read back to plain hex where it stands
// (`hex_runs`): one form for every spelling.
void push_encoded_forms(std::vector<RemaskEntry>& list, std::string_view bytes) {
  for (const std::string_view alphabet : {kBase64, kBase64Url}) {
    std::string padded = base64(bytes, alphabet);
    push_new(list, padded.substr(0, padded.find('=')), kEncoded);
    push_new(list, std::move(padded), kEncoded);
  }
  push_new(list, qel_base::hex::encode(bytes), kHex);
}

// The code pages a secret's bytes may be written in besides UTF-8 and
// UTF-16, and those its UTF-8 may be misread in.
constexpr std::array kWrittenIn = {CodePage::Windows1251, CodePage::Cp866, CodePage::Koi8R};
constexpr std::array kMisreadIn = {CodePage::Windows1251, CodePage::Cp866, CodePage::Latin1, CodePage::Windows1252};

// The text's bytes in those of the pages that can write all of it, unlike
// its UTF-8 and one another (an ASCII text's are its UTF-8).
std::vector<std::string> code_page_bytes(std::string_view text) {
  std::vector<std::string> forms;
  for (const CodePage page : kWrittenIn) {
    auto bytes = qel_base::unicode::to_code_page(text, page);
    if (bytes && *bytes != text && std::ranges::find(forms, *bytes) == forms.end()) forms.push_back(std::move(*bytes));
  }
  return forms;
}

// The text's bytes in every form, all encoded.
void push_encodings_of(std::vector<RemaskEntry>& list, std::string_view text) {
  for (const std::string& bytes : byte_forms(text)) push_encoded_forms(list, bytes);
}

// Its single-byte code pages' bytes raw (as percent escapes decode to them,
// or a line stands that no reading took), and those and its UTF-8
// as a reader that took them for another page spells them ("Р–СѓРє" for
// "Жук"): a line that is no UTF-8 is read as Windows-1251, a console's
// output as CP866.
void push_code_page_forms(std::vector<RemaskEntry>& list, std::string_view secret) {
  std::vector<std::string> read_wrongly{std::string(secret)};
  for (std::string& bytes : code_page_bytes(secret)) {
    push_new(list, bytes, kWholeValue);
    read_wrongly.push_back(std::move(bytes));
  }
  for (const std::string& bytes : read_wrongly) {
    for (const CodePage page : kMisreadIn) {
      std::string read = qel_base::unicode::from_code_page(bytes, page);
      if (read != secret) push_new(list, std::move(read), kWholeValue);
    }
  }
}

// Its UTF-16 bytes unread, which a line of other text may hold at an odd
// offset as well as an even one; a line that is no UTF-8 is read as
// Windows-1251 before it is masked, and then holds them so read.
void push_raw_utf16(std::vector<RemaskEntry>& list, std::string_view secret) {
  for (const bool big_endian : {false, true}) {
    std::string bytes = utf16_unread(secret, big_endian);
    const std::uint8_t kind = big_endian ? kUtf16Big : kUtf16Little;
    if (!qel_base::unicode::is_valid_utf8(bytes)) push_new(list, qel_base::unicode::utf8_or_cp1251(bytes), kind);
    push_new(list, std::move(bytes), kind);
  }
}

}  // namespace

std::vector<std::string> byte_forms(std::string_view text) {
  std::vector<std::string> forms{std::string(text), utf16_bytes(text, false), utf16_bytes(text, true)};
  for (std::string& bytes : code_page_bytes(text)) forms.push_back(std::move(bytes));
  return forms;
}

std::string utf16_bytes(std::string_view text, bool big_endian) {
  std::string out;
  for (const char16_t unit : qel_base::unicode::utf8_to_utf16(text)) {
    const auto high = static_cast<char>(unit >> 8);
    const auto low = static_cast<char>(unit & 0xFF);
    out += big_endian ? high : low;
    out += big_endian ? low : high;
  }
  return out;
}

std::string utf16_unread(std::string_view text, bool big_endian) {
  std::string bytes = utf16_bytes(text, big_endian);
  if (!big_endian && bytes.ends_with('\0')) bytes.pop_back();
  if (big_endian && bytes.starts_with('\0')) bytes.erase(0, 1);
  return bytes;
}

std::vector<RemaskEntry> secret_variants(std::string_view secret, std::string_view login) {
  std::vector<RemaskEntry> list = variants(secret);
  push_encodings_of(list, secret);
  if (!login.empty()) push_encodings_of(list, std::string(login) + ":" + std::string(secret));
  push_raw_utf16(list, secret);
  push_code_page_forms(list, secret);
  // A shorter secret's few characters would turn up in any long base64 text.
  if (qel_base::unicode::count_scalars(secret) >= kWholeWordBelow) {
    for (const std::string& bytes : byte_forms(secret)) {
      for (const std::string_view alphabet : {kBase64, kBase64Url}) {
        for (std::size_t offset = 0; offset < 3; ++offset) {
          push_inner(list, inner_base64(bytes, offset, alphabet));
        }
      }
    }
  }
  // The reading without white space finds a secret spread over blanks; a
  // secret with blanks of its own is found there as it reads without them.
  if (auto bare = without_white_space(secret)) push_new(list, std::move(bare->text), kWholeValue);
  return list;
}

}  // namespace qel_exec_core::anonymizer::remasker
