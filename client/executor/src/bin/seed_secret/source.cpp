/*
 * Reads the secret whole into a buffer that zeroes its memory, and wipes the plain buffers it
 * passes through on the way. read_secret picks the source. Standard input and files are checked
 * for UTF-8, lose one line end and must then not be empty; an environment value is checked too but
 * keeps its line ends.
 */
#include <system_error>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_platform/files.hpp"
#include "seed_secret.hpp"

namespace qel_seed_secret {
namespace {

constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

std::string os_text(std::error_code error) { return fmt::format("{} (os error {})", error.message(), error.value()); }

std::string_view view(const SecretBuffer& buffer) { return {buffer.data(), buffer.size()}; }

// A final "\n", and then a "\r" directly before it.
void drop_line_end(SecretBuffer& secret) {
  // "key\r\n" becomes "key", "key\n\n" keeps one "\n", and "key\r" is left alone.
  if (secret.empty() || secret.back() != '\n') return;
  secret.pop_back();
  if (!secret.empty() && secret.back() == '\r') secret.pop_back();
}

// Reads through a small buffer that is zeroed afterwards; the secret
// buffer itself zeroes whatever it lets go of while growing.
std::expected<SecretBuffer, std::string> read_stream(std::istream& in) {
  SecretBuffer out;
  char chunk[4096];
  // The last, partly filled read fails but still delivers bytes, hence the test of gcount(). With
  // 5000 bytes the first pass takes 4096, the second fails with 904, and the third gets none and
  // ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    out.insert(out.end(), chunk, chunk + in.gcount());
  }
  qel_platform::data_protection::wipe(chunk, sizeof chunk);
  // Reaching the end also sets the stream's fail state, so only bad() tells a real read error from
  // a normal end.
  if (in.bad()) return std::unexpected(os_text(std::make_error_code(std::errc::io_error)));
  return out;
}

std::expected<SecretBuffer, std::string> read_whole_file(const std::string& path) {
  auto file = qel_platform::files::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(os_text(file.error()));
  SecretBuffer out;
  char chunk[4096];
  std::error_code err;
  for (;;) {
    const auto n = file->read(chunk);
    // The error is kept and the loop left, instead of returning here, so that the chunk is wiped
    // on this path too. A read of zero bytes is the end of the file.
    if (!n) err = n.error();
    if (!n || *n == 0) break;
    out.insert(out.end(), chunk, chunk + *n);
  }
  qel_platform::data_protection::wipe(chunk, sizeof chunk);
  if (err) return std::unexpected(os_text(err));
  return out;
}

SeedError empty(std::string_view source) { return SeedError{SeedError::EmptySecret{std::string(source)}}; }

std::expected<SecretBuffer, SeedError> from_stdin(std::istream& in) {
  auto secret = read_stream(in);
  if (!secret) return std::unexpected(SeedError{SeedError::StdinRead{secret.error()}});
  // Checked on the whole content, since a character may straddle two chunks.
  if (!qel_base::unicode::is_valid_utf8(view(*secret))) {
    return std::unexpected(SeedError{SeedError::StdinRead{std::string(kNotUtf8)}});
  }
  drop_line_end(*secret);
  // Input made of nothing but one line end also counts as empty.
  if (secret->empty()) return std::unexpected(empty("stdin"));
  return std::move(*secret);
}

std::expected<SecretBuffer, SeedError> from_file(const std::string& path) {
  auto secret = read_whole_file(path);
  if (!secret) return std::unexpected(SeedError{SeedError::FileRead{path, secret.error()}});
  if (!qel_base::unicode::is_valid_utf8(view(*secret))) {
    return std::unexpected(SeedError{SeedError::FileRead{path, std::string(kNotUtf8)}});
  }
  drop_line_end(*secret);
  if (secret->empty()) return std::unexpected(empty("file"));
  return std::move(*secret);
}

std::expected<SecretBuffer, SeedError> from_env(const std::string& name, const EnvLookup& env) {
  auto value = env(name);
  // A value that is not valid UTF-8 is reported as not set, after the copy the lookup returned has
  // been wiped.
  if (!value || !qel_base::unicode::is_valid_utf8(*value)) {
    if (value) qel_platform::data_protection::wipe(value->data(), value->size());
    return std::unexpected(SeedError{SeedError::EnvVarNotSet{name}});
  }
  SecretBuffer secret(value->begin(), value->end());
  // The lookup's copy is an ordinary string that would not clear itself, so it is zeroed as soon
  // as the secret has its own copy.
  qel_platform::data_protection::wipe(value->data(), value->size());
  if (secret.empty()) return std::unexpected(empty("env"));
  return secret;
}

}  // namespace

std::expected<SecretBuffer, SeedError> read_secret(const SecretSource& source, std::istream& in, const EnvLookup& env) {
  switch (source.kind) {
    case SecretSource::Kind::Stdin: return from_stdin(in);
    case SecretSource::Kind::File: return from_file(source.value);
    case SecretSource::Kind::Env: return from_env(source.value, env);
  }
  // Reached only with a value outside the enumerators; it gives the function a return on every
  // path.
  return from_stdin(in);
}

}  // namespace qel_seed_secret
