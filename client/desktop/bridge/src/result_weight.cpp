/*
 * Measures an answer by the bytes of its compact JSON text, counted as the serializer emits them
 * so that the text is never stored. If the answer holds an object under structuredContent, only
 * that object is weighed.
 */
#include "qel_desktop/bridge/result_weight.hpp"

#include <memory>

namespace qel_desktop::bridge::result_weight {

namespace {

// Counts what the writer would write, keeping none of it.
class Counter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++bytes; }
  void write_characters(const char*, std::size_t length) override { bytes += length; }
  std::size_t bytes = 0;
};

std::size_t text_bytes(const Json& value) {
  auto counter = std::make_shared<Counter>();
  // With replace, invalid UTF-8 is counted as its replacement character; the strict handler would
  // throw instead.
  nlohmann::detail::serializer<Json> writer(counter, ' ', Json::error_handler_t::replace);
  writer.dump(value, false, false, 0);
  return counter->bytes;
}

}  // namespace

std::size_t weight(const Json& answer) {
  if (answer.is_object()) {
    const auto structured = answer.find("structuredContent");
    if (structured != answer.end() && structured->is_object()) return text_bytes(*structured);
  }
  return text_bytes(answer);
}

}  // namespace qel_desktop::bridge::result_weight
