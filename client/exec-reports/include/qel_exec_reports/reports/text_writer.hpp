// Compact JSON text written in one pass into one buffer, with the report's
// own number form: shortest round-trip digits, plain notation for decimal
// exponents -5..15 with at least one fraction digit (3.0, 0.00001), else
// d[.ddd]e±E (1e+16, 1e-6); non-finite numbers as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_reports::reports {

void append_report_number(std::string& out, double value);
std::string report_number_text(double value);

class TextWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The member name of the value that follows.
  TextWriter& key(std::string_view name);

  void string(std::string_view text);
  void optional_string(const std::optional<std::string>& text);
  void number(double value);
  void optional_number(std::optional<double> value);
  void integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  void boolean(bool value);
  void null();
  void text_list(const std::vector<std::string>& texts);
  // [[start,end],...]
  template <class Pairs>
  void pair_list(const Pairs& pairs) {
    begin_array();
    for (const auto& [start, end] : pairs) {
      begin_array();
      integer(start);
      integer(end);
      end_array();
    }
    end_array();
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void value_start();

  std::string out_;
  // One entry per open container: whether it has no element yet.
  std::vector<bool> empty_;
  bool after_key_ = false;
};

}  // namespace qel_exec_reports::reports
