/*
 * Turns restored spans, byte ranges of a text that each carry a pseudonym, into JSON and back, and
 * uses them to put the pseudonyms into the text again. stored_spans and spans_from_stored are the
 * two ends of the storage path, and page_spans_json and page_spans_from do the conversion between
 * them. Reading is strict about shape and order, and a listing that breaks a rule comes back as an
 * empty PageSpans. masked_by_spans checks the offsets once more against the actual text, because a
 * well-formed list can still belong to a different text.
 */
#include "qel_exec_wiki/wiki/restored_spans.hpp"

#include <algorithm>

namespace qel_exec_wiki::wiki {
namespace {

using Json = qel_base::json::Value;
using qel_exec_core::anonymizer::contour_reverse::RestoredSpan;

// Each span is written as [begin, end, pseudonym]; spans_from reads the three by position, so the
// order is part of the stored format.
Json spans_json(const Spans& spans) {
  Json out = Json::array();
  for (const RestoredSpan& span : spans) out.push_back(Json::array({span.begin, span.end, span.pseudonym}));
  return out;
}

// A byte offset, however the reader typed the integer.
std::optional<std::size_t> offset_of(const Json& value) {
  // A non-negative integer may be held as signed or unsigned, and both are accepted. Negative
  // numbers and floating-point values such as 4.0 give nullopt.
  if (value.is_number_unsigned()) return value.get<std::size_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::size_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::optional<Spans> spans_from(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  Spans spans;
  for (const Json& entry : value) {
    if (!entry.is_array() || entry.size() != 3 || !entry[2].is_string()) return std::nullopt;
    const auto begin = offset_of(entry[0]);
    const auto end = offset_of(entry[1]);
    if (!begin || !end) return std::nullopt;
    RestoredSpan span{*begin, *end, entry[2].get<std::string>()};
    // Ranges are half-open, non-empty, sorted and free of overlap. [0,4) followed by [4,9) passes,
    // while [0,4) followed by [3,9) makes the whole list unreadable.
    if (span.end <= span.begin || (!spans.empty() && span.begin < spans.back().end)) return std::nullopt;
    spans.push_back(std::move(span));
  }
  return spans;
}

// In UTF-8 the bytes after the first one of a character have the top bits 10, which this mask
// tests.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Null means the field has no entry, which differs from an entry with no spans. The pointer leads
// into this object and must not outlive it.
const Spans* PageSpans::text(std::string_view field) const {
  const auto it = texts.find(field);
  return it == texts.end() ? nullptr : &it->second;
}

const Spans* PageSpans::item(std::string_view list, std::size_t index) const {
  const auto it = lists.find(list);
  return it == lists.end() || index >= it->second.size() ? nullptr : &it->second[index];
}

// An entry with an empty span list does not count, so this can be false while texts and lists have
// keys.
bool PageSpans::restores_any() const {
  const auto any = [](const Spans& spans) { return !spans.empty(); };
  return std::ranges::any_of(texts, [&](const auto& field) { return any(field.second); }) ||
         std::ranges::any_of(lists, [&](const auto& field) { return std::ranges::any_of(field.second, any); });
}

// Both keys are written even when empty, because page_spans_from rejects an object that lacks
// either.
Json page_spans_json(const PageSpans& spans) {
  Json texts = Json::object();
  for (const auto& [field, in_text] : spans.texts) texts[field] = spans_json(in_text);
  Json lists = Json::object();
  for (const auto& [field, items] : spans.lists) {
    Json& listed = lists[field] = Json::array();
    for (const Spans& in_item : items) listed.push_back(spans_json(in_item));
  }
  return Json{{"texts", std::move(texts)}, {"lists", std::move(lists)}};
}

// All or nothing: a listing that does not read is no knowledge at all.
PageSpans page_spans_from(const Json& value) {
  if (!value.is_object()) return {};
  const auto texts = value.find("texts");
  const auto lists = value.find("lists");
  if (texts == value.end() || !texts->is_object() || lists == value.end() || !lists->is_object()) return {};
  PageSpans out;
  for (const auto& [field, listed] : texts->items()) {
    auto spans = spans_from(listed);
    if (!spans) return {};
    out.texts.emplace(field, std::move(*spans));
  }
  for (const auto& [field, listed] : lists->items()) {
    if (!listed.is_array()) return {};
    std::vector<Spans>& items = out.lists[field];
    for (const Json& item : listed) {
      auto spans = spans_from(item);
      if (!spans) return {};
      items.push_back(std::move(*spans));
    }
  }
  return out;
}

// Nothing to store gives nullopt rather than an empty JSON object, and spans_from_stored maps
// nullopt back to an empty PageSpans.
std::optional<std::string> stored_spans(const PageSpans& spans) {
  if (spans.empty()) return std::nullopt;
  return qel_base::json::write_compact(page_spans_json(spans));
}

PageSpans spans_from_stored(const std::optional<std::string>& text) {
  if (!text) return {};
  auto parsed = qel_base::json::parse(*text);
  if (!parsed) return {};
  return page_spans_from(*parsed);
}

// Copies the text between spans and puts the pseudonym in place of each range. For "Hi Anna!" with
// [3,7) and "P1" it appends "Hi ", then "P1", then the rest from byte 7, giving "Hi P1!". One span
// that does not fit voids the whole result. Spans must have begin below end, as spans_from
// ensures.
std::optional<std::string> masked_by_spans(std::string_view text, const Spans& spans) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const RestoredSpan& span : spans) {
    if (span.end > text.size() || span.begin < copied) return std::nullopt;
    // A boundary inside a multi-byte character shows that the offsets do not match this text, and
    // cutting there would leave broken UTF-8. An end equal to the text size has no byte to test.
    if (is_continuation(text[span.begin]) || (span.end < text.size() && is_continuation(text[span.end]))) {
      return std::nullopt;
    }
    out.append(text, copied, span.begin - copied);
    out += span.pseudonym;
    copied = span.end;
  }
  out.append(text, copied);
  return out;
}

Spans spans_at(const qel_exec_core::anonymizer::contour_reverse::RestoredSpans& restored, const std::string& pointer) {
  const auto it = restored.find(pointer);
  return it == restored.end() ? Spans{} : it->second;
}

}  // namespace qel_exec_wiki::wiki
