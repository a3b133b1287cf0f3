/*
 * Answers the two commands that read and store a report's written conclusion. Each body decodes
 * the payload into a request record, checks it, makes one store call under the database lock and
 * renders the row as JSON after the lock is released. Both go through check_key, so a key is
 * trimmed and bounded alike when saved and when looked up. A bad payload is refused before the
 * database is touched, and a database error is logged and returned as a handler failure.
 */
#include "commands/report_summary.hpp"

#include <fmt/format.h>

#include "commands/payload.hpp"
#include "qel_base/records.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/report_summaries.hpp"
#include "qel_executor/commands/entries.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::report_summary {

// Bounds of the reported period as the payload nests them; check_save holds them to 0 <= from <
// to.
struct ReportSummaryPeriod {
  std::int64_t from = 0;
  std::int64_t to = 0;
};

// Lives in the type's own namespace, where argument-dependent lookup through the Tag argument can
// find it.
constexpr auto qel_record(qel_base::records::Tag<ReportSummaryPeriod>) {
  using namespace qel_base::records;
  return struct_record<ReportSummaryPeriod>("ReportSummaryPeriod", required("from", &ReportSummaryPeriod::from),
                                            required("to", &ReportSummaryPeriod::to));
}

struct GetRequest {
  std::string infobase;
  std::int64_t period_days = 0;
};

constexpr auto qel_record(qel_base::records::Tag<GetRequest>) {
  using namespace qel_base::records;
  // Both halves of the key are required, since stored::get takes the pair.
  return struct_record<GetRequest>("GetRequest", required("infobase", &GetRequest::infobase),
                                   required("period_days", &GetRequest::period_days))
      .refuse_unknown();
}

// The texts are rewritten by check_save, so what reaches the store is the trimmed form, not the
// payload's.
struct SaveRequest {
  std::string infobase;
  std::int64_t period_days = 0;
  ReportSummaryPeriod period;
  std::string summary;
  std::vector<std::string> paragraphs;
  // Absent is accepted, but a value that is present must hold text: a blank one refuses the
  // request.
  std::optional<std::string> hardware_verdict;
  std::optional<std::string> skill_version;
};

constexpr auto qel_record(qel_base::records::Tag<SaveRequest>) {
  using namespace qel_base::records;
  return struct_record<SaveRequest>(
             "SaveRequest", required("infobase", &SaveRequest::infobase), required("period_days", &SaveRequest::period_days),
             required("period", &SaveRequest::period), required("summary", &SaveRequest::summary),
             required("paragraphs", &SaveRequest::paragraphs), optional("hardware_verdict", &SaveRequest::hardware_verdict),
             optional("skill_version", &SaveRequest::skill_version))
      .refuse_unknown();
}

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
namespace stored = qel_exec_core::db::report_summaries;

// Text limits count Unicode scalars, not bytes: 200 Cyrillic letters fit although they take 400
// bytes in UTF-8.
constexpr std::size_t kMaxInfobase = 200;
constexpr std::int64_t kMaxPeriodDays = 730;
constexpr std::size_t kMaxSummary = 1000;
constexpr std::size_t kMaxParagraphs = 10;
constexpr std::size_t kMaxParagraph = 4000;
constexpr std::size_t kMaxShortText = 64;

using Check = std::expected<void, std::string>;

// Trimmed in place; passes when not empty and at most `limit` characters.
bool trim_within(std::string& text, std::size_t limit) {
  // A separate string is built before the assignment, because the trimmed result may still point
  // into the buffer being replaced.
  text = std::string(qel_base::unicode::trim(text));
  // Measured after trimming, so surrounding spaces never use up the limit.
  return !text.empty() && qel_base::unicode::count_scalars(text) <= limit;
}

// Adds the field's name and limit to a failed trim_within, giving the message that the caller of
// the command sees.
Check text_rule(std::string& text, std::string_view name, std::size_t limit) {
  if (trim_within(text, limit)) return {};
  return std::unexpected(fmt::format("{} — непустой текст до {} знаков", name, limit));
}

// Changes `infobase` as well as checking it: a summary saved under " erp " is stored as "erp" and
// found by a request for "erp".
Check check_key(std::string& infobase, std::int64_t period_days) {
  if (!trim_within(infobase, kMaxInfobase)) return std::unexpected(fmt::format("infobase — непустая строка до {} знаков", kMaxInfobase));
  // Both ends are allowed: 1 and 730 pass, 0 and 731 are refused.
  if (period_days < 1 || period_days > kMaxPeriodDays) {
    return std::unexpected(fmt::format("period_days — целое от 1 до {}", kMaxPeriodDays));
  }
  return {};
}

// Stops at the first broken rule and returns its message. Texts before that point are already
// trimmed, so the request is fit for storing only after success.
Check check_save(SaveRequest& request) {
  if (auto key = check_key(request.infobase, request.period_days); !key) return key;
  // A period starting at 0 passes; one whose end equals its start is empty and refused.
  if (request.period.from < 0 || request.period.to <= request.period.from) {
    return std::unexpected(std::string("period — from не раньше 1970 года, to позже from"));
  }
  if (auto summary = text_rule(request.summary, "summary", kMaxSummary); !summary) return summary;
  if (request.paragraphs.empty() || request.paragraphs.size() > kMaxParagraphs) {
    return std::unexpected(fmt::format("paragraphs — от 1 до {} абзацев", kMaxParagraphs));
  }
  // Taken by reference so that trimming stays in the request. One blank or overlong paragraph
  // refuses the whole save.
  for (auto& paragraph : request.paragraphs) {
    if (auto checked = text_rule(paragraph, "абзац", kMaxParagraph); !checked) return checked;
  }
  // The pairs carry pointers, so trimming reaches the request's own fields: `*text` is the
  // optional, `**text` the string inside it.
  for (auto [text, name] : {std::pair{&request.hardware_verdict, "hardware_verdict"}, std::pair{&request.skill_version, "skill_version"}}) {
    if (!*text) continue;
    if (auto checked = text_rule(**text, name, kMaxShortText); !checked) return checked;
  }
  return {};
}

// Shared by both commands, so a saved summary comes back in the same shape as one read later.
Value summary_json(const stored::ReportSummary& row) {
  Value out = Value::object();
  entries::put_entry(out, "infobase", row.infobase);
  entries::put_entry(out, "period_days", row.period_days);
  // The row keeps the two bounds as flat fields; the reply nests them as the save request does.
  Value period = Value::object();
  entries::put_entry(period, "from", row.period_from);
  entries::put_entry(period, "to", row.period_to);
  out["period"] = std::move(period);
  entries::put_entry(out, "summary", row.summary);
  entries::put_entry(out, "paragraphs", row.paragraphs);
  entries::put_entry(out, "hardware_verdict", row.hardware_verdict);
  entries::put_entry(out, "skill_version", row.skill_version);
  entries::put_entry(out, "created_at", row.created_at);
  return out;
}

// The same error text goes to the log and to the caller; the trace id ties the log line to the
// request.
IpcOutcome db_failure(const Envelope& request, const db::ClientDbError& error) {
  const std::string text = db::to_string(error);
  log::warn(kIpcTarget, "report_summary: база не ответила",
            {{"kind", request.type}, {"trace_id", request.trace_id.to_string()}, {"error", text}});
  return IpcOutcome::failure(IpcError::handler_failed(request.type, text));
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct GetBody {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  // The envelope is taken by value: the coroutine suspends while waiting for the lock and still
  // reads the request afterwards.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<GetRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "", decoded.error()));
    if (auto key = check_key(decoded->infobase, decoded->period_days); !key) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, std::move(key.error())));
    }
    // Declared outside the block so the result outlives the lock. The layers are: filled in yet,
    // database result, row found or not.
    std::optional<db::DbResult<std::optional<stored::ReportSummary>>> row;
    {
      auto locking = db->lock();
      // Waiting suspends the coroutine. The lock is held to the end of this block, so logging and
      // building the reply do not keep others from the database.
      auto lock = co_await std::move(locking);
      row = stored::get(lock.connection(), decoded->infobase, decoded->period_days);
    }
    // Tests the database result only; a key without a summary is a success and goes on.
    if (!*row) co_return db_failure(request, row->error());
    log::info(kIpcTarget, "report_summary.get",
              {{"trace_id", request.trace_id.to_string()}, {"period_days", decoded->period_days}, {"found", row->value().has_value()}});
    // `**row` is the optional row and `***row` the row itself. When nothing is stored for the key,
    // the reply carries a null summary.
    co_return stamp.result(request, Value{{"summary", **row ? summary_json(***row) : Value(nullptr)}});
  }
};

struct SaveBody {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<SaveRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "", decoded.error()));
    if (auto checked = check_save(*decoded); !checked) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, std::move(checked.error())));
    }
    // Filled by position, so the order must follow the members of NewReportSummary. Built after
    // check_save to take the trimmed texts, and without moving from `decoded`, which the log below
    // still reads.
    const stored::NewReportSummary fresh{decoded->infobase,   decoded->period_days, decoded->period.from,
                                         decoded->period.to,  decoded->summary,     decoded->paragraphs,
                                         decoded->hardware_verdict, decoded->skill_version};
    std::optional<db::DbResult<stored::ReportSummary>> row;
    {
      auto locking = db->lock();
      auto lock = co_await std::move(locking);
      row = stored::insert(lock.connection(), *stamp.clock, fresh);
    }
    if (!*row) co_return db_failure(request, row->error());
    // Logs the number of paragraphs, not their text.
    log::info(kIpcTarget, "report_summary.save",
              {{"trace_id", request.trace_id.to_string()}, {"period_days", decoded->period_days},
               {"paragraphs", decoded->paragraphs.size()}, {"skill_version", decoded->skill_version.value_or("")}});
    // Rendered from the row that insert returned, not from the request, so the reply includes
    // created_at.
    co_return stamp.result(request, Value{{"summary", summary_json(**row)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> get_handler(std::shared_ptr<db::SharedDbHandle> db, Stamp stamp) {
  return make_handler(GetBody{std::move(db), std::move(stamp)});
}
std::shared_ptr<const qel_exec_proto::IpcHandler> save_handler(std::shared_ptr<db::SharedDbHandle> db, Stamp stamp) {
  return make_handler(SaveBody{std::move(db), std::move(stamp)});
}

}  // namespace qel_executor::commands::report_summary
