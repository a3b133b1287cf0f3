/*
 * Turns the events and exceptions of nlohmann's parser into errors with their own wording,
 * category, line and column. During reading the Tracker notes the last token and where it ended;
 * on a refusal, syntax() takes the context from the exception's text, token_start() finds the
 * offending token, and error_at() turns its offset into a position. The first fault ends the
 * reading and waits in fault_ for the caller. The texts searched for here must match nlohmann's
 * messages, or a fault gets the wrong wording.
 */
#include "json_sax.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qel_base::json::detail {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

Error error_at(ErrorCategory category, std::string message, std::string_view text, std::size_t index) {
  index = std::min(index, text.size());
  const std::string_view head = text.substr(0, index);
  const std::size_t newline = head.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  const auto lines_before = static_cast<std::size_t>(std::count(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
  return Error{category, std::move(message), lines_before + 1, index - line_start};
}

bool Tracker::refuse_bom() {
  if (!text_.starts_with("\xEF\xBB\xBF")) return false;
  fault_ = error_at(ErrorCategory::Syntax, "expected value", text_, 1);
  return true;
}

bool Tracker::on_open(bool is_array) {
  mark(is_array ? Last::OpenArray : Last::OpenObject, consumed());
  // Exactly max_depth_ open containers are still accepted; the next one is refused.
  if (++depth_ <= max_depth_) return true;
  fault_ = error_at(ErrorCategory::Data, "recursion limit exceeded", text_, consumed());
  return false;
}

void Tracker::duplicate(const std::string& key) {
  fault_ = error_at(ErrorCategory::Data, fmt::format("duplicate field `{}`", key), text_, skip_whitespace(text_, consumed()));
}

std::size_t skip_whitespace(std::string_view text, std::size_t from) {
  while (from < text.size() && is_whitespace(text[from])) ++from;
  return from;
}

// The lexer reads one byte past a number before it reports it; in valid text
// that byte is never a digit, while a number always ends with one.
std::size_t Tracker::number_end() const {
  // With "[12," consumed, the last byte is ',' and the end is 3; when the last byte is a digit,
  // nothing is taken off.
  const std::size_t end = consumed();
  return end > 0 && !is_digit(text_[end - 1]) ? end - 1 : end;
}

// Offset of the token nlohmann refused, found from the end of the last token
// we saw: separators carry no event, so one ',' or ':' may lie in between.
std::size_t Tracker::token_start(std::string_view context, bool trailing) const {
  std::size_t at = skip_whitespace(text_, last_end_);
  // In "[1,,2]" the first comma is a proper separator and the second is at fault, but in "[,1]"
  // the comma itself is, as no value came before it. Trailing text and a missing separator skip
  // nothing, for there the byte found is the fault.
  const bool after_separator =
      !trailing && (context == "value" || context == "object key") && (last_ == Last::Key || last_ == Last::Value);
  if (after_separator && at < text_.size() && (text_[at] == ',' || text_[at] == ':')) at = skip_whitespace(text_, at + 1);
  return at;
}

void Tracker::syntax(std::size_t lexer_position, const std::string& last_token, const nlohmann::detail::exception& ex) {
  const std::string_view what = ex.what();
  const std::size_t size = text_.size();
  if (ex.id == 406) {  // a number too large for a double
    fault_ = error_at(ErrorCategory::Syntax, "number out of range", text_, lexer_position);
    return;
  }
  // The message reads "... while parsing <context> - <detail>", and 14 is the length of "while
  // parsing ". Without that phrase both searches give npos, so the context falls back to "value"
  // and the whole message serves as detail.
  const std::size_t context_at = what.find("while parsing ");
  const std::size_t detail_at = what.find(" - ", context_at);
  const std::string_view context =
      context_at == std::string_view::npos ? "value" : what.substr(context_at + 14, detail_at - context_at - 14);
  const std::string_view detail = detail_at == std::string_view::npos ? what : what.substr(detail_at + 3);
  // nlohmann writes "unexpected ..." for a valid token in the wrong place; any other detail comes
  // from the lexer, which could not read the token at all.
  const bool lexer_refused = !detail.starts_with("unexpected ");
  const bool trailing = context == "value" && what.ends_with("; expected end of input");

  const std::size_t at = token_start(context, trailing);
  const bool at_end = at >= size;
  auto peek = [&](std::string message) { return error_at(ErrorCategory::Syntax, std::move(message), text_, at + 1); };
  auto eof = [&](std::string message) { return error_at(ErrorCategory::Eof, std::move(message), text_, size); };

  // This has to be tested first, since trailing text also carries the context "value".
  if (trailing) {
    fault_ = peek("trailing characters");
  } else if (context == "object separator") {
    fault_ = at_end ? eof("EOF while parsing an object") : peek("expected `:`");
  } else if (context == "object") {
    fault_ = at_end ? eof("EOF while parsing an object") : peek("expected `,` or `}`");
  } else if (context == "array") {
    fault_ = at_end ? eof("EOF while parsing a list") : peek("expected `,` or `]`");
  } else if (context == "object key") {
    if (at_end) {
      // "{" alone lacks an object's content, while in "{"a":1," the comma has promised another
      // member.
      fault_ = eof(last_ == Last::OpenObject ? "EOF while parsing an object" : "EOF while parsing a value");
    } else if (text_[at] == '}') {
      fault_ = peek("trailing comma");
    } else if (text_[at] != '"') {
      fault_ = peek("key must be a string");
    } else {
      // A readable string would have been accepted as the key, so a quote here means that the
      // string itself is broken.
      fault_ = lexer_fault(detail, lexer_position, '"');
    }
  } else if (at_end) {
    fault_ = eof(last_ == Last::OpenArray ? "EOF while parsing a list" : "EOF while parsing a value");
  } else if (!lexer_refused) {
    // "[1,]" is a trailing comma; in "[}" or "{"a":]" a value is simply missing.
    fault_ = peek(text_[at] == ']' && last_ == Last::Value ? "trailing comma" : "expected value");
  } else {
    fault_ = lexer_fault(detail, lexer_position, last_token.empty() ? '\0' : last_token.front());
  }
}

// A token the lexer itself refused; its position is the byte that broke it.
Error Tracker::lexer_fault(std::string_view detail, std::size_t lexer_position, char first) const {
  // The lexer also counts its read past the end, so a position beyond the size means that the text
  // stopped inside the token: "tru" gives position 4 for 3 bytes and is an EOF, "trx" gives 3 and
  // is a wrong literal.
  const bool ran_out = lexer_position > text_.size();
  auto here = [&](std::string message) { return error_at(ErrorCategory::Syntax, std::move(message), text_, lexer_position); };
  auto eof = [&](std::string message) { return error_at(ErrorCategory::Eof, std::move(message), text_, text_.size()); };

  if (contains(detail, "control character")) return here("control character (\\u0000-\\u001F) found while parsing a string");
  if (contains(detail, "missing closing quote")) return eof("EOF while parsing a string");
  if (contains(detail, "after backslash") || contains(detail, "4 hex digits")) {
    return ran_out ? eof("EOF while parsing a string") : here("invalid escape");
  }
  if (contains(detail, "must be followed by U+DC00")) {
    return ran_out ? eof("EOF while parsing a string") : here("lone leading surrogate in hex escape");
  }
  if (contains(detail, "must follow U+D800") || contains(detail, "ill-formed UTF-8")) return here("invalid unicode code point");
  if (detail.starts_with("invalid number")) return here("invalid number");
  if (first == 't' || first == 'f' || first == 'n') return ran_out ? eof("EOF while parsing a value") : here("expected ident");
  return here("expected value");
}

}  // namespace qel_base::json::detail
