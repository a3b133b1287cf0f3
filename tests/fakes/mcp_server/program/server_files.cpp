/*
 * Maps a test folder onto the layout of a 1C server and does the file work on it. The script
 * yields a ServerRoot, whose paths all derive from the root and the platform version; callers
 * check with holds() that a path they were given lies inside before writing there. The rest reads
 * and replaces whole files, picks facts out of logcfg.xml text and hashes content.
 */
#include "server_files.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace qel_fake_mcp::server_files {

namespace fs = std::filesystem;

fs::path ServerRoot::platform_dir() const { return root / "opt" / "1cv8" / "x86_64" / platform_version; }
fs::path ServerRoot::platform_path() const { return platform_dir() / "ragent"; }
fs::path ServerRoot::conf_dir() const { return platform_dir() / "conf"; }
fs::path ServerRoot::logcfg_path() const { return conf_dir() / "logcfg.xml"; }
fs::path ServerRoot::state_dir() const { return root / "fake-state"; }

// Compares by path text, part by part, without asking the disk. With root /tmp/t, /tmp/t/a and
// /tmp/t itself are inside, while /tmp/t2 and /tmp/t/../x are not; a relative path is refused.
bool ServerRoot::holds(const fs::path& path) const {
  const fs::path inside = path.lexically_normal();
  fs::path base = root.lexically_normal();
  // A root written as "/tmp/t/" ends in an empty part that no inner path would match, so it is
  // dropped.
  if (!base.has_filename()) base = base.parent_path();
  const auto end = std::mismatch(base.begin(), base.end(), inside.begin(), inside.end()).first;
  return path.is_absolute() && end == base.end();
}

std::optional<ServerRoot> root_of(const nlohmann::json& script) {
  if (!script.is_object() || !script.contains("onec_root") || !script["onec_root"].is_string()) return std::nullopt;
  ServerRoot root{fs::path(script["onec_root"].get<std::string>())};
  if (script.contains("platform_version") && script["platform_version"].is_string()) {
    root.platform_version = script["platform_version"].get<std::string>();
  }
  return root;
}

// An empty file gives an empty string, which callers must keep apart from none, the sign that the
// file could not be opened.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

bool write_text(const fs::path& path, const std::string& text) {
  std::error_code ec;
  // The error is not looked at here: if the folder is missing after this, opening the temporary
  // file fails and reports it.
  fs::create_directories(path.parent_path(), ec);
  const fs::path temporary = path.string() + ".fake-tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    file << text;
    if (!file.flush()) return false;
  }
  fs::rename(temporary, path, ec);
  return !ec;
}

namespace {

std::string xml_unescape(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  // One pass, so output is never unescaped again: "&amp;lt;" becomes "&lt;" and not "<".
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : kEntities) {
      if (text.substr(i).starts_with(entity)) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// The value of `name="…"` inside the tag that starts at `tag`.
std::optional<std::string> attribute(std::string_view text, std::size_t tag, std::string_view name) {
  const std::size_t end = text.find('>', tag);
  const std::string_view inside = text.substr(tag, end == std::string_view::npos ? std::string_view::npos : end - tag);
  // The leading space keeps a longer attribute name with the same ending from matching.
  const std::string key = fmt::format(" {}=\"", name);
  const std::size_t at = inside.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + key.size();
  const std::size_t close = inside.find('"', start);
  if (close == std::string_view::npos) return std::nullopt;
  return xml_unescape(inside.substr(start, close - start));
}

}  // namespace

LogcfgFacts read_logcfg(const std::string& text) {
  LogcfgFacts facts;
  if (const std::size_t log = text.find("<log "); log != std::string::npos) {
    facts.location = attribute(text, log, "location");
    if (const auto hours = attribute(text, log, "history")) {
      std::uint64_t value = 0;
      const auto [end, error] = std::from_chars(hours->data(), hours->data() + hours->size(), value);
      // The whole value must be a number: "24" is taken, while "24h", a negative or an overflowing
      // one leaves the hours unset.
      if (error == std::errc() && end == hours->data() + hours->size()) facts.history_hours = value;
    }
  }
  for (std::size_t at = text.find("<eq "); at != std::string::npos; at = text.find("<eq ", at + 1)) {
    if (attribute(text, at, "property") != "name") continue;
    auto value = attribute(text, at, "value");
    // Names keep the order of first appearance, and a repeated one is listed once.
    if (value && std::ranges::find(facts.events, *value) == facts.events.end()) facts.events.push_back(std::move(*value));
  }
  return facts;
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace qel_fake_mcp::server_files
