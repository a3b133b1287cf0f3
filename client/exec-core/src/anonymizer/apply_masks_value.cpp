// Turning one real value into its replacement, recording its pseudonym.
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

std::expected<db::mapping::AliasRow, AnonymizerError> assign_pseudonym(MappingDb db, std::string_view real_value,
                                                                       MaskCategory category, FindingSource source) {
  std::string memo_key;
  if (db.memo != nullptr) {
    memo_key.reserve(real_value.size() + 1);
    memo_key.push_back(static_cast<char>(category));
    memo_key.append(real_value);
    if (const auto it = db.memo->rows.find(memo_key); it != db.memo->rows.end()) return it->second;
  }
  db::mapping::NewAlias alias{
      .pseudonym = pseudonym::assign(category, real_value),
      .real_value = std::string(real_value),
      .related_keys = {},
      .source = source == FindingSource::Freetext ? "regex" : "structural",
      .category = category,
  };
  auto row = db.statements != nullptr ? db::mapping::insert_alias(*db.statements, db.clock, alias)
                                      : db::mapping::insert_alias(db.connection, db.clock, alias);
  if (!row) return std::unexpected(AnonymizerError::db(std::move(row.error())));
  if (db.memo != nullptr) db.memo->rows.emplace(std::move(memo_key), *row);
  return std::move(*row);
}

SentInClear sent_in_clear(const nlohmann::json& arguments, const std::vector<std::string>& restored) {
  SentInClear out;
  std::vector<const nlohmann::json*> pending{&arguments};
  while (!pending.empty()) {
    const nlohmann::json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      const std::string& text = next->get_ref<const std::string&>();
      out.values.insert(text);
      for (const Span& span : find_spans(text, false)) out.values.insert(text.substr(span.start, span.end - span.start));
    } else if (next->is_structured()) {
      for (const nlohmann::json& element : *next) pending.push_back(&element);
    }
  }
  for (const std::string& value : restored) out.values.erase(value);
  return out;
}

std::expected<MaskFinding, AnonymizerError> mask_value(MappingDb db, std::string_view real_value, MaskCategory category,
                                                       FindingSource source) {
  if (category == MaskCategory::Secret) {
    return MaskFinding{std::string(real_value), std::string(kSecretReplacement), source, category};
  }
  if (db.in_clear != nullptr && db.in_clear->holds(real_value)) {
    return MaskFinding{std::string(real_value), std::string(real_value), source, category};
  }
  auto row = assign_pseudonym(db, real_value, category, source);
  if (!row) return std::unexpected(std::move(row.error()));
  return MaskFinding{std::string(real_value), std::move(row->pseudonym), source, category};
}

std::expected<MaskedText, AnonymizerError> mask_freetext(std::string_view text, MappingDb db) {
  MaskedText out;
  out.text.reserve(text.size());
  std::size_t copied = 0;
  for (const Span& span : select_spans(find_spans(text, false))) {
    auto finding =
        mask_value(db, text.substr(span.start, span.end - span.start), span.category, FindingSource::Freetext);
    if (!finding) return std::unexpected(std::move(finding.error()));
    out.text.append(text, copied, span.start - copied);
    out.text += finding->replacement;
    out.findings.push_back(std::move(*finding));
    copied = span.end;
  }
  out.text.append(text, copied);
  return out;
}

}  // namespace qel_exec_core::anonymizer::apply_masks
