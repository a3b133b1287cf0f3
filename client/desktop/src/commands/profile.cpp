/*
 * Carries out the window's profile commands: reading the snapshot, patching and committing it, and
 * setting two kinds of single keys. Each command checks its arguments before it touches the
 * database, and turns a database or tool error into text that is both logged and sent to the page.
 * The two commands for single keys write through update_extra_key and answer with the row it
 * returns. Changing the cluster login also removes running servers from the shared registry.
 */
#include <vector>

#include "commands/command_bodies.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/tools.hpp"
#include "qel_exec_launcher/local_mcp_launcher/session_spec.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop::commands {
namespace {

namespace log = qel_observability;
namespace profile = qel_exec_core::profile_mcp;
namespace launch_spec = qel_exec_launcher::local_mcp_launcher::launch_spec;
constexpr std::string_view kProfileTarget = "qel_desktop_lib::commands";
constexpr std::string_view kClusterAliasKey = "cluster_password_alias";

// The window's record of a row: the profile member of its snapshot.
qel_base::json::Value record_of(const profile::ProfileRow& row) { return profile::snapshot_json(row)["profile"]; }

// Only the aliases of secrets go through this command: the keys of the
// purpose table, each pointing at a "<service>::<account>" entry. Keys that
// name programs or paths stay with profile_set and its commit lock.
std::optional<std::string> alias_refusal(std::string_view key, std::string_view alias) {
  // The purpose table decides: a key that no server uses as a secret alias is refused, whatever
  // the alias looks like.
  if (launch_spec::servers_for_alias_key(key).empty())
    return "refused: `" + std::string(key) + "` is not a secret alias key";
  const auto parts = qel_keyring::split_key(alias);
  // Both halves must be non-empty, because an alias without a service or without an account points
  // at no entry.
  if (!parts || parts->first.empty() || parts->second.empty())
    return std::string("refused: the alias must have the form <service>::<account>");
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<CommandResult> profile_get(CommandContext& c) {
  auto snapshot = co_await profile::read_snapshot(*c.shell.db);
  if (!snapshot) {
    const auto text = qel_exec_core::db::to_string(snapshot.error());
    log::warn(kProfileTarget, "profile_get: snapshot failed", {{"error", text}});
    co_return std::unexpected(text);
  }
  // A missing profile is not an error: it is logged as profile_present false, and the empty value
  // goes to snapshot_json like a filled one.
  log::info(kProfileTarget, "profile_get: returning snapshot",
            {{"commit_state", snapshot->commit_state}, {"profile_present", snapshot->profile.has_value()}});
  co_return profile::snapshot_json(snapshot->profile);
}

boost::asio::awaitable<CommandResult> profile_set(CommandContext& c, const std::string& name, const Args& args) {
  const auto patch = args.find("patch");
  // An array, a string or null is refused here, so set_profile is given nothing but an object.
  if (patch == args.end() || !patch->is_object())
    co_return std::unexpected(qel_web_view::argument_error_text(name, "patch", "a JSON object"));
  // Taken before the write because finish_call receives it with the outcome; taken later, it would
  // leave the write out of the measured time.
  const auto started = c.shell.clock->steady_now();
  auto outcome = co_await profile::set_profile(*c.shell.db, *c.shell.clock, *patch, true);
  auto answer = profile::finish_call("profile.set", *c.shell.clock, started, std::move(outcome));
  if (!answer) {
    const auto text = qel_exec_core::mcp_host::to_string(answer.error());
    log::warn(kProfileTarget, "profile_set: call_tool failed", {{"error", text}});
    co_return std::unexpected(text);
  }
  co_return std::move(*answer);
}

boost::asio::awaitable<CommandResult> profile_commit(CommandContext& c) {
  // The page sends no arguments for a commit, so the tool gets an empty object.
  auto answer = co_await profile::call_tool(*c.shell.db, *c.shell.clock, "profile.commit", nlohmann::json::object());
  if (!answer) {
    const auto text = qel_exec_core::mcp_host::to_string(answer.error());
    log::warn(kProfileTarget, "profile_commit: call_tool failed", {{"error", text}});
    co_return std::unexpected(text);
  }
  co_return std::move(*answer);
}

boost::asio::awaitable<CommandResult> profile_set_secret_alias(CommandContext& c, const std::string& name,
                                                               const Args& args) {
  auto key = text_arg(name, args, "key");
  if (!key) co_return std::unexpected(key.error());
  auto alias = text_arg(name, args, "alias");
  if (!alias) co_return std::unexpected(alias.error());
  // This check has to stay ahead of the write: the key comes from the page, and update_extra_key
  // gets it unchanged. Without it the command could set keys that are meant to go through
  // profile_set.
  if (const auto refusal = alias_refusal(*key, *alias)) {
    // Neither the refusal text nor the key field contains the alias that was sent.
    log::warn(kProfileTarget, "profile_set_secret_alias: rebind failed", {{"error", *refusal}, {"key", *key}});
    co_return std::unexpected(*refusal);
  }
  auto row = co_await profile::update_extra_key(*c.shell.db, *c.shell.clock, *key, nlohmann::json(*alias));
  if (!row) {
    const auto text = profile::to_string(row.error());
    log::warn(kProfileTarget, "profile_set_secret_alias: rebind failed", {{"error", text}, {"key", *key}});
    co_return std::unexpected(text);
  }
  log::info(kProfileTarget, "profile_set_secret_alias: alias stored", {{"key", *key}});
  co_return record_of(*row);
}

// Stores the login with the space around it trimmed, then drops the servers that were started with
// the old one. A login of " admin " is stored as "admin"; one of spaces alone counts as cleared.
boost::asio::awaitable<CommandResult> profile_set_cluster_admin_user(CommandContext& c, const std::string& name,
                                                                     const Args& args) {
  auto user = text_arg(name, args, "user");
  if (!user) co_return std::unexpected(user.error());
  const std::string trimmed(qel_base::unicode::trim(*user));
  const bool cleared = trimmed.empty();
  // For a blank login the value stays absent, so update_extra_key receives no value instead of an
  // empty string.
  std::optional<nlohmann::json> value;
  if (!cleared) value = trimmed;
  auto row = co_await profile::update_extra_key(*c.shell.db, *c.shell.clock, "cluster_admin_user", std::move(value));
  // Returning here leaves the registry alone: when the write fails, the running clients keep
  // serving.
  if (!row) {
    const auto text = profile::to_string(row.error());
    log::warn(kProfileTarget, "profile_set_cluster_admin_user: write failed", {{"error", text}});
    co_return std::unexpected(text);
  }
  // Clients started with the old login must not serve the next call.
  std::vector<std::string> evicted;
  // The login has no table of its own, so the servers are looked up by the alias key of the
  // cluster password. They are removed after the row is written; the other way round, a client
  // started in between could still pick up the old login.
  for (const auto server : launch_spec::servers_for_alias_key(kClusterAliasKey)) {
    c.shell.registry->remove_server_all_scopes(server);
    evicted.emplace_back(server);
  }
  // The log says whether the login was cleared and which servers were removed, but not the login
  // itself.
  log::info(kProfileTarget, "profile_set_cluster_admin_user: stored", {{"cleared", cleared}, {"evicted", log::DebugText{qel_base::json::write_compact(qel_base::json::Value(evicted))}}});
  // The answer is built from the row that the write returned, so the page needs no second read.
  co_return record_of(*row);
}

}  // namespace qel_desktop::commands
