// Feeds arbitrary text to the log masking. The first byte picks the
// known-value masking: none, one that renames secret keys, or one that
// empties its input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qel_observability/log_mask.hpp"

namespace lm = qel_observability::log_mask;

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const lm::KnownMask same = [](std::string_view t) { return std::string(t); };
  const lm::KnownMask rename = [](std::string_view t) {
    return replace_every(replace_every(t, "pass", "[P]"), "ok", "[T]");
  };
  const lm::KnownMask empty = [](std::string_view) { return std::string(); };
  const lm::KnownMask* known[] = {&same, &rename, &empty};

  (void)lm::mask_message(text);
  (void)lm::mask_pairs(text, lm::is_personal_key);
  (void)lm::mask_text(text, *known[data[0] % 3]);
  return 0;
}
