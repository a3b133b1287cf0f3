/*
 * Splits the properties of one record into key=value pairs and bare tokens, stopping at the line
 * feed that ends the record or at the end of the text. `run` reads twice at most: a fast reading
 * that notes only offsets, then, if that fails or the bytes are not UTF-8, a checked one that
 * starts over. Both go through `read_all` and `read_token` and differ by the `checked_` flag.
 * Delimiters outside quotes come from a cached block of bit masks; quoted values are searched for
 * their closing quote instead.
 */
#include "format/tokenizer.hpp"

#include <emmintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "format/utf8_prefix.hpp"

namespace qel_techlog_server::format::parser {

namespace {

// The line feeds, commas and equals signs of a text as bit masks, sixty-four
// bytes at a time: one reading serves every token that starts in them.
class TokenizerDelimiters {
 public:
  explicit TokenizerDelimiters(std::string_view text) : text_(text) {}

  // The first line feed or comma, and with `Equals` also equals sign, at
  // or after `from`; the size when none follows.
  template <bool Equals>
  std::size_t next(std::size_t from) {
    // For `from` = 70 the block starts at 64 and the mask is shifted by 6, so bit 0 stands for
    // byte 70; a lowest set bit of 3 means byte 73. The shift stays below 64, and an empty mask
    // moves on to the next block.
    while (from < text_.size()) {
      const std::size_t block = from & ~std::size_t{63};
      if (block != block_) load(block);
      const std::uint64_t mask = (Equals ? with_equals_ : ends_) >> (from - block);
      if (mask != 0) return from + static_cast<std::size_t>(std::countr_zero(mask));
      from = block + 64;
    }
    return text_.size();
  }

 private:
  // `block` must be a multiple of 64 below the text size, as `next` ensures. Without the padded
  // copy the loads would run past the end of the text.
  void load(std::size_t block) {
    const char* at = text_.data() + block;
    // The last bytes of the text, padded with bytes that are none of these.
    char padded[64];
    if (text_.size() - block < sizeof padded) {
      std::memset(padded, 0, sizeof padded);
      std::memcpy(padded, at, text_.size() - block);
      at = padded;
    }
    std::uint64_t ends = 0;
    std::uint64_t equals = 0;
    for (unsigned i = 0; i < 4; ++i) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
      const __m128i end_bytes =
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')));
      // Each sixteen bytes give sixteen bits, placed so that bit i of the whole mask stands for
      // byte i of the block.
      ends |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(end_bytes))} << (16 * i);
      equals |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('='))))}
                << (16 * i);
    }
    ends_ = ends;
    with_equals_ = ends | equals;
    block_ = block;
  }

  std::string_view text_;
  // No multiple of 64 has this value, so the first call of `next` always loads.
  std::size_t block_ = ~std::size_t{0};
  std::uint64_t ends_ = 0;
  std::uint64_t with_equals_ = 0;
};

// One object reads one record: `checked_` is not set back after a second reading. The text is held
// as a view and the record by reference, so both must outlive the object.
class Tokenizer {
 public:
  Tokenizer(std::string_view text, std::size_t start, TechlogRecord& record)
      : text_(text), start_(start), record_(record), delimiters_(text) {}

  // The first reading names the properties in place; the property text is
  // then checked and copied once. Bytes split at ASCII delimiters keep their
  // UTF-8 validity, so that one check stands for the check of every piece;
  // only a record that fails is read again piece by piece, copying and
  // checking, for the exact failure.
  std::expected<std::size_t, std::string> run() {
    auto end = read_all();
    if (end && valid_utf8(text_.substr(start_, *end - start_))) {
      record_.props.keep(text_.substr(start_, *end - start_));
    } else {
      // An unterminated quote comes here too, and the second reading may then report an earlier
      // piece that is not UTF-8 instead.
      checked_ = true;
      end = read_all();
    }
    record_.props.finish();
    return end;
  }

 private:
  std::expected<std::size_t, std::string> read_all() {
    // Cleared at each reading, or the second would add to what the first left behind.
    record_.props.clear();
    record_.positional_tokens.clear();
    std::size_t pos = start_;
    while (true) {
      // In `a=1,b=2` and a line feed, the first token ends at the comma, 3, the next begins at 4
      // and ends at 7, which is returned. A comma just before the record's end adds nothing, while
      // two in a row give an empty bare token.
      if (pos >= text_.size()) return text_.size();
      if (text_[pos] == '\n') return pos;
      if (text_[pos] == '\r' && pos + 1 < text_.size() && text_[pos + 1] == '\n') return pos + 1;
      auto token = read_token(pos);
      if (!token) return std::unexpected(std::move(token.error()));
      std::size_t after = *token;
      // Needed after a quoted value, whose end is the byte behind the quote; the position returned
      // is that of the line feed, not of the carriage return.
      if (after + 1 < text_.size() && text_[after] == '\r' && text_[after + 1] == '\n') ++after;
      if (after >= text_.size()) return text_.size();
      if (text_[after] == '\n') return after;
      // Text directly behind a closing quote begins a new token: `a="x"b=2` gives two properties.
      pos = text_[after] == ',' ? after + 1 : after;
    }
  }

  // Returns the first byte after the token.
  std::expected<std::size_t, std::string> read_token(std::size_t pos) {
    const std::size_t stop = delimiters_.next<true>(pos);
    if (stop == text_.size() || text_[stop] != '=') {
      auto token = checked(text_.substr(pos, stop - pos), pos);
      if (!token) return std::unexpected(std::move(token.error()));
      record_.positional_tokens.emplace_back(*token);
      return std::size_t{stop};
    }
    const std::size_t value_at = stop + 1;
    // A key with its equals sign at the very end has an empty value; this must be settled before
    // the first byte of the value is looked at.
    if (value_at >= text_.size()) {
      if (auto added = add(pos, stop, value_at, value_at); !added) return std::unexpected(std::move(added.error()));
      return std::size_t{text_.size()};
    }
    const char first = text_[value_at];
    // A quote counts only as the first byte of the value; further in, it is plain text and a comma
    // still ends the value.
    if (first == '"' || first == '\'') return checked_ ? read_quoted_checked(pos, stop) : read_quoted(pos, stop);
    // Equals signs no longer delimit here: `k=a=b` has the value `a=b`.
    const std::size_t end = delimiters_.next<false>(value_at);
    std::size_t value_end = end;
    // The value loses the carriage return of a CRLF, but the returned position stays on the line
    // feed.
    if (end < text_.size() && text_[end] == '\n' && value_end > value_at && text_[value_end - 1] == '\r') --value_end;
    if (auto added = add(pos, stop, value_at, value_end); !added) return std::unexpected(std::move(added.error()));
    return std::size_t{end};
  }

  [[gnu::always_inline]] std::expected<void, std::string> add(std::size_t key_at, std::size_t key_end,
                                                              std::size_t value_at, std::size_t value_end) {
    if (checked_) return add_checked(key_at, key_end, value_at, value_end);
    // Offsets count from the record's `start_`, matching the slice that `run` hands to `keep`.
    record_.props.add_span(key_at - start_, key_end - key_at, value_at - start_, value_end - value_at);
    return {};
  }

  // Apart: only a record that fails its first reading comes here.
  [[gnu::noinline]] std::expected<void, std::string> add_checked(std::size_t key_at, std::size_t key_end,
                                                                 std::size_t value_at, std::size_t value_end) {
    auto key = checked(text_.substr(key_at, key_end - key_at), key_at);
    if (!key) return std::unexpected(std::move(key.error()));
    auto value = checked(text_.substr(value_at, value_end - value_at), value_at);
    if (!value) return std::unexpected(std::move(value.error()));
    record_.props.add(*key, *value);
    return {};
  }

  // The key ends at `equals`, the opening quote follows it.
  std::expected<std::size_t, std::string> read_quoted(std::size_t key_at, std::size_t equals) {
    const std::size_t quote_at = equals + 1;
    const char quote = text_[quote_at];
    bool doubled = false;
    std::size_t from = quote_at + 1;
    while (true) {
      // Commas and line feeds inside the quotes belong to the value, so the delimiter masks are of
      // no use here.
      const std::size_t at = text_.find(quote, from);
      if (at == std::string_view::npos) return std::unexpected(unterminated(quote));
      if (at + 1 < text_.size() && text_[at + 1] == quote) {
        // A doubled quote stands for one. In `k='it''s'` read from 0, the quote at 6 is dropped;
        // the span added later starts at 3 and has length 5, the dropped byte included.
        record_.props.drop(at + 1 - start_);
        doubled = true;
        from = at + 2;
        continue;
      }
      record_.props.add_span(key_at - start_, equals - key_at, quote_at + 1 - start_, at - quote_at - 1, doubled);
      return std::size_t{at + 1};
    }
  }

  [[gnu::noinline]] std::expected<std::size_t, std::string> read_quoted_checked(std::size_t key_at,
                                                                                std::size_t equals) {
    auto key = checked(text_.substr(key_at, equals - key_at), key_at);
    if (!key) return std::unexpected(std::move(key.error()));
    const std::size_t quote_at = equals + 1;
    const char quote = text_[quote_at];
    auto& props = record_.props;
    props.open(*key);
    std::size_t from = quote_at + 1;
    while (true) {
      const std::size_t at = text_.find(quote, from);
      if (at == std::string_view::npos) return std::unexpected(unterminated(quote));
      // Here the value is put together piece by piece, with one quote for each doubled pair, and
      // checked as a whole once its closing quote is found.
      props.append(text_.substr(from, at - from));
      if (at + 1 < text_.size() && text_[at + 1] == quote) {
        props.append(quote);
        from = at + 2;
        continue;
      }
      const std::string_view value = props.open_value();
      const std::size_t valid = valid_utf8_prefix(value);
      if (valid != value.size()) return std::unexpected(not_utf8(quote_at - start_ + valid));
      props.close();
      return std::size_t{at + 1};
    }
  }

  std::expected<std::string_view, std::string> checked(std::string_view part, std::size_t at) const {
    // In the first reading the part passes unchecked, as `run` checks the whole slice afterwards.
    if (checked_ && !valid_utf8(part)) return std::unexpected(not_utf8(at - start_));
    return part;
  }

  [[gnu::cold]] static std::string unterminated(char quote) {
    const std::string_view shown = quote == '"' ? "'\"'" : "'\\''";
    return fmt::format("unterminated quoted value (starting quote {} not closed)", shown);
  }

  [[gnu::cold]] static std::string not_utf8(std::size_t offset) {
    return fmt::format("invalid byte sequence (not UTF-8) at offset {}", offset);
  }

  std::string_view text_;
  std::size_t start_;
  TechlogRecord& record_;
  TokenizerDelimiters delimiters_;
  bool checked_ = false;
};

}  // namespace

std::expected<std::size_t, std::string> tokenize_properties(std::string_view text, std::size_t start,
                                                            TechlogRecord& record) {
  return Tokenizer(text, start, record).run();
}

}  // namespace qel_techlog_server::format::parser
