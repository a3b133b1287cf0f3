/*
 * Splits a DSN into scheme, public key, host, port, path and project, and builds the delivery
 * address and the auth header from them. Parsing goes from left to right and stops at the first
 * part that does not fit, whose kind the error names. For "key:pw@host:8443/base/42" after the
 * scheme, the key is "key", the port 8443, the path "/base" and the project "42".
 */
#include "qel_observability/sentry_dsn.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace qel_observability::sentry_client {

namespace {

std::unexpected<DsnError> fail(DsnErrorKind kind, std::string detail) {
  return std::unexpected(DsnError{kind, std::move(detail)});
}

// An empty part passes, so callers test for that themselves. The cast matters where char is
// signed: bytes from 0x80 up would be negative there and be refused as control characters.
bool plain_part(std::string_view part) {
  return std::ranges::none_of(part, [](char c) {
    return c == '/' || c == '@' || c == '?' || c == '#' || c == ':' || c == '[' || c == ']' ||
           static_cast<unsigned char>(c) <= 0x20 || c == 0x7f;
  });
}

}  // namespace

std::expected<Dsn, DsnError> parse_dsn(std::string_view text) {
  Dsn dsn;
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return fail(DsnErrorKind::Scheme, "no scheme");
  dsn.scheme = std::string(text.substr(0, scheme_end));
  if (dsn.scheme != "https" && dsn.scheme != "http") return fail(DsnErrorKind::Scheme, "scheme must be http or https");
  std::string_view rest = text.substr(scheme_end + 3);

  const auto at = rest.find('@');
  if (at == std::string_view::npos) return fail(DsnErrorKind::PublicKey, "no public key");
  // A legacy "key:secret" pair: only the key is used.
  const std::string_view key = rest.substr(0, std::min(at, rest.find(':')));
  if (key.empty() || !plain_part(key)) return fail(DsnErrorKind::PublicKey, "invalid public key");
  dsn.public_key = std::string(key);
  rest.remove_prefix(at + 1);

  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return fail(DsnErrorKind::Project, "no project");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);

  std::string_view host;
  // An IPv6 address has colons of its own, so the host ends at the bracket, not at the first
  // colon. "[::1]:9000" gives the host "[::1]", with the brackets kept for the address built
  // later.
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return fail(DsnErrorKind::Host, "invalid IPv6 host");
    host = authority.substr(0, close + 1);
    authority.remove_prefix(close + 1);
    if (!authority.empty() && !authority.starts_with(':')) return fail(DsnErrorKind::Host, "invalid host");
  } else {
    host = authority.substr(0, authority.find(':'));
    authority.remove_prefix(host.size());
    if (host.empty() || !plain_part(host)) return fail(DsnErrorKind::Host, "invalid host");
  }
  dsn.host = std::string(host);
  if (!authority.empty()) {
    // What is left starts with the colon, which is skipped here.
    const std::string_view digits = authority.substr(1);
    std::uint16_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // 65536 does not fit the 16-bit type and sets ec; "80x" stops before the end; a bare colon
    // leaves no digits. Each is refused, as is 0.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0) {
      return fail(DsnErrorKind::Port, "invalid port");
    }
    dsn.port = port;
  }

  // The last segment is the project and the rest is the path: "/42" gives an empty path, while
  // "/42/" fails because the project is empty.
  const auto last = path.rfind('/');
  const std::string_view project = path.substr(last + 1);
  if (project.empty() || !plain_part(project)) return fail(DsnErrorKind::Project, "invalid project");
  const std::string_view prefix = path.substr(0, last);
  if (prefix.find_first_of("?#@ ") != std::string_view::npos) return fail(DsnErrorKind::Project, "invalid path");
  dsn.path = std::string(prefix);
  dsn.project_id = std::string(project);
  return dsn;
}

// The port appears only when the DSN named one. Path "/base" and project "42" end the address with
// "/base/api/42/envelope/".
std::string Dsn::envelope_url() const {
  const std::string port_text = port ? fmt::format(":{}", *port) : std::string();
  return fmt::format("{}://{}{}{}/api/{}/envelope/", scheme, host, port_text, path, project_id);
}

std::string Dsn::auth_header() const {
  return fmt::format("Sentry sentry_version=7, sentry_client=qel-sentry/0.1.0, sentry_key={}", public_key);
}

}  // namespace qel_observability::sentry_client
