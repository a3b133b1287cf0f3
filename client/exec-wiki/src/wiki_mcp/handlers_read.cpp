// wiki.search, wiki.read and wiki.lint: they only read.
#include <algorithm>
#include <cmath>

#include "qel_base/unicode.hpp"
#include "qel_exec_wiki/wiki/args.hpp"
#include "qel_exec_wiki/wiki/lint.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_observability/log.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp::handlers {
namespace {

namespace log = qel_observability;
namespace repo = wiki::repository;
using wiki::WikiMcpError;
constexpr std::string_view kTarget = "qel_exec_wiki::wiki_mcp::handlers";
constexpr std::int64_t kDefaultLimit = 10;
constexpr std::int64_t kMaxLimit = 50;
// Bounds one call of search_words(), and so the size of the FTS5 expression made from it.
constexpr std::size_t kMaxTerms = 16;
constexpr std::int64_t kCandidates = 500;
// The larger of this times the limit and kCandidates is used: a limit of 10 gives 200, so 500
// candidates are judged, and the maximum of 50 gives 1000.
constexpr std::int64_t kCandidatesPerHit = 20;

std::unexpected<WikiMcpError> invalid(std::string text) {
  return std::unexpected(WikiMcpError::invalid_arguments(std::move(text)));
}

// An absent or null limit means 10. A limit below 1 is refused, while one above 50 is cut down
// with a warning in the log: 200 becomes 50.
std::expected<std::int64_t, WikiMcpError> search_limit(const Json& arguments) {
  const auto it = arguments.find("limit");
  if (it == arguments.end() || it->is_null()) return kDefaultLimit;
  std::int64_t limit = 0;
  // is_number_integer() is true for unsigned numbers as well, hence the second test. An unsigned
  // value above INT64_MAX does not fit the result and is refused as not an integer, not cut down
  // to the maximum; so is a fraction such as 10.5.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    limit = it->get<std::int64_t>();
  } else if (it->is_number_unsigned() && it->get<std::uint64_t>() <= INT64_MAX) {
    limit = static_cast<std::int64_t>(it->get<std::uint64_t>());
  } else {
    return invalid("'limit' должно быть целым числом");
  }
  if (limit < 1) return invalid("'limit' должно быть >= 1");
  if (limit > kMaxLimit) {
    log::warn(kTarget, "wiki.search limit clamped to max", {{"requested", limit}, {"clamped", kMaxLimit}});
    return kMaxLimit;
  }
  return limit;
}

// JSON has no way to write NaN or an infinity, so these become null.
Json finite_or_null(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Names only the far end of the link, since the near end is the page being read: an outbound link
// carries "to_id", an inbound one "from_id".
Json link_json(const wiki::WikiLink& link, bool outbound) {
  Json out{{"link_type", link.link_type},
           {"weight", finite_or_null(link.weight)},
           {"source_extraction", wiki::text_of(link.source_extraction)}};
  out[outbound ? "to_id" : "from_id"] = outbound ? link.to_id : link.from_id;
  return out;
}

Json links_json(const std::vector<wiki::WikiLink>& links, bool outbound) {
  Json out = Json::array();
  for (const auto& link : links) out.push_back(link_json(link, outbound));
  return out;
}

// The items of a page's list as the service reads them.
Json shown_list(const std::vector<std::string>& items, std::string_view field, const wiki::PageSpans& spans,
                const wiki::SnippetMasker& masker) {
  Json out = Json::array();
  // Spans are kept by position in the list, so the items must be walked in their stored order,
  // without skipping or sorting before this point.
  for (std::size_t i = 0; i < items.size(); ++i) out.push_back(masker.shown(items[i], spans.item(field, i)));
  return out;
}

// Every string of the page's lineage, which no call of the service writes,
// masked as text of unknown origin.
Json shown_source(Json source, const wiki::SnippetMasker& masker) {
  // Walks the tree with its own stack, so deep nesting does not deepen the call stack. The
  // pointers stay valid because strings are replaced in place and no array or object gains or
  // loses a member.
  std::vector<Json*> pending{&source};
  while (!pending.empty()) {
    Json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      *next = masker.masked(next->get_ref<const std::string&>());
    } else if (next->is_structured()) {
      for (Json& member : *next) pending.push_back(&member);
    }
  }
  return source;
}

// The page as the service reads it (see SnippetMasker::shown).
Json page_json(const wiki::WikiPage& page, const std::vector<wiki::WikiLink>& out_links,
               const std::vector<wiki::WikiLink>& in_links, const wiki::SnippetMasker& masker) {
  const wiki::PageSpans& spans = page.restored_spans;
  const auto shown = [&](const std::string& text, std::string_view field) {
    return masker.shown(text, spans.text(field));
  };
  // The page's texts go through the masker with the spans recorded for that very field; a wrong
  // field name here would apply the spans of another text. Layer, status, version and the creation
  // and update times are given as stored.
  return Json{{"compiled", shown(page.body_compiled, "body_compiled")},
              {"timeline", shown(page.body_timeline, "body_timeline")},
              {"links_outbound", links_json(out_links, true)},
              {"links_inbound", links_json(in_links, false)},
              {"metadata",
               {{"concept_id", shown(page.concept_id, "concept_id")},
                {"layer", page.layer},
                {"title", shown(page.title, "title")},
                {"status", page.status},
                {"protected", page.is_protected},
                {"version", page.version},
                {"last_validated",
                 page.last_validated ? Json(shown(*page.last_validated, "last_validated")) : Json(nullptr)},
                {"created_at", page.created_at},
                {"updated_at", page.updated_at},
                {"tags", shown_list(page.tags, "tags", spans, masker)},
                {"applies_to_skills", shown_list(page.applies_to_skills, "applies_to_skills", spans, masker)},
                {"source", shown_source(page.source, masker)}}}};
}

// Null arguments, an absent or null "checks" and an empty array all mean the default set of
// checks, not an empty set. One unknown name refuses the whole call.
std::expected<wiki::lint::LintChecks, WikiMcpError> parse_lint_checks(const Json& arguments) {
  if (arguments.is_null()) return wiki::lint::LintChecks{};
  if (!arguments.is_object()) return invalid("аргументы должны быть JSON-объектом");
  const auto it = arguments.find("checks");
  if (it == arguments.end() || it->is_null() || (it->is_array() && it->empty())) return wiki::lint::LintChecks{};
  if (!it->is_array()) return invalid("'checks' должно быть массивом строк");
  // A given list starts from all checks off, so ["stale"] runs that one alone. A name given twice
  // just sets its flag again.
  wiki::lint::LintChecks checks{false, false, false, false};
  for (const auto& item : *it) {
    if (!item.is_string()) return invalid("элементы 'checks' должны быть строками");
    const auto name = item.get<std::string>();
    if (name == "orphans") checks.orphans = true;
    else if (name == "broken") checks.broken = true;
    else if (name == "stale") checks.stale = true;
    else if (name == "duplicates") checks.duplicates = true;
    else return invalid("неизвестная проверка '" + name + "'; допустимы: orphans|broken|stale|duplicates");
  }
  return checks;
}

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

std::vector<std::string> search_words(std::string_view query) {
  std::vector<std::string> words;
  std::string word;
  // Counts code points, not bytes: a Cyrillic word of three letters takes six bytes in UTF-8 and
  // still counts as three.
  std::size_t letters = 0;
  auto flush = [&] {
    // Shorter runs and those past the cap are dropped silently. "db-01 restart" gives only
    // "restart", because "db" and "01" are cut apart by the hyphen and have two characters each.
    if (letters >= 3 && words.size() < kMaxTerms) words.push_back(word);
    word.clear();
    letters = 0;
  };
  for (std::size_t offset = 0; offset < query.size();) {
    const auto decoded = qel_base::unicode::decode_at(query, offset);
    const char32_t c = decoded.code_point;
    if (decoded.valid && (qel_base::unicode::is_alphabetic(c) || qel_base::unicode::is_numeric(c))) {
      word.append(query.substr(offset, decoded.length));
      ++letters;
    } else {
      flush();
    }
    // An invalid sequence ends the current word like a space does. The loop relies on decode_at()
    // giving a length of at least one for it too.
    offset += decoded.length;
  }
  // A query that ends inside a word has no separator after it to trigger the flush.
  flush();
  return words;
}

// The quotes make FTS5 read words such as NOT or OR as plain text: "not ready" becomes "not" OR
// "ready". Nothing is escaped here, which holds for words from search_words(), as they consist of
// letters and digits; a word with a quote in it would break the expression.
std::string match_expression(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += " OR ";
    out += '"' + word + '"';
  }
  return out;
}

std::string search_terms(std::string_view query) { return match_expression(search_words(query)); }

// Works in three steps: build one set of words from the masked query and a wider one from the real
// values, search under the database lock, then turn the hits into JSON after the lock is released.
awaitable<ToolResult> search(const Json& arguments, const WikiMcpDeps& deps, const Restored& restored) {
  if (!arguments.is_object()) co_return invalid("аргументы должны быть JSON-объектом");
  const auto query = arguments.find("query");
  if (query == arguments.end() || !query->is_string()) co_return invalid("'query' обязательно и должно быть строкой");
  auto limit = search_limit(arguments);
  if (!limit) co_return std::unexpected(std::move(limit.error()));
  const std::string& asked = query->get_ref<const std::string&>();
  std::optional<repo::RepoResult<std::vector<wiki::WikiSearchHit>>> hits;
  // load() gets the database and not a held connection, so it is awaited before the lock below is
  // taken.
  auto masker = co_await wiki::SnippetMasker::load(*deps.db);
  if (!masker) co_return std::unexpected(std::move(masker.error()));
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    // The query as the service sees it decides (its restored spans masked
    // where they are known); the real values its pseudonyms stand for only
    // find the pages that hold them.
    const std::optional<wiki::Spans> query_spans =
        restored ? std::optional(wiki::spans_at(*restored, "/query")) : std::nullopt;
    // A null pointer and an empty list of spans differ: null says the origin of the query is
    // unknown, an empty list says that the bridge restored nothing into it.
    const std::string masked = masker->shown(asked, query_spans ? &*query_spans : nullptr);
    const std::vector<std::string> seen = search_words(masked);
    // A query without a usable word is answered with no results, not with an error, and the
    // database is not searched. The words restored by the bridge do not count for this decision.
    if (seen.empty()) co_return Json{{"results", Json::array()}};
    // Stored text of unknown origin holds the values behind the query's
    // pseudonyms, and the words of the query as the bridge restored it.
    std::vector<std::string> stored = search_words(asked);
    // The joined list may repeat words, which only repeats an alternative of the OR. It may also
    // pass 16 words, since the cap holds for each search_words() call separately.
    stored.insert(stored.end(), seen.begin(), seen.end());
    for (const auto& value : masker->values_named(masked)) {
      const auto words = search_words(value);
      stored.insert(stored.end(), words.begin(), words.end());
    }
    repo::pages::SearchTerms terms{.shown_match = match_expression(seen), .stored_match = match_expression(stored)};
    // These are the words of the masked query only. The restored ones go into stored_match and
    // never into `words`.
    for (const auto& word : seen) terms.words.push_back(qel_base::unicode::to_lower(word));
    // The best candidates of stored text, many more than are asked for, are
    // judged on their masked text.
    const std::int64_t judged = std::max(kCandidates, *limit * kCandidatesPerHit);
    hits = repo::pages::search_pages(guard.connection(), terms, *limit, judged, *masker);
  }
  // The block above either returned or filled `hits`, so the optional is set here. The first star
  // opens it, the second the result inside.
  if (!*hits) co_return std::unexpected(WikiMcpError::repository(hits->error()));
  Json results = Json::array();
  for (const auto& hit : **hits) {
    results.push_back(
        Json{{"page_id", hit.id}, {"title", hit.title}, {"snippet", hit.snippet}, {"score", finite_or_null(hit.score)}});
  }
  log::debug(kTarget, "wiki.search ok", {{"matches", results.size()}});
  co_return Json{{"results", std::move(results)}};
}

// Arguments are checked before anything is loaded or locked, so a malformed call costs no database
// work.
awaitable<ToolResult> read(const Json& arguments, const WikiMcpDeps& deps) {
  if (auto object = wiki::args::require_object(arguments); !object) co_return std::unexpected(std::move(object.error()));
  auto page_id = wiki::args::arg_string(arguments, "page_id");
  if (!page_id) co_return std::unexpected(std::move(page_id.error()));
  auto masker = co_await wiki::SnippetMasker::load(*deps.db);
  if (!masker) co_return std::unexpected(std::move(masker.error()));
  auto locking = deps.db->lock();
  auto guard = co_await std::move(locking);
  // The page and both lists of links are read under one guard, so that no other holder of the lock
  // can change them in between.
  auto page = repo::pages::get_page(guard.connection(), *page_id);
  if (!page) co_return std::unexpected(WikiMcpError::repository(page.error()));
  // A failed query and a page that does not exist are different answers: the first is the error of
  // the outer result, the second the empty optional inside it.
  if (!*page) co_return std::unexpected(WikiMcpError::page_not_found(*page_id));
  auto out_links = repo::links::links_from(guard.connection(), *page_id);
  if (!out_links) co_return std::unexpected(WikiMcpError::repository(out_links.error()));
  auto in_links = repo::links::links_to(guard.connection(), *page_id);
  if (!in_links) co_return std::unexpected(WikiMcpError::repository(in_links.error()));
  co_return page_json(**page, *out_links, *in_links, *masker);
}

// Unlike the read handler it accepts null arguments, which parse_lint_checks() takes as the
// default checks.
awaitable<ToolResult> lint(const Json& arguments, const WikiMcpDeps& deps) {
  auto checks = parse_lint_checks(arguments);
  if (!checks) co_return std::unexpected(std::move(checks.error()));
  auto masker = co_await wiki::SnippetMasker::load(*deps.db);
  if (!masker) co_return std::unexpected(std::move(masker.error()));
  // Holds the masker by reference, so it must not be kept beyond this call. It lets the linter
  // mask page texts without handling the masker itself.
  const wiki::lint::Shown shown = [&masker](std::string_view text, const wiki::Spans* spans) {
    return masker->shown(text, spans);
  };
  std::optional<wiki::lint::LintResult> findings;
  {
    auto locking = deps.db->lock();
    auto guard = co_await std::move(locking);
    findings = wiki::lint::lint_checks(guard.connection(), *checks, *deps.clock, shown);
  }
  if (!*findings) co_return std::unexpected(std::move(findings->error()));
  // The size is logged before the next line moves the findings out.
  log::debug(kTarget, "wiki.lint ok", {{"total", (*findings)->size()}});
  co_return Json{{"findings", std::move(**findings)}};
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::wiki_mcp::handlers
