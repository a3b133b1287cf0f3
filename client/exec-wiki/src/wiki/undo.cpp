/*
 * Reverses one recorded page change inside a single transaction. undo_change opens it,
 * undo_in_transaction checks that the change may still be undone, and undo_kind either deletes a
 * page that was created or puts an updated page back from payload_before. After an update the
 * links are rebuilt from the restored body, and the change row is removed last. Snapshots are read
 * in two ways: page_update_from_snapshot serves a page that still exists, and
 * restore_page_from_payload builds a full row for one that is gone. An error at any step returns
 * before the commit.
 */
#include "qel_exec_wiki/wiki/undo.hpp"

#include <array>

#include <fmt/format.h>

#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/auto_link.hpp"
#include "qel_exec_wiki/wiki/page_write.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::wiki::undo {
namespace {

namespace db = qel_exec_core::db;
namespace log = qel_observability;
namespace repo = repository;
constexpr std::string_view kTarget = "qel_exec_wiki::wiki::undo";

using Undone = std::expected<std::optional<std::string>, UndoError>;

std::unexpected<UndoError> mismatch(std::string_view field, std::string_view expected) {
  return std::unexpected(UndoError::payload(
      fmt::format("invalid type for field `{}`, expected {} in struct PageUpdate", field, expected)));
}

std::unexpected<UndoError> repo_write_failure(const WikiRepoError& error) {
  return std::unexpected(UndoError::page_write(db::to_string(error)));
}

// Null or missing: none. Another type: the mismatch.
template <class T, class Read>
std::expected<std::optional<T>, UndoError> field(const Json& snapshot, std::string_view key, std::string_view expected,
                                                 Read read) {
  const auto it = snapshot.find(key);
  if (it == snapshot.end() || it->is_null()) return std::nullopt;
  // The reader reports a wrong type as nullopt, which becomes an error naming the key. The outer
  // expected therefore means "readable" and the inner optional means "present".
  auto value = read(*it);
  if (!value) return mismatch(key, expected);
  return std::optional<T>(std::move(*value));
}

std::optional<std::string> as_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// One element that is not a string rejects the whole list; nothing is skipped or converted.
std::optional<std::vector<std::string>> as_list(const Json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<bool> as_bool(const Json& value) {
  if (!value.is_boolean()) return std::nullopt;
  return value.get<bool>();
}

// Accepts every value, so a field read with it cannot produce a mismatch.
std::optional<Json> as_any(const Json& value) { return value; }

// The snapshot as an object; an array is read by position in field order.
std::expected<Json, UndoError> as_object(const Json& snapshot) {
  // The order is the contract for array snapshots: ["T","B"] reads as title "T" and body_compiled
  // "B". Elements after the eleventh are ignored, and a short array leaves the later fields
  // missing. restored_spans has no position, so an array snapshot carries no spans.
  static constexpr std::array<std::string_view, 11> kFields{"title",  "body_compiled", "body_timeline", "body_natural",
                                                            "body_code", "tags", "applies_to_skills", "source",
                                                            "status", "protected", "last_validated"};
  if (snapshot.is_object()) return snapshot;
  if (!snapshot.is_array()) {
    return std::unexpected(UndoError::payload("invalid type: expected struct PageUpdate"));
  }
  Json object = Json::object();
  for (std::size_t i = 0; i < snapshot.size() && i < kFields.size(); ++i) object[std::string(kFields[i])] = snapshot[i];
  return object;
}

// Replaces the page's links instead of merging them: the old ones are deleted first, then those
// found in the snapshot body are inserted.
std::expected<void, UndoError> rebuild_links(sqlite3* conn, std::string_view page_id, const Json& snapshot) {
  // Read from the body as the service wrote it, as a write reads it.
  std::string body;
  if (snapshot.is_object()) {
    const auto it = snapshot.find("body_compiled");
    const auto spans = snapshot.find("restored_spans");
    if (it != snapshot.end() && it->is_string()) {
      body = page_write::written_body(it->get_ref<const std::string&>(),
                                      spans == snapshot.end() ? PageSpans{} : page_spans_from(*spans));
    }
  }
  if (auto cleared = repo::links::delete_outgoing(conn, page_id); !cleared) {
    return std::unexpected(UndoError::page_write(cleared.error().text()));
  }
  for (const auto& link : auto_link::extract_links(body)) {
    // A page does not link to itself, and targets that do not exist now are passed over, since a
    // page named in the old body may have been deleted since.
    if (link.to_id == page_id) continue;
    auto exists = repo::pages::page_exists(conn, link.to_id);
    if (!exists) return std::unexpected(UndoError::database(exists.error()));
    if (!*exists) continue;
    // A link that cannot be inserted is only logged and the undo goes on. A failed delete or
    // existence check, by contrast, ends the undo with an error.
    if (auto inserted = repo::links::insert_auto(conn, page_id, link.to_id); !inserted) {
      log::warn(kTarget, "undo: link insert ignored", {{"error", inserted.error().text()}});
    }
  }
  return {};
}

// Returns the id of the restored page. Without payload_before there is nothing to go back to, so
// that is an error and not an empty restore.
std::expected<std::string, UndoError> undo_update(sqlite3* conn, const WikiChange& change, std::string_view now) {
  if (!change.payload_before) {
    return std::unexpected(UndoError::page_write(fmt::format("change_id {} (update) has NULL payload_before", change.id)));
  }
  const Json& snapshot = *change.payload_before;
  auto page = repo::pages::get_page(conn, change.page_id);
  if (!page) return repo_write_failure(page.error());
  // The page may be gone by now. It is then inserted again under its old id; otherwise the
  // snapshot is applied to the existing row as an update.
  if (!*page) {
    if (auto restored = restore_page_from_payload(conn, change.page_id, snapshot, now); !restored) {
      return std::unexpected(std::move(restored.error()));
    }
  } else {
    auto update = page_update_from_snapshot(snapshot);
    if (!update) return std::unexpected(std::move(update.error()));
    // Only the user sets the protection, and that writes no change row: the
    // page keeps it as the user set it last.
    update->is_protected.reset();
    if (auto updated = repo::pages::update_page(conn, change.page_id, *update, now); !updated) {
      return repo_write_failure(updated.error());
    }
  }
  // Runs after both branches, when the page row is in place whether it was updated or inserted
  // again.
  if (auto linked = rebuild_links(conn, change.page_id, snapshot); !linked) return std::unexpected(std::move(linked.error()));
  log::debug(kTarget, "undo: page restored from payload_before", {{"page_id", change.page_id}});
  return change.page_id;
}

// The value tells the caller what is left: the page id after a restored update, or nullopt when
// undoing a creation deleted the page.
Undone undo_kind(sqlite3* conn, const WikiChange& change, std::string_view now) {
  switch (change.change_kind) {
    case ChangeKind::Create:
      if (auto deleted = repo::pages::delete_page(conn, change.page_id); !deleted) return repo_write_failure(deleted.error());
      log::debug(kTarget, "undo: page deleted (was created)", {{"page_id", change.page_id}});
      return std::nullopt;
    case ChangeKind::Update: {
      auto restored = undo_update(conn, change, now);
      if (!restored) return std::unexpected(std::move(restored.error()));
      return std::optional<std::string>(std::move(*restored));
    }
    // Leaves the switch for the shared error below, because undoing a deletion is not supported.
    case ChangeKind::Delete: break;
  }
  return std::unexpected(UndoError::delete_unsupported());
}

// All checks come before the first write. Each has its own error: unknown change, no undo window,
// window expired, or newer changes on the page.
Undone undo_in_transaction(sqlite3* conn, std::int64_t change_id, std::string_view now) {
  auto change = repo::changes::get_change(conn, change_id);
  if (!change) return std::unexpected(UndoError::repository(change.error()));
  if (!*change) return std::unexpected(UndoError::not_found(change_id));
  if (!(*change)->undo_until_at) return std::unexpected(UndoError::no_undo_window(change_id));
  const std::string& until = *(*change)->undo_until_at;
  // The times are compared as text, which gives time order only while both use the same
  // fixed-width format: "09:59" sorts before "10:00", but "9:59" would not. The end is exclusive,
  // so a now equal to until has expired.
  if (!(now < std::string_view(until))) return std::unexpected(UndoError::expired(until, std::string(now)));
  // payload_before describes the page as it was before this change, so restoring it would also
  // wipe out changes made later. The error carries those later changes.
  auto later = repo::changes::later_changes(conn, (*change)->page_id, change_id);
  if (!later) return std::unexpected(UndoError::repository(later.error()));
  if (!later->empty()) return std::unexpected(UndoError::not_latest(change_id, std::move(*later)));
  auto result = undo_kind(conn, **change, now);
  if (!result) return result;
  // With its row gone a change cannot be undone twice; a second call ends in not_found. It also
  // makes the change before it the latest one, so changes 1, 2, 3 can be undone as 3, then 2, then
  // 1 while their windows last.
  if (auto removed = repo::changes::delete_change(conn, change_id); !removed) {
    return std::unexpected(UndoError::database(removed.error()));
  }
  return result;
}

}  // namespace

// Immediate mode takes SQLite's write lock at the start, so no other connection can add a change
// between the check for later changes and the restore.
Undone undo_change(sqlite3* conn, std::int64_t change_id, std::string_view now) {
  auto transaction = db::Transaction::begin(conn, db::Transaction::Mode::Immediate);
  if (!transaction) return std::unexpected(UndoError::database(transaction.error()));
  auto result = undo_in_transaction(conn, change_id, now);
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) return std::unexpected(UndoError::database(committed.error()));
  return result;
}

qel_observability::Field restored_page_field(const std::optional<std::string>& restored) {
  return {"restored_page_id", log::DebugText{restored ? fmt::format("Some(\"{}\")", *restored) : "None"}};
}

// Strict about types: a missing or null field stays unset, but a field of the wrong type fails the
// whole read.
std::expected<PageUpdate, UndoError> page_update_from_snapshot(const Json& snapshot) {
  auto object = as_object(snapshot);
  if (!object) return std::unexpected(std::move(object.error()));
  PageUpdate update;
  // Reading continues after a mismatch and each new one replaces the last, so if both title and
  // status are wrong the error names status.
  std::optional<UndoError> failure;
  auto take_text = [&](std::string_view key, std::optional<std::string>& out) {
    auto value = field<std::string>(*object, key, "a string", as_text);
    if (!value) failure = std::move(value.error());
    else out = std::move(*value);
  };
  auto take_nullable = [&](std::string_view key, std::optional<std::optional<std::string>>& out) {
    auto value = field<std::string>(*object, key, "a string", as_text);
    if (!value) failure = std::move(value.error());
    else if (*value) out = std::move(*value);
  };
  auto take_list = [&](std::string_view key, std::optional<std::vector<std::string>>& out) {
    auto value = field<std::vector<std::string>>(*object, key, "a sequence of strings", as_list);
    if (!value) failure = std::move(value.error());
    else out = std::move(*value);
  };
  take_text("title", update.title);
  take_text("body_compiled", update.body_compiled);
  take_text("body_timeline", update.body_timeline);
  take_nullable("body_natural", update.body_natural);
  take_nullable("body_code", update.body_code);
  take_list("tags", update.tags);
  take_list("applies_to_skills", update.applies_to_skills);
  // Has no failure branch because as_any accepts every value.
  if (auto source = field<Json>(*object, "source", "any value", as_any); source) update.source = std::move(*source);
  take_text("status", update.status);
  if (auto flag = field<bool>(*object, "protected", "a boolean", as_bool); flag) {
    update.is_protected = *flag;
  } else {
    failure = std::move(flag.error());
  }
  take_nullable("last_validated", update.last_validated);
  // Tested once after all the fields, so a partly filled update does not reach the caller.
  if (failure) return std::unexpected(std::move(*failure));
  // The texts come back as they were, and with them where their restored
  // values are; a snapshot from before those were kept knows none.
  const auto spans = object->find("restored_spans");
  update.restored_spans = spans == object->end() ? PageSpans{} : page_spans_from(*spans);
  return update;
}

// Builds a complete row for insert_page, so it also reads concept_id, layer and parent_id, which
// an update does not touch. A snapshot that is not an object counts as an empty one, and each
// field then takes its default.
std::expected<void, UndoError> restore_page_from_payload(sqlite3* conn, std::string_view page_id, const Json& snapshot,
                                                         std::string_view now) {
  const Json empty = Json::object();
  const Json& from = snapshot.is_object() ? snapshot : empty;
  // The fallback covers a missing key only. A key holding null comes back as null, so a missing
  // title becomes "" while a null title is a mismatch.
  auto pick = [&](std::string_view key, Json fallback) {
    const auto it = from.find(key);
    return it == from.end() ? std::move(fallback) : *it;
  };
  NewWikiPage page;
  page.id = std::string(page_id);
  const std::array<std::pair<std::string_view, std::string*>, 6> texts{{{"concept_id", &page.concept_id},
                                                                        {"layer", &page.layer},
                                                                        {"title", &page.title},
                                                                        {"body_compiled", &page.body_compiled},
                                                                        {"body_timeline", &page.body_timeline},
                                                                        {"status", &page.status}}};
  for (const auto& [key, out] : texts) {
    // Only status has a default with content; the other five texts fall back to the empty string.
    const Json value = pick(key, key == "status" ? Json("active") : Json(""));
    if (!value.is_string()) return mismatch(key, "a string");
    *out = value.get<std::string>();
  }
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 3> optionals{
      {{"body_natural", &page.body_natural}, {"body_code", &page.body_code}, {"parent_id", &page.parent_id}}};
  for (const auto& [key, out] : optionals) {
    const Json value = pick(key, nullptr);
    // Here null is a valid value and, like a missing key, leaves the field unset.
    if (value.is_null()) continue;
    if (!value.is_string()) return mismatch(key, "a string or null");
    *out = value.get<std::string>();
  }
  for (auto [key, out] : {std::pair{"tags", &page.tags}, {"applies_to_skills", &page.applies_to_skills}}) {
    // A missing list becomes an empty one, but null is refused because as_list takes arrays only.
    auto list = as_list(pick(key, Json::array()));
    if (!list) return mismatch(key, "a sequence of strings");
    *out = std::move(*list);
  }
  page.source = pick("source", Json::object());
  // The null fallback is not an object, so page_spans_from answers it with an empty PageSpans.
  page.restored_spans = page_spans_from(pick("restored_spans", nullptr));
  auto flag = as_bool(pick("protected", false));
  if (!flag) return mismatch("protected", "a boolean");
  // Taken from the snapshot, whereas undo_update leaves the flag alone: here no page is left to
  // hold the user's latest setting.
  page.is_protected = *flag;
  if (auto inserted = repo::pages::insert_page(conn, page, now); !inserted) return repo_write_failure(inserted.error());
  return {};
}

}  // namespace qel_exec_wiki::wiki::undo
