/*
 * Turns query text into a tree of conditions and tests events against it. EventQuery::parse runs a
 * recursive descent Parser over the text, keeps the resulting tree and derives from it the lowest
 * record id worth reading. matches then walks the tree for each event through eval, which changes
 * nothing. A null tree is a valid result that accepts every event, so parse errors travel
 * separately, as text in the std::expected.
 */
#include "event_log/event_query.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <variant>
#include <vector>

namespace qel_platform::event_log {

enum class Field { Level, EventId, EventRecordId };
enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

struct Comparison {
  Field field;
  Op op;
  std::int64_t value;
};

// The kind decides which members count: cmp for Compare, provider for Provider, left and right for
// And and Or. Nodes are const once in the tree, so copies of a query can share them.
struct EventQuery::Node {
  enum class Kind { Compare, Provider, And, Or } kind;
  Comparison cmp{};
  std::string provider;
  std::shared_ptr<const Node> left, right;
};

namespace {

using NodePtr = std::shared_ptr<const EventQuery::Node>;

// Each parse method reads from pos_ and leaves it just after what it took. There is no
// backtracking: the first mismatch ends the whole parse.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<NodePtr, std::string> parse_query() {
    skip();
    if (!eat("*")) return fail("expected '*'");
    skip();
    // A bare "*" succeeds with a null tree, which matches reads as no condition.
    if (done()) return NodePtr{};
    if (!eat("[")) return fail("expected '['");
    skip();
    if (!eat_word("System")) return fail("expected System");
    skip();
    if (!eat("[")) return fail("expected '['");
    auto cond = parse_or();
    if (!cond) return cond;
    skip();
    if (!eat("]")) return fail("expected ']'");
    skip();
    if (!eat("]")) return fail("expected ']'");
    skip();
    if (!done()) return fail("unexpected text after the query");
    return cond;
  }

 private:
  // The loosest level: its operands are whole "and" chains. "Level=1 or Level=2 and EventID=7"
  // therefore groups as Level=1 or (Level=2 and EventID=7).
  std::expected<NodePtr, std::string> parse_or() {
    auto left = parse_and();
    if (!left) return left;
    for (;;) {
      skip();
      if (!eat_word("or")) return left;
      auto right = parse_and();
      if (!right) return right;
      left = combine(EventQuery::Node::Kind::Or, *left, *right);
    }
  }

  std::expected<NodePtr, std::string> parse_and() {
    auto left = parse_term();
    if (!left) return left;
    for (;;) {
      skip();
      if (!eat_word("and")) return left;
      auto right = parse_term();
      if (!right) return right;
      left = combine(EventQuery::Node::Kind::And, *left, *right);
    }
  }

  std::expected<NodePtr, std::string> parse_term() {
    skip();
    // Brackets start again at the loosest level, so an "or" inside them can become one operand of
    // an "and".
    if (eat("(")) {
      auto inner = parse_or();
      if (!inner) return inner;
      skip();
      if (!eat(")")) return fail("expected ')'");
      return inner;
    }
    if (eat_word("Provider")) return parse_provider();
    Field field;
    if (eat_word("Level")) {
      field = Field::Level;
    } else if (eat_word("EventRecordID")) {
      field = Field::EventRecordId;
    } else if (eat_word("EventID")) {
      field = Field::EventId;
    } else {
      return fail("expected Level, EventID, EventRecordID or Provider");
    }
    skip();
    Op op;
    // Two-character operators are tried before their first characters. Were "<" tried first, "<=5"
    // would leave "=5", which is not a number.
    if (eat("!=")) op = Op::Ne;
    else if (eat("<=")) op = Op::Le;
    else if (eat(">=")) op = Op::Ge;
    else if (eat("=")) op = Op::Eq;
    else if (eat("<")) op = Op::Lt;
    else if (eat(">")) op = Op::Gt;
    else return fail("expected a comparison");
    skip();
    std::int64_t value = 0;
    // from_chars takes a leading minus but no plus sign, and a value beyond 64 signed bits is an
    // error, not a clipped number.
    auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + s_.size(), value);
    if (ec != std::errc{}) return fail("expected a number");
    pos_ = static_cast<std::size_t>(end - s_.data());
    auto node = std::make_shared<EventQuery::Node>();
    node->kind = EventQuery::Node::Kind::Compare;
    node->cmp = {field, op, value};
    return node;
  }

  // "[@Name='kernel']" after the word Provider.
  std::expected<NodePtr, std::string> parse_provider() {
    skip();
    if (!eat("[")) return fail("expected '['");
    skip();
    if (!eat("@Name")) return fail("expected @Name");
    skip();
    if (!eat("=")) return fail("expected '='");
    skip();
    // done() is tested first so that s_[pos_] is not read past the end of the text.
    if (done() || (s_[pos_] != '\'' && s_[pos_] != '"')) return fail("expected a quoted name");
    const char quote = s_[pos_++];
    // The name runs to the next quote of the same kind. There is no escape, so a name holding an
    // apostrophe has to be put in double quotes.
    const std::size_t close = s_.find(quote, pos_);
    if (close == std::string_view::npos) return fail("expected the closing quote");
    auto node = std::make_shared<EventQuery::Node>();
    node->kind = EventQuery::Node::Kind::Provider;
    node->provider = std::string(s_.substr(pos_, close - pos_));
    pos_ = close + 1;
    skip();
    if (!eat("]")) return fail("expected ']'");
    return node;
  }

  static NodePtr combine(EventQuery::Node::Kind kind, NodePtr left, NodePtr right) {
    auto node = std::make_shared<EventQuery::Node>();
    node->kind = kind;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool done() const { return pos_ == s_.size(); }
  // Moves pos_ only on a match, which lets callers try one token after another. Near the end
  // substr comes back shorter than the token and simply compares unequal.
  bool eat(std::string_view token) {
    if (s_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  // A keyword must not run on into a longer name ("order" is not "or").
  bool eat_word(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    std::size_t after = pos_ + word.size();
    if (after < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[after])) || s_[after] == '_')) return false;
    pos_ = after;
    return true;
  }
  // The offset is where parsing stopped, after skipped spaces: "* x" gives "expected '[' at offset
  // 2".
  std::unexpected<std::string> fail(std::string_view what) const {
    return std::unexpected(std::string(what) + " at offset " + std::to_string(pos_));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

std::int64_t field_of(const EventFacts& facts, Field field) {
  switch (field) {
    case Field::Level: return facts.level;
    case Field::EventId: return facts.event_id;
    case Field::EventRecordId: return static_cast<std::int64_t>(facts.record_id);
  }
  return 0;
}

// Folds A to Z only, whatever the locale; other bytes, such as those of UTF-8 letters, must be
// equal.
bool same_ascii_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

// A name ending in '*' takes every publisher whose name begins with the
// rest, in any letter case: the journal's syslog identifiers of one program
// differ by what follows its name ("postgres", "postgres-15-main") and by
// how a setting spells it ("PostgreSQL").
bool provider_matches(std::string_view pattern, std::string_view provider) {
  // Without the star the comparison is exact, letter case included.
  if (!pattern.ends_with('*')) return provider == pattern;
  const std::string_view head = pattern.substr(0, pattern.size() - 1);
  // The length test keeps a shorter provider from matching. "Postgres*" takes "postgres-15-main"
  // but not "post"; a lone "*" has an empty head and takes every provider.
  return provider.size() >= head.size() && same_ascii_letters(provider.substr(0, head.size()), head);
}

bool compare(std::int64_t a, Op op, std::int64_t b) {
  switch (op) {
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
  }
  return false;
}

// And and Or nodes are built only from two parsed operands, so both children can be followed
// without a null test.
bool eval(const EventQuery::Node& node, const EventFacts& facts) {
  switch (node.kind) {
    case EventQuery::Node::Kind::Compare: return compare(field_of(facts, node.cmp.field), node.cmp.op, node.cmp.value);
    case EventQuery::Node::Kind::Provider: return provider_matches(node.provider, facts.provider);
    case EventQuery::Node::Kind::And: return eval(*node.left, facts) && eval(*node.right, facts);
    case EventQuery::Node::Kind::Or: return eval(*node.left, facts) || eval(*node.right, facts);
  }
  return false;
}

// The lowest record id the query can accept, following only the top-level
// conjunction (a disjunction gives no bound).
std::uint64_t record_floor(const EventQuery::Node* node) {
  if (node == nullptr) return 0;
  if (node->kind == EventQuery::Node::Kind::And) {
    // Both sides must hold, so the higher bound wins: "EventRecordID>100 and EventRecordID>=200"
    // gives max(101, 200) = 200.
    return std::max(record_floor(node->left.get()), record_floor(node->right.get()));
  }
  if (node->kind != EventQuery::Node::Kind::Compare || node->cmp.field != Field::EventRecordId) return 0;
  std::int64_t v = node->cmp.value;
  // "EventRecordID>100" gives 101. The addition is done unsigned, so even the largest signed value
  // does not overflow.
  if (node->cmp.op == Op::Gt && v >= 0) return static_cast<std::uint64_t>(v) + 1;
  // Zero and negative values fall through to 0, since a negative number cast to unsigned would
  // become a huge bound and skip real records. Upper limits and "!=" give 0 as well.
  if ((node->cmp.op == Op::Ge || node->cmp.op == Op::Eq) && v > 0) return static_cast<std::uint64_t>(v);
  return 0;
}

}  // namespace

std::expected<EventQuery, std::string> EventQuery::parse(std::string_view text) {
  Parser parser(text);
  auto root = parser.parse_query();
  if (!root) return std::unexpected(root.error());
  EventQuery query;
  query.root_ = *root;
  // Worked out once here, from the finished tree. It only helps a source start later; matches
  // still checks the full condition.
  query.min_record_id_ = record_floor(query.root_.get());
  return query;
}

bool EventQuery::matches(const EventFacts& facts) const { return root_ == nullptr || eval(*root_, facts); }

}  // namespace qel_platform::event_log
