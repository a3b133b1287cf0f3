#include "qel_exec_proto/ws_transport.hpp"

namespace qel_exec_proto {

std::string redact_connect_error(std::string_view access_key, std::string_view text) {
  constexpr std::string_view hidden = "<redacted>";
  if (text.find('%') != std::string_view::npos) return "connection failed: encoded details omitted";
  if (access_key.empty()) return std::string(hidden);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(access_key); at != std::string_view::npos; at = text.find(access_key, from)) {
    out.append(text.substr(from, at - from)).append(hidden);
    from = at + access_key.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace qel_exec_proto
