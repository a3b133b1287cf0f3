// Where the texts of a page, or of a proposal, hold values the bridge
// restored from pseudonyms. They are kept with every revision, so that what
// the service reads back has those spans, and only those, masked: the rest
// is what the service wrote, and goes back as written.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace qel_exec_wiki::wiki {

using Spans = std::vector<qel_exec_core::anonymizer::contour_reverse::RestoredSpan>;

// A field listed is of known origin: the service wrote it, and its spans
// (none, when nothing was restored into it) are where. A field not listed
// came from elsewhere, or before the spans were kept, and is masked with
// the whole mapping.
struct PageSpans {
  std::map<std::string, Spans, std::less<>> texts;               // "title", "body_compiled", ...
  std::map<std::string, std::vector<Spans>, std::less<>> lists;  // "tags", "applies_to_skills"

  bool empty() const { return texts.empty() && lists.empty(); }
  // Null for a field not listed.
  const Spans* text(std::string_view field) const;
  // Null for a list not listed, or one shorter than `index`.
  const Spans* item(std::string_view list, std::size_t index) const;
  // True when a listed field has a span.
  bool restores_any() const;
  friend bool operator==(const PageSpans&, const PageSpans&) = default;
};

// {"texts": {field: [[begin, end, pseudonym], ...]}, "lists": {field: [[...], ...]}}.
qel_base::json::Value page_spans_json(const PageSpans& spans);
// The form above; anything else reads as nothing known.
PageSpans page_spans_from(const qel_base::json::Value& value);

// The stored column: NULL for nothing known, else the compact JSON.
std::optional<std::string> stored_spans(const PageSpans& spans);
PageSpans spans_from_stored(const std::optional<std::string>& text);

// The text with each span replaced by its pseudonym; none when a span does
// not fit the text (past its end, or off a character boundary).
std::optional<std::string> masked_by_spans(std::string_view text, const Spans& spans);

// The spans the call's `restored` (by JSON pointer into its arguments) puts
// into the string at `pointer`; none for a string that holds none.
Spans spans_at(const qel_exec_core::anonymizer::contour_reverse::RestoredSpans& restored, const std::string& pointer);

}  // namespace qel_exec_wiki::wiki
