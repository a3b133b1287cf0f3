// Strict mapping of the rule file onto Rules: keys a record does not list,
// repeated keys and missing keys are refused, with the node's position.
#include <charconv>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include "grouping/rules.hpp"

namespace qel_techlog_server::grouping {
namespace {

// Either the value or a finished message with its position; load_rules wraps the message into
// rules_error::Yaml.
template <class T>
using Read = std::expected<T, std::string>;

std::string at(const YAML::Node& node) {
  const auto mark = node.Mark();
  return fmt::format(" at line {} column {}", mark.line + 1, mark.column + 1);
}

std::string quoted_list(std::initializer_list<std::string_view> names) {
  std::string out;
  for (auto name : names) out += fmt::format("{}`{}`", out.empty() ? "" : ", ", name);
  return out;
}

// The members of one record, checked against the keys it lists.
class Fields {
 public:
  // The only way to get a Fields object, since the constructor is private; a reader that holds one
  // knows that the node is a map with listed, unrepeated keys. Missing keys are not noticed here
  // but in required().
  static Read<Fields> of(const YAML::Node& node, std::string_view record, std::initializer_list<std::string_view> keys) {
    if (!node.IsMap()) return std::unexpected(fmt::format("invalid type: expected struct {}{}", record, at(node)));
    Fields fields(node);
    for (const auto& item : node) {
      // A key that is itself a list or a map becomes an empty name, which no record lists, so it
      // is refused as unknown.
      const auto name = item.first.IsScalar() ? item.first.Scalar() : std::string();
      if (std::find(keys.begin(), keys.end(), name) == keys.end()) {
        return std::unexpected(
            fmt::format("unknown field `{}`, expected one of {}{}", name, quoted_list(keys), at(item.first)));
      }
      // emplace leaves the first value in place and reports the second, which is how a repeated
      // key is noticed.
      if (!fields.members_.emplace(name, item.second).second) {
        return std::unexpected(fmt::format("duplicate field `{}`{}", name, at(item.first)));
      }
    }
    return fields;
  }

  Read<YAML::Node> required(const std::string& key) const {
    auto it = members_.find(key);
    // A missing key has no node of its own, so the message gives the position of the whole record.
    if (it == members_.end()) return std::unexpected(fmt::format("missing field `{}`{}", key, at(node_)));
    return it->second;
  }

  // Absence is no error here, so the caller decides what it means.
  std::optional<YAML::Node> optional(const std::string& key) const {
    auto it = members_.find(key);
    if (it == members_.end()) return std::nullopt;
    return it->second;
  }

 private:
  explicit Fields(YAML::Node node) : node_(std::move(node)) {}
  YAML::Node node_;
  std::map<std::string, YAML::Node> members_;
};

// Any scalar passes with its characters as written, so a bare 15 is read as the text 15. A plain
// null is not a scalar and is refused.
Read<std::string> text(const YAML::Node& node) {
  if (!node.IsScalar()) return std::unexpected("invalid type: expected a string" + at(node));
  return node.Scalar();
}

// Absent when missing or a plain null (empty, ~, null, Null, NULL); a quoted
// 'null' is an ordinary text.
Read<std::optional<std::string>> optional_text(const std::optional<YAML::Node>& node) {
  // Null has to be tested before text() is called, which would refuse it.
  if (!node || node->IsNull()) return std::nullopt;
  auto value = text(*node);
  if (!value) return std::unexpected(value.error());
  return std::optional<std::string>(std::move(*value));
}

Read<std::vector<std::string>> texts(const YAML::Node& node) {
  std::vector<std::string> out;
  // A key with nothing after it means an empty list, while leaving the key out is refused by
  // required(). One bad item refuses the whole list.
  if (node.IsNull()) return out;
  if (!node.IsSequence()) return std::unexpected("invalid type: expected a sequence" + at(node));
  for (const auto& item : node) {
    auto value = text(item);
    if (!value) return std::unexpected(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

Read<OperationKind> kind(const YAML::Node& node) {
  auto name = text(node);
  if (!name) return std::unexpected(name.error());
  if (auto value = operation_kind_from_name(*name)) return *value;
  // The names are spelled out again for the message, so a new kind must be added here as well as
  // in kind_names.
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}{}", *name,
                                     quoted_list({"form_open", "posting", "report", "background", "other"}), at(node)));
}

Read<std::uint32_t> version(const YAML::Node& node) {
  // yaml-cpp gives quoted scalars the tag "!", so a quoted number is refused although its
  // characters are digits.
  if (!node.IsScalar() || node.Tag() == "!") return std::unexpected("invalid type: expected u32" + at(node));
  const auto& digits = node.Scalar();
  // Wider than the result, so a number just past 32 bits, such as 4294967296, is still parsed and
  // gets the range message below.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be consumed: for 1.5 parsing stops at the dot, and for 0x10 at the x, so
  // both are refused. A number too large even for 64 bits also ends here, through ec.
  if (ec != std::errc{} || end != digits.data() + digits.size()) {
    return std::unexpected(fmt::format("invalid value: `{}`, expected u32{}", digits, at(node)));
  }
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected u32{}", digits, at(node)));
  }
  return static_cast<std::uint32_t>(value);
}

// Reads a required member with `read` into `out`; false (with the error in
// `error`) on the first refusal, so record readers stay flat.
struct Builder {
  // Empty means that nothing has failed so far; the record readers test this text, so a failure
  // must never carry an empty message.
  std::string error;

  // `read` takes the node and returns a Read of the member's type. On a refusal `out` keeps its
  // former value, and once an error is stored further calls do nothing, so the first message
  // survives.
  template <class T, class F>
  bool get(const Fields& fields, const std::string& key, T& out, F read) {
    if (!error.empty()) return false;
    auto node = fields.required(key);
    if (!node) return fail(node.error());
    auto value = read(*node);
    if (!value) return fail(value.error());
    out = std::move(*value);
    return true;
  }

  // Returns false so that get() can pass the failure straight into the && chain of its caller.
  bool fail(std::string message) {
    error = std::move(message);
    return false;
  }
};

// Checks the node and declares `var` as a reference into the local result var_read, which keeps
// the members alive until the enclosing scope ends. It contains a return, so it fits only
// functions and lambdas that return a Read, and it expands to several statements, so it can't be
// the unbraced body of an if.
#define QEL_FIELDS(var, node, record, ...)                  \
  auto var##_read = Fields::of(node, record, {__VA_ARGS__}); \
  if (!var##_read) return std::unexpected(var##_read.error()); \
  const Fields& var = *var##_read

Read<PrefixRule> prefix_rule(const YAML::Node& node) {
  QEL_FIELDS(f, node, "PrefixRule", "prefix", "kind");
  PrefixRule rule;
  Builder b;
  // The value of the chain is not used: && only stops the reading at the first failure, and
  // b.error tells the outcome. If the prefix is refused, the kind is never read.
  b.get(f, "prefix", rule.prefix, text) && b.get(f, "kind", rule.kind, kind);
  if (!b.error.empty()) return std::unexpected(b.error);
  return rule;
}

Read<EntryKindRule> entry_kind_rule(const YAML::Node& node) {
  QEL_FIELDS(f, node, "EntryKindRule", "kind", "action", "target_prefix");
  EntryKindRule rule;
  Builder b;
  if (!b.get(f, "kind", rule.kind, kind)) return std::unexpected(b.error);
  // The two conditions bypass the Builder, because its get() demands that the key is present. An
  // entry with neither of them passes here and is refused later in load_rules.
  auto action = optional_text(f.optional("action"));
  if (!action) return std::unexpected(action.error());
  auto target = optional_text(f.optional("target_prefix"));
  if (!target) return std::unexpected(target.error());
  rule.action = std::move(*action);
  rule.target_prefix = std::move(*target);
  return rule;
}

Read<std::vector<EntryKindRule>> entry_kinds(const YAML::Node& node) {
  std::vector<EntryKindRule> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) return std::unexpected("invalid type: expected a sequence" + at(node));
  for (const auto& item : node) {
    auto rule = entry_kind_rule(item);
    if (!rule) return std::unexpected(rule.error());
    out.push_back(std::move(*rule));
  }
  // The file's order is kept, as the first matching entry wins.
  return out;
}

Read<KeyRules> key_rules(const YAML::Node& node) {
  QEL_FIELDS(f, node, "KeyRules", "background_job", "object_write", "entry_point", "tables", "query", "read", "call");
  KeyRules keys;
  Builder b;
  // Each nested reader has its own Builder and returns its message as an error, which the outer
  // get() stores unchanged; the position therefore stays that of the innermost node.
  auto object_write = [](const YAML::Node& n) -> Read<ObjectWriteRule> {
    QEL_FIELDS(w, n, "ObjectWriteRule", "prefix", "kind", "wrapper_func", "module", "object_kinds");
    ObjectWriteRule rule;
    Builder wb;
    wb.get(w, "prefix", rule.prefix, text) && wb.get(w, "kind", rule.kind, kind) &&
        wb.get(w, "wrapper_func", rule.wrapper_func, text) && wb.get(w, "module", rule.module, text) &&
        wb.get(w, "object_kinds", rule.object_kinds, texts);
    if (!wb.error.empty()) return std::unexpected(wb.error);
    return rule;
  };
  auto entry_point = [](const YAML::Node& n) -> Read<EntryPointRule> {
    QEL_FIELDS(e, n, "EntryPointRule", "exec_code", "kinds", "default_kind");
    EntryPointRule rule;
    Builder eb;
    eb.get(e, "exec_code", rule.exec_code, text) && eb.get(e, "kinds", rule.kinds, entry_kinds) &&
        eb.get(e, "default_kind", rule.default_kind, kind);
    if (!eb.error.empty()) return std::unexpected(eb.error);
    return rule;
  };
  auto tables = [](const YAML::Node& n) -> Read<TableRules> {
    QEL_FIELDS(t, n, "TableRules", "service", "unknown");
    TableRules rule;
    Builder tb;
    tb.get(t, "service", rule.service, texts) && tb.get(t, "unknown", rule.unknown, text);
    if (!tb.error.empty()) return std::unexpected(tb.error);
    return rule;
  };
  auto read = [](const YAML::Node& n) -> Read<ReadRule> {
    QEL_FIELDS(r, n, "ReadRule", "prefix", "kind", "calls");
    ReadRule rule;
    Builder rb;
    rb.get(r, "prefix", rule.prefix, text) && rb.get(r, "kind", rule.kind, kind) && rb.get(r, "calls", rule.calls, texts);
    if (!rb.error.empty()) return std::unexpected(rb.error);
    return rule;
  };
  // Members are read in this order, not in the file's, so of several bad members the first in this
  // chain is reported.
  b.get(f, "background_job", keys.background_job, prefix_rule) &&
      b.get(f, "object_write", keys.object_write, object_write) &&
      b.get(f, "entry_point", keys.entry_point, entry_point) && b.get(f, "tables", keys.tables, tables) &&
      b.get(f, "query", keys.query, prefix_rule) && b.get(f, "read", keys.read, read) &&
      b.get(f, "call", keys.call, prefix_rule);
  if (!b.error.empty()) return std::unexpected(b.error);
  return keys;
}

Read<Rules> map_rules(const YAML::Node& root) {
  // Unknown or repeated top-level keys are refused here, before any member is read, so they are
  // reported ahead of a bad version.
  QEL_FIELDS(f, root, "Rules", "version", "infobase", "calls", "holds", "keys");
  Rules rules;
  Builder b;
  auto infobase = [](const YAML::Node& n) -> Read<InfobaseRules> {
    QEL_FIELDS(i, n, "InfobaseRules", "process", "service_marks");
    InfobaseRules rule;
    Builder ib;
    ib.get(i, "process", rule.process, text) && ib.get(i, "service_marks", rule.service_marks, texts);
    if (!ib.error.empty()) return std::unexpected(ib.error);
    return rule;
  };
  auto calls = [](const YAML::Node& n) -> Read<CallRules> {
    QEL_FIELDS(c, n, "CallRules", "service_applications", "config_interfaces", "session_interfaces");
    CallRules rule;
    Builder cb;
    cb.get(c, "service_applications", rule.service_applications, texts) &&
        cb.get(c, "config_interfaces", rule.config_interfaces, texts) &&
        cb.get(c, "session_interfaces", rule.session_interfaces, texts);
    if (!cb.error.empty()) return std::unexpected(cb.error);
    return rule;
  };
  auto holds = [](const YAML::Node& n) -> Read<HoldRules> {
    QEL_FIELDS(h, n, "HoldRules", "open", "close");
    HoldRules rule;
    Builder hb;
    hb.get(h, "open", rule.open, texts) && hb.get(h, "close", rule.close, texts);
    if (!hb.error.empty()) return std::unexpected(hb.error);
    return rule;
  };
  b.get(f, "version", rules.version, version) && b.get(f, "infobase", rules.infobase, infobase) &&
      b.get(f, "calls", rules.calls, calls) && b.get(f, "holds", rules.holds, holds) &&
      b.get(f, "keys", rules.keys, key_rules);
  if (!b.error.empty()) return std::unexpected(b.error);
  return rules;
}

#undef QEL_FIELDS

Read<YAML::Node> single_document(std::string_view yaml_text) {
  std::vector<YAML::Node> documents;
  try {
    // yaml-cpp reports syntax errors by throwing; they become ordinary messages here, so that
    // load_rules returns them like any other refusal.
    documents = YAML::LoadAll(std::string(yaml_text));
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // An empty list has to be refused before front() is used. A second document is an error rather
  // than being ignored.
  if (documents.empty()) return std::unexpected(std::string("the text holds no YAML document"));
  if (documents.size() > 1) return std::unexpected(std::string("the text holds more than one YAML document"));
  return documents.front();
}

}  // namespace

std::expected<Rules, RulesError> load_rules(std::string_view yaml_text) {
  auto document = single_document(yaml_text);
  if (!document) return std::unexpected(rules_error::Yaml{document.error()});
  auto mapped = map_rules(*document);
  if (!mapped) return std::unexpected(rules_error::Yaml{mapped.error()});
  // Zero is a valid u32 for version(), so it gets this far and is refused with an error of its
  // own.
  if (mapped->version == 0) return std::unexpected(rules_error::Version{});
  // This needs the finished record, since either condition alone is enough. An entry with only the
  // kind posting gives EntryKindWithoutCondition(posting), and the first such entry ends the
  // check.
  for (const auto& entry : mapped->keys.entry_point.kinds) {
    if (!entry.action && !entry.target_prefix) return std::unexpected(rules_error::EntryKindWithoutCondition{entry.kind});
  }
  return std::move(*mapped);
}

}  // namespace qel_techlog_server::grouping
