/*
 * Carries out one run of the tool, from arguments to stored secret to exit code. seed does the
 * work and returns either a summary or an error, leaving the output streams alone; run and report
 * decide what is printed. The secret itself stays inside seed.
 */
#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_executor/commands/api_key.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_observability/log.hpp"
#include "seed_secret.hpp"

namespace qel_seed_secret {
namespace {

constexpr std::string_view kTarget = "qel_seed_secret";
constexpr std::string_view kAccessKeySuffix = ".api-key";

// What report needs after the secret is gone: its length in bytes instead of its value, and a
// complaint about its shape if there is one.
struct Stored {
  std::string key;
  std::string service;
  std::size_t len = 0;
  std::optional<std::string> shape_problem;
};

SeedError store_error(const qel_keyring::KeyringError& error) {
  return SeedError{SeedError::Store{qel_keyring::error_display(error)}};
}

std::expected<Stored, SeedError> seed(const Args& args, std::istream& in, const EnvLookup& env) {
  if (!args.alias) return std::unexpected(SeedError{SeedError::MissingArgument{"--alias"}});
  // The alias is trimmed and checked before the secret is read, so a bad alias fails without
  // consuming standard input or touching the store.
  const std::string alias(qel_base::unicode::trim(*args.alias));
  auto parts = qel_keyring::split_key(alias);
  if (!parts) return std::unexpected(SeedError{SeedError::BadAlias{alias}});
  const auto& [service, account] = *parts;

  auto secret = read_secret(args.source.value_or(SecretSource{}), in, env);
  if (!secret) return std::unexpected(secret.error());
  // A view into the wiping buffer rather than a std::string, which would leave an unwiped copy; it
  // is valid only while secret lives.
  const std::string_view value(secret->data(), secret->size());

  auto path = qel_keyring::default_store_path();
  if (!path) return std::unexpected(store_error(path.error()));
  qel_observability::info(kTarget, "seed-secret: machine-wide secret store",
                          {{"path", path->string()}, {"encrypted", true}});
  qel_keyring::MachineKeyringStore store(*path);
  // A failure here ends the run before a Stored exists, so success is reported only after the
  // store has accepted the value.
  if (auto stored = store.set(service, account, value); !stored) return std::unexpected(store_error(stored.error()));

  Stored out{qel_keyring::key_of(service, account), service, value.size(), std::nullopt};
  // Checked after the write, so an odd value is stored all the same and leads to a warning with
  // exit code 0. A service named "demo.api-key" is checked, "demo" is not.
  if (service.ends_with(kAccessKeySuffix)) {
    out.shape_problem = qel_executor::commands::api_key::check_access_key_shape(value);
  }
  qel_observability::info(kTarget, "seed-secret: secret stored in machine store",
                          {{"service", service}, {"account", account}, {"secret_len", value.size()}});
  return out;
}

void report(const Stored& stored, std::ostream& out, std::ostream& err) {
  out << fmt::format("seed-secret: stored secret for `{}` ({} bytes)\n", stored.key, stored.len) << std::flush;
  if (!stored.shape_problem) return;
  qel_observability::warn(kTarget, "seed-secret: value does not look like an access key",
                          {{"service", stored.service}, {"detail", *stored.shape_problem}});
  err << fmt::format("\nWARNING: `{}` holds the access key, but this value does not look like one: {}\n", stored.key,
                     *stored.shape_problem)
      << "WARNING: stored it anyway. If the program cannot sign in, check the value first — it is not verified here.\n"
      << std::flush;
}

}  // namespace

int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err, const EnvLookup& env) {
  auto parsed = parse_args(args);
  // The result must be tested before parsed->help is read, as a parse error holds no Args.
  if (parsed && parsed->help) {
    out << help_text() << '\n' << std::flush;
    return 0;
  }
  // Parse errors and errors from seed end up in one result, so the single branch below logs and
  // prints both.
  std::expected<Stored, SeedError> stored =
      parsed ? seed(*parsed, in, env) : std::expected<Stored, SeedError>(std::unexpected(parsed.error()));
  if (!stored) {
    const std::string message = seed_error_message(stored.error());
    qel_observability::error(kTarget, "seed-secret: failed", {{"error", message}});
    err << "ERROR: " << message << '\n' << std::flush;
    return 1;
  }
  report(*stored, out, err);
  return 0;
}

}  // namespace qel_seed_secret
