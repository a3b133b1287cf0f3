// The key-operation exports of the standard subsystems library: arbitrary
// bytes give measurements or an error with its display text, never a crash.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "qel_exec_history/bsp_history/reader.hpp"

namespace reader = qel_exec_history::bsp_history::reader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = reader::parse_xml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    (void)reader::to_string(parsed.error());
    return 0;
  }
  for (const auto& measurement : *parsed) {
    if (!std::isfinite(measurement.value_s) || !std::isfinite(measurement.weight)) __builtin_trap();
  }
  return 0;
}
