// SQL Server addresses as the profile holds them: "tcp:host\instance,port",
// "np:\\host\pipe\…", or a host with an ODBC-style " port=" tail.
#include "qel_base/unicode.hpp"
#include "qel_exec_core/infobase_db_settings.hpp"
#include "qel_exec_core/local_host.hpp"

namespace qel_exec_core {

namespace {

// Without the marker find gives npos, and substr then returns the whole text.
std::string_view cut_at(std::string_view text, std::string_view marker) { return text.substr(0, text.find(marker)); }

std::vector<local_host::IpAddress> parse_addresses(const std::vector<std::string>& texts) {
  std::vector<local_host::IpAddress> out;
  for (const auto& text : texts) {
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(text, ec);
    // Texts that are not IP addresses are skipped rather than failing the whole list.
    if (!ec) out.push_back(address);
  }
  return out;
}

}  // namespace

// For "tcp:DB1\Main,1433" the result is "db1\main,1433", or "db1" when instance and port are not
// kept. A pipe address loses its leading backslashes first, as otherwise the cut at the first
// backslash would leave an empty host.
std::string parse_sql_server_address(std::string_view address, bool keep_instance_and_port) {
  const std::string lowered = qel_base::unicode::to_lower(qel_base::unicode::trim(address));
  std::string_view text = lowered;
  if (text.starts_with("tcp:")) {
    text.remove_prefix(4);
  } else if (text.starts_with("np:")) {
    text.remove_prefix(3);
    while (text.starts_with('\\')) text.remove_prefix(1);
  }
  text = cut_at(text, " port=");
  if (!keep_instance_and_port) text = cut_at(cut_at(text, "\\"), ",");
  return std::string(qel_base::unicode::trim(text));
}

bool is_local_sql_server(std::string_view address, const std::vector<std::string>& computer_names,
                         const std::vector<std::string>& local_addresses) {
  const std::string host = parse_sql_server_address(address, false);
  if (host.empty()) return false;
  // These two shorthands name the local machine by themselves, so they are settled before the
  // address and name lists are consulted.
  if (host == "." || host == "(local)") return true;
  if (local_host::is_local_address({parse_addresses(local_addresses), std::nullopt}, host)) return true;
  for (const auto& name : computer_names) {
    std::string lowered = qel_base::unicode::to_lower(qel_base::unicode::trim(name));
    // A blank computer name says nothing about the host and is passed over.
    if (lowered.empty()) continue;
    if (local_host::is_local_name({{}, std::move(lowered)}, host)) return true;
  }
  return false;
}

}  // namespace qel_exec_core
