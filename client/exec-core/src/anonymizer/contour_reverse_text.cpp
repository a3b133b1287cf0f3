// Pseudonyms found in texts and JSON values and turned back into the real
// values the mapping holds for them.
#include <algorithm>

#include "contour_reverse_detail.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace qel_exec_core::anonymizer::contour_reverse {

constinit const regex_pack::BuiltinRegex PSEUDONYM_RE{kPseudonymPattern, "PSEUDONYM_RE regex must compile"};

namespace {

using detail::Lookups;

constexpr std::string_view kSelectByPseudonym =
    "SELECT id, pseudonym, real_value, real_value_hash, category, related_keys, source, first_seen_at, "
    "last_used_at FROM mapping_aliases WHERE pseudonym = ?1";

void sort_unique(std::vector<std::string>& texts) {
  std::ranges::sort(texts);
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

// A known pseudonym at [begin, end) of a text.
struct Span {
  std::size_t begin;
  std::size_t end;
  const std::string* real_value;
};

// The known pseudonyms of text[from, to), left to right without overlap. An
// unknown match is searched again from its second character, so that a
// known pseudonym inside it ("user_…" in an unknown "os_user_…") is still
// replaced in place.
std::expected<void, AnonymizerError> known_spans(std::string_view text, std::size_t from, std::size_t to,
                                                 Lookups& lookups, std::vector<Span>& spans) {
  auto matches = PSEUDONYM_RE.get().find_all(text.substr(from, to - from));
  // A text the engine cannot search is not passed on as if it held none.
  if (!matches) return std::unexpected(AnonymizerError::internal("pseudonym search failed: " + matches.error().message));
  for (const qel_base::regex::Match& match : *matches) {
    const std::size_t begin = from + match.start;
    const std::size_t end = from + match.end;
    auto real = lookups.real_value(text.substr(begin, end - begin));
    if (!real) return std::unexpected(std::move(real.error()));
    if (*real) {
      spans.push_back({begin, end, *real});
    } else if (auto inner = known_spans(text, begin + 1, end, lookups, spans); !inner) {
      return inner;
    }
  }
  return {};
}

// With `restored`, where each real value went in the rebuilt text.
std::string rebuilt(std::string_view text, const std::vector<Span>& spans,
                    std::vector<RestoredSpan>* restored = nullptr) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Span& span : spans) {
    out.append(text, copied, span.begin - copied);
    const std::size_t begin = out.size();
    out.append(*span.real_value);
    if (restored != nullptr) {
      restored->push_back({begin, out.size(), std::string(text.substr(span.begin, span.end - span.begin))});
    }
    copied = span.end;
  }
  out.append(text, copied);
  return out;
}

// RFC 6901: "~" and "/" of a member name escaped.
std::string pointer_step(std::string_view name) {
  std::string out = "/";
  for (const char c : name) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out += c;
    }
  }
  return out;
}

void add_used(std::string_view text, const std::vector<Span>& spans, std::vector<std::string>& used) {
  for (const Span& span : spans) used.emplace_back(text.substr(span.begin, span.end - span.begin));
}

// The strings of a value that hold known pseudonyms, with where they are
// (and their JSON pointer, when asked for).
struct Rewrite {
  const nlohmann::json* value;
  std::vector<Span> spans;
  std::string pointer;
};

struct Pending {
  const nlohmann::json* value;
  std::string pointer;
};

// Iterative: the service chooses the depth.
std::expected<std::vector<Rewrite>, AnonymizerError> plan(const nlohmann::json& value, Lookups& lookups,
                                                          bool with_pointers) {
  std::vector<Rewrite> rewrites;
  std::vector<Pending> pending{{&value, {}}};
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (next.value->is_string()) {
      const std::string& text = next.value->get_ref<const std::string&>();
      std::vector<Span> spans;
      if (auto found = known_spans(text, 0, text.size(), lookups, spans); !found) {
        return std::unexpected(std::move(found.error()));
      }
      if (!spans.empty()) rewrites.push_back({next.value, std::move(spans), std::move(next.pointer)});
    } else if (next.value->is_object()) {
      for (auto it = next.value->begin(); it != next.value->end(); ++it) {
        pending.push_back({&it.value(), with_pointers ? next.pointer + pointer_step(it.key()) : std::string()});
      }
    } else if (next.value->is_array()) {
      for (std::size_t i = 0; i < next.value->size(); ++i) {
        pending.push_back({&(*next.value)[i], with_pointers ? next.pointer + "/" + std::to_string(i) : std::string()});
      }
    }
  }
  return rewrites;
}

}  // namespace

namespace detail {

std::expected<std::optional<std::string>, AnonymizerError> Lookups::look_up(std::string_view pseudonym) {
  if (set_ != nullptr) {
    if (!set_->contains(std::string(pseudonym))) return std::nullopt;
    named_->emplace_back(pseudonym);
    return std::string(pseudonym);
  }
  if (const KnownValues* known = source_.known(); known != nullptr) {
    const auto it = known->find(std::string(pseudonym));
    if (it == known->end()) return std::nullopt;
    return it->second;
  }
  auto row = find_by_pseudonym(source_.connection(), pseudonym);
  if (!row) return std::unexpected(AnonymizerError::db(std::move(row.error())));
  if (!*row) return std::nullopt;
  return std::move((*row)->real_value);
}

std::expected<const std::string*, AnonymizerError> Lookups::real_value(std::string_view pseudonym) {
  auto it = known_.find(pseudonym);
  if (it == known_.end()) {
    auto real = look_up(pseudonym);
    if (!real) return std::unexpected(std::move(real.error()));
    it = known_.emplace(std::string(pseudonym), std::move(*real)).first;
  }
  return it->second ? &*it->second : nullptr;
}

std::expected<void, AnonymizerError> look_up_strings(const nlohmann::json& value, Lookups& lookups) {
  auto rewrites = plan(value, lookups, false);
  if (!rewrites) return std::unexpected(std::move(rewrites.error()));
  return {};
}

std::expected<std::vector<std::string>, AnonymizerError> unmask_strings(nlohmann::json& value, Lookups& lookups,
                                                                        RestoredSpans* spans) {
  auto rewrites = plan(value, lookups, spans != nullptr);
  if (!rewrites) return std::unexpected(std::move(rewrites.error()));
  std::vector<std::string> used;
  for (Rewrite& rewrite : *rewrites) {
    // The plan only reads; the strings it points at are the caller's own.
    auto& target = const_cast<nlohmann::json&>(*rewrite.value);
    const std::string& text = target.get_ref<const std::string&>();
    add_used(text, rewrite.spans, used);
    target = rebuilt(text, rewrite.spans, spans != nullptr ? &(*spans)[std::move(rewrite.pointer)] : nullptr);
  }
  sort_unique(used);
  return used;
}

}  // namespace detail

db::DbResult<std::optional<db::mapping::AliasRow>> find_by_pseudonym(sqlite3* connection, std::string_view pseudonym) {
  return db::mapping::read_row(connection, kSelectByPseudonym, {pseudonym});
}

std::expected<UnmaskedText, AnonymizerError> unmask_text(std::string_view text, ValueSource source) {
  Lookups lookups(source);
  std::vector<Span> spans;
  if (auto found = known_spans(text, 0, text.size(), lookups, spans); !found) {
    return std::unexpected(std::move(found.error()));
  }
  UnmaskedText out{rebuilt(text, spans), {}};
  add_used(text, spans, out.pseudonyms);
  sort_unique(out.pseudonyms);
  return out;
}

std::expected<std::vector<std::string>, AnonymizerError> unmask_value(nlohmann::json& value, ValueSource source) {
  Lookups lookups(source);
  return detail::unmask_strings(value, lookups);
}

}  // namespace qel_exec_core::anonymizer::contour_reverse
