/*
 * Reads the rules file from YAML into plain structs and refuses input that is not of the expected
 * shape. read_rules_file parses the text, rules_file_of checks the root and its keys, and each_of
 * passes the items of both lists to their readers. Each reader takes the path of its node along,
 * so that a refusal can name the place. The first refusal ends the reading and is handed up
 * unchanged.
 */
#include "ontology_yaml.hpp"

#include <set>

#include <fmt/format.h>
#include <qel_base/unicode.hpp>
#include <yaml-cpp/yaml.h>

#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"

namespace qel_exec_core::ontology {

namespace {

// Either the value read or the finished text of the refusal.
template <class T>
using Read = std::expected<T, std::string>;

// Plain scalars that YAML reads as null, a boolean or a number, not as text.
constinit const anonymizer::regex_pack::BuiltinRegex NON_TEXT_SCALAR{
    R"re((?x) \A (?: ~ | null | Null | NULL | true | True | TRUE | false | False | FALSE
      | [-+]? [0-9]+ | 0x [0-9a-fA-F]+ | 0o [0-7]+
      | [-+]? (?: \. [0-9]+ | [0-9]+ (?: \. [0-9]* )? ) (?: [eE] [-+]? [0-9]+ )?
      | [-+]? \. (?: inf | Inf | INF ) | \. (?: nan | NaN | NAN ) ) \z)re",
    "NON_TEXT_SCALAR regex must compile"};

// `path` names the place in the file, as "extraction_patterns[2].captures"; empty for the top.
std::unexpected<std::string> refusal(const std::string& path, const YAML::Node& node, std::string_view problem) {
  const std::string_view place = path.empty() ? std::string_view("rules file") : std::string_view(path);
  const YAML::Mark mark = node.Mark();
  // A node without a position in the text gets a message with the path alone. Otherwise yaml-cpp
  // counts lines and columns from zero, hence the added one.
  if (mark.is_null()) return std::unexpected(fmt::format("{}: {}", place, problem));
  return std::unexpected(fmt::format("{}: {} at line {} column {}", place, problem, mark.line + 1, mark.column + 1));
}

std::string_view kind_of(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "a sequence";
    case YAML::NodeType::Map:
      return "a mapping";
    case YAML::NodeType::Scalar:
      return "a scalar";
    default:
      return "null";
  }
}

// yaml-cpp keeps both members when a key is repeated, so the check has to be made here. It walks
// the whole tree, including members that no reader asks for.
Read<void> refuse_duplicate_keys(const YAML::Node& node, const std::string& path) {
  if (node.IsSequence()) {
    for (std::size_t i = 0; i < node.size(); ++i) {
      auto checked = refuse_duplicate_keys(node[i], fmt::format("{}[{}]", path, i));
      if (!checked) return checked;
    }
  } else if (node.IsMap()) {
    std::set<std::string> seen;
    for (const auto& member : node) {
      const std::string key = member.first.IsScalar() ? member.first.Scalar() : std::string();
      // Only scalar keys are compared. The value under any other key is still searched, with an
      // empty name in its path.
      if (member.first.IsScalar() && !seen.insert(key).second) {
        return refusal(path, member.first, fmt::format("duplicate key `{}`", key));
      }
      // The top level has no leading dot, which gives paths such as
      // "extraction_patterns[2].constants".
      auto checked = refuse_duplicate_keys(member.second, path.empty() ? key : path + "." + key);
      if (!checked) return checked;
    }
  }
  return {};
}

// The member named `key`; an undefined node when it is absent.
YAML::Node member_of(const YAML::Node& map, std::string_view key) {
  // The first member with the key wins, which is unambiguous only because repeated keys were
  // refused beforehand.
  for (const auto& member : map) {
    if (member.first.IsScalar() && member.first.Scalar() == key) return member.second;
  }
  return YAML::Node(YAML::NodeType::Undefined);
}

Read<YAML::Node> required(const YAML::Node& map, std::string_view key, const std::string& path) {
  YAML::Node value = member_of(map, key);
  // Only an absent key is missing. A key written with no value is a null node; it passes here and
  // is refused by the kind check that follows in the callers.
  if (!value.IsDefined()) return refusal(path, map, fmt::format("missing field `{}`", key));
  return value;
}

Read<void> expect_kind(const YAML::Node& node, YAML::NodeType::value type, std::string_view expected,
                       const std::string& path) {
  if (node.Type() == type) return {};
  return refusal(path, node, fmt::format("invalid type: {}, expected {}", kind_of(node), expected));
}

Read<std::string> text_of(const YAML::Node& node, const std::string& path) {
  if (!node.IsScalar()) return refusal(path, node, fmt::format("invalid type: {}, expected a string", kind_of(node)));
  if (!qel_base::unicode::is_valid_utf8(node.Scalar())) return refusal(path, node, "invalid UTF-8");
  // yaml-cpp tags a plain, untagged scalar "?" and a quoted one "!". So an unquoted 42 or true is
  // refused where text is expected, while "42" in quotes is accepted. An unquoted 1.2.3 is no
  // number and passes as text.
  if (node.Tag() == "?") {
    auto non_text = NON_TEXT_SCALAR.get().find(node.Scalar());
    // A failed search also refuses the value, since nothing then shows that it is text.
    if (!non_text || *non_text) {
      return refusal(path, node, fmt::format("invalid type: `{}`, expected a string", node.Scalar()));
    }
  }
  return node.Scalar();
}

Read<std::string> required_text(const YAML::Node& map, std::string_view key, const std::string& path) {
  auto node = required(map, key, path);
  if (!node) return std::unexpected(node.error());
  return text_of(*node, path + "." + std::string(key));
}

// An empty sequence is valid and gives an empty list, which suits a pattern without capture
// groups.
Read<std::vector<std::string>> texts_of(const YAML::Node& node, const std::string& path) {
  if (auto kind = expect_kind(node, YAML::NodeType::Sequence, "a sequence", path); !kind) {
    return std::unexpected(kind.error());
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < node.size(); ++i) {
    auto text = text_of(node[i], fmt::format("{}[{}]", path, i));
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

Read<std::map<std::string, std::string>> constants_of(const YAML::Node& node, const std::string& path) {
  std::map<std::string, std::string> out;
  // The member is optional, and leaving it out means no constants. Writing the key with no value
  // is not the same: that node is defined as null and fails the kind check below.
  if (!node.IsDefined()) return out;
  if (auto kind = expect_kind(node, YAML::NodeType::Map, "a mapping", path); !kind) {
    return std::unexpected(kind.error());
  }
  for (const auto& constant : node) {
    auto key = text_of(constant.first, path);
    if (!key) return std::unexpected(key.error());
    auto value = text_of(constant.second, path + "." + *key);
    if (!value) return std::unexpected(value.error());
    // emplace would keep the first of two equal keys without a word; the earlier duplicate check
    // means that no such pair gets this far.
    out.emplace(std::move(*key), std::move(*value));
  }
  return out;
}

Read<EntityTypeDef> entity_type_of(const YAML::Node& node, const std::string& path) {
  if (auto kind = expect_kind(node, YAML::NodeType::Map, "a mapping", path); !kind) {
    return std::unexpected(kind.error());
  }
  auto name = required_text(node, "name", path);
  if (!name) return std::unexpected(name.error());
  auto name_template = required_text(node, "canonical_name_template", path);
  if (!name_template) return std::unexpected(name_template.error());
  return EntityTypeDef{std::move(*name), std::move(*name_template)};
}

// Members are read in a fixed order, so an item with several mistakes reports just the first of
// them. Whether the pattern compiles or the produced type exists is not checked here; that is left
// to the rule compiler.
Read<PatternDef> pattern_of(const YAML::Node& node, const std::string& path) {
  if (auto kind = expect_kind(node, YAML::NodeType::Map, "a mapping", path); !kind) {
    return std::unexpected(kind.error());
  }
  auto id = required_text(node, "id", path);
  if (!id) return std::unexpected(id.error());
  auto pattern = required_text(node, "pattern", path);
  if (!pattern) return std::unexpected(pattern.error());
  auto captures_node = required(node, "captures", path);
  if (!captures_node) return std::unexpected(captures_node.error());
  auto captures = texts_of(*captures_node, path + ".captures");
  if (!captures) return std::unexpected(captures.error());
  auto produces = required_text(node, "produces", path);
  if (!produces) return std::unexpected(produces.error());
  auto constants = constants_of(member_of(node, "constants"), path + ".constants");
  if (!constants) return std::unexpected(constants.error());
  return PatternDef{std::move(*id), std::move(*pattern), std::move(*captures), std::move(*produces),
                    std::move(*constants)};
}

// Reads the list under a top-level key with one reader function per item. The third item of
// "extraction_patterns" gets the path "extraction_patterns[2]", and one bad item refuses the whole
// list.
template <class T>
Read<std::vector<T>> each_of(const YAML::Node& map, std::string_view key,
                             Read<T> (*read)(const YAML::Node&, const std::string&)) {
  const std::string path(key);
  auto node = required(map, key, "");
  if (!node) return std::unexpected(node.error());
  if (auto kind = expect_kind(*node, YAML::NodeType::Sequence, "a sequence", path); !kind) {
    return std::unexpected(kind.error());
  }
  std::vector<T> out;
  for (std::size_t i = 0; i < node->size(); ++i) {
    auto item = read((*node)[i], fmt::format("{}[{}]", path, i));
    if (!item) return std::unexpected(item.error());
    out.push_back(std::move(*item));
  }
  return out;
}

Read<RulesFile> rules_file_of(const YAML::Node& root) {
  if (auto kind = expect_kind(root, YAML::NodeType::Map, "a mapping", ""); !kind) {
    return std::unexpected(kind.error());
  }
  // Runs before any member is looked up, because the lookups would otherwise pick the first of two
  // equal keys.
  if (auto unique = refuse_duplicate_keys(root, ""); !unique) return std::unexpected(unique.error());
  auto entity_types = each_of<EntityTypeDef>(root, "entity_types", entity_type_of);
  if (!entity_types) return std::unexpected(entity_types.error());
  auto patterns = each_of<PatternDef>(root, "extraction_patterns", pattern_of);
  if (!patterns) return std::unexpected(patterns.error());
  return RulesFile{std::move(*entity_types), std::move(*patterns)};
}

}  // namespace

std::expected<RulesFile, std::string> read_rules_file(std::string_view text) {
  std::vector<YAML::Node> documents;
  try {
    // LoadAll rather than Load, so that further documents in the text are noticed and not ignored.
    // yaml-cpp reports syntax errors by exception, and these become an ordinary error result here.
    documents = YAML::LoadAll(std::string(text));
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // An empty text has no document and is refused as "found 0".
  if (documents.size() != 1) {
    return std::unexpected(fmt::format("expected exactly one YAML document, found {}", documents.size()));
  }
  return rules_file_of(documents.front());
}

}  // namespace qel_exec_core::ontology
