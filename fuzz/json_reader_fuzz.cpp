// Strict JSON reading and envelope decoding of arbitrary bytes: never a
// crash, and whatever is accepted writes out to text that reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace {

void check_reader(std::string_view text) {
  auto value = qel_base::json::parse(text);
  if (!value) {
    (void)value.error().text();
    return;
  }
  auto again = qel_base::json::parse(qel_base::json::write_compact(*value));
  if (!again || *again != *value) __builtin_trap();
}

void check_envelope(std::string_view text) {
  auto envelope = qel_exec_proto::from_text(text);
  if (!envelope) {
    (void)envelope.error().text();
    return;
  }
  auto written = qel_exec_proto::to_text(*envelope);
  if (!written) {
    if (!envelope->type.empty()) __builtin_trap();
    return;
  }
  auto again = qel_exec_proto::from_text(*written);
  if (!again || *again != *envelope) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_reader(text);
  check_envelope(text);
  return 0;
}
