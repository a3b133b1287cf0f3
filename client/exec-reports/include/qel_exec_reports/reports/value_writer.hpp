// The value form of the report records: the same calls as TextWriter build
// a JSON value tree, whose objects keep their members sorted by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"

namespace qel_exec_reports::reports {

class ValueWriter {
 public:
  void begin_object() { open(qel_base::json::Value::object()); }
  void end_object() { close(); }
  void begin_array() { open(qel_base::json::Value::array()); }
  void end_array() { close(); }
  ValueWriter& key(std::string_view name) {
    key_ = std::string(name);
    return *this;
  }

  void string(std::string_view text) { put(std::string(text)); }
  void optional_string(const std::optional<std::string>& text) { text ? put(*text) : put(nullptr); }
  void number(double value);
  void optional_number(std::optional<double> value) { value ? number(*value) : put(nullptr); }
  void integer(std::int64_t value) { put(value); }
  void unsigned_integer(std::uint64_t value) { put(value); }
  void boolean(bool value) { put(value); }
  void null() { put(nullptr); }
  void text_list(const std::vector<std::string>& texts) { put(texts); }
  template <class Pairs>
  void pair_list(const Pairs& pairs) {
    auto list = qel_base::json::Value::array();
    for (const auto& [start, end] : pairs) list.push_back(qel_base::json::Value::array({start, end}));
    put(std::move(list));
  }
  // A stored value handed on unchanged.
  void value(qel_base::json::Value stored) { put(std::move(stored)); }

  // The finished top-level value.
  qel_base::json::Value take() { return std::move(root_); }

 private:
  void put(qel_base::json::Value value);
  void open(qel_base::json::Value container);
  void close();

  qel_base::json::Value root_;
  std::vector<qel_base::json::Value> stack_;
  std::vector<std::string> keys_;
  std::string key_;
};

// A number member of a value tree: null when absent or not finite.
qel_base::json::Value number_value(std::optional<double> value);

}  // namespace qel_exec_reports::reports
