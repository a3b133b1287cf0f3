/*
 * Serves two IPC requests over one journal: one appends a decision about a capability, the other
 * returns the newest record for it. Both bodies take the same path: decode the payload into a
 * request struct, check the capability text, run one database call under the lock, then stamp the
 * answer. Bad input and database errors both come back as failure outcomes, the latter also
 * logged. The qel_record functions describe the payloads to the decoder, so a change of a
 * request's fields has to be made in the struct and there.
 */
#include "commands/advisory.hpp"

#include <fmt/format.h>

#include "commands/payload.hpp"
#include "qel_base/records.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/advisory.hpp"
#include "qel_executor/commands/entries.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::db::advisory {

// Placed in the enum's own namespace, where argument-dependent lookup through
// Tag<AdvisoryDecision> can find it.
constexpr auto qel_record(qel_base::records::Tag<AdvisoryDecision>) {
  using namespace qel_base::records;
  return enum_record<AdvisoryDecision>("AdvisoryDecision", {{"proposed", AdvisoryDecision::Proposed},
                                                            {"declined", AdvisoryDecision::Declined},
                                                            {"installed", AdvisoryDecision::Installed}});
}

}  // namespace qel_exec_core::db::advisory

namespace qel_executor::commands::advisory {

using qel_exec_core::db::advisory::AdvisoryDecision;

struct RecordRequest {
  std::string capability;
  AdvisoryDecision decision = AdvisoryDecision::Proposed;
  // Stays null when the request leaves it out; RecordBody::run puts an empty object in its place.
  Value context;
};

constexpr auto qel_record(qel_base::records::Tag<RecordRequest>) {
  using namespace qel_base::records;
  return struct_record<RecordRequest>("RecordRequest", required("capability", &RecordRequest::capability),
                                      required("decision", &RecordRequest::decision),
                                      optional("context", &RecordRequest::context));
}

struct LatestRequest {
  std::string capability;
};

constexpr auto qel_record(qel_base::records::Tag<LatestRequest>) {
  using namespace qel_base::records;
  return struct_record<LatestRequest>("LatestRequest", required("capability", &LatestRequest::capability));
}

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
constexpr std::size_t kMaxCapability = 64;

// Returns nothing when the text is fit. Trimming serves only the emptiness test: the capability
// goes on as it was sent, and its outer blanks count toward the 64 scalars.
std::optional<IpcError> capability_refusal(const std::string& type, const std::string& capability) {
  if (qel_base::unicode::trim(capability).empty()) return IpcError::invalid_payload(type, "capability не должна быть пустой");
  if (qel_base::unicode::count_scalars(capability) > kMaxCapability) {
    return IpcError::invalid_payload(type, fmt::format("capability превышает {} символов", kMaxCapability));
  }
  return std::nullopt;
}

// Both handlers build their records here, so a record looks the same right after it is written and
// when it is read back.
Value record_json(const db::advisory::AdvisoryRecord& row) {
  Value out = Value::object();
  entries::put_entry(out, "id", row.id);
  entries::put_entry(out, "capability", row.capability);
  entries::put_entry(out, "decision", std::string(db::advisory::decision_text(row.decision)));
  out["context"] = row.context;
  entries::put_created_at(out, row.created_at);
  return out;
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct RecordBody {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  // The request is taken by value, so it lives in the coroutine frame and can still be used after
  // the wait for the lock.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<RecordRequest>(with_unit_name(request.payload, "decision"));
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "payload: ", decoded.error()));
    if (auto refusal = capability_refusal(request.type, decoded->capability)) co_return IpcOutcome::failure(std::move(*refusal));
    // Gives the journal an empty object instead of null when no context came.
    if (decoded->context.is_null()) decoded->context = Value::object();
    // The context is kept out of the log; only the capability and the decision are named.
    log::info(kIpcTarget, "advisory.record",
              {{"trace_id", request.trace_id.to_string()}, {"capability", decoded->capability},
               {"decision", db::advisory::decision_text(decoded->decision)}});
    // The optional lets the result be declared before the lock is taken and read after it is
    // released, so logging and building the answer don't hold up the database.
    std::optional<db::DbResult<db::advisory::AdvisoryRecord>> stored;
    {
      auto locking = db->lock();
      auto lock = co_await std::move(locking);
      // The context is moved out here and must not be read from `decoded` afterwards; the answer
      // is built from the stored row instead.
      stored = db::advisory::record(lock.connection(), *stamp.clock,
                                    {decoded->capability, decoded->decision, std::move(decoded->context)});
    }
    // Tests the database result inside the optional; the optional itself was filled in the block
    // above.
    if (!*stored) {
      const std::string text = db::to_string(stored->error());
      log::warn(kIpcTarget, "advisory.record db failure", {{"error", text}});
      co_return IpcOutcome::failure(IpcError::handler_failed(request.type, text));
    }
    co_return stamp.result(request, record_json(**stored));
  }
};

struct LatestBody {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<LatestRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "payload: ", decoded.error()));
    if (auto refusal = capability_refusal(request.type, decoded->capability)) co_return IpcOutcome::failure(std::move(*refusal));
    // Three layers: the outer optional is filled under the lock, the DbResult tells whether the
    // query worked, and the inner optional whether there is a record.
    std::optional<db::DbResult<std::optional<db::advisory::AdvisoryRecord>>> newest;
    {
      auto locking = db->lock();
      auto lock = co_await std::move(locking);
      newest = db::advisory::latest(lock.connection(), decoded->capability);
    }
    if (!*newest) {
      const std::string text = db::to_string(newest->error());
      log::warn(kIpcTarget, "advisory.latest db failure", {{"error", text}});
      co_return IpcOutcome::failure(IpcError::handler_failed(request.type, text));
    }
    // A capability without records is a success that answers {"record": null}, so the caller can
    // tell it from a database error.
    co_return stamp.result(request, Value{{"record", **newest ? record_json(***newest) : Value(nullptr)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> record_handler(std::shared_ptr<db::SharedDbHandle> db, Stamp stamp) {
  return make_handler(RecordBody{std::move(db), std::move(stamp)});
}
std::shared_ptr<const qel_exec_proto::IpcHandler> latest_handler(std::shared_ptr<db::SharedDbHandle> db, Stamp stamp) {
  return make_handler(LatestBody{std::move(db), std::move(stamp)});
}

}  // namespace qel_executor::commands::advisory
