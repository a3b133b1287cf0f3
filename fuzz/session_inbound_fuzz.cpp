// What the assistant service sends: the envelope read from its text and the
// bridge's decision on it. Never a crash, and a tool call that passes the
// checks carries no member this program reserves for itself.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace bridge = qel_desktop::bridge;

namespace {

bool holds_reserved(const bridge::Json& object) {
  if (!object.is_object()) return false;
  for (const auto& [key, value] : object.items()) {
    if (std::string_view(key).starts_with("qel_")) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto envelope = qel_exec_proto::from_text(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!envelope) return 0;
  const auto route = bridge::classify_inbound(*envelope);
  if (const auto* call = std::get_if<bridge::route::ToolCall>(&route)) {
    const auto& args = call->request.args;
    if (holds_reserved(args)) __builtin_trap();
    if (args.is_object() && args.contains("_meta") && holds_reserved(args["_meta"])) __builtin_trap();
    if (call->request.meta && holds_reserved(*call->request.meta)) __builtin_trap();
    if (call->request.timeout_ms && *call->request.timeout_ms == 0) __builtin_trap();
  }
  return 0;
}
