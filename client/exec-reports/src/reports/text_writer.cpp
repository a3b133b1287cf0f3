#include "qel_exec_reports/reports/text_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "qel_base/json.hpp"

namespace qel_exec_reports::reports {

void append_report_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[40];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exponent >= -5 && exponent <= 15) {
    if (exponent >= 0) {
      const auto whole = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out += digits.substr(0, whole);
        out += '.';
        out += digits.substr(whole);
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    }
    return;
  }
  out += digits.front();
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  out += std::to_string(std::abs(exponent));
}

std::string report_number_text(double value) {
  std::string out;
  append_report_number(out, value);
  return out;
}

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
