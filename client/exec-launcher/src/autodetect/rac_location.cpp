/*
 * Finds the `rac` program of the newest platform installed on this machine and returns its path as
 * text. The install roots come from the environment, and the folders directly under each root are
 * read as version numbers. The highest version that really contains the program wins. An
 * unreadable root, a folder not named like a version and a version without the program are passed
 * over, so one bad entry does not end the search.
 */
#include "qel_exec_launcher/autodetect/rac_location.hpp"

#include <algorithm>
#include <charconv>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/local_catalog.hpp"
#include "qel_platform/process.hpp"

namespace qel_exec_launcher::autodetect {

namespace fs = std::filesystem;

namespace {

// Reads one number of a version. A single leading plus is dropped first because `from_chars` does
// not take it: "+8" gives 8, while "++8", "-8", an empty piece and a number beyond 64 bits give
// nothing.
std::optional<std::uint64_t> parse_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty() || !std::ranges::all_of(piece, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  // The overload with an error code makes a missing or inaccessible path count as "not a file"
  // instead of throwing.
  return fs::is_regular_file(path, ec);
}

// The program in the version folder's "bin", else in the folder itself.
std::optional<fs::path> program_in(const fs::path& folder, std::string_view program) {
  for (auto candidate : {folder / "bin" / program, folder / program}) {
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Bytes that are not UTF-8 become U+FFFD.
std::string lossy_text(const std::string& bytes) {
  std::string out;
  for (std::size_t offset = 0; offset < bytes.size();) {
    const auto decoded = qel_base::unicode::decode_at(bytes, offset);
    qel_base::unicode::append_utf8(out, decoded.code_point);
    // The loop ends only if each decoding step reports a length of at least one byte, for
    // malformed bytes too.
    offset += decoded.length;
  }
  return out;
}

}  // namespace

// "8.3.24.1467" becomes {8, 3, 24, 1467}. One number alone, such as "8", is refused, and so is an
// empty piece, as in "8..3" or "8.3.".
std::optional<PlatformVersion> parse_platform_version(std::string_view name) {
  PlatformVersion version;
  for (;;) {
    const auto dot = name.find('.');
    const auto piece = parse_piece(name.substr(0, dot));
    if (!piece) return std::nullopt;
    version.push_back(*piece);
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  if (version.size() < 2) return std::nullopt;
  return version;
}

std::optional<fs::path> newest_platform_bin(std::span<const fs::path> roots, std::string_view program) {
  std::optional<std::pair<PlatformVersion, fs::path>> best;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    // An error while opening or advancing ends this root's walk only; what was found so far stays
    // and the next root is still read.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!qel_base::unicode::is_valid_utf8(name)) continue;
      auto version = parse_platform_version(name);
      if (!version) continue;
      auto candidate = program_in(it->path(), program);
      if (!candidate) continue;
      // Versions compare number by number, so 8.3.24 beats 8.3.9, which a text comparison would
      // reverse. On equal versions the earlier find stays, which gives the first root precedence.
      if (!best || *version > best->first) best.emplace(*std::move(version), *std::move(candidate));
    }
  }
  if (!best) return std::nullopt;
  return std::move(best->second);
}

std::vector<fs::path> platform_install_roots(const qel_exec_core::capabilities::EnvLookup& env) {
  std::vector<fs::path> roots;
  for (const auto* variable : {"ProgramFiles", "ProgramFiles(x86)"}) {
    const auto folder = env(variable);
    if (!folder || folder->empty()) continue;
    auto root = fs::path(*folder) / "1cv8";
    // In a 32-bit process both variables can name the same folder, which is then listed once.
    if (std::ranges::find(roots, root) == roots.end()) roots.push_back(std::move(root));
  }
  // The fixed Linux folders serve only when neither variable gives a folder.
  if (roots.empty()) roots = {"/opt/1cv8/x86_64", "/opt/1cv8/i386"};
  return roots;
}

std::optional<std::string> find_rac(const qel_exec_core::capabilities::EnvLookup& env) {
  const auto roots = platform_install_roots(env);
  const auto program =
      qel_exec_core::local_catalog::program_file_name("rac", qel_platform::process::executable_suffix());
  const auto found = newest_platform_bin(roots, program.string());
  if (!found) return std::nullopt;
  return lossy_text(found->string());
}

}  // namespace qel_exec_launcher::autodetect
