/*
 * Reads the environment name and the DSN from environment variables, with a fallback for each.
 */
#include <optional>
#include <string>
#include <string_view>

#include "http_env.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/sentry_client.hpp"

// The build may name a DSN; none is built into the program otherwise.
#ifndef QEL_SENTRY_DSN_DEFAULT
#define QEL_SENTRY_DSN_DEFAULT ""
#endif

namespace qel_observability::sentry_client {

std::string environment_name() {
  // A variable that is set but empty counts as unset and gives "prod".
  const auto value = read_env_text("QEL_ENVIRONMENT");
  return value && !value->empty() ? std::string(*value) : std::string("prod");
}

std::optional<std::string> dsn() {
  // A variable that is set decides alone: if it holds only spaces, the result is no DSN and the
  // built-in value is not tried.
  if (const auto value = read_env_text("QEL_SENTRY_DSN")) return normalize_dsn(*value);
  return normalize_dsn(QEL_SENTRY_DSN_DEFAULT);
}

std::optional<std::string> normalize_dsn(std::string_view text) {
  const std::string_view trimmed = qel_base::unicode::trim(text);
  if (trimmed.empty() || trimmed == "__placeholder__") return std::nullopt;
  return std::string(trimmed);
}

}  // namespace qel_observability::sentry_client
