/*
 * Holds the steps that writes to the wiki are built from: choosing a page id, turning content into
 * a new page, an update or a proposal, recording a change and rebuilding links. Content travels
 * together with the spans of its restored values, and these are kept per field so that they always
 * belong to the text stored beside them. The id is chosen most strictly, since it is derived from
 * the concept: any doubt gives a neutral one. No function here opens a transaction, so grouping
 * several steps into one is up to the caller.
 */
#include "qel_exec_wiki/wiki/page_write.hpp"

#include <algorithm>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/contour3.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/auto_link.hpp"
#include "qel_exec_wiki/wiki/page_id_secrets.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki::page_write {
namespace {

namespace log = qel_observability;
namespace anonymizer = qel_exec_core::anonymizer;
namespace repo = repository;

// A search the engine gives up on counts as a match: the id then falls back.
bool matches(const qel_base::regex::Regex& pattern, std::string_view text) {
  auto found = pattern.find(text);
  return !found || found->has_value();
}

bool holds_personal_data(std::string_view text) {
  for (const auto& entry : anonymizer::regex_pack::builtin_patterns()) {
    if (matches(entry.pattern, text)) return true;
  }
  return false;
}

// The slug with "-" as "_" as well: "kassa 12" and "KASSA-12" fold alike.
std::string folded(std::string_view text) {
  std::string out = slug_of(text);
  std::ranges::replace(out, '-', '_');
  return out;
}

// Looks for lower-case letters only, which is enough for folded text, as slug_of has lowered it
// already.
bool has_ascii_alnum(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The real values of the pseudonym mapping and the profile's known values;
// none when they cannot be read, and the id then falls back.
std::optional<std::vector<std::string>> real_values(sqlite3* db) {
  auto profile = qel_exec_core::db::profile::load_profile(db);
  if (!profile) return std::nullopt;
  std::vector<std::string> values;
  // A database without a profile is no error: the mapping's values are then the whole list.
  if (*profile) {
    for (auto& known : anonymizer::adapter_log_mask::collect_known_values((*profile)->extra)) {
      values.push_back(std::move(known.value));
    }
  }
  auto mapping = qel_exec_core::db::Statement::prepare(db, "SELECT real_value FROM mapping_aliases");
  if (!mapping) return std::nullopt;
  for (;;) {
    auto row = mapping->step();
    if (!row) return std::nullopt;
    if (!*row) return values;
    values.push_back(mapping->column_text(0));
  }
}

// In any letter case, or folded as the slug folds it: "buhsrv7.kombinat.example"
// is in "restart_buhsrv7_kombinat_example".
bool holds_real_value(std::string_view concept_id, const std::vector<std::string>& values) {
  // The concept is compared in two forms, lowered and folded, as a value may be spelled with other
  // separators: "ab.7" folds to "ab_7" and is found in "host-ab-7", folded to "host_ab_7".
  const std::string lower = qel_base::unicode::to_lower(concept_id);
  const std::string folded_concept = folded(concept_id);
  for (const std::string& value : values) {
    const std::string value_lower = qel_base::unicode::to_lower(value);
    // An empty string is found in every text, so one empty value would make each concept count as
    // holding a real value.
    if (value_lower.empty()) continue;
    if (lower.find(value_lower) != std::string::npos) return true;
    // A fold without a letter or digit (a Cyrillic name) would be found in
    // every concept with as many Cyrillic letters in a row.
    const std::string folded_value = folded(value);
    if (has_ascii_alnum(folded_value) && folded_concept.find(folded_value) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Each character of the lowered text gives exactly one byte, and runs of "_" are not merged:
// "Касса 12" becomes six underscores and "12". A slug is therefore plain ASCII, and empty only for
// empty input. The search for secrets in page ids slugs a part of a concept and looks for it in
// the whole id, so it relies on this character-by-character mapping.
std::string slug_of(std::string_view concept_id) {
  const std::string lower = qel_base::unicode::to_lower(concept_id);
  std::string slug;
  for (std::size_t offset = 0; offset < lower.size();) {
    const auto decoded = qel_base::unicode::decode_at(lower, offset);
    const char32_t c = decoded.code_point;
    const bool keep = decoded.valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                        c == '-' || c == '_');
    slug += keep ? static_cast<char>(c) : '_';
    offset += decoded.length;
  }
  return slug;
}

// Times before 1970 are written as the epoch itself. The stale check compares this text with
// stored times as strings, so a format that doesn't sort by time would break it.
std::string time_text(std::chrono::system_clock::time_point at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  return qel_base::time::format_ts(std::max<std::int64_t>(0, seconds));
}

std::string now_text(const qel_platform::Clock& clock) { return time_text(clock.now()); }

// Builds "slug_suffix" from the concept, or "kb_suffix" as soon as one check fails. The spans have
// three states: null means that restored values are unknown, so the database's real values are
// searched; empty means that none were restored, and that search is skipped; any span at all
// forces the fallback. A concept "Backup Plan" that passes gives "backup_plan_" and eight hex
// digits.
std::string new_page_id(sqlite3* db, std::string_view concept_id, const Spans* spans, qel_platform::Random& random) {
  // The first eight characters of a UUID, all before its first hyphen. They keep pages of the same
  // concept apart; whether the id is already taken is not looked up here.
  const std::string suffix = qel_platform::random_uuid(random).to_string().substr(0, 8);
  const std::string fallback = "kb_" + suffix;
  if (holds_personal_data(concept_id)) return fallback;
  // A secret's characters never enter the id: its ordinary words do.
  const std::optional<std::string> kept = page_id_secrets::without_secrets(concept_id);
  if (!kept) return fallback;
  const std::string slug = slug_of(*kept);
  // Reached when the concept is empty or consists of secrets alone.
  if (slug.empty()) return fallback;
  // Where the restored values are known, they alone decide: an id that
  // changed with a real value the service wrote in the clear would tell the
  // service which of its words the mapping holds.
  if (spans != nullptr && !spans->empty()) return fallback;
  if (spans == nullptr) {
    const auto values = real_values(db);
    if (!values || holds_real_value(concept_id, *values)) return fallback;
  }
  std::string candidate = slug + "_" + suffix;
  // The joined text is tested rather than the slug, since the suffix could complete the shape of a
  // pseudonym, and such an id would be taken for one.
  if (matches(anonymizer::contour3::PSEUDONYM_RE, candidate)) return fallback;
  return candidate;
}

// Looks up the spans by path below the prefix: with "content", the title is at "content/title" and
// the second tag at "content/tags/1". The four required fields get an entry even when nothing was
// restored in them, which keeps "none restored" distinct from "not known". An optional field that
// is absent gets no entry.
PageSpans content_spans(const PageContent& content, const anonymizer::contour_reverse::RestoredSpans& restored,
                        std::string_view prefix) {
  const std::string base = std::string(prefix) + "/";
  PageSpans spans;
  for (const char* field : {"title", "body_compiled", "concept_id", "layer"}) {
    spans.texts[field] = spans_at(restored, base + field);
  }
  for (const auto& [field, text] : {std::pair{"parent_id", &content.parent_id}, {"body_natural", &content.body_natural},
                                    {"body_code", &content.body_code}, {"last_validated", &content.last_validated}}) {
    if (*text) spans.texts[field] = spans_at(restored, base + field);
  }
  for (const auto& [field, items] : {std::pair{"tags", &content.tags}, {"applies_to_skills", &content.applies_to_skills}}) {
    // Taking the reference creates the entry, so an empty list is recorded as known too. Spans are
    // pushed in item order, and the index ties them to their item.
    std::vector<Spans>& listed = spans.lists[field];
    for (std::size_t i = 0; i < items->size(); ++i) listed.push_back(spans_at(restored, base + field + "/" + std::to_string(i)));
  }
  return spans;
}

NewWikiPage new_page_from_content(std::string id, const PageContent& content, const PageSpans& spans) {
  NewWikiPage page;
  page.id = std::move(id);
  page.concept_id = content.concept_id;
  page.layer = content.layer;
  page.title = content.title;
  page.body_compiled = content.body_compiled;
  page.body_natural = content.body_natural;
  page.body_code = content.body_code;
  page.parent_id = content.parent_id;
  page.tags = content.tags;
  page.applies_to_skills = content.applies_to_skills;
  page.source = Json{{"type", "wiki.write"}};
  page.status = "active";
  page.is_protected = false;
  page.restored_spans = spans;
  return page;
}

// `current` is the page's present set of spans; only entries of fields this update writes are
// changed. If the content brings a title but no body_code, the title's entry is replaced and
// body_code's stays, as its text stays. The concept, layer and parent are not part of an update,
// and their spans pass through untouched.
PageUpdate page_update_from_content(const PageContent& content, const PageSpans& spans, PageSpans current) {
  PageUpdate update;
  const auto written = [&](const std::string& field) {
    if (const Spans* known = spans.text(field)) {
      current.texts.insert_or_assign(field, *known);
    } else {
      // The old spans are offsets into the text being replaced; kept, they would point at the
      // wrong characters of the new one.
      current.texts.erase(field);
    }
  };
  const auto written_list = [&](const std::string& field) {
    const auto known = spans.lists.find(field);
    if (known != spans.lists.end()) {
      current.lists.insert_or_assign(field, known->second);
    } else {
      current.lists.erase(field);
    }
  };
  update.title = content.title;
  update.body_compiled = content.body_compiled;
  update.tags = content.tags;
  update.applies_to_skills = content.applies_to_skills;
  for (const char* field : {"title", "body_compiled"}) written(field);
  for (const char* field : {"tags", "applies_to_skills"}) written_list(field);
  // An absent optional field is left out of the update along with its spans, whereas the title,
  // compiled body and both lists are set each time, even to empty.
  if (content.body_natural) {
    update.body_natural = content.body_natural;
    written("body_natural");
  }
  if (content.body_code) {
    update.body_code = content.body_code;
    written("body_code");
  }
  if (content.last_validated) {
    update.last_validated = content.last_validated;
    written("last_validated");
  }
  update.restored_spans = std::move(current);
  return update;
}

// An empty list writes nothing, and a value already under the key is not removed.
void put_string_list(Json& object, std::string_view key, const std::vector<std::string>& items) {
  if (!items.empty()) object[std::string(key)] = items;
}

// Absent optional fields have no key, rather than a null, while the two lists are always present,
// if need be as empty arrays.
Json content_json(const PageContent& content) {
  Json out{{"title", content.title},
           {"body_compiled", content.body_compiled},
           {"concept_id", content.concept_id},
           {"layer", content.layer},
           {"tags", content.tags},
           {"applies_to_skills", content.applies_to_skills}};
  if (content.parent_id) out["parent_id"] = *content.parent_id;
  if (content.body_natural) out["body_natural"] = *content.body_natural;
  if (content.body_code) out["body_code"] = *content.body_code;
  if (content.last_validated) out["last_validated"] = *content.last_validated;
  return out;
}

WriteResult<WikiProposal> create_proposal(sqlite3* db, const WriteArgs& args, bool important,
                                          std::optional<GuardReason> guard, const qel_platform::Clock& clock,
                                          qel_platform::Random& random) {
  WikiProposal proposal;
  // The id is settled before the diff is built, as the diff repeats it. A proposal to create a
  // page thus names its future page from the start, and renaming pages has to change both places.
  proposal.target_page_id =
      args.page_id ? *args.page_id : new_page_id(db, args.content.concept_id, args.restored_spans.text("concept_id"), random);
  proposal.diff = Json{{"action", args.is_update ? "update" : "create"},
                       {"target_page_id", proposal.target_page_id},
                       {"content", content_json(args.content)}};
  proposal.id = qel_platform::random_uuid(random).to_string();
  proposal.proposal_kind = args.is_update ? ProposalKind::Update : ProposalKind::Create;
  proposal.significance = args.significance;
  proposal.confidence = args.confidence;
  proposal.important = important;
  proposal.source_trace_id = args.source_trace_id;
  proposal.created_at = now_text(clock);
  proposal.guard_reason = guard;
  proposal.restored_spans = args.restored_spans;
  if (auto stored = repo::proposals::insert_proposal(db, proposal); !stored) {
    return std::unexpected(WikiMcpError::repository(stored.error()));
  }
  // The proposal is read back so that the caller gets it as the database holds it; a row missing
  // right after the insert is reported as an error.
  auto read = repo::proposals::get_proposal(db, proposal.id);
  if (!read) return std::unexpected(WikiMcpError::repository(read.error()));
  if (!*read) {
    return std::unexpected(WikiMcpError::repository(WikiRepoError::validation("proposal " + proposal.id + " not found after insert")));
  }
  return std::move(**read);
}

// Both times are set here, over whatever the caller put in the change. They come from one reading
// of the clock, so the undo window is exactly kUndoWindow long. The id returned is the stored
// row's.
WriteResult<std::int64_t> record_change(sqlite3* db, NewWikiChange change, const qel_platform::Clock& clock) {
  const auto now = clock.now();
  change.applied_at = time_text(now);
  change.undo_until_at = time_text(now + kUndoWindow);
  // Rows past their window are dropped by the next undo, after it has
  // answered an expired one with its expiry.
  auto stored = repo::changes::insert_change(db, change);
  if (!stored) return std::unexpected(WikiMcpError::repository(stored.error()));
  return stored->id;
}

// Links to the page itself and to pages that don't exist are skipped, so the order of writing
// matters: a link to a page created later is not added by this call. Only a failed lookup is an
// error, and links inserted before it are not taken back here.
WriteResult<void> insert_auto_links(sqlite3* db, std::string_view from_id, std::string_view body) {
  for (const auto& link : auto_link::extract_links(body)) {
    if (link.to_id == from_id) continue;
    auto exists = repo::pages::page_exists(db, link.to_id);
    if (!exists) return std::unexpected(WikiMcpError::sqlite(exists.error()));
    if (!*exists) {
      log::debug("qel_exec_wiki::wiki_mcp::store", "skipping link to non-existent page",
                 {{"target", link.to_id}, {"from", from_id}});
      continue;
    }
    // A link that cannot be written (one that exists already) is dropped.
    (void)repo::links::insert_auto(db, from_id, link.to_id);
  }
  return {};
}

// Without spans for the compiled body, or where masking by them gives no result, the body comes
// back as it was passed in.
std::string written_body(std::string_view body, const PageSpans& spans) {
  const Spans* restored = spans.text("body_compiled");
  if (restored == nullptr) return std::string(body);
  return masked_by_spans(body, *restored).value_or(std::string(body));
}

// The old links go first, so those the new body no longer has disappear; clearing afterwards would
// delete the fresh ones as well. If inserting fails, the clearing is undone only by a rollback of
// the caller's transaction.
WriteResult<void> relink(sqlite3* db, std::string_view page_id, std::string_view body) {
  if (auto cleared = repo::links::delete_outgoing(db, page_id); !cleared) {
    return std::unexpected(WikiMcpError::repository(cleared.error()));
  }
  return insert_auto_links(db, page_id, body);
}

}  // namespace qel_exec_wiki::wiki::page_write
