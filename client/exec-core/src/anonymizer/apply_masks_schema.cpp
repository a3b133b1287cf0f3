// The walk of a tool result together with its output schema.
#include <algorithm>
#include <qel_base/regex.hpp>
#include <qel_observability/log.hpp>
#include <set>

#include "qel_exec_core/anonymizer/apply_masks.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

namespace {

using nlohmann::json;

constexpr std::string_view kTarget = "qel_exec_core::anonymizer::apply_masks";
// Joins the values of one person's fields into the text of one pseudonym.
constexpr std::string_view kUnitSeparator = "\x1f";

using Done = std::expected<void, AnonymizerError>;

// The warning names neither the field nor its text, so a withheld string does not end up in the
// log.
std::unexpected<AnonymizerError> refuse() {
  qel_observability::warn(kTarget, "anonymizer: refusing a string the output schema does not mask");
  return std::unexpected(AnonymizerError::schema("output schema would let a string through without x-qel-mask"));
}

// Looks for a non-empty string at any depth. Numbers, booleans, nulls and object keys do not
// count, so {"a": ["", 0]} holds no text while {"a": ["x"]} does.
bool contains_text(const json& value) {
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array()) return std::ranges::any_of(value, contains_text);
  if (value.is_object()) {
    return std::ranges::any_of(value.items(), [](const auto& member) { return contains_text(member.value()); });
  }
  return false;
}

// Null for an absent name and for a node that is no object, which lets callers chain lookups
// without checking types. A member whose value is JSON null still gives a non-null pointer. The
// pointer refers into `node` and lives no longer than it.
const json* member(const json& node, std::string_view name) {
  if (!node.is_object()) return nullptr;
  const auto it = node.find(name);
  return it == node.end() ? nullptr : &*it;
}

const json* object_member(const json& node, std::string_view name) {
  const json* found = member(node, name);
  return found != nullptr && found->is_object() ? found : nullptr;
}

// The node's `x-qel-mask` text: the string itself, or the string `category`
// of an object.
std::optional<std::string_view> mask_of(const json& node) {
  const json* mask = member(node, "x-qel-mask");
  if (mask == nullptr) return std::nullopt;
  if (mask->is_string()) return mask->get_ref<const std::string&>();
  if (const json* category = member(*mask, "category"); category != nullptr && category->is_string()) {
    return category->get_ref<const std::string&>();
  }
  // A mask of another shape, such as a number or an object without a string `category`, reads as
  // no mask.
  return std::nullopt;
}

}  // namespace

// Own needs the object form of the mask with `figures` equal to "own". A null node, a mask written
// as a plain string and any other value all give Outside.
Figures figures_of(const json* node) {
  const json* mask = node != nullptr ? member(*node, "x-qel-mask") : nullptr;
  const json* figures = mask != nullptr ? member(*mask, "figures") : nullptr;
  return figures != nullptr && *figures == "own" ? Figures::Own : Figures::Outside;
}

namespace {

// A missing mask and one that parse_category does not recognise both come out empty here;
// mask_node keeps the two apart, because only the second is an error there.
std::optional<MaskCategory> category_of(const json& node) {
  const auto mask = mask_of(node);
  return mask ? parse_category(*mask) : std::nullopt;
}

Done refuse_if_text(const json& value) { return contains_text(value) ? Done(refuse()) : Done(); }

void append(std::vector<MaskFinding>& findings, MaskFinding finding) { findings.push_back(std::move(finding)); }

// Step A: two or more fields naming one person share one pseudonym.
std::expected<std::set<std::string>, AnonymizerError> mask_grouped_users(json& value, const json& properties,
                                                                         MappingDb db,
                                                                         std::vector<MaskFinding>& findings) {
  std::vector<std::string> names;
  for (const auto& [name, node] : properties.items()) {
    const auto it = value.find(name);
    // Empty strings are left out, so they neither count towards the two fields needed nor add to
    // the joined text.
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) continue;
    if (category_of(node) == MaskCategory::User) names.push_back(name);
  }
  // A single user field is left to mask_node, and the empty set tells walk_object that nothing has
  // been handled yet.
  if (names.size() < 2) return std::set<std::string>{};

  std::vector<std::string> values;
  for (const std::string& name : names) values.push_back(value[name].get<std::string>());
  // Sorting and removing duplicates makes the joined text independent of which field holds which
  // value: "bob" and "Ann" join as Ann, separator, bob either way round. Two fields that both say
  // "bob" join to plain "bob".
  std::ranges::sort(values);
  values.erase(std::unique(values.begin(), values.end()), values.end());
  std::string joined;
  for (const std::string& v : values) {
    if (!joined.empty()) joined += kUnitSeparator;
    joined += v;
  }
  auto row = assign_pseudonym(db, joined, MaskCategory::User, FindingSource::Schema);
  if (!row) return std::unexpected(std::move(row.error()));
  for (const std::string& name : names) {
    // The real value is copied before the field is overwritten, since the finding needs both. Each
    // field gets its own finding, all with the one pseudonym.
    std::string real = value[name].get<std::string>();
    value[name] = row->pseudonym;
    append(findings, {std::move(real), row->pseudonym, FindingSource::Schema, MaskCategory::User});
  }
  // walk_object skips these names; visiting them again would mask the pseudonyms themselves.
  return std::set<std::string>(names.begin(), names.end());
}

// The one schema of an undeclared member, by its patterns or
// `additionalProperties`; null when there is none.
std::expected<const json*, AnonymizerError> undeclared_schema(const json& node, const std::string& name) {
  const json* chosen = nullptr;
  if (const json* patterns = object_member(node, "patternProperties")) {
    for (const auto& [pattern, sub] : patterns->items()) {
      const auto regex = qel_base::regex::Regex::compile(pattern);
      if (!regex) return std::unexpected(AnonymizerError::schema("patternProperties regex is invalid: " + pattern));
      const auto found = regex->find(name);
      // A search the engine gave up on cannot tell which schema applies.
      if (!found) return refuse();
      if (!found->has_value()) continue;
      // Every pattern is tried even after a match, because two matching schemas could ask for
      // different masks and neither may win by its place in the list.
      if (chosen != nullptr) {
        return std::unexpected(AnonymizerError::schema("patternProperties matched one key more than once"));
      }
      chosen = &sub;
    }
  }
  if (chosen != nullptr) return chosen;
  // Only an object counts as a schema here: `additionalProperties` given as true or false yields
  // null, and the caller then refuses any text in the member.
  return object_member(node, "additionalProperties");
}

// What the member's schema would let through unmasked, checked before
// anything is masked.
Done precheck_undeclared(const json& value, const json& sub) {
  if (value.is_string()) return !value.get_ref<const std::string&>().empty() && !mask_of(sub) ? Done(refuse()) : Done();
  if (value.is_object()) {
    const json* additional = member(sub, "additionalProperties");
    const bool closed = additional == nullptr || *additional == false;
    // With patterns or an open `additionalProperties`, the schema for each member is chosen later,
    // when walk_object reaches it, so nothing is decided here.
    if (member(sub, "patternProperties") != nullptr || !closed) return {};
    const json* properties = object_member(sub, "properties");
    for (const auto& [name, element] : value.items()) {
      // For a closed schema declaring only "a", the value {"a": "x", "b": "y"} is refused because
      // of "b", while {"a": "x", "b": 5} passes.
      if ((properties == nullptr || !properties->contains(name)) && contains_text(element)) return refuse();
    }
    return {};
  }
  if (value.is_array() && object_member(sub, "items") == nullptr) return refuse_if_text(value);
  return {};
}

Done walk_array(json& value, const json& node, MappingDb db, std::vector<MaskFinding>& findings) {
  const json* items = member(node, "items");
  // Without `items` no schema covers the elements, so an array of numbers or empty strings passes
  // unchanged and one with text is refused.
  if (items == nullptr) return refuse_if_text(value);
  for (json& element : value) {
    Done done = element.is_string() ? mask_node(element, *items, db, findings) : walk(element, *items, db, findings);
    if (!done) return done;
  }
  return {};
}

// Runs in three steps: grouped user fields, then the other declared properties, then the members
// that `properties` does not name. The grouped fields must come first, while they still hold their
// real values.
Done walk_object(json& value, const json& node, MappingDb db, std::vector<MaskFinding>& findings) {
  const json* properties = object_member(node, "properties");
  if (properties != nullptr) {
    auto handled = mask_grouped_users(value, *properties, db, findings);
    if (!handled) return std::unexpected(std::move(handled.error()));
    for (const auto& [name, property] : properties->items()) {
      if (handled->contains(name)) continue;
      const auto it = value.find(name);
      if (it == value.end()) continue;
      if (Done done = mask_node(*it, property, db, findings); !done) return done;
    }
  }
  // Goes over the value's own members rather than the schema's, so that a member the schema never
  // mentions is still met.
  for (auto& [name, element] : value.items()) {
    if (properties != nullptr && properties->contains(name)) continue;
    auto sub = undeclared_schema(node, name);
    if (!sub) return std::unexpected(std::move(sub.error()));
    if (*sub == nullptr) {
      if (Done done = refuse_if_text(element); !done) return done;
      continue;
    }
    if (Done done = precheck_undeclared(element, **sub); !done) return done;
    if (Done done = mask_node(element, **sub, db, findings); !done) return done;
  }
  return {};
}

}  // namespace

// Chooses the treatment of one value by its node's mask, and recurses through walk for arrays and
// objects. The special words are compared before parse_category is asked, so that they are not
// reported as unknown categories. The value is changed in place, and each replacement is recorded
// in `findings`.
Done mask_node(json& value, const json& node, MappingDb db, std::vector<MaskFinding>& findings) {
  if (!node.is_object()) return refuse_if_text(value);
  const auto mask = mask_of(node);
  if (!mask) return walk(value, node, db, findings);
  // The whole value stays as it is, nested members included; masks further down are not looked at.
  if (*mask == kMaskInfrastructure) return {};
  if (*mask == kMaskFreetext) {
    if (!value.is_string()) return refuse_if_text(value);
    auto masked = mask_freetext(value.get_ref<const std::string&>(), db, figures_of(&node));
    if (!masked) return std::unexpected(std::move(masked.error()));
    value = std::move(masked->text);
    for (MaskFinding& finding : masked->findings) append(findings, std::move(finding));
    return {};
  }
  // A scalar passes as it is, but an array or object is still walked, so masks on its members keep
  // their effect.
  if (*mask == kMaskNone) return value.is_structured() ? walk(value, node, db, findings) : Done();
  const auto category = parse_category(*mask);
  if (!category) {
    // A category this program does not know cannot be trusted to hide
    // anything: the result is withheld.
    qel_observability::warn(kTarget, "anonymizer: unknown x-qel-mask category — refusing the result",
                            {{"category", *mask}});
    return std::unexpected(AnonymizerError::unknown_mask_category(std::string(*mask)));
  }
  // A category applies to a single string. On a number it does nothing, and an array or object
  // under it is refused as soon as it holds text.
  if (!value.is_string()) return refuse_if_text(value);
  if (value.get_ref<const std::string&>().empty()) return {};
  auto finding = mask_value(db, value.get_ref<const std::string&>(), *category, FindingSource::Schema);
  if (!finding) return std::unexpected(std::move(finding.error()));
  // The replacement is copied first, because the next line moves the finding away.
  value = finding->replacement;
  append(findings, std::move(*finding));
  return {};
}

Done walk(json& value, const json& node, MappingDb db, std::vector<MaskFinding>& findings) {
  if (!node.is_object()) return {};
  if (value.is_array()) return walk_array(value, node, db, findings);
  if (value.is_object()) return walk_object(value, node, db, findings);
  return {};
}

// A bare string result is settled here, since walk does nothing to scalars: it needs a mask on the
// schema's root or it is refused. Masking happens in place, so after an error `value` may be
// partly masked and the findings gathered so far are dropped; a caller must not use it as a masked
// result.
std::expected<std::vector<MaskFinding>, AnonymizerError> apply(json& value, const json& schema, MappingDb db) {
  std::vector<MaskFinding> findings;
  Done done = value.is_string() ? (mask_of(schema) ? mask_node(value, schema, db, findings) : Done(refuse()))
                                : walk(value, schema, db, findings);
  if (!done) return std::unexpected(std::move(done.error()));
  return findings;
}

}  // namespace qel_exec_core::anonymizer::apply_masks
