// Turning one real value into its replacement, recording its pseudonym.
#include "qel_exec_core/anonymizer/apply_masks.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/builtin_accounts.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

std::string memo_key(std::string_view real_value, MaskCategory category) {
  std::string key;
  key.reserve(real_value.size() + 1);
  key.push_back(static_cast<char>(category));
  if (category == MaskCategory::Host) {
    key += qel_base::unicode::to_lower(real_value);
  } else {
    key.append(real_value);
  }
  return key;
}

std::expected<db::mapping::AliasRow, AnonymizerError> assign_pseudonym(MappingDb db, std::string_view real_value,
                                                                       MaskCategory category, FindingSource source) {
  std::string key;
  if (db.memo != nullptr) {
    key = memo_key(real_value, category);
    if (const auto it = db.memo->pseudonyms.find(key); it != db.memo->pseudonyms.end()) {
      return db::mapping::AliasRow{.pseudonym = it->second, .real_value = std::string(real_value), .category = category};
    }
  }
  // The pseudonym is derived only when the store makes a row.
  db::mapping::NewAlias alias{
      .pseudonym = {},
      .real_value = std::string(real_value),
      .related_keys = {},
      .source = source == FindingSource::Freetext ? "regex" : "structural",
      .category = category,
  };
  if (db.deferred != nullptr && db.memo != nullptr) {
    db::mapping::AliasRow row{.pseudonym = pseudonym::assign(category, real_value),
                              .real_value = alias.real_value,
                              .category = category,
                              .source = alias.source};
    db.deferred->push_back(std::move(alias));
    db.memo->pseudonyms.emplace(std::move(key), row.pseudonym);
    return row;
  }
  auto row = db.statements != nullptr ? db::mapping::insert_alias(*db.statements, db.clock, alias)
                                      : db::mapping::insert_alias(db.connection, db.clock, alias);
  if (!row) return std::unexpected(AnonymizerError::db(std::move(row.error())));
  if (db.memo != nullptr) db.memo->pseudonyms.emplace(std::move(key), row->pseudonym);
  return std::move(*row);
}

namespace {

const nlohmann::json* declared_member(const nlohmann::json& node, const std::string& key) {
  if (!node.is_object() || key == "_meta") return nullptr;
  const auto properties = node.find("properties");
  if (properties == node.end() || !properties->is_object()) return nullptr;
  const auto member = properties->find(key);
  return member == properties->end() ? nullptr : &*member;
}

void collect_declared(const nlohmann::json& value, const nlohmann::json& node, SentInClear& out) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const nlohmann::json* sub = declared_member(node, key);
      if (sub == nullptr) continue;
      if (member.is_string()) {
        out.values.insert(member.get<std::string>());
      } else {
        collect_declared(member, *sub, out);
      }
    }
  } else if (value.is_array() && node.is_object()) {
    const auto items = node.find("items");
    if (items == node.end() || !items->is_object()) return;
    for (const nlohmann::json& element : value) {
      if (element.is_string()) {
        out.values.insert(element.get<std::string>());
      } else {
        collect_declared(element, *items, out);
      }
    }
  }
}

}  // namespace

const Remasker* WholeValues::get() {
  if (!built_) built_.emplace(remasker::build_written(pairs_, remasker::kWholeWordBelow));
  const std::optional<Remasker>& built = *built_;
  return built && !built->is_failed() ? &*built : nullptr;
}

SentInClear sent_in_clear(const nlohmann::json& arguments, const nlohmann::json& input_schema,
                          const std::vector<std::string>& restored) {
  SentInClear out;
  collect_declared(arguments, input_schema, out);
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
  // A built-in account ("postgres", "Администратор") or a word that names
  // no user ("unknown", "DefUser") is no person's login: a pair of it would
  // eat every later word it spells.
  // Nor is a pseudonym, or a text holding one, a real value of any role.
  const bool login = category == MaskCategory::User || category == MaskCategory::OsUser;
  if ((login && is_no_login(real_value)) || holds_pseudonym(real_value)) {
    return MaskFinding{std::string(real_value), std::string(real_value), source, category};
  }
  if (category == MaskCategory::Host && db.known_host != nullptr) {
    if (std::optional<std::string> known = (*db.known_host)(real_value)) {
      return MaskFinding{std::string(real_value), std::move(*known), source, category};
    }
  }
  auto row = assign_pseudonym(db, real_value, category, source);
  if (!row) return std::unexpected(std::move(row.error()));
  return MaskFinding{std::string(real_value), std::move(row->pseudonym), source, category};
}

namespace {

bool is_secret(const Span& span) { return span.category == MaskCategory::Secret; }

// The spans that cut into none of the whole values found in the text.
std::vector<Span> spans_outside(WholeValues* whole_values, std::string_view text, std::vector<Span> spans) {
  if (whole_values == nullptr || std::ranges::all_of(spans, is_secret)) return spans;
  const Remasker* remasker = whole_values->get();
  if (remasker == nullptr) return spans;
  const std::vector<Remasker::Replacement> found = remasker->select(text);
  // A secret's span stays whatever it covers.
  std::erase_if(spans, [&](const Span& span) {
    return !is_secret(span) && std::ranges::any_of(found, [&](const Remasker::Replacement& whole) {
      return span.start < whole.end && whole.start < span.end;
    });
  });
  return spans;
}

// A pseudonym a rule finds where a value stands ("/N user_…", a server
// quoting what it was handed), or one inside what it finds (an address
// "user_…@host"), is no value of its own: given a pseudonym of its own, it
// would take the place of the one it already is.
std::vector<Span> spans_of_values(std::string_view text, std::vector<Span> spans) {
  std::erase_if(spans, [&](const Span& span) {
    return !is_secret(span) && holds_pseudonym(text.substr(span.start, span.end - span.start));
  });
  return spans;
}

// The spans of the secrets `secrets` finds in the text; a mask that failed
// to build hides all of it.
void add_secret_spans(const Remasker* secrets, std::string_view text, std::vector<Span>& spans) {
  if (secrets == nullptr) return;
  if (secrets->is_failed()) {
    if (!text.empty()) spans.push_back({0, text.size(), MaskCategory::Secret});
    return;
  }
  for (const Remasker::Replacement& found : secrets->select(text)) {
    if (found.replacement != nullptr && *found.replacement == kSecretReplacement) {
      spans.push_back({found.start, found.end, MaskCategory::Secret});
    }
  }
}

}  // namespace

std::expected<MaskedText, AnonymizerError> mask_freetext(std::string_view text, MappingDb db, Figures figures) {
  MaskedText out;
  out.text.reserve(text.size());
  std::size_t copied = 0;
  std::vector<Span> found = spans_of_values(text, find_spans(text, false));
  if (figures == Figures::Own) std::erase_if(found, [](const Span& span) { return span.category == MaskCategory::Inn; });
  add_secret_spans(db.secrets, text, found);
  for (const Span& span : select_spans(spans_outside(db.whole_values, text, std::move(found)))) {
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
