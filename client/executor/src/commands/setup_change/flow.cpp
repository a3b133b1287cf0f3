/*
 * Helpers that read tool answers and build the texts and answers of the setup flows. They keep no
 * state and touch no store.
 */
#include "commands/setup_change/flow.hpp"

#include "qel_base/sha256.hpp"
#include "qel_base/unicode.hpp"

namespace qel_executor::commands::setup_change::flow {

std::optional<std::string> human_message(const Value& answer) {
  const Value& text = ::qel_executor::setup::member(answer, "human_message");
  if (!text.is_string()) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(text.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Adds nothing for a missing or blank detail: "Done." with " ok " becomes "Done. ok", and with "
// " stays "Done.".
void append(std::string& summary, std::optional<std::string_view> detail) {
  if (!detail) return;
  const auto trimmed = qel_base::unicode::trim(*detail);
  if (!trimmed.empty()) summary += " " + std::string(trimmed);
}

ChangeAnswer failed(std::string summary, std::optional<std::int64_t> change_id) {
  return {ChangeOutcome::Failed, std::move(summary), change_id, std::nullopt};
}

// No recorded hash or no content member gives none; content that is present but not text, such as
// null, gives false.
std::optional<bool> file_is_ours(const Value& undo_args, const Value& answer) {
  const Value& written = ::qel_executor::setup::member(undo_args, "written_sha256");
  if (!written.is_string() || !answer.is_object() || !answer.contains(kLogcfgContent)) return std::nullopt;
  const Value& current = answer[std::string(kLogcfgContent)];
  if (!current.is_string()) return false;
  return qel_base::sha256::hex_digest(current.get_ref<const std::string&>()) == written.get_ref<const std::string&>();
}

}  // namespace qel_executor::commands::setup_change::flow
