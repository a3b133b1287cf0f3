// Regular expressions over UTF-8 text (PCRE2, Unicode classes and case
// folding, JIT when available).
//
// Every search runs under a match limit and a depth limit; a search that hits
// one reports ErrorKind::Limit rather than "no match", so that callers which
// hide secrets can fail closed. One compiled Regex may be used from many
// threads at once: all scratch space is made per call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel_base::regex {

enum class ErrorKind {
  Compile,  // the pattern is invalid or too large
  Limit,    // a match, depth or heap limit was hit: the answer is unknown
  BadUtf8,  // the subject is not valid UTF-8, or the offset splits a character
  Internal, // any other engine failure
};

struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;
  std::size_t offset = 0;  // for Compile: the offset in the pattern
};

struct CompileOptions {
  bool case_insensitive = false;
  bool multi_line = false;
  bool dot_all = false;
  bool extended = false;
  // `$` matches only at the very end of the text, never before a final line feed.
  bool dollar_end_only = true;
  std::uint32_t match_limit = 10'000'000;
  std::uint32_t depth_limit = 250'000;  // interpreter only; JIT is bounded by its stack
  std::uint32_t heap_limit_kib = 64 * 1024;
};

// Byte offsets of a match or a group in the subject.
struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  std::string_view in(std::string_view subject) const { return subject.substr(start, end - start); }
  friend bool operator==(const Match&, const Match&) = default;
};

struct Code;

// The groups of one match: group 0 is the whole match.
class Captures {
 public:
  std::size_t size() const { return groups_.size(); }
  std::optional<Match> get(std::size_t group) const;
  // A named group, written (?P<name>…) or (?<name>…); none when the group
  // does not exist or took no part in the match.
  std::optional<Match> name(std::string_view group_name) const;
  Match whole() const { return *groups_.front(); }

 private:
  friend class Regex;
  Captures(std::shared_ptr<const Code> code, std::vector<std::optional<Match>> groups)
      : code_(std::move(code)), groups_(std::move(groups)) {}
  std::shared_ptr<const Code> code_;
  std::vector<std::optional<Match>> groups_;
};

template <class T>
using Result = std::expected<T, Error>;

class Regex {
 public:
  // The error message of a compile failure reads "<reason> at offset <n>".
  static Result<Regex> compile(std::string_view pattern, const CompileOptions& options = {});

  // A pattern that matches exactly `literal` (every character escaped).
  static std::string escape(std::string_view literal);

  // Number of capturing groups, group 0 not counted.
  std::size_t capture_count() const;
  std::optional<std::size_t> group_index(std::string_view group_name) const;

  // First match that starts at or after `start`; the text before `start` is
  // still seen by look-behind and \b.
  Result<std::optional<Match>> find_at(std::string_view text, std::size_t start) const;
  Result<std::optional<Match>> find(std::string_view text) const { return find_at(text, 0); }
  Result<std::optional<Captures>> captures_at(std::string_view text, std::size_t start) const;

  // All matches left to right without overlap. An empty match directly at
  // the end of the previous match is skipped.
  Result<std::vector<Match>> find_all(std::string_view text) const;
  Result<std::vector<Captures>> captures_all(std::string_view text) const;

  // Replaces every match; in `replacement`, ${N} and ${name} insert a group
  // (nothing when it took no part or does not exist); every other character,
  // a lone `$` included, stands for itself.
  Result<std::string> replace_all(std::string_view text, std::string_view replacement) const;

 private:
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  template <class F>
  Result<void> each_match(std::string_view text, F&& on_match) const;
  std::shared_ptr<const Code> code_;
};

}  // namespace qel_base::regex
