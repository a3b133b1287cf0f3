/*
 * Derives the key of a run by trying the rules in a fixed order and taking the first that applies:
 * background job, object write, entry point, query, read, plain call. run_key gathers the SDBL
 * rows through the links and the wrapper list, and the code stacks from the context, child and
 * call rows. Stack lines are taken apart by split_code_line, SDBL texts by first_from_table. The
 * helpers pass views into the rows' texts and the rule set, while a RunKey owns its strings and so
 * can outlive the rows.
 */
#include "grouping/operations_keys.hpp"

#include <algorithm>
#include <vector>

#include "qel_base/unicode.hpp"

namespace qel_techlog_server::grouping::operations::keys {
namespace {

namespace unicode = qel_base::unicode;
using run::RunContext;

constexpr std::string_view separator = " : ";

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = unicode::decode_at(text, i);
    if (decoded.valid && unicode::is_white_space(decoded.code_point)) return true;
    i += decoded.length;
  }
  return false;
}

// Stops at the first character that is not white space.
bool is_blank(std::string_view text) { return unicode::trim_start(text).empty(); }

// For a line of tabs only, find_first_not_of() gives npos, and substr() throws for a start past
// the end; min() makes it an empty line instead.
std::string_view skip_tabs(std::string_view line) { return line.substr(std::min(line.find_first_not_of('\t'), line.size())); }

// Lines cut at line feeds, a carriage return before a feed dropped, no
// empty line after a final feed; leading tabs skipped. `f` returns false
// to stop.
template <class F>
void for_each_line(std::string_view stack, F&& f) {
  while (!stack.empty()) {
    const auto feed = stack.find('\n');
    auto line = stack.substr(0, feed);
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!f(skip_tabs(line))) return;
    if (feed == std::string_view::npos) return;
    stack.remove_prefix(feed + 1);
  }
}

// A letter or digit in the Unicode sense, or "_": what may not touch a table name.
bool is_word_at(std::string_view text, std::size_t at) {
  const auto decoded = unicode::decode_at(text, at);
  if (!decoded.valid) return false;
  const auto c = decoded.code_point;
  return c == U'_' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
}

bool word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  // Steps back over at most three continuation bytes to the start of a UTF-8 character. The
  // character must end exactly at `at`, so a stray continuation byte is no word character, while a
  // two-byte Cyrillic letter right before FROM is one.
  auto start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return unicode::decode_at(text, start).length == at - start && is_word_at(text, start);
}

// The table of the FROM at `at`: blanks, ASCII letters, then digits that
// are dropped, with no word character on either side.
std::optional<std::string_view> table_at(std::string_view text, std::size_t at) {
  // For "FROM Reference12 T1" with `at` 0, p becomes 5, q 14 and r 16, which gives "Reference".
  if (word_before(text, at)) return std::nullopt;
  auto p = at + 4;
  const auto after_from = p;
  while (p < text.size()) {
    const auto decoded = unicode::decode_at(text, p);
    if (!decoded.valid || !unicode::is_white_space(decoded.code_point)) break;
    p += decoded.length;
  }
  if (p == after_from) return std::nullopt;
  auto q = p;
  while (q < text.size() && is_ascii_letter(text[q])) ++q;
  // A subquery ends here: in "FROM (SELECT" p stops at the bracket, and first_from_table goes on
  // to the next FROM of the text.
  if (q == p) return std::nullopt;
  auto r = q;
  while (r < text.size() && text[r] >= '0' && text[r] <= '9') ++r;
  if (r < text.size() && is_word_at(text, r)) return std::nullopt;
  return text.substr(p, q - p);
}

bool listed(const std::vector<std::string>& list, std::string_view text) { return std::ranges::find(list, text) != list.end(); }

std::string joined(std::string_view a, char point, std::string_view b) {
  std::string out;
  out.reserve(a.size() + 1 + b.size());
  out.append(a).push_back(point);
  out.append(b);
  return out;
}

// IName.MName, or Method=<Method> for a call without an interface.
std::string call_name(const OperationEvent& row) {
  const auto& props = *row.props;
  // Without an MName the point stays: IName "X" gives "X.", and that is the text compared with the
  // listed read calls.
  if (props.iname) return joined(*props.iname, '.', text_of(props.mname).value_or(""));
  return "Method=" + std::string(text_of(props.method).value_or(""));
}

// The Context texts of the run that are not blank: the context rows of its
// calls first, then per call its children's and its own. `f` returns false
// to stop.
template <class F>
void for_each_stack(const RunContext& run, F&& f) {
  // Returns true to go on, also for an absent or blank text, which `f` does not get. So
  // first_stack gives a stack with a non-blank line or nothing.
  const auto visit = [&](const OperationEvent& row) {
    return !row.props->context || is_blank(*row.props->context) || f(std::string_view(*row.props->context));
  };
  // This pass covers all calls before the next one begins, so the context row of a later call
  // comes before the children of the first and can decide the entry point.
  for (const auto call : run.run_calls) {
    if (const auto context = run.links.context[call]; context != link::none && !visit(run.rows[context])) return;
  }
  for (const auto call : run.run_calls) {
    for (const auto child : run.links.children_of(call)) {
      if (!visit(run.rows[child])) return;
    }
    if (!visit(run.call_row(call))) return;
  }
}

std::vector<std::string_view> code_stacks(const RunContext& run) {
  std::vector<std::string_view> stacks;
  for_each_stack(run, [&](std::string_view stack) {
    stacks.push_back(stack);
    return true;
  });
  return stacks;
}

// The first of the code stacks, without reading the rows of the others.
std::optional<std::string_view> first_stack(const RunContext& run) {
  std::optional<std::string_view> found;
  for_each_stack(run, [&](std::string_view stack) {
    found = stack;
    return false;
  });
  return found;
}

// Plain SDBL children of the calls, then the session's wrapper rows that
// ended within the run.
std::vector<const OperationEvent*> sdbl_rows(const RunContext& run) {
  std::vector<const OperationEvent*> out;
  for (const auto call : run.run_calls) {
    for (const auto child : run.links.children_of(call)) {
      const auto& row = run.rows[child];
      // Wrapper rows are left out here because the wrapper list below supplies them; otherwise one
      // could appear twice.
      if (row.kind == OperationEventKind::SDBL && !link::is_wrapper(row)) out.push_back(&row);
    }
  }
  const auto& wrappers = run.session_wrappers;
  // The binary search needs the wrappers ordered by end time. Both bounds are included: for a run
  // from 100 to 200, wrappers ending at 100 and 200 are taken, those at 99 and 201 are not.
  auto it = std::ranges::lower_bound(wrappers, run.start, {}, [&](std::uint32_t r) { return run.rows[r].end_us; });
  for (; it != wrappers.end() && run.rows[*it].end_us <= run.end; ++it) out.push_back(&run.rows[*it]);
  return out;
}

std::string_view table_of(const std::vector<const OperationEvent*>& sdbl) {
  std::vector<std::string_view> texts;
  for (const auto* row : sdbl) {
    if (row->props->sdbl) texts.push_back(*row->props->sdbl);
  }
  return first_from_table(texts, rules().keys.tables);
}

// `func` must be present, as run_key has tested. Module "M" with method "F" gives the prefix and
// "M.F"; without a module the name is Func alone.
RunKey background_key(const OperationEvent& row, const PrefixRule& rule) {
  const auto& props = *row.props;
  const auto name = props.module && !props.module->empty()
                        ? joined(*props.module, '.', text_of(props.method).value_or(""))
                        : *props.func;
  return {rule.prefix + name, std::nullopt, rule.kind, OperationRule::background_job};
}

// The object P of a line "P.<module> : n : code" when P is <kind>.<name>
// with a listed kind and a name without points.
std::optional<std::string_view> named_object(std::string_view line, const ObjectWriteRule& rule) {
  const auto split = split_code_line(line);
  const auto* code = std::get_if<CodeLine>(&split);
  if (code == nullptr) return std::nullopt;
  const auto path = code->module_path;
  // Counts the module name and the point before it. With module "M" and a listed kind "K", the
  // path "K.N.M" gives "K.N", while "K.N.F.M" gives nothing because the name "N.F" has a point.
  const auto tail = rule.module.size() + 1;
  if (path.size() <= tail || !path.ends_with(rule.module) || path[path.size() - tail] != '.') return std::nullopt;
  const auto object = path.substr(0, path.size() - tail);
  const auto point = object.find('.');
  if (point == std::string_view::npos) return std::nullopt;
  const auto name = object.substr(point + 1);
  if (!listed(rule.object_kinds, object.substr(0, point)) || name.empty() || name.find('.') != std::string_view::npos)
    return std::nullopt;
  return object;
}

bool is_wrapped(const std::vector<const OperationEvent*>& sdbl, const ObjectWriteRule& rule) {
  return std::ranges::any_of(sdbl, [&](const OperationEvent* row) {
    return row->props->func && *row->props->func == rule.wrapper_func;
  });
}

// The object named by the most stacks, the first named among equals.
std::optional<RunKey> object_write_key(const std::vector<std::string_view>& stacks, const ObjectWriteRule& rule) {
  struct Named {
    std::string_view object;
    std::uint64_t stacks = 0;
  };
  std::vector<Named> objects;
  // A stack counts once for an object however many of its lines name it. If one stack names X
  // twice and Y once and another names X, then X has 2 and Y has 1.
  for (const auto stack : stacks) {
    std::vector<std::string_view> in_stack;
    for_each_line(stack, [&](std::string_view line) {
      const auto object = named_object(line, rule);
      if (!object || std::ranges::find(in_stack, *object) != in_stack.end()) return true;
      in_stack.push_back(*object);
      auto known = std::ranges::find(objects, *object, &Named::object);
      if (known == objects.end()) objects.push_back({*object, 1});
      else ++known->stacks;
      return true;
    });
  }
  if (objects.empty()) return std::nullopt;
  // max_element() gives the first of equal maxima, and `objects` is in order of first mention.
  const auto winner = std::ranges::max_element(objects, [](const Named& a, const Named& b) { return a.stacks < b.stacks; });
  return RunKey{rule.prefix + std::string(winner->object), std::nullopt, rule.kind, OperationRule::object_write};
}

template <class Matches>
OperationKind first_kind(const EntryPointRule& rule, Matches&& matches) {
  // The order of rule.kinds matters: the first entry that fits wins, so a narrow prefix has to
  // stand before a wider one.
  const auto found = std::ranges::find_if(rule.kinds, matches);
  return found == rule.kinds.end() ? rule.default_kind : found->kind;
}

std::string_view first_line(std::string_view stack) {
  std::string_view found;
  for_each_line(stack, [&](std::string_view line) {
    if (is_blank(line)) return true;
    found = line;
    return false;
  });
  return found;
}

RunKey entry_point_key(std::string_view stack, const EntryPointRule& rule) {
  const auto line = first_line(stack);
  const auto split = split_code_line(line);
  RunKey key{{}, std::nullopt, rule.default_kind, OperationRule::entry_point};
  // A code line is keyed by its module; any other line by itself, trimmed.
  if (const auto* code = std::get_if<CodeLine>(&split)) {
    // The extension stays out of the key text. RunOperation compares it separately, so the same
    // module with and without an extension makes two operations.
    if (code->extension) key.extension = std::string(*code->extension);
    const auto path = code->module_path;
    if (path.empty()) {
      key.key = rule.exec_code;
      key.kind = first_kind(rule, [](const EntryKindRule& e) { return !e.action && (!e.target_prefix || e.target_prefix->empty()); });
    } else {
      key.key = std::string(path);
      key.kind = first_kind(rule, [&](const EntryKindRule& e) {
        return !e.action && (!e.target_prefix || path.starts_with(*e.target_prefix));
      });
    }
    return key;
  }
  key.key = std::string(unicode::trim(line));
  if (const auto* action = std::get_if<PlatformAction>(&split)) {
    // An entry without an action fits platform actions too, whereas an entry with an action never
    // fits a code line. A line of neither form keeps the default kind.
    key.kind = first_kind(rule, [&](const EntryKindRule& e) {
      return (!e.action || *e.action == action->action) &&
             (!e.target_prefix || action->target.starts_with(*e.target_prefix));
    });
  }
  return key;
}

SplitLine code_line(std::string_view module_part) {
  const auto blank = module_part.find(' ');
  // An empty head ends here with an empty path, which entry_point_key turns into rule.exec_code.
  // "E M" gives extension "E" and path "M", while "E M N" or a leading blank gives no code line.
  if (blank == std::string_view::npos) return CodeLine{std::nullopt, module_part};
  const auto extension = module_part.substr(0, blank);
  const auto path = module_part.substr(blank + 1);
  if (extension.empty() || has_white_space(path)) return std::monostate{};
  return CodeLine{extension, path};
}

}  // namespace

// Digits between the first two separators decide: "M : 12 : a : b" is a code line of M, while "A :
// x : y" is action A with target "x : y". After the digits are found, a head that code_line
// rejects is not tried as an action.
SplitLine split_code_line(std::string_view line) {
  const auto first = line.find(separator);
  if (first == std::string_view::npos) return std::monostate{};
  const auto head = line.substr(0, first);
  const auto rest = line.substr(first + separator.size());
  const auto second = rest.find(separator);
  if (second != std::string_view::npos && is_digits(rest.substr(0, second))) return code_line(head);
  if (head.empty() || has_white_space(head)) return std::monostate{};
  return PlatformAction{head, unicode::trim(rest)};
}

std::string_view first_from_table(std::span<const std::string_view> sdbl_texts, const TableRules& tables) {
  for (const auto text : sdbl_texts) {
    // Going on from at + 1 reaches the later FROMs when one names a service table or no table. The
    // result views the text or `tables` and must be copied to outlive them.
    for (auto at = text.find("FROM"); at != std::string_view::npos; at = text.find("FROM", at + 1)) {
      const auto table = table_at(text, at);
      if (table && !listed(tables.service, *table)) return *table;
    }
  }
  return tables.unknown;
}

// Needs a run with at least one call and with start and end set, which sdbl_rows reads.
RunKey run_key(const RunContext& run) {
  const auto& keys = rules().keys;
  const auto& first = run.first_call();
  if (first.props->func) return background_key(first, keys.background_job);
  const auto sdbl = sdbl_rows(run);
  // Only a wrapped run needs every stack; most need only the first.
  if (is_wrapped(sdbl, keys.object_write)) {
    // A wrapped run whose stacks name no object falls through to the rules below.
    if (auto written = object_write_key(code_stacks(run), keys.object_write)) return std::move(*written);
  }
  if (const auto stack = first_stack(run)) return entry_point_key(*stack, keys.entry_point);
  // Without a stack, a run with a span is a query whatever its first call is; only runs without a
  // span are compared with the read calls.
  if (run.span) return {keys.query.prefix + std::string(table_of(sdbl)), std::nullopt, keys.query.kind, OperationRule::query};
  const auto name = call_name(first);
  if (listed(keys.read.calls, name)) {
    return {keys.read.prefix + std::string(table_of(sdbl)), std::nullopt, keys.read.kind, OperationRule::read};
  }
  return {keys.call.prefix + name, std::nullopt, keys.call.kind, OperationRule::call};
}

}  // namespace qel_techlog_server::grouping::operations::keys
