// Where a tool takes values restored from pseudonyms: only in its texts.
// An identifier or a choice from a list that names a real value would
// answer, by whether a page or a proposal is found or by an error that
// echoes it, which real value a pseudonym stands for.
#include <array>
#include <utility>

#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {
namespace {

// Each tool's texts, by pointer: a member, or with "/" at its end every
// string under it. A rejection's reason is kept with the proposal and never
// shown to the service.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTexts{{
    {"wiki.write", "/content/title"},
    {"wiki.write", "/content/body_compiled"},
    {"wiki.write", "/content/concept_id"},
    {"wiki.write", "/content/tags/"},
    {"wiki.write", "/content/applies_to_skills/"},
    {"wiki.write", "/content/body_natural"},
    {"wiki.write", "/content/body_code"},
    {"wiki.write", "/content/last_validated"},
    {"wiki.search", "/query"},
    {"wiki.deep_anonymize_preview", "/runbook_text"},
    {"wiki.submit_contribution", "/content_anonymized"},
    {"wiki.submit_contribution", "/content_metadata/"},
    {"wiki.reject_proposal", "/reason"},
}};

bool is_text(std::string_view tool, std::string_view pointer) {
  for (const auto& [owner, text] : kTexts) {
    if (owner != tool) continue;
    if (text.ends_with('/') ? pointer.starts_with(text) : pointer == text) return true;
  }
  return false;
}

}  // namespace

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
