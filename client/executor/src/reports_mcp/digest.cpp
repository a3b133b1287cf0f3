/*
 * Builds a report for one infobase or for all of them and answers it as structured JSON with a
 * Russian text inside. `build` leads the way: arguments, readability of the store, the infobase's
 * place in the profile, the report itself, change marks if a comparison was asked for, then the
 * text and the JSON. The first failure ends the call as a `ReportsMcpError`, whose kind decides
 * the message, the code and the RPC number. Each block gets its share of covered time from
 * `block_summary` before it is retold.
 */
#include "reports_mcp/digest.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "metrics_mcp/common.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_reports/reports/pins.hpp"
#include "qel_exec_reports/store_access.hpp"
#include "qel_metrics_store/local_days.hpp"

namespace qel_executor::reports_mcp::digest {
namespace {

namespace asio = boost::asio;
namespace build_ns = qel_exec_reports::reports::build;
using Outcome = std::expected<Json, ReportsMcpError>;

// Caps the JSON list alone; `digest_text` is given the marks uncut.
constexpr std::size_t kMarksAnswered = 50;

std::string unknown_infobase_text() {
  return "базы с таким идентификатором в профиле среды нет; нужен идентификатор базы из профиля или «all»";
}

bool names_infobase(std::span<const reports::InfobaseRef> infobases, const std::string& id) {
  return std::ranges::any_of(infobases, [&](const reports::InfobaseRef& entry) { return entry.id == id; });
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Checked before anything is built, so that an id the profile lacks makes
// no DBMS call and records no forecast.
asio::awaitable<bool> profile_has(const ReportsContext& context, const build_ns::ReportBuildRequest& request) {
  std::optional<qel_base::json::Value> profile;
  {
    // The inner scope gives the database lock back before the infobases are selected; the profile
    // read under it lives on outside.
    auto locking = context.build.db->lock();
    auto lock = co_await std::move(locking);
    profile = qel_exec_core::db::read_profile_or_none(lock.connection());
  }
  // A profile stored as JSON null counts as no profile.
  if (profile && profile->is_null()) profile.reset();
  for (const auto& entry : build_ns::select_infobases(profile, request)) {
    if (entry.id == request.infobase) co_return true;
  }
  co_return false;
}

asio::awaitable<std::expected<std::vector<qel_exec_reports::metrics::MomentRow>, std::string>> stored_marks(
    const ReportsContext& context, const DigestArgs& args) {
  // Without a store there are no marks, which is an empty list and not a failure. The caller must
  // have checked that `compare` is set, as it is dereferenced just below.
  if (!context.build.store) co_return std::vector<qel_exec_reports::metrics::MomentRow>{};
  const std::vector<reports::ReportPeriod> periods{args.period, *args.compare};
  auto read = co_await qel_exec_reports::on_store(
      context.build.store, [&](qel_metrics_store::MetricsStore& store) { return build_ns::change_marks(store, periods); });
  // The outer failure comes from reaching the store and is text already; the inner one is the
  // store's own error and has to be turned into text.
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (!*read) co_return std::unexpected(qel_metrics_store::to_string(read->error()));
  co_return std::move(**read);
}

// A read that found the store damaged answers its reason, as the holder
// refuses it from then on; another failure answers itself.
ReportsMcpError after_store_failure(const ReportsContext& context, std::string failure) {
  // Asked after the failure, so that a refusal caused by this very read is seen. An unset check
  // counts as no reason.
  if (auto reason = context.unreadable ? context.unreadable() : std::nullopt) return ReportsMcpError::unreadable(std::move(*reason));
  return ReportsMcpError::store(std::move(failure));
}

asio::awaitable<std::int32_t> text_offset(const ReportsContext& context) {
  // The store's offset is preferred; a missing store or a failed read falls through to the
  // machine's offset, so the lack of one does not fail the digest.
  if (context.build.store) {
    auto offset = co_await qel_exec_reports::on_store(
        context.build.store, [](qel_metrics_store::MetricsStore& store) { return metrics_mcp::text_offset(store); });
    if (offset) co_return *offset;
  }
  const std::int32_t machine = qel_metrics_store::ops_merge::machine_utc_offset();
  // An offset must be shorter than a day either way: 10800 is kept, while 86400 becomes 0, that is
  // UTC.
  co_return machine > -86400 && machine < 86400 ? machine : 0;
}

#pragma GCC diagnostic pop

// Absent optional members are left out rather than written as null.
void drop_nulls(Json& value) {
  // Works in place and at any depth. Nulls standing in an array stay, as do objects left empty:
  // {"a": null, "b": [null, {"c": null}]} becomes {"b": [null, {}]}.
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end();) {
      if (it->is_null()) {
        // `erase` returns the next element, so the iterator is advanced in the other branch alone;
        // doing both would skip a member.
        it = value.erase(it);
      } else {
        drop_nulls(*it);
        ++it;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) drop_nulls(element);
  }
}

Json marks_value(const std::vector<collector::digest::DigestChangeMark>& marks) {
  Json list = Json::array();
  // The first marks in the given order are kept, so the order set by `change_marks` decides which
  // ones are cut.
  for (std::size_t i = 0; i < marks.size() && i < kMarksAnswered; ++i) {
    Json one{{"kind", marks[i].kind}, {"ts", marks[i].ts}, {"title", marks[i].title}};
    if (marks[i].infobase) one["infobase"] = *marks[i].infobase;
    list.push_back(std::move(one));
  }
  return list;
}

Json answer(const reports::ReportDocument& document, const std::vector<reports::DigestBlock>& blocks,
            const std::optional<std::vector<collector::digest::DigestChangeMark>>& marks, std::string text) {
  Json out = Json::object();
  reports::serialize_period(out, document.period);
  out["infobase"] = document.infobase;
  Json infobases = Json::array();
  for (const auto& entry : document.infobases) infobases.push_back(Json{{"id", entry.id}, {"name", entry.name}});
  out["infobases"] = std::move(infobases);
  if (document.server) out["server"] = *document.server;
  reports::serialize_readiness(out, document.readiness);
  reports::serialize_passport(out, document.passport);
  reports::serialize_compare(out, document.compare);
  // The member is missing when no comparison was asked for, and an empty array when one was asked
  // for but no mark was found.
  if (marks) out["change_marks"] = marks_value(*marks);
  reports::serialize_block(out, blocks);
  drop_nulls(out);
  out["digest"] = std::move(text);
  return out;
}

}  // namespace

std::string ReportsMcpError::display() const {
  switch (kind_) {
    case Kind::Store: return fmt::format("metrics store error: {}", detail_);
    case Kind::UnknownTool: return "unknown tool";
    case Kind::InvalidArgs: return fmt::format("invalid arguments: {}", detail_);
    case Kind::DigestEncoding: return fmt::format("digest encoding error: {}", detail_);
    case Kind::Unreadable: return fmt::format("metrics store unreadable: {}", detail_);
  }
  return detail_;
}

// The details of store and encoding failures are left out here and appear in `display`. Those of
// invalid arguments and of an unreadable store are shown as they are, so whoever creates such an
// error must word it for the user.
std::string ReportsMcpError::human_message() const {
  switch (kind_) {
    case Kind::Store:
      return "Локальное хранилище рядов не ответило — отчёт сейчас не собрать. Цифр за период нет, выдумывать их нельзя.";
    case Kind::UnknownTool: return "Такого инструмента у встроенного MCP qel-reports нет.";
    case Kind::InvalidArgs: return fmt::format("Аргументы не подошли: {}", detail_);
    case Kind::DigestEncoding: return "Выжимку отчёта собрать не удалось.";
    case Kind::Unreadable: return detail_;
  }
  return detail_;
}

std::string_view ReportsMcpError::qel_code() const {
  if (kind_ == Kind::Unreadable) return qel_exec_reports::kUnreadableStoreCode;
  // An unknown tool shares the code of invalid arguments. A new kind would fall there too, here
  // and in `rpc_code`, unless it is named.
  return kind_ == Kind::Store || kind_ == Kind::DigestEncoding ? "QEL_E_INTERNAL" : "QEL_E_INVALID_ARGS";
}

std::int64_t ReportsMcpError::rpc_code() const {
  // By JSON-RPC, -32603 is an internal error and -32602 invalid parameters.
  return kind_ == Kind::Store || kind_ == Kind::DigestEncoding || kind_ == Kind::Unreadable ? -32603 : -32602;
}

reports::DigestBlock block_summary(const reports::ReportBlock& block, reports::ReportPeriod period) {
  // No list of gaps means the coverage is unknown, which differs from an empty list, where no gap
  // was found.
  if (!block.coverage_gaps) return reports::DigestBlock{block, std::nullopt};
  const auto& gaps = *block.coverage_gaps;
  // At least 1, so that the division below is defined even for an empty period.
  const std::int64_t length = std::max<std::int64_t>(metrics_mcp::saturating_sub(period.to, period.from), 1);
  // Before the recording began nothing is covered, though it is no gap.
  std::int64_t missing =
      block.recorded_from ? std::clamp<std::int64_t>(metrics_mcp::saturating_sub(*block.recorded_from, period.from), 0, length) : 0;
  for (const auto& gap : gaps) {
    const std::int64_t overlap =
        metrics_mcp::saturating_sub(std::min(period.to, gap.end), std::max(period.from, gap.start));
    // A gap outside the period gives a negative overlap and adds 0. For a period 0..1000 recorded
    // from 100 with a gap 900..1200, missing is 100 + 100 = 200, covered is 800 and the answer
    // 80%.
    missing = std::min(length, missing + std::max<std::int64_t>(overlap, 0));
  }
  const std::int64_t covered = std::clamp<std::int64_t>(length - missing, 0, length);
  double percent = std::round(static_cast<double>(covered) * 100.0 / static_cast<double>(length));
  percent = std::clamp(percent, 0.0, 100.0);
  auto whole = static_cast<std::uint8_t>(percent);
  // A period not covered whole, or with a gap named, is never said to be.
  if (whole == 100 && (covered < length || !gaps.empty())) {
    // In a week of 604800 s, a gap of 600 s leaves 99.9%, which rounds to 100 and is lowered here.
    // A listed gap lowers it even if it does not touch the period.
    whole = 99;
  } else if (covered > 0 && whole == 0) {
    // The opposite end: 1800 s covered out of 604800 is 0.3% and rounds to 0, yet something was
    // recorded.
    whole = 1;
  }
  return reports::DigestBlock{block, reports::DigestCoverage{whole, gaps.size()}};
}

std::vector<collector::digest::DigestChangeMark> change_marks(std::span<const qel_exec_reports::metrics::MomentRow> marks,
                                                              const std::string& infobase,
                                                              std::span<const reports::InfobaseRef> infobases) {
  std::vector<collector::digest::MarkFacts> facts;
  facts.reserve(marks.size());
  // Filled by position, so the order here has to follow the fields of `MarkFacts`.
  for (const auto& mark : marks) facts.push_back({mark.kind, mark.title, mark.infobase, mark.ts});
  std::vector<collector::digest::HeaderInfobase> header;
  for (const auto& entry : infobases) header.push_back({entry.id, entry.name});
  return collector::digest::change_marks(facts, infobase, header);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<Outcome> build(const std::string& tool, const Json& arguments, const ReportsContext& context) {
  if (tool != "digest") co_return std::unexpected(ReportsMcpError::unknown_tool());
  auto args = parse_args(arguments, qel_platform::unix_seconds(*context.clock));
  if (!args) co_return std::unexpected(ReportsMcpError::invalid_args(std::move(args.error())));
  if (auto reason = context.unreadable ? context.unreadable() : std::nullopt) {
    co_return std::unexpected(ReportsMcpError::unreadable(std::move(*reason)));
  }
  const build_ns::ReportBuildRequest request{args->infobase, args->period, args->compare};
  // For "all" the profile is not read here at all, thanks to the short circuit.
  if (request.infobase != "all" && !co_await profile_has(context, request)) {
    co_return std::unexpected(ReportsMcpError::invalid_args(unknown_infobase_text()));
  }
  auto document = co_await build_ns::build(context.build, request, false, std::nullopt);
  if (!document) co_return std::unexpected(after_store_failure(context, std::move(document.error())));
  // The profile may have changed while the report was built.
  if (document->infobase != "all" && !names_infobase(document->infobases, document->infobase)) {
    co_return std::unexpected(ReportsMcpError::invalid_args(unknown_infobase_text()));
  }
  // Left unset without a comparison, so that the text and the JSON can tell "not asked" from "none
  // found".
  std::optional<std::vector<collector::digest::DigestChangeMark>> marks;
  if (args->compare) {
    auto stored = co_await stored_marks(context, *args);
    if (!stored) co_return std::unexpected(after_store_failure(context, std::move(stored.error())));
    marks = change_marks(*stored, document->infobase, document->infobases);
  }
  // Taken once, so every date in the text is written with the same offset.
  const std::int32_t offset = co_await text_offset(context);
  std::vector<reports::DigestBlock> blocks;
  for (const auto& block : document->blocks) blocks.push_back(block_summary(block, document->period));
  std::string text = digest_text(*document, blocks, marks, offset);
  Json out = answer(*document, blocks, marks, std::move(text));
  // What cannot be written as JSON text cannot reach the assistant either.
  try {
    (void)qel_base::json::write_compact(out);
  } catch (const std::exception& error) {
    co_return std::unexpected(ReportsMcpError::encoding(error.what()));
  }
  co_return out;
}

#pragma GCC diagnostic pop

}  // namespace qel_executor::reports_mcp::digest
