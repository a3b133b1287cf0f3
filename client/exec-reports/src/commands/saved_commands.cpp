// qel/report.save, .list, .get and .delete over the saved-reports table.
#include "commands/saved_commands.hpp"

#include <fmt/format.h>

#include "commands/build_command.hpp"
#include "qel_exec_core/db/report_summaries.hpp"
#include "qel_exec_core/db/saved_reports.hpp"
#include "qel_exec_reports/reports/saved.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::commands {

namespace asio = boost::asio;
namespace db = qel_exec_core::db;
namespace stored = qel_exec_core::db::saved_reports;
namespace log = qel_observability;
namespace saved = reports::saved;

namespace {

// Logs the failure and returns the error with the same text, so a caller only has to return it and
// must not log it again.
IpcError command_failed(const Envelope& request, const std::string& text) {
  log::error("qel::ipc", "saved report command failed",
             {{"kind", request.type}, {"trace_id", request.trace_id.to_string()}, {"error", text}});
  return IpcError::handler_failed(request.type, text);
}

std::string json_error_text(const reports::DecodeError& error) { return "json (de)serialization error: " + error.text(); }

// A refusal travels in a successful reply, with `saved` null and a code beside the text. A
// successful save has the same two keys the other way round, so exactly one of them is filled.
Value refusal(std::string code, std::string text) {
  return Value{{"saved", nullptr}, {"refusal", Value{{"code", std::move(code)}, {"text", std::move(text)}}}};
}

// Used by both the early count and the insert, so the two ways of reaching the limit read alike.
Value too_many(std::uint64_t limit) {
  return refusal("too_many", fmt::format("Сохранено уже {} отчётов — больше хранить нельзя. Удалите ненужные, чтобы сохранить этот.", limit));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct SaveBody {
  CommandDeps deps;
  reports::build::ReportBuildContext context;

  // Called for stored and refused saves alike. An id of 0 in the log means that nothing was
  // stored, and an empty refusal means success.
  void log_save(const Envelope& request, const saved::SavedReportSaveRequest& save, std::optional<std::int64_t> id,
                std::string_view refused, std::chrono::steady_clock::time_point start) const {
    log::info("qel::ipc", "report.save",
              {{"trace_id", request.trace_id.to_string()}, {"id", id.value_or(0)},
               {"compare_mode", save.compare_mode ? saved::compare_mode_text(*save.compare_mode) : std::string_view("")},
               {"refusal", refused}, {"duration_ms", elapsed_ms(*deps.clock, start)}});
  }

  // Takes the database lock twice, once to count and once to insert, and builds the report in
  // between without holding it. Whatever the first lock established may have changed by the
  // second.
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto start = deps.clock->steady_now();
    auto save = saved::parse_save_request(request.payload);
    if (!save) co_return failure(std::move(save.error()));
    // A report of a store this build cannot read would be empty: none is saved.
    if (auto reason = unreadable_now(deps)) co_return failure(unreadable_store(request, *reason));
    // The optional is declared outside the block so that the result outlives the lock, which is
    // released at the closing brace. The other commands below use the same arrangement.
    std::optional<db::DbResult<std::uint64_t>> count;
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      count = stored::count(lock.connection());
    }
    if (!*count) co_return failure(command_failed(request, db::to_string(count->error())));
    // An early way out that spares building a report with no room for it. It does not replace the
    // limit passed to insert, as other saves may add rows while this one is building.
    if (**count >= stored::kRowLimit) {
      log_save(request, *save, std::nullopt, "too_many", start);
      co_return reply(deps, request, too_many(stored::kRowLimit));
    }
    const reports::build::ReportBuildRequest build_request{save->infobase, save->period, save->compare};
    auto document = co_await reports::build::build(context, build_request, true, request.trace_id);
    if (!document) co_return failure(after_store_failure(deps, request, command_failed(request, document.error())));
    // A named base that is not in the profile yields a document with no bases, which is refused
    // before anything is written. The value "all" is exempt, so a report over all bases may be
    // saved even when the list is empty.
    if (save->infobase != "all" && document->infobases.empty()) {
      co_return failure(saved::invalid_payload(request.type, fmt::format("базы «{}» нет в профиле — сохранять нечего", save->infobase)));
    }
    // Not const, because the summary is filled in later, under the second lock.
    auto row = saved::write(*save, *document);
    log::info("qel::ipc", "report.save: pinned",
              {{"trace_id", request.trace_id.to_string()}, {"chart_series", document->chart_points.size()},
               {"change_marks", document->change_marks.size()}, {"bytes", stored::approx_bytes(row)}});
    std::optional<std::expected<stored::SavedReportListing, stored::SavedReportInsertError>> inserted;
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      // The conclusion is read under the same lock as the insert, so it cannot change between the
      // two through this lock. It is looked up by the base and period in the row itself.
      auto conclusion = db::report_summaries::latest(lock.connection(), row.infobase, row.period.from, row.period.to);
      if (!conclusion) {
        // A failed read of the conclusion takes the place of the insert result, so nothing is
        // stored and the shared error branch below answers it.
        inserted = std::unexpected(stored::SavedReportInsertError{conclusion.error()});
      } else {
        row.summary = saved::conclusion_text(*conclusion);
        inserted = stored::insert(lock.connection(), *deps.clock, row, stored::kRowLimit, stored::kByteLimit);
      }
    }
    // The two limits are answered as refusals that the user can act on; a database error is a
    // command failure.
    if (!*inserted) {
      const auto& error = inserted->error();
      if (const auto* full = std::get_if<stored::LimitReached>(&error)) {
        log_save(request, *save, std::nullopt, "too_many", start);
        co_return reply(deps, request, too_many(full->limit));
      }
      if (const auto* large = std::get_if<stored::TooLarge>(&error)) {
        log_save(request, *save, std::nullopt, "too_large", start);
        co_return reply(deps, request,
                        refusal("too_large", fmt::format("Отчёт занимает {} МБ, а сохранить можно не больше {} МБ. Возьмите период короче.",
                                                         saved::megabytes_text(large->size), saved::megabytes_text(large->limit))));
      }
      // std::get throws on any other alternative, so a new kind of insert error needs its own
      // branch above this line.
      co_return failure(command_failed(request, db::to_string(std::get<db::ClientDbError>(error))));
    }
    log_save(request, *save, (*inserted)->id, "", start);
    // The row is stored: its header comes from the request as checked, so a
    // stored report is never answered as a failure.
    auto header = saved::read_header(**inserted);
    // If the header cannot be read back, the reply falls back to one without the compare settings.
    Value shown = header ? std::move(*header) : saved::header_without_compare_settings(**inserted);
    co_return reply(deps, request, Value{{"saved", std::move(shown)}, {"refusal", nullptr}});
  }
};

struct SavedCommandsListBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto start = deps.clock->steady_now();
    // The list takes no arguments, and a payload that parse_empty rejects fails the command before
    // the lock is taken.
    if (auto empty = saved::parse_empty(request.type, request.payload); !empty) co_return failure(std::move(empty.error()));
    std::optional<db::DbResult<std::vector<stored::SavedReportListing>>> rows;
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      rows = stored::list(lock.connection());
    }
    if (!*rows) co_return failure(command_failed(request, db::to_string(rows->error())));
    log::info("qel::ipc", "report.list",
              {{"trace_id", request.trace_id.to_string()}, {"reports", (*rows)->size()}, {"duration_ms", elapsed_ms(*deps.clock, start)}});
    Value list = Value::array();
    for (const auto& row : **rows) {
      // One row with unreadable compare settings does not fail the list: it is logged and shown
      // without them, so it keeps its place in the order and can still be picked by id.
      auto header = saved::read_header(row);
      if (!header) {
        log::warn("qel::ipc", "report.list: broken compare mode, row shown without it",
                  {{"trace_id", request.trace_id.to_string()}, {"id", row.id}, {"error", header.error().text()}});
        list.push_back(saved::header_without_compare_settings(row));
      } else {
        list.push_back(std::move(*header));
      }
    }
    co_return reply(deps, request, Value{{"reports", std::move(list)}});
  }
};

struct GetBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto start = deps.clock->steady_now();
    auto id = saved::parse_id(request.type, request.payload);
    if (!id) co_return failure(std::move(id.error()));
    // Three layers: the outer optional only carries the result out of the lock, the DbResult holds
    // a database failure, and the inner optional is empty when there is no such report.
    std::optional<db::DbResult<std::optional<stored::SavedReportRecord>>> record;
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      record = stored::get(lock.connection(), *id);
    }
    if (!*record) co_return failure(command_failed(request, db::to_string(record->error())));
    Value shown = nullptr;
    // A missing report is not a failure: `shown` stays null and is sent that way.
    if (**record) {
      auto read = saved::read_report(***record);
      // Here, unlike in the list, stored content that cannot be read fails the whole command.
      if (!read) co_return failure(command_failed(request, json_error_text(read.error())));
      shown = std::move(*read);
    }
    // The log line has to come before the reply, which moves `shown` away and would spoil the null
    // check.
    log::info("qel::ipc", "report.get",
              {{"trace_id", request.trace_id.to_string()}, {"id", *id}, {"found", !shown.is_null()},
               {"duration_ms", elapsed_ms(*deps.clock, start)}});
    co_return reply(deps, request, Value{{"saved", std::move(shown)}});
  }
};

struct DeleteBody {
  CommandDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto start = deps.clock->steady_now();
    auto id = saved::parse_id(request.type, request.payload);
    if (!id) co_return failure(std::move(id.error()));
    std::optional<db::DbResult<bool>> removed;
    {
      auto locking = deps.db->lock();
      auto lock = co_await std::move(locking);
      removed = stored::remove(lock.connection(), *id);
    }
    // Only a database error fails the command; a false result from remove is an ordinary answer,
    // passed on as `deleted`.
    if (!*removed) co_return failure(command_failed(request, db::to_string(removed->error())));
    log::info("qel::ipc", "report.delete",
              {{"trace_id", request.trace_id.to_string()}, {"id", *id}, {"deleted", **removed},
               {"duration_ms", elapsed_ms(*deps.clock, start)}});
    co_return reply(deps, request, Value{{"deleted", **removed}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

// Only the save command builds reports, so it alone is given a build context, made once when the
// entries are created.
Entries saved_entries(const CommandDeps& deps) {
  return {
      {"qel/report.save", make_handler(SaveBody{deps, build_context(deps)})},
      {"qel/report.list", make_handler(SavedCommandsListBody{deps})},
      {"qel/report.get", make_handler(GetBody{deps})},
      {"qel/report.delete", make_handler(DeleteBody{deps})},
  };
}

}  // namespace qel_exec_reports::commands
