// T2: the infobases of the cluster T1 found, then each one's details, one
// after another within a time budget.
#include <algorithm>
#include <chrono>

#include "qel_exec_launcher/autodetect/deadline.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/autodetect/phases/infobase_details.hpp"
#include "qel_exec_launcher/autodetect/phases/server.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect::phases::server {

namespace log = qel_observability;
using infobase_details::DetailsSummary;

namespace {

constexpr std::string_view kTarget = "qel::autodetect";

// Both of T2's tools, infobase_list and infobase_info, are asked through the same server, so only
// the tool and the JSON parts vary.
mcp::ProbeRequest rac_request(std::string tool, Json config, Json arguments, Json secrets) {
  return {mcp::ProbeKind::Tool, std::move(tool), "1c-rac", std::move(config), std::move(arguments), std::move(secrets)};
}

// id_key and the details loop read the id without further checks and would throw on a record that
// fails this test.
bool has_usable_id(const Json& element) {
  if (!element.is_object()) return false;
  const auto id = element.find("id");
  return id != element.end() && id->is_string() && !qel_base::unicode::trim(id->get_ref<const std::string&>()).empty();
}

// The list's records without `descr`, or none for an answer of another shape.
std::optional<std::vector<Json>> listed_records(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto list = answer.find("infobases");
  // One element without a usable id rejects the whole list. An empty list passes, and the phase
  // then ends ok with no infobases.
  if (list == answer.end() || !list->is_array() || !std::ranges::all_of(*list, has_usable_id)) return std::nullopt;
  std::vector<Json> records(list->begin(), list->end());
  for (auto& record : records) record.erase("descr");
  return records;
}

// The form in which ids are looked up in ask_last: " AB-1 " becomes "ab-1". Entries of that set
// must already be trimmed and in lower case, or they match nothing.
std::string id_key(const Json& record) {
  std::string key(qel_base::unicode::trim(record.at("id").get_ref<const std::string&>()));
  std::ranges::transform(key, key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return key;
}

// Indexes of the records, those to ask last at the end, each group in list order.
std::vector<std::size_t> asking_order(const std::vector<Json>& records, const std::set<std::string, std::less<>>& ask_last) {
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable variant keeps the list order inside both groups: for records a, b, c with b to be
  // asked last, the order is 0, 2, 1.
  std::ranges::stable_partition(order, [&](std::size_t i) { return !ask_last.contains(id_key(records[i])); });
  return order;
}

void copy_details(Json& record, const Json& answer) {
  if (!answer.is_object()) return;
  for (const auto* key : {"dbms", "db_server", "db_name"}) {
    // A key the answer lacks keeps the value from the list, but one that is present replaces it,
    // even with null.
    if (const auto it = answer.find(key); it != answer.end()) record[key] = *it;
  }
}

Fields infobase_fields(std::vector<Json> records, const DetailsSummary& summary) {
  Fields fields;
  // The first non-empty dbms in list order, not in asking order, becomes the field T4 falls back
  // on.
  for (const auto& record : records) {
    const auto dbms = record.find("dbms");
    if (dbms != record.end() && dbms->is_string() && !dbms->get_ref<const std::string&>().empty()) {
      fields.insert_or_assign("dbms", *dbms);
      break;
    }
  }
  if (auto text = summary.text()) fields.insert_or_assign("infobases_no_details", *std::move(text));
  // The records are moved away here, so the loop that reads them has to stay above.
  fields.insert_or_assign("infobases", Json(std::move(records)));
  return fields;
}

}  // namespace

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<PhaseOutcome> InfobasesPhase::run(PhaseContext context) const {
  const RunInput& input = *context.input;
  const auto cluster_id = earlier_field(context.earlier, PhaseId::T1, "cluster_id");
  // T1 can end ok without a cluster_id, and neither of the requests below can be made without it.
  if (!cluster_id || !cluster_id->is_string()) {
    log::warn(kTarget, "T2 skipped: T1 did not return cluster_id");
    co_return outcome(id(), PhaseStatus::failed({FailureCategory::Other, false, std::nullopt}));
  }
  // Taken before the list request, so the list spends the same budget: of 30 seconds, a list that
  // takes 10 leaves 20 for the details.
  const auto started = timer_->now();
  const std::string& cluster_password = password_of(input.cluster_admin);
  // This stores the common infobase administrator's password. An infobase's own password goes into
  // its request and gets no alias here.
  const auto alias = keep_secret(handles_, context, "1c-rac", "infobase", password_of(input.infobase_admin));

  auto list_request =
      rac_request("infobase_list", mcp::infobase_admin_config(rac_path_, input, login_of(input.infobase_admin)),
                  Json{{"cluster_id", *cluster_id}}, cluster_secrets(cluster_password, password_of(input.infobase_admin)));
  mcp::ProbeResult listed = co_await handles_.probe->probe(std::move(list_request));
  // Failing to get the list fails the phase, whereas a failed details request below costs one
  // infobase its details.
  if (!listed) co_return outcome(id(), PhaseStatus::failed_from(listed.error()));
  auto records = listed_records(*listed);
  if (!records) co_return outcome(id(), PhaseStatus::failed({FailureCategory::Other, false, std::nullopt}));

  DetailsSummary summary;
  const auto deadline = started + limits_.budget;
  // Walks indexes and edits the records in place, so the result keeps the list's order whatever
  // the asking order. The vector must not grow or shrink in this loop: record is a reference that
  // is used again after the co_await.
  for (const std::size_t index : asking_order(*records, limits_.ask_last)) {
    Json& record = (*records)[index];
    const auto now = timer_->now();
    if (now >= deadline) {
      // Goes on through the remaining records instead of leaving the loop, so that each one is
      // counted for the summary.
      ++summary.not_reached;
      continue;
    }
    // Sent as the list wrote it, not in the form id_key gives.
    const std::string infobase_id = record.at("id").get<std::string>();
    const auto own = infobase_details::credentials_for(input, infobase_id);
    auto request = rac_request("infobase_info", mcp::infobase_admin_config(rac_path_, input, own.login),
                               Json{{"cluster_id", *cluster_id}, {"infobase_id", infobase_id}},
                               cluster_secrets(cluster_password, own.password));
    // The last requests get what is left of the budget: with 3 seconds left and 5 allowed per
    // request, the limit is 3. The type is spelled out because std::min needs both arguments to be
    // of one type.
    const auto limit = std::min<std::chrono::nanoseconds>(deadline - now, limits_.per_request);
    auto asking = handles_.probe->probe(std::move(request));
    const auto until = now + limit;
    const std::optional<mcp::ProbeResult> details = co_await detail::within(*timer_, until, std::move(asking));
    // Two layers to tell apart: an empty optional means time ran out, and a present one holds
    // either the answer or the probe's error. A slow infobase keeps its listed fields and gets no
    // admin_check.
    if (!details) {
      summary.slow.push_back(infobase_details::label_of(record));
    } else if (*details) {
      copy_details(record, **details);
      record["admin_check"] = infobase_details::answered_check();
    } else {
      // The check is recorded for account refusals alone, while the summary line is added for
      // every error.
      if (auto check = infobase_details::refused_check(details->error())) record["admin_check"] = *std::move(check);
      summary.refused.push_back(infobase_details::label_of(record) + " — " + infobase_details::explain(details->error()));
    }
  }

  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(timer_->now() - started);
  // Each record ends up in exactly one group: answered, refused, slow or not reached.
  log::info(kTarget, "T2 infobase details collected",
            {{"total", records->size()},
             {"with_details", records->size() - summary.without_details()},
             {"refused", summary.refused.size()},
             {"slow", summary.slow.size()},
             {"not_reached", summary.not_reached},
             {"duration_ms", elapsed.count()}});
  // The phase is ok even when no infobase gave its details; infobases_no_details then tells the
  // user why.
  co_return ok_outcome(id(), infobase_fields(*std::move(records), summary), alias);
}
#pragma GCC diagnostic pop

}  // namespace qel_exec_launcher::autodetect::phases::server
