/*
 * Works out from the profile's JSON which infobase and DBMS a session should be described with,
 * and whether a metadata dump is configured. environment_of picks the wanted id, find_infobase
 * resolves it to an entry, and that entry's DBMS takes precedence over the profile-wide one.
 * Values come out unmasked, so the caller has to mask the infobase before sending it.
 */
#include "commands/session_environment.hpp"

#include <fmt/format.h>

#include "commands/handler.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::session {
namespace {

using qel_base::json::Value;

// Folds a missing field and a blank one into the same empty result, so callers can fall back with
// one test.
std::optional<std::string> trimmed_text(const Value& object, std::string_view key) {
  auto text = qel_exec_core::json_text_field(object, key);
  if (!text) return std::nullopt;
  std::string trimmed(qel_base::unicode::trim(*text));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Changes A to Z only, whatever the locale; bytes of UTF-8 letters stay as they are.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The id in double quotes with quotes, back slashes and control characters escaped.
std::string quoted_id(std::string_view id) {
  std::string out = "\"";
  for (const char c : id) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

// `dbms` is still the entry's raw text; dbms_name normalizes it later.
struct Match {
  InfobaseAxis axis;
  std::optional<std::string> dbms;
};

std::optional<Match> find_infobase(const Value& extra, std::string_view wanted) {
  const Value* list = member(extra, "infobases");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (const Value& entry : *list) {
    const auto id = qel_exec_core::json_text_field(entry, "id");
    // Entries without an id are skipped, and the first match wins. The result keeps the profile's
    // spelling of the id, not the caller's.
    if (!id || !same_infobase_id(*id, wanted)) continue;
    // Name "Sales" with purpose "test" gives "Sales (test)"; without a name the id stands in for
    // it.
    std::string label = trimmed_text(entry, "name").value_or(*id);
    if (const auto purpose = trimmed_text(entry, "purpose")) label += fmt::format(" ({})", *purpose);
    return Match{{*id, std::move(label)}, trimmed_text(entry, "dbms")};
  }
  return std::nullopt;
}

std::optional<std::string> dbms_name(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto kind = qel_exec_core::db::dbms_kind_from_text(*text);
  // Unrecognized text yields no name, so the DBMS is left out of the description.
  if (!kind) return std::nullopt;
  return *kind == qel_exec_core::db::DbmsKind::Postgres ? "postgres" : "mssql";
}

}  // namespace

// Ignores case for ASCII letters only: "ERP" equals "erp", while Cyrillic letters must match in
// case.
bool same_infobase_id(std::string_view id, std::string_view needle) {
  if (id.size() != needle.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (ascii_lower(id[i]) != ascii_lower(needle[i])) return false;
  }
  return true;
}

std::expected<Environment, std::string> environment_of(const Value& extra, const std::optional<std::string>& infobase_id) {
  Environment out;
  std::optional<std::string> dbms_text;
  const std::optional<std::string> wanted = infobase_id ? infobase_id : qel_exec_core::json_text_field(extra, "chat_infobase_id");
  // An empty id in the profile means none chosen, but an empty id in the request is still looked
  // up and refused if no entry has it.
  if (wanted && (infobase_id || !wanted->empty())) {
    if (auto match = find_infobase(extra, *wanted)) {
      out.infobase = std::move(match->axis);
      dbms_text = std::move(match->dbms);
    } else if (infobase_id) {
      return std::unexpected("база " + quoted_id(*infobase_id) + " отсутствует в профиле среды");
    } else {
      qel_observability::warn(kIpcTarget,
                              "session.start: chat_infobase_id из профиля не найден в infobases; ось infobase не отправляется",
                              {{"chat_infobase_id", *wanted}});
    }
  }
  // Used only when the matched entry names no DBMS. An entry with unrecognized text does not fall
  // back to this field.
  if (!dbms_text) dbms_text = qel_exec_core::json_text_field(extra, "dbms_kind");
  out.dbms = dbms_name(dbms_text);
  out.metadata_dump_missing = !trimmed_text(extra, "dump_root");
  return out;
}

}  // namespace qel_executor::commands::session
