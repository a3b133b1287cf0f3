// What every path that writes the knowledge base shares: the page content a
// write carries, new page ids, proposals, the change log entry with its
// 30-day undo window, and the automatic links of a page.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_wiki/wiki/error.hpp"
#include "qel_exec_wiki/wiki/records.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki::page_write {

inline constexpr std::chrono::seconds kUndoWindow{30 * 86'400};

// The page fields of a write and of a proposal's "content".
struct PageContent {
  std::string title;
  std::string body_compiled;
  std::string concept_id;
  std::string layer;
  std::vector<std::string> tags;
  std::vector<std::string> applies_to_skills;
  std::optional<std::string> parent_id;
  std::optional<std::string> body_natural;
  std::optional<std::string> body_code;
  std::optional<std::string> last_validated;
};

// The parsed arguments of `wiki.write`.
struct WriteArgs {
  PageContent content;
  std::optional<std::string> page_id;
  bool is_update = false;
  Level significance = Level::Low;
  Level confidence = Level::Low;
  std::optional<std::string> source_trace_id;
  // Where the bridge restored values into `content`; nothing listed when
  // the call came without them.
  PageSpans restored_spans;
};

template <class T>
using WriteResult = std::expected<T, WikiMcpError>;

// The current UTC second as the stores' time text; before 1970 counts as 0.
std::string now_text(const qel_platform::Clock& clock);
std::string time_text(std::chrono::system_clock::time_point at);

// The text in lower case, each character but a-z, 0-9, "-" and "_" as "_".
std::string slug_of(std::string_view text);

// A slug of the concept and 8 hex digits, or "kb_" and the digits when the
// concept holds personal data, a value restored from a pseudonym (`spans`
// says where; when they are unknown, any real value of the pseudonym
// mapping or of the profile, in any letter case, as written or slugged), or
// the slug a pseudonym: the id goes back to the service unmasked.
std::string new_page_id(sqlite3* db, std::string_view concept_id, const Spans* spans, qel_platform::Random& random);

// The spans of `content`'s fields that a call's `restored` lists under
// `prefix` (the pointer of the content object): every field the content
// holds, with none where nothing was restored.
PageSpans content_spans(const PageContent& content,
                        const qel_exec_core::anonymizer::contour_reverse::RestoredSpans& restored,
                        std::string_view prefix);

NewWikiPage new_page_from_content(std::string id, const PageContent& content, const PageSpans& spans);
// Title, body and both lists always; the optional texts only when given.
// The page's spans become `spans` for the fields written (a field `spans`
// does not list is then of unknown origin) and stay `current` for the rest.
PageUpdate page_update_from_content(const PageContent& content, const PageSpans& spans, PageSpans current);
// The "content" object of a proposal's diff.
Json content_json(const PageContent& content);
// Leaves the object alone for an empty list.
void put_string_list(Json& object, std::string_view key, const std::vector<std::string>& items);

// Stores a pending proposal of the write and reads it back.
WriteResult<WikiProposal> create_proposal(sqlite3* db, const WriteArgs& args, bool important,
                                          std::optional<GuardReason> guard, const qel_platform::Clock& clock,
                                          qel_platform::Random& random);

// Stamps the change now, open for undo for 30 days, and stores it.
WriteResult<std::int64_t> record_change(sqlite3* db, NewWikiChange change, const qel_platform::Clock& clock);

// The body as the service wrote it, each restored value its pseudonym
// again; the body itself where its spans are unknown. The page's links are
// read from it and its guards measure it, so that neither a link nor a
// guard tells whether a name the service wrote is a real value, nor how
// long the value behind a pseudonym is.
std::string written_body(std::string_view body, const PageSpans& spans);

// The links of `from_id` to every existing page its body names.
WriteResult<void> insert_auto_links(sqlite3* db, std::string_view from_id, std::string_view body);
// Replaces every outgoing link of the page by the automatic ones of `body`.
WriteResult<void> relink(sqlite3* db, std::string_view page_id, std::string_view body);

}  // namespace qel_exec_wiki::wiki::page_write
