#include "commands/access_status.hpp"

#include "qel_base/rfc3339.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::access_status {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;

constexpr std::string_view kWindowsAccount = "<windows>";

// The member's text, trimmed; none when it is blank or not a text.
std::optional<std::string> text_of(const Value& object, std::string_view key) {
  const auto text = qel_exec_launcher::local_mcp_launcher::launch_spec::usable_text_field(object, key);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

bool same_id(std::string_view a, std::string_view b) { return qel_exec_launcher::autodetect::phases::equals_ignoring_ascii_case(a, b); }

// A check of a role with no account is stored under an empty account text:
// the status says why nothing could be checked until an account is set.
std::string stored_account(const AccountRef& account) { return account_text(account).value_or(std::string()); }

const AccessCheck* matching_row(std::string_view infobase_id, AccessRole role, const AccountRef& account,
                                const std::vector<AccessCheck>& rows) {
  const auto expected = stored_account(account);
  for (const AccessCheck& row : rows) {
    if (row.role == role && same_id(row.infobase_id, infobase_id) && row.own == account.own && row.account == expected) return &row;
  }
  return nullptr;
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct Read {
  Value extra = Value::object();
  std::vector<AccessCheck> rows;
};

struct Body {
  std::shared_ptr<db::SharedDbHandle> db;
  qel_keyring::SecretStoreHandle secrets;
  Stamp stamp;

  asio::awaitable<std::expected<Read, std::string>> read() const {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    const auto row = db::profile::load_profile(lock.connection());
    if (!row) co_return std::unexpected(db::to_string(row.error()));
    auto rows = db::access_checks::list(lock.connection());
    if (!rows) co_return std::unexpected(db::to_string(rows.error()));
    Read read;
    if (*row) read.extra = (*row)->extra;
    read.rows = *std::move(rows);
    co_return read;
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto started = stamp.clock->steady_now();
    const std::string trace_id = request.trace_id.to_string();
    const auto read_back = co_await read();
    if (!read_back) {
      log::warn(kIpcTarget, "access.status: профиль или итоги не прочитались", {{"trace_id", trace_id}, {"error", read_back.error()}});
      co_return IpcOutcome::failure(IpcError::handler_failed(request.type, "профиль среды не прочитался"));
    }
    Value infobases = Value::array();
    if (const auto list = read_back->extra.find("infobases"); list != read_back->extra.end() && list->is_array()) {
      for (const Value& element : *list) {
        if (auto row = collect(read_back->extra, element, read_back->rows)) infobases.push_back(*std::move(row));
      }
    }
    Value defaults{{"infobase_admin", default_entry(secrets.get(), read_back->extra, AccessRole::InfobaseAdmin)},
                   {"db", default_entry(secrets.get(), read_back->extra, AccessRole::Db)}};
    log::info(kIpcTarget, "access.status",
              {{"trace_id", trace_id},
               {"bases", static_cast<std::uint64_t>(infobases.size())},
               {"duration_ms", whole_ms(stamp.clock->steady_now() - started)}});
    co_return stamp.result(request, Value{{"defaults", std::move(defaults)}, {"infobases", std::move(infobases)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::optional<std::string> account_text(const AccountRef& account) {
  if (account.user) return account.user;
  if (account.windows) return std::string(kWindowsAccount);
  return std::nullopt;
}

bool windows_server(const Value& extra) {
  const auto os = text_of(extra, "server_os");
  return os && same_id(*os, "windows");
}

bool read_auth_mode(const Value& extra, const Value& entry) {
  auto mode = text_of(entry, "db_auth_mode");
  if (!mode) mode = text_of(extra, "db_auth_mode");
  return mode == "windows";
}

AccountRef read_db_user(const Value& extra, const Value& entry) {
  const bool windows = read_auth_mode(extra, entry);
  if (auto user = text_of(entry, "db_user_alias"); user && text_of(entry, "db_password_alias")) return AccountRef{std::move(user), true, windows};
  return AccountRef{text_of(extra, "db_user_alias"), false, windows};
}

AccountRef read_admin_user(const Value& extra, const Value& entry) {
  if (const auto own = qel_exec_core::profile_mcp::infobase_admin(entry)) return AccountRef{own->user, true, false};
  return AccountRef{text_of(extra, "infobase_admin_user"), false, windows_server(extra)};
}

void record_result(sqlite3* connection, const qel_platform::Clock& clock, const AccessOutcome& outcome) {
  // The cluster's word on a base without an account belongs to no account;
  // a check of one keeps why it could not be made.
  if (!account_text(outcome.account) && outcome.source != AccessCheckSource::Check) return;
  const qel_base::rfc3339::Style style{qel_base::rfc3339::Fraction::Shortest, qel_base::rfc3339::Zone::PlusZero};
  const AccessCheck row{std::string(qel_base::unicode::trim(outcome.infobase_id)),
                        outcome.role,
                        outcome.state,
                        stored_account(outcome.account),
                        outcome.account.own,
                        outcome.detail,
                        qel_base::rfc3339::format(clock.now(), style),
                        outcome.source};
  if (auto written = db::access_checks::upsert(connection, row); !written) {
    log::warn(kIpcTarget, "итог проверки доступа не записан",
              {{"error", db::to_string(written.error())}, {"role", db::access_checks::role_text(outcome.role)}});
  }
}

Value status_entry(std::string_view infobase_id, AccessRole role, const AccountRef& account, const std::vector<AccessCheck>& rows) {
  const AccessCheck* row = matching_row(infobase_id, role, account, rows);
  return Value{{"own", account.own},
               {"user", account.user ? Value(*account.user) : Value()},
               {"state", row ? std::string(db::access_checks::state_text(row->state)) : std::string("not_checked")},
               {"detail", row && row->detail ? Value(*row->detail) : Value()},
               {"checked_at", row ? Value(row->checked_at) : Value()}};
}

std::optional<Value> collect(const Value& extra, const Value& element, const std::vector<AccessCheck>& rows) {
  const auto id = text_of(element, "id");
  if (!id) return std::nullopt;
  Value db_entry = status_entry(*id, AccessRole::Db, read_db_user(extra, element), rows);
  db_entry["windows_auth"] = read_auth_mode(extra, element);
  return Value{{"id", *id},
               {"name", text_of(element, "name").value_or("")},
               {"infobase_admin", status_entry(*id, AccessRole::InfobaseAdmin, read_admin_user(extra, element), rows)},
               {"db", std::move(db_entry)}};
}

Value default_entry(qel_keyring::SecretStore* secrets, const Value& extra, AccessRole role) {
  const bool admin = role == AccessRole::InfobaseAdmin;
  const auto alias = text_of(extra, admin ? "infobase_password_alias" : "db_password_alias");
  bool password_set = false;
  if (const auto split = alias ? qel_keyring::split_key(*alias) : std::nullopt; split && secrets != nullptr) {
    const auto present = secrets->has(split->first, split->second);
    password_set = present && *present;
  }
  const auto user = text_of(extra, admin ? "infobase_admin_user" : "db_user_alias");
  return Value{{"user", user ? Value(*user) : Value()}, {"password_set", password_set}};
}

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  return {{"qel/access.status", make_handler(Body{context.db, context.secrets, stamp})}};
}

}  // namespace qel_executor::commands::access_status
