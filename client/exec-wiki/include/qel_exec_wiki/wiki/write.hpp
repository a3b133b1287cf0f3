// The assistant's page write: the protected and destructive guards first,
// then the significance × confidence matrix picks soft commit, proposal or
// auto reject. A soft commit is one transaction.
#pragma once

#include <optional>
#include <string_view>

#include "qel_exec_wiki/wiki/page_write.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki::write {

struct MatrixCell {
  Decision decision;
  bool important;
};
MatrixCell threshold(Level significance, Level confidence);

// Shorter than 70 % of the old body, or three or more link targets lost.
bool is_destructive_edit(std::string_view old_body, std::string_view new_body);

// The guard that an edit of the page as it stands to `new_body` (as the
// service wrote it, see page_write::written_body) meets, judged on the
// page's written body: the large deletion first, then the page's
// protection; none without a page.
std::optional<GuardReason> guard_now(const std::optional<WikiPage>& page, std::string_view new_body);

// The id rule of a page id given by the assistant; the text names the hint.
page_write::WriteResult<void> page_id_hint(std::string_view page_id, bool is_update);

// With the database lock held: the result object of the write.
page_write::WriteResult<Json> write_locked(sqlite3* db, const page_write::WriteArgs& args,
                                           const qel_platform::Clock& clock, qel_platform::Random& random);

}  // namespace qel_exec_wiki::wiki::write
