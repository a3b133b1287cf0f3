/*
 * Builds the passport's text part and picks the host name to show, from the connection profile and
 * facts about the local machine. A profile field counts only when it is a string with something
 * left after trimming, so blank and mistyped fields fall through to the next choice.
 */
#include "qel_exec_reports/reports/passport.hpp"

#include "qel_base/unicode.hpp"
#include "qel_platform/host.hpp"

namespace qel_exec_reports::reports::blocks::passport {

namespace {

std::optional<std::string> profile_text(const std::optional<qel_base::json::Value>& profile, const char* key) {
  if (!profile || !profile->is_object()) return std::nullopt;
  const auto found = profile->find(key);
  if (found == profile->end() || !found->is_string()) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

build::LocalFacts local_facts() {
  // The platform layer names no system; the passport text says "Windows" then.
  return {"", qel_platform::computer_name(), qel_platform::interface_addresses()};
}

// The first usable name wins: os_hostname from the profile, this machine's name, winrm_host,
// ssh_host, then cluster_address. The last is cut at its first colon, so "srv1:1541" gives "srv1"
// and ":1541" gives nothing.
std::optional<std::string> hosts(const std::optional<qel_base::json::Value>& profile, const build::LocalFacts& facts) {
  if (auto host = profile_text(profile, "os_hostname")) return host;
  if (!facts.host_name.empty()) return facts.host_name;
  for (const char* key : {"winrm_host", "ssh_host"}) {
    if (auto host = profile_text(profile, key)) return host;
  }
  if (auto address = profile_text(profile, "cluster_address")) {
    const auto host = address->substr(0, address->find(':'));
    if (!host.empty()) return host;
  }
  return std::nullopt;
}

Passport text(const std::optional<qel_base::json::Value>& profile, const build::LocalFacts& facts,
              const std::optional<std::string>& server, const std::optional<qel_base::json::Value>& settings) {
  (void)profile;
  (void)settings;
  Passport passport;
  // A missing server still gets a summary line, but no "Сервер" fact.
  passport.summary = server ? "Сервер " + *server : std::string("Сервер не назван");
  if (server) passport.facts.push_back({"Сервер", *server});
  passport.facts.push_back({"Операционная система", facts.os_name.empty() ? std::string("Windows") : facts.os_name});
  return passport;
}

}  // namespace qel_exec_reports::reports::blocks::passport
