// qel-seed-secret: writes one secret into the machine-wide secret store
// under "<service>::<account>". The secret comes from standard input, a
// file or an environment variable, never from the command line, so that it
// shows in no shell history or process list.
#pragma once

#include <expected>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_platform/data_protection.hpp"

namespace qel_seed_secret {

struct SeedError {
  struct MissingArgument {
    std::string option;
  };
  struct UnknownArgument {
    std::string argument;
  };
  struct ConflictingSources {};
  struct BadAlias {
    std::string alias;  // trimmed
  };
  struct EmptySecret {
    std::string source;  // "stdin", "file" or "env"
  };
  struct EnvVarNotSet {
    std::string name;
  };
  struct StdinRead {
    std::string error;
  };
  struct FileRead {
    std::string path;
    std::string error;
  };
  struct Store {
    std::string error;  // the secret store's display text
  };

  std::variant<MissingArgument, UnknownArgument, ConflictingSources, BadAlias, EmptySecret, EnvVarNotSet, StdinRead,
               FileRead, Store>
      value;
};

std::string seed_error_message(const SeedError& error);

// A text in double quotes with special characters escaped: "a\"b\n".
std::string debug_quoted(std::string_view text);

struct SecretSource {
  enum class Kind { Stdin, File, Env };
  Kind kind = Kind::Stdin;
  std::string value;  // the path or the variable name
};

struct Args {
  bool help = false;
  std::optional<std::string> alias;
  std::optional<SecretSource> source;  // nothing: standard input
};

// Reads the arguments after the program name; the first fault ends it.
std::expected<Args, SeedError> parse_args(std::span<const std::string> args);

// A secret in memory; zeroed when dropped, even as it grows.
using SecretBuffer = std::vector<char, qel_platform::data_protection::WipingAllocator<char>>;

// The value of an environment variable, or nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The secret from its source, with one line end removed from standard input
// and file contents.
std::expected<SecretBuffer, SeedError> read_secret(const SecretSource& source, std::istream& in, const EnvLookup& env);

std::string_view help_text();

// One run of the tool; the exit code: 0 stored (or help), 1 any failure.
// Logging is the caller's: the program sends it to standard output.
int run(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err, const EnvLookup& env);

}  // namespace qel_seed_secret
