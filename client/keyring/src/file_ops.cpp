#include "file_ops.hpp"

#include <fmt/format.h>

#include "qel_platform/machine_scope.hpp"
#include "qel_platform/process.hpp"

namespace qel_keyring::detail {

std::string os_text(std::error_code error) { return fmt::format("{} (os error {})", error.message(), error.value()); }

KeyringError access_error(std::string_view step, std::error_code error) {
  // A write is refused with EPERM when the file cannot be given to the group.
  const bool refused = error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
  std::string text = std::string(step) + os_text(error);
  if (refused) text += "; " + qel_platform::machine_scope::denied_hint();
  return KeyringError{KeyringError::Backend{std::move(text), refused}};
}

std::expected<qel_platform::data_protection::Bytes, std::error_code> read_file(const std::filesystem::path& path) {
  auto file = qel_platform::files::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(file.error());
  qel_platform::data_protection::Bytes out;
  if (const auto size = file->size()) out.reserve(static_cast<std::size_t>(*size) + 1);
  char chunk[8192];
  for (;;) {
    const auto n = file->read(chunk);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    out.insert(out.end(), chunk, chunk + *n);
  }
  return out;
}

std::expected<void, std::error_code> write_and_sync(qel_platform::files::WriteFile& file,
                                                    std::span<const std::uint8_t> data) {
  if (auto written = file.write_all(data); !written) return written;
  return file.sync();
}

std::uint64_t unix_nanos(const qel_platform::Clock& clock) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch()).count();
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::string owner_token(const qel_platform::Clock& clock) {
  return fmt::format("{}-{}", qel_platform::process::current_process_id(), unix_nanos(clock));
}

bool is_older_than(const std::filesystem::path& path, std::chrono::seconds age, const qel_platform::Clock& clock) {
  const auto modified = qel_platform::files::modified_time(path);
  if (!modified) return false;
  const auto now = clock.now();
  return *modified <= now && now - *modified > age;
}

}  // namespace qel_keyring::detail
