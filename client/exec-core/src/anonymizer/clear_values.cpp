#include "qel_exec_core/anonymizer/clear_values.hpp"

#include <string_view>
#include <unordered_set>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::clear_values {

namespace {

class Collector {
 public:
  explicit Collector(std::size_t enough) : enough_(enough) {}

  // The spans as a tool result's free text would have them masked. A tool
  // may decode what it echoes, so a value escaped in the arguments (percent,
  // form, HTML or JSON escapes) counts as the value it stands for.
  void scan(std::string_view text) {
    scan_one(text);
    for (const remasker::Reading& reading : remasker::decoded_readings(text)) scan_one(reading.text);
  }

  bool full() const { return values_.size() > enough_; }
  std::vector<std::string> take() { return std::move(values_); }

 private:
  void scan_one(std::string_view text) {
    for (const apply_masks::Span& span : apply_masks::select_spans(apply_masks::find_spans(text, false))) {
      if (span.category == MaskCategory::Secret || full()) continue;
      std::string found(text.substr(span.start, span.end - span.start));
      if (seen_.insert(found).second) values_.push_back(std::move(found));
    }
  }

  std::size_t enough_;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> values_;
};

}  // namespace

std::vector<std::string> find_distinct(const nlohmann::json& value, std::size_t enough) {
  Collector collector(enough);
  // Iterative: the sender chooses the depth.
  std::vector<const nlohmann::json*> pending{&value};
  while (!pending.empty() && !collector.full()) {
    const nlohmann::json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      collector.scan(next->get_ref<const std::string&>());
    } else if (next->is_object()) {
      for (auto it = next->begin(); it != next->end(); ++it) {
        collector.scan(it.key());
        pending.push_back(&*it);
      }
    } else if (next->is_array()) {
      for (const nlohmann::json& element : *next) pending.push_back(&element);
    }
  }
  return collector.take();
}

}  // namespace qel_exec_core::anonymizer::clear_values
