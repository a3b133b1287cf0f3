// The stores of the knowledge base over the caller's connection to qel.db:
// pages with full-text search, links, the change log and the proposals.
// They take no lock and open no transaction; callers hold the database lock
// and wrap writes that belong together in one transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_wiki/wiki/masked_snippet.hpp"
#include "qel_exec_wiki/wiki/records.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki::repository {

template <class T>
using RepoResult = std::expected<T, WikiRepoError>;

namespace pages {
RepoResult<std::optional<WikiPage>> get_page(sqlite3* db, std::string_view id);
RepoResult<bool> page_exists(sqlite3* db, std::string_view id);
// What a search looks for: FTS5 expressions, each as it is, and the words
// a hit's shown text must hold.
struct SearchTerms {
  std::string shown_match;   // the query's words as the service sees them
  std::string stored_match;  // those, and the words that find them in stored text of unknown origin
  std::vector<std::string> words;  // lower case
};
// Pages are chosen, cut and ranked by their text as the service sees it:
// those of known origin by the shown index, with `shown_match`; the others,
// up to `judged` (all for -1), by their stored text with `stored_match`, and
// judged as `masker` shows them. A hit holds one of `words`. Most relevant
// first, ties by page id.
RepoResult<std::vector<WikiSearchHit>> search_pages(sqlite3* db, const SearchTerms& terms, std::int64_t limit,
                                                    std::int64_t judged, const SnippetMasker& masker);
// `now` stamps both times; the version continues the id's numbering.
RepoResult<WikiPage> insert_page(sqlite3* db, const NewWikiPage& page, std::string_view now);
// A missing page is the validation error "page {} not found". Both keep
// the page's row of the shown index.
RepoResult<WikiPage> update_page(sqlite3* db, std::string_view id, const PageUpdate& update, std::string_view now);
RepoResult<void> delete_page(sqlite3* db, std::string_view id);
// The page's JSON form as the change log keeps it, none when there is no page.
RepoResult<std::optional<Json>> snapshot_of(sqlite3* db, std::string_view id);
}  // namespace pages

namespace links {
RepoResult<std::vector<WikiLink>> links_from(sqlite3* db, std::string_view page_id);
RepoResult<std::vector<WikiLink>> links_to(sqlite3* db, std::string_view page_id);
RepoResult<void> delete_outgoing(sqlite3* db, std::string_view page_id);
// An automatic link.
RepoResult<void> insert_auto(sqlite3* db, std::string_view from_id, std::string_view to_id);
}  // namespace links

namespace changes {
RepoResult<WikiChange> insert_change(sqlite3* db, const NewWikiChange& change);
RepoResult<std::optional<WikiChange>> get_change(sqlite3* db, std::int64_t id);
// Ids of the page's changes logged after `id`, oldest first.
RepoResult<std::vector<std::int64_t>> later_changes(sqlite3* db, std::string_view page_id, std::int64_t id);
// The page before the newest unbroken run of `actor`'s changes since `since`.
RepoResult<std::optional<Json>> baseline_before_recent_changes(sqlite3* db, const WikiPage& page,
                                                               std::string_view actor, std::string_view since);
RepoResult<std::int64_t> expire_stale_changes(sqlite3* db, std::string_view now);
RepoResult<void> delete_change(sqlite3* db, std::int64_t id);
}  // namespace changes

namespace proposals {
RepoResult<void> insert_proposal(sqlite3* db, const WikiProposal& proposal);
RepoResult<std::vector<WikiProposal>> list_pending(sqlite3* db);
RepoResult<std::vector<WikiProposal>> list_by_status(sqlite3* db, ProposalStatus status);
RepoResult<std::optional<WikiProposal>> get_proposal(sqlite3* db, std::string_view id);
// With a reason the diff gains "rejection_reason" (a non-object diff is
// wrapped as "_diff" first).
RepoResult<void> set_status(sqlite3* db, std::string_view id, ProposalStatus status, std::string_view resolved_at,
                            const std::optional<std::string>& reason);
RepoResult<void> set_guard(sqlite3* db, std::string_view id, GuardReason guard);
}  // namespace proposals

}  // namespace qel_exec_wiki::wiki::repository
