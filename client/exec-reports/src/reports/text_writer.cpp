/*
 * Builds JSON text directly in one string, keeping a stack entry for each open object or array
 * that says whether it is still empty. Every value goes through value_start, which settles the
 * comma, while key writes its own comma and sets a flag so that the value after it gets none.
 * Callers must pair each begin with its end and call key only with an object open, as it reads the
 * top of the stack.
 */
#include "qel_exec_reports/reports/text_writer.hpp"

#include "qel_base/json.hpp"

namespace qel_exec_reports::reports {

void append_report_number(std::string& out, double value) { qel_base::json::append_double_plus_exponent(out, value); }

std::string report_number_text(double value) {
  std::string out;
  append_report_number(out, value);
  return out;
}

// For [1,2] the first number finds true on the stack and adds no comma; the second finds false and
// adds one. A top-level value has no stack entry to consult.
void TextWriter::value_start() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!empty_.empty()) {
    if (!empty_.back()) out_ += ',';
    empty_.back() = false;
  }
}

void TextWriter::begin_object() {
  value_start();
  out_ += '{';
  empty_.push_back(true);
}

void TextWriter::end_object() {
  out_ += '}';
  empty_.pop_back();
}

void TextWriter::begin_array() {
  value_start();
  out_ += '[';
  empty_.push_back(true);
}

void TextWriter::end_array() {
  out_ += ']';
  empty_.pop_back();
}

TextWriter& TextWriter::key(std::string_view name) {
  if (!empty_.back()) out_ += ',';
  empty_.back() = false;
  qel_base::json::append_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

void TextWriter::string(std::string_view text) {
  value_start();
  qel_base::json::append_string(out_, text);
}

void TextWriter::optional_string(const std::optional<std::string>& text) {
  if (text) {
    string(*text);
  } else {
    null();
  }
}

void TextWriter::number(double value) {
  value_start();
  append_report_number(out_, value);
}

void TextWriter::optional_number(std::optional<double> value) {
  if (value) {
    number(*value);
  } else {
    null();
  }
}

void TextWriter::integer(std::int64_t value) {
  value_start();
  out_ += std::to_string(value);
}

void TextWriter::unsigned_integer(std::uint64_t value) {
  value_start();
  out_ += std::to_string(value);
}

void TextWriter::boolean(bool value) {
  value_start();
  out_ += value ? "true" : "false";
}

void TextWriter::null() {
  value_start();
  out_ += "null";
}

void TextWriter::text_list(const std::vector<std::string>& texts) {
  begin_array();
  for (const auto& text : texts) string(text);
  end_array();
}

}  // namespace qel_exec_reports::reports
