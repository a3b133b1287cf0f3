#include "format/tokenizer.hpp"

#include <fmt/format.h>

#include "format/utf8_prefix.hpp"

namespace qel_techlog_server::format::parser {

namespace {

class Tokenizer {
 public:
  Tokenizer(std::string_view text, std::size_t start, TechlogRecord& record)
      : text_(text), start_(start), record_(record) {}

  std::expected<std::size_t, std::string> run() {
    std::size_t pos = start_;
    while (true) {
      if (pos >= text_.size()) return text_.size();
      if (text_[pos] == '\n') return pos;
      if (text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n') return pos + 1;
      auto token = read_token(pos);
      if (!token) return std::unexpected(std::move(token.error()));
      std::size_t after = *token;
      if (after + 1 < text_.size() && text_[after] == '\r' && text_[after + 1] == '\n') ++after;
      if (after >= text_.size()) return text_.size();
      if (text_[after] == '\n') return after;
      pos = text_[after] == ',' ? after + 1 : after;
    }
  }

 private:
  std::size_t find_stop(std::size_t from, bool stop_at_equals) const {
    for (std::size_t i = from; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '\n' || c == ',' || (stop_at_equals && c == '=')) return i;
    }
    return text_.size();
  }

  // Returns the first byte after the token.
  std::expected<std::size_t, std::string> read_token(std::size_t pos) {
    const std::size_t stop = find_stop(pos, true);
    if (stop == text_.size() || text_[stop] != '=') {
      auto token = checked(text_.substr(pos, stop - pos), pos);
      if (!token) return std::unexpected(std::move(token.error()));
      record_.positional_tokens.push_back(std::move(*token));
      return std::size_t{stop};
    }
    auto key = checked(text_.substr(pos, stop - pos), pos);
    if (!key) return std::unexpected(std::move(key.error()));
    const std::size_t value_at = stop + 1;
    if (value_at >= text_.size()) {
      add_property(std::move(*key), {});
      return std::size_t{text_.size()};
    }
    const char first = text_[value_at];
    if (first == '"' || first == '\'') return read_quoted(std::move(*key), value_at);
    std::size_t end = find_stop(value_at, false);
    std::size_t value_end = end;
    if (end < text_.size() && text_[end] == '\n' && value_end > value_at && text_[value_end - 1] == '\r') --value_end;
    auto value = checked(text_.substr(value_at, value_end - value_at), value_at);
    if (!value) return std::unexpected(std::move(value.error()));
    add_property(std::move(*key), std::move(*value));
    return std::size_t{end};
  }

  std::expected<std::size_t, std::string> read_quoted(std::string key, std::size_t quote_at) {
    const char quote = text_[quote_at];
    std::string value;
    std::size_t from = quote_at + 1;
    while (true) {
      const std::size_t at = text_.find(quote, from);
      if (at == std::string_view::npos) return std::unexpected(unterminated(quote));
      value.append(text_.data() + from, at - from);
      if (at + 1 < text_.size() && text_[at + 1] == quote) {
        value.push_back(quote);
        from = at + 2;
        continue;
      }
      const std::size_t valid = valid_utf8_prefix(value);
      if (valid != value.size()) return std::unexpected(not_utf8(quote_at - start_ + valid));
      add_property(std::move(key), std::move(value));
      return std::size_t{at + 1};
    }
  }

  std::expected<std::string, std::string> checked(std::string_view part, std::size_t at) const {
    if (!valid_utf8(part)) return std::unexpected(not_utf8(at - start_));
    return std::string(part);
  }

  void add_property(std::string key, std::string value) {
    auto& props = record_.props;
    if (props.find(key) == props.end()) {
      props.emplace(std::move(key), std::move(value));
      return;
    }
    for (unsigned n = 2;; ++n) {
      std::string numbered = fmt::format("{}#{}", key, n);
      if (props.find(numbered) == props.end()) {
        props.emplace(std::move(numbered), std::move(value));
        return;
      }
    }
  }

  static std::string unterminated(char quote) {
    const std::string_view shown = quote == '"' ? "'\"'" : "'\\''";
    return fmt::format("unterminated quoted value (starting quote {} not closed)", shown);
  }

  static std::string not_utf8(std::size_t offset) {
    return fmt::format("invalid byte sequence (not UTF-8) at offset {}", offset);
  }

  std::string_view text_;
  std::size_t start_;
  TechlogRecord& record_;
};

}  // namespace

std::expected<std::size_t, std::string> tokenize_properties(std::string_view text, std::size_t start,
                                                            TechlogRecord& record) {
  return Tokenizer(text, start, record).run();
}

}  // namespace qel_techlog_server::format::parser
