/*
 * Adds one set of round counters to another field by field, each sum stopping at the largest
 * 64-bit value.
 */
#include "qel_exec_history/bsp_history/counters.hpp"

namespace qel_exec_history::bsp_history {

namespace {
// An unsigned sum that wraps is smaller than its operands: UINT64_MAX + 1 gives 0, which is below
// a, so the cap is returned.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
}  // namespace

BspRoundCounters& BspRoundCounters::operator+=(const BspRoundCounters& o) {
  files_read = saturating_add(files_read, o.files_read);
  measurements = saturating_add(measurements, o.measurements);
  hour_records = saturating_add(hour_records, o.hour_records);
  skipped_merged = saturating_add(skipped_merged, o.skipped_merged);
  waiting = saturating_add(waiting, o.waiting);
  set_aside = saturating_add(set_aside, o.set_aside);
  missed_exports = saturating_add(missed_exports, o.missed_exports);
  failed = saturating_add(failed, o.failed);
  return *this;
}

}  // namespace qel_exec_history::bsp_history
