// The records of the knowledge base: pages and links, change-log rows,
// proposals and their enumerations, as the stores read and write them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_core/db/error.hpp"
#include "qel_exec_wiki/wiki/restored_spans.hpp"

namespace qel_exec_wiki::wiki {

using Json = qel_base::json::Value;
// The error of the page, change and proposal stores: "sqlite error: {}",
// "json (de)serialization error: {}" or "validation error: {}".
using WikiRepoError = qel_exec_core::db::ClientDbError;

// A page to insert: the store sets version, last_validated and the times.
struct NewWikiPage {
  std::string id;
  std::string concept_id;
  std::string layer;
  std::string title;
  std::string body_compiled;
  std::string body_timeline;
  std::optional<std::string> body_natural;
  std::optional<std::string> body_code;
  std::optional<std::string> parent_id;
  std::vector<std::string> tags;
  std::vector<std::string> applies_to_skills;
  Json source = Json::object();
  std::string status = "active";
  bool is_protected = false;
  PageSpans restored_spans;
};

// One stored page.
struct WikiPage : NewWikiPage {
  std::int64_t version = 0;
  std::optional<std::string> last_validated;
  std::string created_at;
  std::string updated_at;
};

// Absent fields leave their columns alone; the three nullable texts are
// optional twice: present without a text stores NULL.
struct PageUpdate {
  std::optional<std::string> title;
  std::optional<std::string> body_compiled;
  std::optional<std::string> body_timeline;
  std::optional<std::optional<std::string>> body_natural;
  std::optional<std::optional<std::string>> body_code;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> applies_to_skills;
  std::optional<Json> source;
  std::optional<std::string> status;
  std::optional<bool> is_protected;
  std::optional<std::optional<std::string>> last_validated;
  std::optional<PageSpans> restored_spans;
};

enum class LinkSource : std::uint8_t { Manual, RegexAuto, LlmSuggest };

struct WikiLink {
  std::string from_id;
  std::string to_id;
  std::string link_type;
  double weight = 1.0;
  LinkSource source_extraction = LinkSource::RegexAuto;
};

struct WikiSearchHit {
  std::string id;
  std::string title;
  std::string snippet;
  double score = 0;
};

enum class ChangeKind : std::uint8_t { Create, Update, Delete };
enum class Level : std::uint8_t { Low, Medium, High };  // significance and confidence
enum class Decision : std::uint8_t { SoftCommit, Pending, AutoReject };

struct NewWikiChange {
  std::string page_id;
  ChangeKind change_kind = ChangeKind::Update;
  std::optional<Json> payload_before;
  std::optional<Json> payload_after;
  std::optional<std::string> proposal_id;
  std::string actor;
  std::optional<std::string> trace_id;
  std::string applied_at;
  std::optional<std::string> undo_until_at;
  std::optional<Level> significance;
  std::optional<Level> confidence;
  std::optional<Decision> auto_decision;
};

struct WikiChange : NewWikiChange {
  std::int64_t id = 0;
};

enum class ProposalKind : std::uint8_t { Create, Update };
enum class ProposalStatus : std::uint8_t { Pending, Applied, Rejected, Expired };
enum class GuardReason : std::uint8_t { Protected, Destructive };

struct WikiProposal {
  std::string id;
  ProposalKind proposal_kind = ProposalKind::Create;
  std::string target_page_id;
  Json diff;
  Level significance = Level::Low;
  Level confidence = Level::Low;
  ProposalStatus status = ProposalStatus::Pending;
  bool important = false;
  std::optional<std::string> source_trace_id;
  std::string created_at;
  std::optional<std::string> resolved_at;
  std::optional<GuardReason> guard_reason;
  PageSpans restored_spans;  // of the diff's "content"
};

// The stored texts of the enumerations.
std::string_view text_of(LinkSource value);
std::string_view text_of(ChangeKind value);
std::string_view text_of(Level value);
std::string_view text_of(Decision value);
std::string_view text_of(ProposalKind value);
std::string_view text_of(ProposalStatus value);
std::string_view text_of(GuardReason value);

// Stored texts read back exactly; another text is a validation error
// ("unknown change_kind: {}" and the like).
std::expected<LinkSource, WikiRepoError> link_source_from(std::string_view text);
std::expected<ChangeKind, WikiRepoError> change_kind_from(std::string_view text);
std::expected<Level, WikiRepoError> significance_from(std::string_view text);
std::expected<Level, WikiRepoError> confidence_from(std::string_view text);
std::expected<Decision, WikiRepoError> decision_from(std::string_view text);
std::expected<ProposalKind, WikiRepoError> proposal_kind_from(std::string_view text);
std::expected<ProposalStatus, WikiRepoError> proposal_status_from(std::string_view text);
std::expected<GuardReason, WikiRepoError> guard_reason_from(std::string_view text);
// The parse of a user's text, without an error.
std::optional<Level> level_from(std::string_view text);
std::optional<ProposalStatus> status_from(std::string_view text);

// A stored JSON text; one that does not read is a JSON error.
std::expected<Json, WikiRepoError> parse_stored_json(std::string_view text);

// Lists are stored joined with ","; the empty text is the empty list.
std::string join_list(const std::vector<std::string>& items);
std::vector<std::string> split_list(std::string_view text);

// The page's JSON form with its 18 members.
Json page_snapshot(const WikiPage& page);
// What the change log keeps: the page's JSON form and its "restored_spans"
// (null when none is known).
Json change_snapshot(const WikiPage& page);
// The body shortened for previews: trimmed, at most 200 characters and "…".
std::string snippet(std::string_view body);

}  // namespace qel_exec_wiki::wiki
