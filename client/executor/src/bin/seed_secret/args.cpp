/*
 * Parses the tool's options from left to right into Args, stopping at the first fault or at a help
 * option.
 */
#include "seed_secret.hpp"

namespace qel_seed_secret {
namespace {

SeedError missing(std::string_view option) { return SeedError{SeedError::MissingArgument{std::string(option)}}; }

}  // namespace

std::expected<Args, SeedError> parse_args(std::span<const std::string> args) {
  Args out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Discards whatever was parsed so far, but an earlier fault wins: "--bogus --help" is an
    // error.
    if (arg == "-h" || arg == "--help") return Args{.help = true, .alias = {}, .source = {}};
    const bool has_value = i + 1 < args.size();
    if (arg == "--alias") {
      if (!has_value) return std::unexpected(missing(arg));
      // The next argument is taken as it stands, even if it looks like an option; a repeated
      // --alias replaces the earlier one.
      out.alias = args[++i];
      continue;
    }
    // Keeps its default kind, standard input, when the option is --from-stdin.
    SecretSource source;
    if (arg == "--from-file" || arg == "--from-env") {
      if (!has_value) return std::unexpected(missing(arg));
      source = {arg == "--from-file" ? SecretSource::Kind::File : SecretSource::Kind::Env, args[++i]};
    } else if (arg != "--from-stdin") {
      return std::unexpected(SeedError{SeedError::UnknownArgument{arg}});
    }
    // Even the same source given twice is refused.
    if (out.source) return std::unexpected(SeedError{SeedError::ConflictingSources{}});
    out.source = std::move(source);
  }
  return out;
}

}  // namespace qel_seed_secret
