// Where a tool takes values restored from pseudonyms: only in its texts.
// An identifier or a choice from a list that names a real value would
// answer, by whether a page or a proposal is found or by an error that
// echoes it, which real value a pseudonym stands for.
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {

std::expected<void, wiki::WikiMcpError> restored_only_in_texts(std::string_view tool, const Restored& restored) {
  if (!restored) return {};
  for (const auto& [pointer, spans] : *restored) {
    if (!spans.empty() && !is_text(tool, pointer)) {
      return std::unexpected(wiki::WikiMcpError::invalid_arguments(
          "псевдонимы допустимы только в текстах, не в идентификаторах и не в значениях из списка"));
    }
  }
  return {};
}

}  // namespace qel_exec_wiki::wiki_mcp::handlers
