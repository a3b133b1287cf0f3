// The DBMS server's texts that the collector keeps: a session's statement
// goes into metrics.sqlite and the window, and a statement that sets a
// password, or quotes the one the server signed in with, carries it.
#include <optional>

#include "qel_base/regex.hpp"
#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"
#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"

namespace qel_executor::collector::db_snapshot {
namespace {

using qel_exec_core::anonymizer::kSecretReplacement;

// "ALTER ROLE … [ENCRYPTED] PASSWORD '…'" without the "WITH" or "=" that
// the free-text patterns know it by; a literal the server cut short runs
// to the text's end.
const qel_base::regex::Regex* password_literal() {
  static const auto compiled = qel_base::regex::Regex::compile(
      R"re((?i)(\bpassword\s+)(?:'(?:[^']|'')*(?:'|$)|"(?:[^"]|"")*(?:"|$)))re");
  return compiled ? &*compiled : nullptr;
}

}  // namespace

std::string stored_text(const TextMask& mask, std::string_view text) {
  const std::string masked = mask ? mask(text) : qel_exec_launcher::autodetect::mcp::secret_mask(std::nullopt)(text);
  const qel_base::regex::Regex* literal = password_literal();
  // A search that gives up hides the whole text rather than keep a password.
  auto replaced = literal != nullptr ? literal->replace_all(masked, "${1}" + std::string(kSecretReplacement))
                                     : qel_base::regex::Result<std::string>(std::unexpected(qel_base::regex::Error{}));
  return replaced ? std::move(*replaced) : std::string(kSecretReplacement);
}

}  // namespace qel_executor::collector::db_snapshot
