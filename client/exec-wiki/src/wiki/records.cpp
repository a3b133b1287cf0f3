/*
 * Converts wiki records between their C++ form and the text and JSON kept for them. Each enum has
 * one constant table, searched both when writing and when reading, so the two directions agree on
 * the spelling. Lists become comma-joined text and come back from it, while a page becomes a JSON
 * snapshot or its body a short snippet. The functions share no mutable state and can be called in
 * any order.
 */
#include "qel_exec_wiki/wiki/records.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "qel_base/unicode.hpp"

namespace qel_exec_wiki::wiki {
namespace {

// N is spelled out at each table: a pair too many does not compile, while a pair too few leaves a
// last entry with empty text, which parse_in would match for empty input. Change N together with
// the rows.
template <class E, std::size_t N>
using Texts = std::array<std::pair<E, std::string_view>, N>;

constexpr Texts<LinkSource, 3> kLinkSources{
    {{LinkSource::Manual, "manual"}, {LinkSource::RegexAuto, "regex_auto"}, {LinkSource::LlmSuggest, "llm_suggest"}}};
constexpr Texts<ChangeKind, 3> kChangeKinds{
    {{ChangeKind::Create, "create"}, {ChangeKind::Update, "update"}, {ChangeKind::Delete, "delete"}}};
// Shared by significance and confidence, so a level added here becomes valid for both.
constexpr Texts<Level, 3> kLevels{{{Level::Low, "low"}, {Level::Medium, "medium"}, {Level::High, "high"}}};
constexpr Texts<Decision, 3> kDecisions{
    {{Decision::SoftCommit, "soft_commit"}, {Decision::Pending, "pending"}, {Decision::AutoReject, "auto_reject"}}};
constexpr Texts<ProposalKind, 2> kProposalKinds{{{ProposalKind::Create, "create"}, {ProposalKind::Update, "update"}}};
constexpr Texts<ProposalStatus, 4> kStatuses{{{ProposalStatus::Pending, "pending"},
                                              {ProposalStatus::Applied, "applied"},
                                              {ProposalStatus::Rejected, "rejected"},
                                              {ProposalStatus::Expired, "expired"}}};
constexpr Texts<GuardReason, 2> kGuards{{{GuardReason::Protected, "protected"}, {GuardReason::Destructive, "destructive"}}};

// A value without a row gives an empty view rather than an error. The views point at string
// literals, so they stay valid for the whole run.
template <class E, std::size_t N>
std::string_view text_in(const Texts<E, N>& texts, E value) {
  for (const auto& [e, text] : texts) {
    if (e == value) return text;
  }
  return {};
}

// Compares the whole text, case included: "high" gives Level::High, while "High" gives nullopt.
template <class E, std::size_t N>
std::optional<E> parse_in(const Texts<E, N>& texts, std::string_view text) {
  for (const auto& [e, stored] : texts) {
    if (stored == text) return e;
  }
  return std::nullopt;
}

// `what` only names the field in the message, as in "unknown change_kind: merge".
template <class E, std::size_t N>
std::expected<E, WikiRepoError> read_in(const Texts<E, N>& texts, std::string_view what, std::string_view text) {
  if (auto value = parse_in(texts, text)) return *value;
  return std::unexpected(WikiRepoError::validation("unknown " + std::string(what) + ": " + std::string(text)));
}

// An absent text keeps its key in the snapshot with a null; an empty string stays an empty string.
Json optional_json(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

std::string_view text_of(LinkSource value) { return text_in(kLinkSources, value); }
std::string_view text_of(ChangeKind value) { return text_in(kChangeKinds, value); }
std::string_view text_of(Level value) { return text_in(kLevels, value); }
std::string_view text_of(Decision value) { return text_in(kDecisions, value); }
std::string_view text_of(ProposalKind value) { return text_in(kProposalKinds, value); }
std::string_view text_of(ProposalStatus value) { return text_in(kStatuses, value); }
std::string_view text_of(GuardReason value) { return text_in(kGuards, value); }

std::expected<LinkSource, WikiRepoError> link_source_from(std::string_view text) {
  return read_in(kLinkSources, "link source", text);
}
std::expected<ChangeKind, WikiRepoError> change_kind_from(std::string_view text) {
  return read_in(kChangeKinds, "change_kind", text);
}
std::expected<Level, WikiRepoError> significance_from(std::string_view text) { return read_in(kLevels, "significance", text); }
std::expected<Level, WikiRepoError> confidence_from(std::string_view text) { return read_in(kLevels, "confidence", text); }
std::expected<Decision, WikiRepoError> decision_from(std::string_view text) {
  return read_in(kDecisions, "auto_decision", text);
}
std::expected<ProposalKind, WikiRepoError> proposal_kind_from(std::string_view text) {
  return read_in(kProposalKinds, "proposal_kind", text);
}
std::expected<ProposalStatus, WikiRepoError> proposal_status_from(std::string_view text) {
  return read_in(kStatuses, "proposal status", text);
}
std::expected<GuardReason, WikiRepoError> guard_reason_from(std::string_view text) {
  return read_in(kGuards, "guard_reason", text);
}
std::optional<Level> level_from(std::string_view text) { return parse_in(kLevels, text); }
std::optional<ProposalStatus> status_from(std::string_view text) { return parse_in(kStatuses, text); }

std::expected<Json, WikiRepoError> parse_stored_json(std::string_view text) {
  auto value = qel_base::json::parse(text);
  if (!value) return std::unexpected(WikiRepoError::json(value.error().text()));
  return std::move(*value);
}

// Items are joined without escaping, so only items free of commas come back from split_list as
// they were.
std::string join_list(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  return out;
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  // Without this return, empty text would give one empty item instead of no items. Empty items
  // inside a longer text are kept: "a,,b" gives "a", "", "b", and "a," gives "a", "".
  if (text.empty()) return out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Keys are part of the stored format: baseline_before_recent_changes extracts $.version from saved
// payloads, so renaming that key would break its walk through older rows.
Json page_snapshot(const WikiPage& page) {
  return Json{
      {"id", page.id},
      {"concept_id", page.concept_id},
      {"layer", page.layer},
      {"title", page.title},
      {"body_compiled", page.body_compiled},
      {"body_timeline", page.body_timeline},
      {"body_natural", optional_json(page.body_natural)},
      {"body_code", optional_json(page.body_code)},
      {"parent_id", optional_json(page.parent_id)},
      {"tags", page.tags},
      {"applies_to_skills", page.applies_to_skills},
      {"source", page.source},
      {"status", page.status},
      {"protected", page.is_protected},
      {"version", page.version},
      {"last_validated", optional_json(page.last_validated)},
      {"created_at", page.created_at},
      {"updated_at", page.updated_at},
  };
}

// Adds the restored spans, which page_snapshot leaves out. The key is present even without spans,
// then holding null.
Json change_snapshot(const WikiPage& page) {
  Json out = page_snapshot(page);
  out["restored_spans"] = page.restored_spans.empty() ? Json(nullptr) : page_spans_json(page.restored_spans);
  return out;
}

// Counts decoded characters but cuts at a byte offset, so a multi-byte character is not split. A
// trimmed body of 200 characters comes back whole; one of 201 is cut after the 200th and gets the
// ellipsis.
std::string snippet(std::string_view body) {
  constexpr std::size_t kLimit = 200;
  const std::string_view trimmed = qel_base::unicode::trim(body);
  std::size_t offset = 0;
  for (std::size_t count = 0; count < kLimit; ++count) {
    if (offset >= trimmed.size()) return std::string(trimmed);
    // The minimum step of one byte keeps the offset moving even if a decode reports length zero.
    offset += std::max<std::size_t>(1, qel_base::unicode::decode_at(trimmed, offset).length);
  }
  // Reached after 200 steps: a body that ends exactly here has lost nothing, so it gets no
  // ellipsis.
  if (offset >= trimmed.size()) return std::string(trimmed);
  return std::string(trimmed.substr(0, offset)) + "…";
}

}  // namespace qel_exec_wiki::wiki
