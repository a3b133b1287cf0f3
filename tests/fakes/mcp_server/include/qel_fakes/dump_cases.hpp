// Dumps that real tools print of buffers holding a secret (tests/data/
// secret_dumps), and what of the secret a masked dump still shows, for
// tests that take every case through a masker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace qel_fakes::mcp_server {

// One case of a dump file: the lines after "=== <secret> <offset>" (after
// "=== <tool>" in a file of dumps without a secret, where `secret` is empty).
struct DumpCase {
  std::string secret;
  std::string title;  // the header line without "=== "
  std::string dump;   // its lines, each ending in a line feed
};

// The folder of the dump files in the checkout (`QEL_SOURCE_DIR`).
std::filesystem::path dump_folder();

// The cases of one dump file, in order.
std::vector<DumpCase> dump_cases(const std::filesystem::path& file);

// The dump files that hold a secret, by name ("hexdump-C.txt", …).
std::vector<std::string> secret_dump_files();

// What programs write before each line of a dump they log: a log's time
// and level, a process tag, an indentation, a quote mark, a mail quote's
// "> ".
std::vector<std::string> line_prefixes();

// The dump with `prefix` before each of its lines.
std::string prefixed(std::string_view dump, std::string_view prefix);

// The text's lines with `prefix` taken off the start of each; none when a
// line lacks it.
std::optional<std::string> unprefixed(std::string_view text, std::string_view prefix);

// A dump of random bytes that hold a secret at a random offset, in one of
// the layouts the program reads, a random prefix before each line (a log's
// time, a process tag, an indentation, a quote mark, "> ", or none).
struct RandomDump {
  std::string tool;  // as `longest_shown_run` names it
  std::string secret;
  std::vector<std::string> prefixes;  // one a line
  std::vector<std::string> bodies;    // the dump's lines, without line feeds
};

RandomDump random_dump(std::mt19937_64& random);

// `count` random dumps, the n-th drawn from `seed` + n alone (so that a
// failing case replays by itself), and their secrets in the same order.
struct RandomDumps {
  std::vector<RandomDump> dumps;
  std::vector<std::string> secrets;
};
RandomDumps random_dumps(std::uint64_t seed, std::size_t count);

// The longest run of the secret's characters that a masked dump of
// `tool` (the file's name without ".txt") shows in any column, its lines
// joined as the tool cut them: its bytes in the digits or cells, its
// characters in the text column, its base64 at any of the three offsets
// in the lines of a base64 tool. A placeholder or any other word the tool
// does not print breaks a run.
std::size_t longest_shown_run(std::string_view tool, std::string_view masked, std::string_view secret);

}  // namespace qel_fakes::mcp_server
