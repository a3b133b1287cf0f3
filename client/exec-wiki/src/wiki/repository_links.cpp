/*
 * Reads and writes the links between wiki pages in wiki_links. Both read directions share one
 * select and one row reader and differ only in their filter and order. Outgoing links can be
 * removed by page, and automatic ones are added one at a time with fixed type, weight and source.
 */
#include "qel_exec_core/db/row_reader.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"

namespace qel_exec_wiki::wiki::repository::links {
namespace {

namespace db = qel_exec_core::db;

// One unreadable row, such as one with an unknown source_extraction, fails the whole list; no
// partial result is returned.
RepoResult<std::vector<WikiLink>> read_link_rows(db::Statement& statement) {
  std::vector<WikiLink> out;
  while (true) {
    auto more = statement.step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return out;
    db::RowReader read(statement);
    WikiLink link;
    link.source_extraction = read.parsed_text("source_extraction", link_source_from);
    link.from_id = read.text("from_id");
    link.to_id = read.text("to_id");
    link.link_type = read.text("link_type");
    link.weight = read.real(read.index("weight"));
    auto checked = read.finish(std::move(link));
    if (!checked) return std::unexpected(std::move(checked.error()));
    out.push_back(std::move(*checked));
  }
}

// `where_order` becomes part of the SQL as it is, so it must be fixed text from the callers and
// use ?1 for the page id, the only bound value.
RepoResult<std::vector<WikiLink>> select_links(sqlite3* conn, std::string_view where_order, std::string_view page_id) {
  auto statement = db::prepare_bound(
      conn, "SELECT from_id, to_id, link_type, weight, source_extraction FROM wiki_links " + std::string(where_order),
      {page_id});
  if (!statement) return std::unexpected(std::move(statement.error()));
  return read_link_rows(*statement);
}

}  // namespace

// Ordering by the other page and then by type keeps the result the same from call to call.
RepoResult<std::vector<WikiLink>> links_from(sqlite3* conn, std::string_view page_id) {
  return select_links(conn, "WHERE from_id = ?1 ORDER BY to_id ASC, link_type ASC", page_id);
}

RepoResult<std::vector<WikiLink>> links_to(sqlite3* conn, std::string_view page_id) {
  return select_links(conn, "WHERE to_id = ?1 ORDER BY from_id ASC, link_type ASC", page_id);
}

// Links that point to the page from others stay.
RepoResult<void> delete_outgoing(sqlite3* conn, std::string_view page_id) {
  return db::execute(conn, "DELETE FROM wiki_links WHERE from_id = ?1", {page_id});
}

// The literal 'regex_auto' must match its row in kLinkSources, or link_source_from would reject
// the link when it is read.
RepoResult<void> insert_auto(sqlite3* conn, std::string_view from_id, std::string_view to_id) {
  return db::execute(conn,
                     "INSERT INTO wiki_links (from_id, to_id, link_type, weight, source_extraction) "
                     "VALUES (?1, ?2, 'related', 1.0, 'regex_auto')",
                     {from_id, to_id});
}

}  // namespace qel_exec_wiki::wiki::repository::links
