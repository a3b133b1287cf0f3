#include "store_lock.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "file_ops.hpp"
#include "qel_observability/log.hpp"

namespace qel_keyring::detail {
namespace {

constexpr std::string_view kTarget = "qel::keyring";

KeyringError backend(std::string text) { return KeyringError{KeyringError::Backend{std::move(text)}}; }

// Everyone who deletes a lock file (a releasing owner, a breaker of an
// abandoned lock) does so holding the lock on the store's folder. So the
// check "stale" or "ours" and the deletion happen as one step, and two
// writers that both saw an abandoned lock cannot both delete: the second
// finds the first one's fresh lock and leaves it. The folder lock dies with
// its process, so it can never be abandoned itself.
//
// True when an abandoned lock was found and deleted.
bool break_if_abandoned(const std::filesystem::path& dir, const std::filesystem::path& path,
                        const qel_platform::Clock& clock) {
  const auto folder_lock = qel_platform::files::FolderLock::acquire(dir);
  if (!folder_lock || !is_older_than(path, kStaleLockAge, clock)) return false;
  qel_observability::warn(kTarget, "снимаю брошенный замок хранилища секретов", {{"path", path.string()}});
  return qel_platform::files::remove_file(path).has_value();
}

// Creates the lock file with our token: true when created, false when it
// already exists (or access is denied: another writer's file), the error
// text otherwise.
std::expected<bool, KeyringError> try_create(const std::filesystem::path& path, const std::string& token,
                                             std::error_code& err) {
  auto file = qel_platform::files::create_exclusive(path, qel_platform::files::Sharing::Machine);
  if (!file) {
    err = file.error();
    if (err == std::errc::file_exists || err == std::errc::permission_denied) return false;
    return std::unexpected(access_error("постановка замка: ", err));
  }
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size());
  auto written = write_and_sync(*file, bytes);
  if (written) written = file->close();
  if (!written) {
    (void)qel_platform::files::remove_file(path);
    return std::unexpected(backend(os_text(written.error())));
  }
  return true;
}

}  // namespace

std::expected<std::filesystem::path, KeyringError> store_dir(const std::filesystem::path& store_path) {
  if (!store_path.has_parent_path() || store_path.parent_path() == store_path) {
    return std::unexpected(backend(fmt::format("у пути {} нет каталога", store_path.string())));
  }
  return store_path.parent_path();
}

std::filesystem::path lock_path(const std::filesystem::path& store_path) {
  return std::filesystem::path(store_path).replace_extension("lock");
}

std::expected<StoreLock, KeyringError> lock(const std::filesystem::path& store_path, const MachineStoreOptions& options) {
  auto dir = store_dir(store_path);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(backend(os_text(ec)));

  const auto& clock = *options.clock;
  StoreLock held{lock_path(store_path), owner_token(clock)};
  const auto deadline = clock.steady_now() + kLockTimeout;
  for (;;) {
    std::error_code err;
    auto created = try_create(held.path, held.token, err);
    if (!created) return std::unexpected(created.error());
    if (*created) return held;
    if (break_if_abandoned(*dir, held.path, clock)) {
      options.sleep(kLockPoll);
      continue;
    }
    if (clock.steady_now() >= deadline) {
      return std::unexpected(backend(fmt::format(
          "хранилище секретов занято другим процессом дольше 3 с ({}). Если тот процесс уже не работает, замок "
          "снимется сам через 30 с от своей последней правки или его можно удалить: {}",
          os_text(err), held.path.string())));
    }
    options.sleep(kLockPoll);
  }
}

void unlock(const StoreLock& lock) {
  // Held (when it can be had) until the lock file is checked and deleted.
  const auto folder_lock = qel_platform::files::FolderLock::acquire(lock.path.parent_path());
  auto content = read_file(lock.path);
  if (!content) {
    qel_observability::warn(kTarget, "файл замка хранилища секретов не прочитался",
                            {{"path", lock.path.string()}, {"error", os_text(content.error())}});
    return;
  }
  if (!std::ranges::equal(*content, lock.token, [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    qel_observability::warn(kTarget, "замок хранилища секретов уже принадлежит другому процессу — не трогаю",
                            {{"path", lock.path.string()}});
    return;
  }
  if (auto removed = qel_platform::files::remove_file(lock.path); !removed) {
    qel_observability::warn(kTarget, "не удалось снять замок хранилища секретов",
                            {{"path", lock.path.string()}, {"error", os_text(removed.error())}});
  }
}

}  // namespace qel_keyring::detail
