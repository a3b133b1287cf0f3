// The address of the crash-report service: https://<public key>@<host>[:port]/<project>.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qel_observability::sentry_client {

enum class DsnErrorKind { Scheme, PublicKey, Host, Port, Project };

struct DsnError {
  DsnErrorKind kind;
  std::string detail;
};

struct Dsn {
  std::string scheme;  // "https", or "http" for a service on a trusted network
  std::string public_key;
  std::string host;  // as written, brackets of an IPv6 address included
  std::optional<std::uint16_t> port;
  std::string path;  // what stands between the host and the project, "" or "/prefix"
  std::string project_id;

  // Where reports are posted: <scheme>://<host>[:port]<path>/api/<project>/envelope/
  std::string envelope_url() const;
  // Value of the X-Sentry-Auth header.
  std::string auth_header() const;
};

std::expected<Dsn, DsnError> parse_dsn(std::string_view text);

}  // namespace qel_observability::sentry_client
