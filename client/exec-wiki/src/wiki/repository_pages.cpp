/*
 * Stores wiki pages and searches them. Each insert or update is followed by reading the page back
 * and renewing its row in wiki_pages_shown, which holds the masked title and body and exists only
 * when the origin of both is known. A search compares the number of those rows with the number of
 * pages to choose its source: the shown index alone, the stored index alone, or candidates from
 * the indexes that are masked and ranked afterwards. Errors from any step are passed up, while a
 * page that is not there is an empty result for lookups.
 */
#include <cmath>

#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/masked_search.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki::repository::pages {
namespace {

namespace db = qel_exec_core::db;
namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::wiki::repository::pages";
// Columns are read by name, so a field added to read_page_row needs its column here too.
constexpr std::string_view kColumns =
    "id, concept_id, layer, title, body_compiled, body_timeline, body_natural, body_code, parent_id, tags, "
    "applies_to_skills, source, status, protected, version, last_validated, created_at, updated_at, restored_spans";

// Undoes the encodings of insert_page: comma-joined lists, compact JSON for the source, and 0 or 1
// for the protected flag, where any nonzero value counts as true. A source that is not valid JSON
// makes the whole page an error.
RepoResult<WikiPage> read_page_row(const db::Statement& row) {
  db::RowReader read(row);
  WikiPage page;
  page.id = read.text("id");
  page.concept_id = read.text("concept_id");
  page.layer = read.text("layer");
  page.title = read.text("title");
  page.body_compiled = read.text("body_compiled");
  page.body_timeline = read.text("body_timeline");
  page.body_natural = read.optional_text("body_natural");
  page.body_code = read.optional_text("body_code");
  page.parent_id = read.optional_text("parent_id");
  page.tags = split_list(read.text("tags"));
  page.applies_to_skills = split_list(read.text("applies_to_skills"));
  page.source = read.parsed_text("source", parse_stored_json);
  page.status = read.text("status");
  page.is_protected = read.integer("protected") != 0;
  page.version = read.integer("version");
  page.last_validated = read.optional_text("last_validated");
  page.created_at = read.text("created_at");
  page.updated_at = read.text("updated_at");
  page.restored_spans = spans_from_stored(read.optional_text("restored_spans"));
  return read.finish(std::move(page));
}

// One unreadable page fails the whole read, and pages already collected are dropped.
RepoResult<std::vector<WikiPage>> read_pages(db::Statement& statement) {
  std::vector<WikiPage> out;
  while (true) {
    auto more = statement.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    auto page = read_page_row(statement);
    if (!page) return std::unexpected(std::move(page.error()));
    out.push_back(std::move(*page));
  }
}

// The hits of a search's rows (id, title, body, score), then, `with_spans`,
// the restored spans of the stored text: a hit holding a restored value
// leaves the search to the shown text (nullopt).
RepoResult<std::optional<std::vector<WikiSearchHit>>> read_hits(db::Statement& statement, bool with_spans) {
  std::vector<WikiSearchHit> hits;
  while (true) {
    auto more = statement.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return hits;
    db::RowReader read(statement);
    // One such row discards the hits gathered so far, since their ranking came from stored text.
    // The nullopt is a successful result that asks for another route, not an error.
    if (with_spans && spans_from_stored(read.optional_text(4)).restores_any()) return std::nullopt;
    // Read by position, so both searches must select id, title, body and score in this order, with
    // the spans fifth where they are wanted.
    WikiSearchHit hit{.id = read.text(0), .title = read.text(1), .snippet = snippet(read.text(2)), .score = read.real(3)};
    auto checked = read.finish(std::move(hit));
    if (!checked) return std::unexpected(std::move(checked.error()));
    hits.push_back(std::move(*checked));
  }
}

db::Param optional_param(const std::optional<std::string>& text) { return db::nullable(text); }

// With an empty mapping the stored text of unknown origin is the text the
// service sees, and FTS5 ranks it as it is; unless a hit holds a restored
// value (the mapping was reset since), which then has the hits judged as
// they are shown: none. Ties go by page id, as they do wherever hits are
// ordered.
RepoResult<std::optional<std::vector<WikiSearchHit>>> stored_hits(sqlite3* conn, std::string_view match,
                                                                  std::int64_t limit) {
  // FTS5's bm25 gives better matches lower numbers, so ascending order puts the best hit first.
  auto statement = db::prepare_bound(conn,
                                     "SELECT p.id, p.title, p.body_compiled, bm25(wiki_pages_fts) AS score, "
                                     "p.restored_spans FROM wiki_pages_fts f JOIN wiki_pages p ON p.rowid = f.rowid "
                                     "WHERE wiki_pages_fts MATCH ?1 ORDER BY score ASC, p.id ASC LIMIT ?2",
                                     {match, limit});
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_hits(*statement, true);
}

// Every page of known origin: its shown text is indexed as the service sees
// it, and FTS5 ranks that as it is.
RepoResult<std::vector<WikiSearchHit>> shown_hits(sqlite3* conn, std::string_view match, std::int64_t limit) {
  auto statement = db::prepare_bound(conn,
                                     "SELECT s.page_id, s.title, s.body, bm25(wiki_pages_shown_fts) AS score "
                                     "FROM wiki_pages_shown_fts f JOIN wiki_pages_shown s ON s.page_rowid = f.rowid "
                                     "WHERE wiki_pages_shown_fts MATCH ?1 ORDER BY score ASC, s.page_id ASC LIMIT ?2",
                                     {match, limit});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto hits = read_hits(*statement, false);
  if (!hits) return std::unexpected(std::move(hits.error()));
  // Without the span check read_hits has no path to nullopt, so the inner optional holds a list
  // here.
  return std::move(**hits);
}

// Up to `judged` candidates of `sql` (bound to the expression and the
// count), appended to `out`; `shown` when the texts read are as shown.
RepoResult<void> read_candidates(sqlite3* conn, std::string_view sql, std::string_view match, std::int64_t judged,
                                 bool shown, std::vector<masked_search::Candidate>& out) {
  // Bound by position: the SQL passed in must use ?1 for the match expression and ?2 for the row
  // count.
  auto statement = db::prepare_bound(conn, sql, {match, judged});
  if (!statement) return std::unexpected(std::move(statement.error()));
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    db::RowReader read(*statement);
    masked_search::Candidate candidate{.id = read.text(0), .title = read.text(1), .body = read.text(2), .as_shown = shown};
    // The query on the shown index selects three columns only, so the fourth may be read only for
    // stored texts.
    if (!shown) candidate.restored_spans = spans_from_stored(read.optional_text(3));
    auto checked = read.finish(std::move(candidate));
    if (!checked) return std::unexpected(std::move(checked.error()));
    out.push_back(std::move(*checked));
  }
}

// The pages of known origin are chosen by their shown text, with the words
// the service sees alone; the others by their stored text, with the words
// that find a pseudonym's value in it as well, since they are masked with
// the whole mapping only when judged. Without a page of known origin the
// stored text is all there is to search.
RepoResult<std::vector<masked_search::Candidate>> candidates_of(sqlite3* conn, const SearchTerms& terms,
                                                               std::int64_t judged, bool any_shown) {
  // `judged` limits each source separately: with 50, up to 50 shown and 50 stored candidates can
  // come back, the shown ones first. Their order across the two sources means nothing yet, as
  // masked_search::rank makes the final ranking.
  std::vector<masked_search::Candidate> out;
  if (any_shown) {
    auto shown = read_candidates(conn,
                                 "SELECT s.page_id, s.title, s.body FROM wiki_pages_shown_fts f "
                                 "JOIN wiki_pages_shown s ON s.page_rowid = f.rowid WHERE wiki_pages_shown_fts MATCH ?1 "
                                 "ORDER BY bm25(wiki_pages_shown_fts) ASC, s.page_id ASC LIMIT ?2",
                                 terms.shown_match, judged, true, out);
    if (!shown) return std::unexpected(std::move(shown.error()));
  }
  // The NOT EXISTS part leaves out pages that have a shown row; without it a page could be a
  // candidate twice, once in each form. The parameters are the same with or without it.
  const std::string stored_sql =
      std::string("SELECT p.id, p.title, p.body_compiled, p.restored_spans FROM wiki_pages_fts f "
                  "JOIN wiki_pages p ON p.rowid = f.rowid WHERE wiki_pages_fts MATCH ?1") +
      (any_shown ? " AND NOT EXISTS (SELECT 1 FROM wiki_pages_shown s WHERE s.page_rowid = f.rowid)" : "") +
      " ORDER BY bm25(wiki_pages_fts) ASC, p.id ASC LIMIT ?2";
  auto stored = read_candidates(conn, stored_sql, terms.stored_match, judged, false, out);
  if (!stored) return std::unexpected(std::move(stored.error()));
  return out;
}

// The page's row of the shown index: its title and body as the service
// sees them when both are of known origin, else none.
RepoResult<void> store_shown(sqlite3* conn, const WikiPage& page) {
  // The old row goes first, whatever follows, so a page whose texts are no longer of known origin
  // does not stay searchable by an outdated shown text. The page row must already exist, because
  // its rowid is looked up by id.
  auto cleared =
      db::execute(conn, "DELETE FROM wiki_pages_shown WHERE page_rowid = (SELECT rowid FROM wiki_pages WHERE id = ?1)",
                  {page.id});
  if (!cleared) return std::unexpected(std::move(cleared.error()));
  const Spans* title_spans = page.restored_spans.text("title");
  const Spans* body_spans = page.restored_spans.text("body_compiled");
  // A null pointer means that the origin of this text is not recorded. Having no shown row is then
  // the right outcome, so the result is success.
  if (title_spans == nullptr || body_spans == nullptr) return {};
  auto title = masked_by_spans(page.title, *title_spans);
  auto body = masked_by_spans(page.body_compiled, *body_spans);
  // Spans that cannot be applied to the text count as unknown origin: the page gets no shown row
  // and is searched by its stored text.
  if (!title || !body) return {};
  // Selecting from wiki_pages copies the page's own rowid, which the searches and the delete above
  // join on.
  auto stored = db::execute(conn,
                            "INSERT INTO wiki_pages_shown (page_rowid, page_id, title, body) "
                            "SELECT rowid, id, ?2, ?3 FROM wiki_pages WHERE id = ?1",
                            {page.id, *title, *body});
  if (!stored) return std::unexpected(std::move(stored.error()));
  return {};
}

// Last step of both insert_page and update_page. Reading the page again picks up what SQL
// computed, such as the version, and gives store_shown the complete title, body and spans even
// when an update touched only one of them. `missing` is the end of the message used when no such
// page exists.
RepoResult<WikiPage> stored_with_shown(sqlite3* conn, std::string_view id, std::string_view missing) {
  auto stored = get_page(conn, id);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::unexpected(WikiRepoError::validation("page " + std::string(id) + std::string(missing)));
  if (auto shown = store_shown(conn, **stored); !shown) return std::unexpected(std::move(shown.error()));
  return std::move(**stored);
}

}  // namespace

// No row gives nullopt; a row that cannot be parsed is an error, so callers can tell the two
// apart.
RepoResult<std::optional<WikiPage>> get_page(sqlite3* conn, std::string_view id) {
  auto statement = db::prepare_bound(conn, "SELECT " + std::string(kColumns) + " FROM wiki_pages WHERE id = ?1", {id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto pages = read_pages(*statement);
  if (!pages) return std::unexpected(std::move(pages.error()));
  if (pages->empty()) return std::nullopt;
  return std::move(pages->front());
}

RepoResult<bool> page_exists(sqlite3* conn, std::string_view id) {
  auto count = db::query_int(conn, "SELECT COUNT(*) FROM wiki_pages WHERE id = ?1", {id});
  if (!count) return std::unexpected(std::move(count.error()));
  return *count > 0;
}

// With 10 pages and 10 shown rows the shown index answers alone. With no shown rows and a masker
// that masks nothing, the stored index answers. With 4 shown rows, or with something to mask, up
// to `judged` candidates per index are fetched and ranked by masked_search::rank. `limit` bounds
// the hits returned and must not be negative, as it is cast to an unsigned size for the ranking.
RepoResult<std::vector<WikiSearchHit>> search_pages(sqlite3* conn, const SearchTerms& terms, std::int64_t limit,
                                                    std::int64_t judged, const SnippetMasker& masker) {
  auto pages = db::query_int(conn, "SELECT COUNT(*) FROM wiki_pages", {});
  if (!pages) return std::unexpected(std::move(pages.error()));
  auto shown = db::query_int(conn, "SELECT COUNT(*) FROM wiki_pages_shown", {});
  if (!shown) return std::unexpected(std::move(shown.error()));
  // Equal counts mean that every page has a shown row. An empty wiki also lands here and finds
  // nothing.
  if (*shown == *pages) return shown_hits(conn, terms.shown_match, limit);
  // Uses shown_match, not stored_match: with nothing to mask there are no pseudonym values to look
  // for.
  if (masker.masks_nothing() && *shown == 0) {
    auto stored = stored_hits(conn, terms.shown_match, limit);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // An empty inner optional means that a hit held a restored value, so the search goes on to the
    // candidates instead of returning.
    if (*stored) return std::move(**stored);
  }
  auto candidates = candidates_of(conn, terms, judged, *shown > 0);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  // The total page count is passed along with the candidates, since they are only a part of the
  // wiki.
  return masked_search::rank(*candidates, terms.words, *pages, static_cast<std::size_t>(limit), masker);
}

// The version continues from wiki_page_versions: an id never seen starts at 1, while one whose
// last recorded version is 7 starts at 8. A page created again under an old id thus does not reuse
// version numbers, which the walk in baseline_before_recent_changes compares. `now` is both the
// creation and the update time, and last_validated starts as NULL.
RepoResult<WikiPage> insert_page(sqlite3* conn, const NewWikiPage& page, std::string_view now) {
  // These locals own the encoded texts while the insert uses them.
  const std::string tags = join_list(page.tags);
  const std::string skills = join_list(page.applies_to_skills);
  const std::string source = qel_base::json::write_compact(page.source);
  const std::optional<std::string> spans = stored_spans(page.restored_spans);
  auto inserted = db::execute(
      conn,
      "INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, body_timeline, body_natural, body_code, "
      "parent_id, tags, applies_to_skills, source, status, protected, version, last_validated, created_at, updated_at, "
      "restored_spans) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "COALESCE((SELECT last_version FROM wiki_page_versions WHERE page_id = ?1), 0) + 1, NULL, ?15, ?15, ?16)",
      {page.id, page.concept_id, page.layer, page.title, page.body_compiled, page.body_timeline,
       optional_param(page.body_natural), optional_param(page.body_code), optional_param(page.parent_id), tags, skills,
       source, page.status, std::int64_t{page.is_protected ? 1 : 0}, now, optional_param(spans)});
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  log::debug(kTarget, "created wiki page", {{"page_id", page.id}});
  return stored_with_shown(conn, page.id, " not found after insert");
}

// Builds an UPDATE from only the fields that are set. The placeholders are unnumbered, so the
// order of `params` has to follow the order of the assignments in the text; the helpers below add
// both together.
RepoResult<WikiPage> update_page(sqlite3* conn, std::string_view id, const PageUpdate& update, std::string_view now) {
  // Owned texts, so that the bound views outlive the statement.
  std::vector<std::string> texts;
  // The parameters hold views into these strings, and growing the vector would move the strings
  // and leave the views dangling. At most eleven texts are added below, so 13 is enough; raise it
  // if more text columns are added than that leaves room for.
  texts.reserve(13);
  std::vector<db::Param> params;
  std::string sql = "UPDATE wiki_pages SET ";
  auto assign = [&](std::string_view column, db::Param value) {
    sql += column;
    // Each assignment ends with a comma, which is valid because the version assignment always
    // follows.
    sql += " = ?, ";
    params.push_back(value);
  };
  // Stores the text first and binds a view of the stored copy, because the argument itself ends
  // with the call.
  auto assign_text = [&](std::string_view column, std::string text) {
    texts.push_back(std::move(text));
    assign(column, std::string_view(texts.back()));
  };
  auto assign_nullable = [&](std::string_view column, const std::optional<std::string>& text) {
    if (text) {
      assign_text(column, *text);
    } else {
      assign(column, nullptr);
    }
  };
  if (update.title) assign_text("title", *update.title);
  if (update.body_compiled) assign_text("body_compiled", *update.body_compiled);
  if (update.body_timeline) assign_text("body_timeline", *update.body_timeline);
  // Two optionals deep: an unset outer one leaves the column alone, while a set outer one with an
  // empty inner one writes NULL. last_validated follows the same rule.
  if (update.body_natural) assign_nullable("body_natural", *update.body_natural);
  if (update.body_code) assign_nullable("body_code", *update.body_code);
  if (update.tags) assign_text("tags", join_list(*update.tags));
  if (update.applies_to_skills) assign_text("applies_to_skills", join_list(*update.applies_to_skills));
  if (update.source) assign_text("source", qel_base::json::write_compact(*update.source));
  if (update.status) assign_text("status", *update.status);
  if (update.is_protected) assign("protected", std::int64_t{*update.is_protected ? 1 : 0});
  if (update.last_validated) assign_nullable("last_validated", *update.last_validated);
  // The outer optional decides whether the column is written at all; stored_spans may itself give
  // no text, and the column then becomes NULL.
  if (update.restored_spans) assign_nullable("restored_spans", stored_spans(*update.restored_spans));
  // The version goes up by one with every call, even when no field is set, so an update always
  // leaves a new version number.
  sql += "version = version + 1, updated_at = ? WHERE id = ?";
  // The last two placeholders are updated_at and then id, so these must be added after all the
  // fields and in this order.
  params.push_back(now);
  params.push_back(id);
  auto statement = db::Statement::prepare(conn, sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(params); !bound) return std::unexpected(std::move(bound.error()));
  if (auto ran = statement->run(); !ran) return std::unexpected(std::move(ran.error()));
  // An UPDATE that matches no row is not an SQL error; an unknown id is noticed only here, when
  // the page cannot be read back.
  return stored_with_shown(conn, id, " not found");
}

// An unknown id is not an error: the call succeeds and the log line shows 0 affected rows. The
// count must be taken before another statement changes it.
RepoResult<void> delete_page(sqlite3* conn, std::string_view id) {
  auto deleted = db::execute(conn, "DELETE FROM wiki_pages WHERE id = ?1", {id});
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  log::debug(kTarget, "deleted wiki page", {{"page_id", id}, {"affected", db::changed_rows(conn)}});
  return {};
}

// Gives the form with restored spans, as used for change payloads, and nullopt when there is no
// such page.
RepoResult<std::optional<Json>> snapshot_of(sqlite3* conn, std::string_view id) {
  auto page = get_page(conn, id);
  if (!page) return std::unexpected(std::move(page.error()));
  if (!*page) return std::nullopt;
  return change_snapshot(**page);
}

}  // namespace qel_exec_wiki::wiki::repository::pages
