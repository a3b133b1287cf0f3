/*
 * Turns single measurements into hourly statistics per operation, with a count of distinct users.
 * group puts each duration into a sketch for its hour and operation, enters the user in the
 * register, and then builds rows from the sketches and the register's counts. The sketches live
 * for one call, but the register belongs to the caller, so active_users also covers users added
 * for that hour by earlier calls. Pruning the register drops hours before a cutoff.
 */
#include "qel_exec_history/bsp_history/hours.hpp"

#include <cmath>
#include <limits>

#include "qel_base/sha256.hpp"
#include "qel_metrics_store/sketch.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_history::bsp_history::hours {

namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t capped(std::uint64_t v) { return static_cast<std::int64_t>(std::min(v, kI64Max)); }

// Plain division rounds towards zero, which would put times just before 1970 in the hour after: -1
// / 3600 is 0, while this gives -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The start of the hour in Unix seconds: 7199999 ms becomes 7199 s, then hour 1, then 3600; -1 ms
// becomes -3600.
std::int64_t hour_of(std::int64_t time_ms) { return floor_div(floor_div(time_ms, 1000), 3600) * 3600; }

}  // namespace

// The random key makes the user hashes differ between registers, so they can be compared only
// within one.
ActiveUserRegister::ActiveUserRegister(qel_platform::Random& random) { random.fill(key_); }

std::uint64_t ActiveUserRegister::user_key(std::string_view user) const {
  std::string keyed(key_.begin(), key_.end());
  keyed.append(user);
  const auto digest = qel_base::sha256::digest(keyed);
  std::uint64_t out = 0;
  // Keeps the first 8 digest bytes, high byte first. Two users whose bytes agree there would count
  // as one.
  for (int i = 0; i < 8; ++i) out = (out << 8) | digest[static_cast<std::size_t>(i)];
  return out;
}

void ActiveUserRegister::add(const std::string& infobase, const std::string& operation, std::int64_t hour,
                             std::string_view user) {
  auto& set = entries_[Key{hour, infobase, operation}];
  // An empty user name still makes the entry but adds nobody, and users() reports 0 for it.
  if (!user.empty()) set.insert(user_key(user));
}

std::size_t ActiveUserRegister::users(const std::string& infobase, const std::string& operation,
                                      std::int64_t hour) const {
  const auto it = entries_.find(Key{hour, infobase, operation});
  return it == entries_.end() ? 0 : it->second.size();
}

void ActiveUserRegister::prune(std::int64_t cutoff) {
  // Relies on Key ordering by hour first. Empty strings sort lowest, so entries at the cutoff hour
  // itself stay.
  entries_.erase(entries_.begin(), entries_.lower_bound(Key{cutoff, {}, {}}));
}

std::uint64_t duration_us(const reader::ExportMeasurement& m) {
  double seconds = m.value_s;
  // A long operation of 10 s with weight 4 counts as 2.5 s, stored as 2500000. A weight of zero or
  // below leaves the value undivided.
  if (m.long_op && m.weight > 0) seconds /= m.weight;
  const double us = std::round(seconds * 1e6);  // halves away from zero
  if (!std::isfinite(us) || us <= 0) return 0;
  // This is 2 to the power of 64. Converting a double that large to the integer type is undefined,
  // so it is capped before the cast.
  if (us >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(us);
}

std::vector<qel_metrics_store::OperationHour> group(const std::string& infobase,
                                                    std::vector<reader::ExportMeasurement> measurements,
                                                    ActiveUserRegister& register_) {
  std::map<std::pair<std::int64_t, std::string>, qel_metrics_store::Sketch> work;
  for (auto& m : measurements) {
    const std::int64_t hour = hour_of(m.time_ms);
    // Must come before the next statement, which moves the operation name out of m.
    register_.add(infobase, m.operation, hour, m.user_name);
    work[{hour, std::move(m.operation)}].add(duration_us(m));
  }
  std::vector<qel_metrics_store::OperationHour> out;
  for (const auto& [key, sketch] : work) {
    const auto& [hour, operation] = key;
    qel_metrics_store::OperationHourStats row{
        .operation = operation,
        .kind = "other",
        .op_count = capped(sketch.count()),
        .sum_us = capped(sketch.sum()),
        .min_us = sketch.count() == 0 ? 0 : capped(sketch.min()),
        .max_us = sketch.count() == 0 ? 0 : capped(sketch.max()),
        .sketch = sketch.encode(),
        .sketch_version = 1,
        .active_users = capped(register_.users(infobase, operation, hour)),
    };
    // The map is ordered by hour, then operation, so rows of one hour follow each other and
    // comparing with the last entry is enough.
    if (out.empty() || out.back().ts != hour) {
      out.push_back({.source = "bsp", .infobase = infobase, .rules_version = "", .operations = {}, .ts = hour});
    }
    out.back().operations.push_back(std::move(row));
  }
  return out;
}

void prune_active_users(ActiveUserRegister& register_, std::int64_t cutoff) { register_.prune(cutoff); }

}  // namespace qel_exec_history::bsp_history::hours
