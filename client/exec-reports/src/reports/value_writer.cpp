/*
 * Builds a tree of JSON values: open pushes a container, and close pops it and puts it into its
 * parent or makes it the root.
 */
#include "qel_exec_reports/reports/value_writer.hpp"

#include <cmath>

namespace qel_exec_reports::reports {

using qel_base::json::Value;

// NaN and infinity become null, as JSON has no form for them.
Value number_value(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

void ValueWriter::number(double value) { put(number_value(value)); }

void ValueWriter::put(Value value) {
  if (stack_.empty()) {
    root_ = std::move(value);
    return;
  }
  Value& top = stack_.back();
  if (top.is_array()) {
    top.push_back(std::move(value));
  } else {
    top[key_] = std::move(value);
  }
}

void ValueWriter::open(Value container) {
  // Keys written inside the container overwrite key_, so close restores this one before storing
  // the container.
  keys_.push_back(key_);
  stack_.push_back(std::move(container));
}

void ValueWriter::close() {
  Value done = std::move(stack_.back());
  stack_.pop_back();
  key_ = std::move(keys_.back());
  keys_.pop_back();
  put(std::move(done));
}

}  // namespace qel_exec_reports::reports
