// Key-operation measurements grouped into hourly operation rows with their
// duration sketches and distinct users.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qel_exec_history/bsp_history/reader.hpp"
#include "qel_metrics_store/ops_write.hpp"

namespace qel_platform {
class Random;
}

namespace qel_exec_history::bsp_history::hours {

// Distinct users per (infobase, operation, hour), held as keyed 64-bit hashes.
class ActiveUserRegister {
 public:
  explicit ActiveUserRegister(qel_platform::Random& random);

  void add(const std::string& infobase, const std::string& operation, std::int64_t hour, std::string_view user);
  std::size_t users(const std::string& infobase, const std::string& operation, std::int64_t hour) const;
  void prune(std::int64_t cutoff);
  std::size_t size() const { return entries_.size(); }

 private:
  using Key = std::tuple<std::int64_t, std::string, std::string>;  // hour first, for pruning
  std::uint64_t user_key(std::string_view user) const;

  std::array<std::uint8_t, 16> key_{};
  std::map<Key, std::set<std::uint64_t>> entries_;
};

// Microseconds of one measurement: per unit of weight for long operations.
std::uint64_t duration_us(const reader::ExportMeasurement& m);

std::vector<qel_metrics_store::OperationHour> group(const std::string& infobase,
                                                    std::vector<reader::ExportMeasurement> measurements,
                                                    ActiveUserRegister& register_);
// Removes entries of hours before the cutoff; the cutoff hour stays.
void prune_active_users(ActiveUserRegister& register_, std::int64_t cutoff);

}  // namespace qel_exec_history::bsp_history::hours
