// The log masking on arbitrary text, and on a secret of the input put in one
// of the forms the masking promises to hide: never a crash, and the secret
// is gone from every masked text. The first byte picks the known-value
// masking (none, one that renames parts of words, one that empties its
// input), the second the form; the secret is the ASCII letters and digits of
// the first line that follows, the rest of the input the text after it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qel_observability/log_mask.hpp"

namespace lm = qel_observability::log_mask;

namespace {

// Shorter secrets are too often a part of the form's own words.
constexpr std::size_t kMinSecret = 4;

struct Form {
  std::string_view before;
  std::string_view after;
};

// One form of each rule of the masking, as its tests write them.
constexpr std::array<Form, 10> kForms{{
    {"password=", " level=info"},
    {"token :  ", " def"},
    {"Authorization: Basic ", " x"},
    {"https://u:", "@host.ru/path?q=1"},
    {"open C:\\Users\\", "\\AppData\\x.txt"},
    {"/home/", "/.config/qel"},
    {"header Bearer ", "; next"},
    {"1cv8.exe ENTERPRISE /N", " /P x"},
    {"user=", " level=info"},
    {"{\"password\": \"", "\", \"level\": 1}"},
}};

std::string replace_every(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, pos)) {
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string letters_and_digits(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  }
  return out;
}

void expect_hidden(const std::string& masked, std::string_view secret) {
  if (masked.find(secret) != std::string::npos) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const lm::KnownMask same = [](std::string_view t) { return std::string(t); };
  const lm::KnownMask rename = [](std::string_view t) {
    return replace_every(replace_every(t, "pass", "[P]"), "ok", "[T]");
  };
  const lm::KnownMask empty = [](std::string_view) { return std::string(); };
  const lm::KnownMask* known[] = {&same, &rename, &empty};
  const lm::KnownMask& mask_known = *known[data[0] % 3];

  (void)lm::mask_message(input);
  (void)lm::mask_pairs(input, lm::is_personal_key);
  (void)lm::mask_text(input, mask_known);

  const auto line_end = input.find('\n');
  const std::string secret = letters_and_digits(input.substr(0, line_end));
  const std::string_view rest = line_end == std::string_view::npos ? std::string_view{} : input.substr(line_end);
  if (secret.size() < kMinSecret) return 0;
  const Form& form = kForms[data[1] % kForms.size()];
  const std::string around = std::string(form.before) + std::string(form.after) + std::string(rest);
  // A secret that stands in the text around it anyway is not the form's.
  if (around.find(secret) != std::string::npos) return 0;
  const std::string text = std::string(form.before) + secret + std::string(form.after) + std::string(rest);
  expect_hidden(lm::mask_message(text), secret);
  expect_hidden(lm::mask_text(text, mask_known), secret);
  return 0;
}
