/*
 * Builds the default diagnostic sink and sleeper as stateless lambdas, so the returned functions
 * can be copied freely and hold no references.
 */
#include "indexer/context.hpp"

#include <string>
#include <thread>

#include "main_diagnostic.hpp"

namespace qel_techlog_server::indexer {

Diagnostics stderr_diagnostics() {
  return [](std::string_view text) { main::diagnostic(std::string("index_techlog: ").append(text)); };
}

Sleeper thread_sleeper() {
  return [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
}

}  // namespace qel_techlog_server::indexer
