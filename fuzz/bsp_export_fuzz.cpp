// The key-operation exports of the standard subsystems library: arbitrary
// bytes give measurements or an error with its display text, never a crash;
// the measurements, written out again as an export, read back the same.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_history/bsp_history/reader.hpp"
#include "support/xml_text.hpp"

namespace reader = qel_exec_history::bsp_history::reader;

namespace {

// Milliseconds from 0001-01-01 to 1970-01-01, as the export counts them.
constexpr std::uint64_t kTicksAtEpoch = 62'135'596'800'000;

std::string attribute(std::string_view name, std::string_view value) {
  // Line ends and tabs as references, since the reader turns them into spaces otherwise.
  return " " + std::string(name) + "=\"" + qel_fuzz::xml_escaped(value, true) + "\"";
}

std::string shortest(double value) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// One key operation a measurement, which the reader takes the same as a
// key operation that holds several.
std::string written(const std::vector<reader::ExportMeasurement>& measurements) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Performance xmlns=\"";
  out += reader::kApdexNamespace;
  out += "\">";
  for (const auto& m : measurements) {
    out += "<KeyOperation" + attribute("nameFull", m.operation);
    if (m.target_s) out += attribute("targetValue", shortest(*m.target_s));
    out += attribute("long", m.long_op ? "true" : "false") + "><measurement";
    out += attribute("value", shortest(m.value_s));
    const auto ticks = static_cast<std::int64_t>(static_cast<std::uint64_t>(m.time_ms) + kTicksAtEpoch);
    out += attribute("tUtc", std::to_string(ticks));
    out += attribute("weight", shortest(m.weight));
    out += attribute("userName", m.user_name);
    out += "/></KeyOperation>";
  }
  return out + "</Performance>";
}

bool same(const reader::ExportMeasurement& a, const reader::ExportMeasurement& b) {
  return a.operation == b.operation && a.target_s == b.target_s && a.long_op == b.long_op &&
         a.user_name == b.user_name && a.value_s == b.value_s && a.time_ms == b.time_ms && a.weight == b.weight;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = reader::parse_xml(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) {
    if (reader::to_string(parsed.error()).empty()) __builtin_trap();
    return 0;
  }
  for (const auto& measurement : *parsed) {
    if (!std::isfinite(measurement.value_s) || !std::isfinite(measurement.weight)) __builtin_trap();
  }
  const auto again = reader::parse_xml(written(*parsed));
  if (!again || again->size() != parsed->size()) __builtin_trap();
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    if (!same((*again)[i], (*parsed)[i])) __builtin_trap();
  }
  return 0;
}
