// The handlers of the ten tools; each checks its own arguments.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "qel_exec_wiki/wiki_mcp/server.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {

using boost::asio::awaitable;

awaitable<ToolResult> search(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> read(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> write(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> lint(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> list_proposals(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> apply_proposal(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> reject_proposal(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> undo(const Json& arguments, const WikiMcpDeps& deps);
awaitable<ToolResult> deep_anonymize_preview(const Json& arguments);

// The FTS5 expression of a query: up to 16 quoted words of 3+ characters
// joined by " OR "; empty when the query has none.
std::string search_terms(std::string_view query);
// One list item of `wiki.list_proposals`.
Json proposal_summary(const wiki::WikiProposal& proposal);

}  // namespace qel_exec_wiki::wiki_mcp::handlers
