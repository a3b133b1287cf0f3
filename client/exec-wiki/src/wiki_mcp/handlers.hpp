// The handlers of the ten tools; each checks its own arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "qel_exec_wiki/wiki/masked_snippet.hpp"
#include "qel_exec_wiki/wiki_mcp/server.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {

using boost::asio::awaitable;

using Restored = std::optional<qel_exec_core::anonymizer::contour_reverse::RestoredSpans>;

// `restored`: where the bridge restored values into the call's arguments
// (see CallMarks).
awaitable<ToolResult> search(const Json& arguments, const WikiMcpDeps& deps, const Restored& restored);
awaitable<ToolResult> read(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> write(const Json& arguments, const WikiMcpDeps& deps, const Restored& restored);
awaitable<ToolResult> lint(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> list_proposals(const Json& arguments, const WikiMcpDeps& deps);
// A proposal held as a large deletion needs the assistant's flag and the
// user's «Да» to the large-deletion question.
awaitable<ToolResult> apply_proposal(const Json& arguments, const WikiMcpDeps& deps, bool user_confirmed);
// The question for an apply that meets a guard of the page as it stands: a
// cut (asked only with the flag) or the page's protection; none for any
// other call, which asks the tool's own question.
awaitable<std::optional<std::string>> apply_question(const Json& arguments, const WikiMcpDeps& deps);
// The same for an undo, whose cut needs no flag: the user's «Да» confirms it.
awaitable<std::optional<std::string>> undo_question(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> reject_proposal(const Json& arguments, const WikiMcpDeps& deps);
// The window's question before rejecting a proposal the guards hold for the
// user's review; none for any other, which is rejected without asking.
awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> held_rejection_question(const Json& arguments,
                                                                                             const WikiMcpDeps& deps);
awaitable<ToolResult> undo(const Json& arguments, const WikiMcpDeps& deps);
// Only the spans the bridge restored into this call are masked again
// before the rewrites; a call that came another way had none.
awaitable<ToolResult> deep_anonymize_preview(const Json& arguments, const Restored& restored);

// The words of a query: up to 16 runs of 3+ letters or digits.
std::vector<std::string> search_words(std::string_view query);
// The FTS5 expression of words: each quoted, joined by " OR ".
std::string match_expression(const std::vector<std::string>& words);
// The FTS5 expression of a query's words; empty when the query has none.
std::string search_terms(std::string_view query);
// A text member of a proposal diff's "content"; null when it is not one.
const Json* diff_content(const Json& diff, std::string_view key);
// The refusal of a call of `tool` whose `restored` puts a value anywhere
// but into one of the tool's texts.
std::expected<void, wiki::WikiMcpError> restored_only_in_texts(std::string_view tool, const Restored& restored);
// The arguments with each span of `restored` masked as its pseudonym again.
std::expected<Json, wiki::WikiMcpError> written_arguments(Json arguments, const Restored& restored);
// The refusal of a call whose arguments, as the service wrote them, break a
// rule of the tool's input schema.
std::expected<void, wiki::WikiMcpError> written_arguments_pass(std::string_view tool, const Json& arguments,
                                                               const Restored& restored);
// A list item whose restored value holds a comma is kept as the service
// wrote it and restores nothing: lists are stored comma-joined, and refusing
// the item would tell that the value behind its pseudonym holds one.
void keep_list_items_storable(Json& arguments, qel_exec_core::anonymizer::contour_reverse::RestoredSpans& restored);
// One list item of `wiki.list_proposals`.
Json proposal_summary(const wiki::WikiProposal& proposal, const wiki::SnippetMasker& masker);

}  // namespace qel_exec_wiki::wiki_mcp::handlers
