// The draft environment profile that a run proposes: opened when a run is
// accepted, filled with each phase's results when the job ends, deleted on
// a reset. A committed profile is never opened, filled or deleted.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/db/error.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_launcher/autodetect/cancel_token.hpp"
#include "qel_exec_launcher/autodetect/phase.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_launcher::autodetect::draft {

using qel_exec_core::db::ClientDbError;
using qel_exec_core::db::SharedDbHandle;

// The `autodetect` member of the profile's `extra`.
struct AutodetectDraft {
  Fields fields;
  std::vector<std::string> aliases;  // in order, without repeats
};

class DraftError {
 public:
  static DraftError committed() { return DraftError(std::nullopt); }
  static DraftError db(ClientDbError error) { return DraftError(std::move(error)); }

  bool is_committed() const { return !db_error_; }
  // "profile is committed; …", or the database error's text.
  std::string text() const;

 private:
  explicit DraftError(std::optional<ClientDbError> error) : db_error_(std::move(error)) {}
  std::optional<ClientDbError> db_error_;
};

// Whether an `extra` value marks a committed profile.
bool is_committed(const nlohmann::json& extra);

// The draft in an `extra` value; what is missing or malformed reads as empty.
AutodetectDraft read_draft(const nlohmann::json& extra);

boost::asio::awaitable<std::expected<void, DraftError>> open_draft(SharedDbHandle& db, const qel_platform::Clock& clock,
                                                                   std::string tenant_id, std::string job_id);

// Adds one outcome's fields and aliases to the draft of the job whose
// signal is given: nothing is written once that job has been cancelled,
// when the draft is gone, or when the profile has been committed meanwhile.
boost::asio::awaitable<std::expected<void, ClientDbError>> append_outcome(SharedDbHandle& db,
                                                                          const qel_platform::Clock& clock,
                                                                          PhaseOutcome outcome, CancelToken job);

// The number of rows deleted.
boost::asio::awaitable<std::expected<std::int64_t, DraftError>> delete_draft(SharedDbHandle& db);

}  // namespace qel_exec_launcher::autodetect::draft
