// The DBMS server's texts that the collector keeps: a session's statement
// goes into metrics.sqlite and the window, and a statement that sets a
// password, or quotes the one the server signed in with, carries it.
#include <optional>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"
#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_executor::collector::db_snapshot {

using qel_exec_core::anonymizer::kSecretReplacement;

// The password forms every masker shares hide what the call's mask does
// not know: "ALTER ROLE … [ENCRYPTED] PASSWORD '…'" without "WITH" among
// them, a literal the server cut short to the text's end.
std::string stored_text(const TextMask& mask, std::string_view text) {
  const std::string masked = mask ? mask(text) : qel_exec_launcher::autodetect::mcp::secret_mask(std::nullopt)(text);
  const auto values = qel_observability::password_forms::find_values(masked);
  // A search that gives up hides the whole text rather than keep a password.
  if (!values) return std::string(kSecretReplacement);
  std::string out;
  std::size_t copied = 0;
  for (const qel_observability::password_forms::Value& value : *values) {
    const auto hidden = qel_observability::password_forms::string_content(masked, value);
    out.append(masked, copied, hidden.start - copied);
    out += kSecretReplacement;
    copied = hidden.end;
  }
  out.append(masked, copied);
  return out;
}

}  // namespace qel_executor::collector::db_snapshot
