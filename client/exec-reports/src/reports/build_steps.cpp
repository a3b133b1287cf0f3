// The plain steps of a report build: period checks, the skeleton, the
// choice of infobases and hosts, and the dispatch of the block builders.
#include <fmt/format.h>

#include <set>

#include "qel_base/unicode.hpp"
#include "qel_exec_history/infobase.hpp"
#include "qel_exec_reports/reports/block.hpp"
#include "qel_exec_reports/reports/blocks/background.hpp"
#include "qel_exec_reports/reports/blocks/capacity.hpp"
#include "qel_exec_reports/reports/blocks/interface.hpp"
#include "qel_exec_reports/reports/blocks/peaks.hpp"
#include "qel_exec_reports/reports/blocks/posting.hpp"
#include "qel_exec_reports/reports/blocks/queries.hpp"
#include "qel_exec_reports/reports/blocks/resources.hpp"
#include "qel_exec_reports/reports/blocks/users.hpp"
#include "qel_exec_reports/reports/build.hpp"

namespace qel_exec_reports::reports::build {

namespace {

using qel_base::json::Value;

// Gives the text of the first broken rule, or none. The order matters: once from is known to be
// non-negative and below to, the subtraction in the length check cannot overflow. An empty period,
// such as from = to = 100, is refused.
std::optional<std::string> check_one(ReportPeriod period, std::string_view label) {
  if (period.from < 0) return fmt::format("начало {} не может быть раньше 1970 года, пришло from={}", label, period.from);
  if (period.from >= period.to) {
    return fmt::format("конец {} должен быть позже начала, пришло from={}, to={}", label, period.from, period.to);
  }
  // Longer periods would hold the store for the walk over every day.
  if (period.to - period.from > kMaxPeriodSeconds) {
    // The label arrives in the genitive, which the other two messages need; this sentence needs
    // the nominative, so the word is chosen by comparing the label. A changed label in
    // check_periods must be changed here as well.
    return fmt::format("{} не может быть длиннее 730 дней, пришло from={}, to={}", label == "периода" ? "период" : "период сравнения",
                       period.from, period.to);
  }
  return std::nullopt;
}

// A member text trimmed, none when absent, not a text or blank.
std::optional<std::string> trimmed_text(const Value& object, std::string_view key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Reads a top-level member; a missing profile or one that is not an object counts as a missing
// text.
std::optional<std::string> profile_text(const std::optional<Value>& profile, std::string_view key) {
  if (!profile || !profile->is_object()) return std::nullopt;
  return trimmed_text(*profile, key);
}

}  // namespace

// The first refusal wins, so the comparison period is looked at once the main one has passed. The
// two are not checked against each other: they may overlap or differ in length.
std::optional<std::string> check_periods(ReportPeriod period, const std::optional<ReportPeriod>& compare) {
  if (auto refused = check_one(period, "периода")) return refused;
  if (compare) return check_one(*compare, "периода сравнения");
  return std::nullopt;
}

// Gives a document that is complete in shape before any data is read: one fresh block for each
// BlockId, in enum order. dispatch_blocks later swaps in the built ones.
ReportDocument report_skeleton(const ReportBuildRequest& request, std::int32_t day_utc_offset_s) {
  ReportDocument document;
  document.infobase = request.infobase;
  document.period = request.period;
  // The user figures stay none until blocks_step fills them in.
  if (request.compare) document.compare = ReportCompare{*request.compare, std::nullopt, std::nullopt, std::nullopt};
  for (std::size_t i = 0; i < kBlockCount; ++i) {
    document.blocks.push_back(block::new_block(static_cast<BlockId>(i)));
  }
  document.day_utc_offset_s = day_utc_offset_s;
  // Counted from the blocks, so it has to follow the loop; dispatch_blocks counts again after
  // building.
  document.readiness = count_readiness(document.blocks);
  return document;
}

// The infobases that take part in reports, in profile order. An entry that does not fit is skipped
// without failing the rest, and a profile without a list gives an empty result.
std::vector<SelectedInfobase> all_infobases(const std::optional<Value>& profile) {
  std::vector<SelectedInfobase> list;
  if (!profile || !profile->is_object()) return list;
  const auto infobases = profile->find("infobases");
  if (infobases == profile->end() || !infobases->is_array()) return list;
  std::set<std::string> labels;
  for (const auto& entry : *infobases) {
    if (!entry.is_object()) continue;
    // Only an explicit false leaves an infobase out; an entry without the member stays in.
    if (const auto in_reports = entry.find("in_reports"); in_reports != entry.end() && *in_reports == false) continue;
    const auto id = trimmed_text(entry, "id");
    const auto name_member = entry.find("name");
    if (!id || name_member == entry.end() || !name_member->is_string()) continue;
    const std::string name(qel_base::unicode::trim(name_member->get_ref<const std::string&>()));
    const auto label = qel_exec_history::infobase_label(name);
    // Store data is picked by label, so labels in the list must be distinct: of two entries whose
    // names give the same label, the first in the profile is kept.
    if (!label || !labels.insert(*label).second) continue;
    list.push_back({*id, name, *label, trimmed_text(entry, "db_server")});
  }
  return list;
}

// An unknown id gives an empty list, not an error, and the report is then built with no infobase
// chosen.
std::vector<SelectedInfobase> select_infobases(const std::optional<Value>& profile, const ReportBuildRequest& request) {
  if (!profile || !profile->is_object()) return {};
  if (request.infobase == "all") return all_infobases(profile);
  const auto entry = qel_exec_history::infobase_label_of(*profile, request.infobase);
  if (!entry) return {};
  // An empty server becomes none, which is what makes report_hosts fall back to the profile's
  // db_host.
  const std::string server = qel_exec_history::infobase_db_server(*profile, request.infobase);
  return {{std::string(qel_base::unicode::trim(request.infobase)), entry->name, entry->label,
           server.empty() ? std::nullopt : std::optional(server)}};
}

// Covers the infobases of an "all" report even when the build is for a single one; the builders
// get this list apart from the chosen labels.
std::vector<std::string> infobase_labels(const std::optional<Value>& profile) {
  std::vector<std::string> labels;
  for (auto& infobase : all_infobases(profile)) labels.push_back(std::move(infobase.label));
  return labels;
}

// Collects the names under which the database and system hosts may be known. Equal names are not
// merged, so two infobases on one server list it twice.
ReportHosts report_hosts(const std::optional<Value>& profile, const LocalFacts& facts,
                         const std::vector<SelectedInfobase>& selected, bool all) {
  ReportHosts hosts;
  const auto db_host = profile_text(profile, "db_host");
  if (!all) {
    if (!selected.empty() && selected.front().db_server) {
      hosts.dbms_hosts.push_back(*selected.front().db_server);
    } else if (db_host) {
      hosts.dbms_hosts.push_back(*db_host);
    }
  } else {
    // The common db_host stands in for infobases without a server of their own and is added once,
    // at the end. Servers A, none, B with db_host C give A, B, C; if each infobase names its
    // server, C is left out.
    bool unnamed = false;
    for (const auto& infobase : selected) {
      if (infobase.db_server) {
        hosts.dbms_hosts.push_back(*infobase.db_server);
      } else {
        unnamed = true;
      }
    }
    if (unnamed && db_host) hosts.dbms_hosts.push_back(*db_host);
  }
  // The profile's name comes first and the local machine's second; both are kept when both exist.
  if (auto os_host = profile_text(profile, "os_hostname")) hosts.os_hosts.push_back(*os_host);
  if (!facts.host_name.empty()) hosts.os_hosts.push_back(facts.host_name);
  hosts.local_addresses = facts.addresses;
  return hosts;
}

// Runs the builders in BlockId order and returns the forecast of the capacity block. The first
// error stops the run, leaving the earlier blocks replaced and the readiness not recounted.
qel_metrics_store::StoreResult<std::optional<ForecastToDefer>> dispatch_blocks(ReportDocument& document, const BlockArgs& args,
                                                                               const BlockBuilders& builders) {
  std::optional<ForecastToDefer> forecast;
  for (std::size_t i = 0; i < kBlockCount; ++i) {
    const auto id = static_cast<BlockId>(i);
    // Found by id, not by position. The loop neither adds nor removes blocks, so the iterator is
    // still good after the builder returns.
    auto slot = std::find_if(document.blocks.begin(), document.blocks.end(), [id](const ReportBlock& b) { return b.id == id; });
    const auto& builder = builders[i];
    // A BlockId with no builder keeps its skeleton block.
    if (!builder) continue;
    // The builder works on a copy, so its failure leaves the document's block as it was. When the
    // document has no such block the builder still runs on a new one; the block is then dropped,
    // but a capacity forecast is kept.
    ReportBlock initial = slot != document.blocks.end() ? *slot : block::new_block(id);
    auto built = builder(args, std::move(initial));
    if (!built) return std::unexpected(std::move(built.error()));
    // A block that found no source measured nothing: it claims no coverage,
    // not the share of the period its hour rounding leaves over.
    if (built->block.sources.empty()) {
      built->block.coverage_gaps.reset();
      built->block.recorded_from.reset();
    }
    if (slot != document.blocks.end()) *slot = std::move(built->block);
    if (id == BlockId::Capacity) forecast = std::move(built->forecast);
  }
  document.readiness = count_readiness(document.blocks);
  return forecast;
}

// The table is indexed by the enum value, with the same cast as in dispatch_blocks. Slots start
// empty, so a BlockId that is not assigned here is skipped there; a new block needs its line in
// this list.
BlockBuilders block_builders() {
  BlockBuilders builders{};
  builders[static_cast<std::size_t>(BlockId::Interface)] = blocks::interface::build;
  builders[static_cast<std::size_t>(BlockId::Posting)] = blocks::posting::build;
  builders[static_cast<std::size_t>(BlockId::Queries)] = blocks::queries::build;
  builders[static_cast<std::size_t>(BlockId::Background)] = blocks::background::build;
  builders[static_cast<std::size_t>(BlockId::Users)] = blocks::users::build;
  builders[static_cast<std::size_t>(BlockId::Peaks)] = blocks::peaks::build;
  builders[static_cast<std::size_t>(BlockId::Resources)] = blocks::resources::build;
  builders[static_cast<std::size_t>(BlockId::Capacity)] = blocks::capacity::build;
  return builders;
}

}  // namespace qel_exec_reports::reports::build
