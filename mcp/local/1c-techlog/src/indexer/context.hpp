// What index work takes from the server instead of from globals: the
// registry of database files open in this process, the clock, randomness
// for spill directory names, the sleep of lock retries and the sink of
// diagnostic lines.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "format/timestamp.hpp"
#include "indexer/duckdb/open_files.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_techlog_server::indexer {

// Receives the text of a line after "qel-mcp-1c-techlog: index_techlog: ".
using Diagnostics = std::function<void(std::string_view)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

struct IndexContext {
  std::shared_ptr<duckdb::OpenFiles> open_files;
  std::shared_ptr<const qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
  Sleeper sleep;
  Diagnostics diagnostics;
  // The zone of the server's wall clock, which the index's times are in.
  format::timestamp::OffsetAt utc_offset_at = format::timestamp::fixed_offset(std::chrono::seconds{0});

  void line(std::string_view text) const {
    if (diagnostics) diagnostics(text);
  }
};

// Writes index job lines to standard error.
Diagnostics stderr_diagnostics();
Sleeper thread_sleeper();

}  // namespace qel_techlog_server::indexer
