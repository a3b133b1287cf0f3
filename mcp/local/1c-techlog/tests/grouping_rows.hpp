// Input rows of the operation grouping written as the log would: moments
// of one day as "HH:MM:SS[.ffffff]", properties by their log names, and
// defaults for the connection, infobase, session and user.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grouping/operations.hpp"
#include "qel_base/time.hpp"

namespace qel_techlog_server::testing {

namespace ops = grouping::operations;
using ops::OperationEventKind;

// 2024-03-05, the day every moment of these tests falls on.
inline std::int64_t day_start_us() {
  return qel_base::time::days_from_civil({2024, 3, 5}) * 86'400 * 1'000'000;
}

// "HH:MM:SS" with an optional fraction of up to six digits.
inline std::int64_t at_us(std::string_view clock) {
  const auto field = [&](std::size_t at) {
    int value = 0;
    std::from_chars(clock.data() + at, clock.data() + at + 2, value);
    return static_cast<std::int64_t>(value);
  };
  std::int64_t micros = 0;
  if (clock.size() > 9) {
    auto fraction = std::string(clock.substr(9));
    fraction.resize(6, '0');
    micros = std::stoll(fraction);
  }
  return day_start_us() + ((field(0) * 60 + field(3)) * 60 + field(6)) * 1'000'000 + micros;
}

inline constexpr std::int64_t second_us = 1'000'000;

// A property set to none is left out; the defaults are t:clientID 7,
// p:processName Buh, SessionID 5 and Usr Иванов.
using Props = std::map<std::string, std::optional<std::string>>;

// The rows point into the texts and records it keeps: it moves, never copies.
class Rows {
 public:
  Rows() = default;
  Rows(Rows&&) = default;
  Rows& operator=(Rows&&) = default;
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // The row that ends at `end` after running `duration_us`.
  Rows& add(OperationEventKind kind, std::string_view end, std::int64_t duration_us, const Props& props = {},
            std::uint32_t level = 1) {
    return add_at(kind, at_us(end), duration_us, props, level);
  }
  Rows& add_at(OperationEventKind kind, std::int64_t end_us, std::int64_t duration_us, const Props& props = {},
               std::uint32_t level = 1) {
    Props merged = {{"process_dir", "rphost_1"},
                    {"t:clientID", "7"},
                    {"p:processName", "Buh"},
                    {"SessionID", "5"},
                    {"Usr", "Иванов"}};
    for (const auto& [key, value] : props) merged[key] = value;
    const auto text = [&](const std::string& key) -> ops::RowText {
      const auto found = merged.find(key);
      if (found == merged.end() || !found->second) return nullptr;
      return &texts_.emplace_back(*found->second);
    };
    for (const auto& [key, value] : merged) {
      EXPECT_TRUE(known(key)) << "no such property: " << key;
    }
    const auto& record = props_.emplace_back(ops::OperationEventProps{
        text("process_dir"), text("t:clientID"), text("p:processName"), text("SessionID"), text("Usr"),
        text("t:applicationName"), text("IName"), text("MName"), text("Method"), text("Func"), text("Module"),
        text("Context"), text("Sdbl")});
    rows_.push_back(ops::OperationEvent{&record, end_us, duration_us, level, kind});
    return *this;
  }

  Rows& call(std::string_view end, std::int64_t duration_us, const Props& props = {}, std::uint32_t level = 1) {
    return add(OperationEventKind::CALL, end, duration_us, props, level);
  }
  // A working call of IDataBaseEx.<method>.
  Rows& db_call(std::string_view end, std::int64_t duration_us, std::string_view method, Props props = {}) {
    props.emplace("IName", "IDataBaseEx");
    props.emplace("MName", std::string(method));
    return call(end, duration_us, props);
  }

  const std::vector<ops::OperationEvent>& rows() const { return rows_; }

  ops::GroupingResult group(std::string_view from = "10:00:00", std::string_view to = "11:00:00",
                            const ops::InfobaseSet* infobases = nullptr) const {
    return ops::build_operations(rows_, {at_us(from), at_us(to)}, infobases);
  }

 private:
  static bool known(const std::string& key) {
    for (const auto* name : {"process_dir", "t:clientID", "p:processName", "SessionID", "Usr", "t:applicationName",
                             "IName", "MName", "Method", "Func", "Module", "Context", "Sdbl"}) {
      if (key == name) return true;
    }
    return false;
  }

  std::deque<std::string> texts_;
  std::deque<ops::OperationEventProps> props_;
  std::vector<ops::OperationEvent> rows_;
};

// The keys of the runs, in run order.
inline std::vector<std::string> run_keys(const ops::GroupingResult& result) {
  std::vector<std::string> keys;
  for (const auto& run : result.runs) keys.push_back(run.operation->key);
  return keys;
}

}  // namespace qel_techlog_server::testing
