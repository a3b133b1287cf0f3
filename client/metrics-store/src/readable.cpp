#include "readable.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include <fmt/format.h>

#include "qel_metrics_store/migrations.hpp"
#include "qel_metrics_store/store.hpp"
#include "sql.hpp"
#include "vfs_file.hpp"

namespace qel_metrics_store::readable {

namespace {

namespace fs = std::filesystem;
using Unreadable = MetricsStoreError::Unreadable;

constexpr int kBusyTimeoutMs = 5000;
constexpr std::string_view kMagic{"SQLite format 3\0", 16};
constexpr std::size_t kHeaderSize = 100;

// Tables every version of the store has had since its first.
constexpr std::string_view kOwnTables =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN ('series', 'points_raw', 'meta')";
constexpr std::int64_t kOwnTableCount = 3;

std::uint32_t big_endian(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// The file itself, before SQLite sees it: what stands in its place, and
// whether its header is a database's whose pages are all there.
enum class Found : std::uint8_t { Nothing, Blank, Database };

StoreResult<Found> look_at_file(const fs::path& path, bool log_beside) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) return Found::Nothing;
  if (fs::is_directory(status)) return std::unexpected(MetricsStoreError::unreadable(Unreadable::Folder, path.string()));
  if (!fs::is_regular_file(status)) {
    return std::unexpected(MetricsStoreError::unreadable(Unreadable::NotAFile, path.string()));
  }
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::unexpected(MetricsStoreError::io(error));
  if (size == 0) return Found::Blank;
  auto file = vfs_file::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto read = file->read(0, kHeaderSize);
  if (!read) return std::unexpected(std::move(read.error()));
  const std::string& header = *read;
  if (!header.starts_with(kMagic.substr(0, std::min(header.size(), kMagic.size())))) {
    return std::unexpected(MetricsStoreError::unreadable(Unreadable::NotSqlite, {}));
  }
  if (header.size() < kHeaderSize) {
    return std::unexpected(MetricsStoreError::unreadable(Unreadable::Damaged, "заголовок файла обрезан"));
  }
  const std::uint32_t stated = big_endian(header, 16, 2);
  const std::uint64_t page_size = stated == 1 ? 65'536 : stated;
  if (page_size < 512 || (page_size & (page_size - 1)) != 0) {
    return std::unexpected(MetricsStoreError::unreadable(Unreadable::Damaged, "размер страницы в заголовке неверен"));
  }
  // The page count is valid where the change counter matches its stamp; a
  // store cut short lacks pages its header counts. With a log beside, the
  // log may hold the file's newest pages.
  const bool count_valid = big_endian(header, 24, 4) == big_endian(header, 92, 4);
  const std::uint64_t expected = page_size * big_endian(header, 28, 4);
  if (!log_beside && count_valid && expected > size) {
    return std::unexpected(MetricsStoreError::unreadable(
        Unreadable::Damaged, fmt::format("файл короче, чем указано в его заголовке: {} байт из {}", size, expected)));
  }
  return Found::Database;
}

std::string file_uri(const std::string& name, std::string_view parameter) {
  std::string uri = "file:";
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 || c == '/' || c == '.' || c == '_' || c == '-' || c == '~') {
      uri += c;
    } else {
      uri += fmt::format("%{:02X}", u);
    }
  }
  uri += '?';
  uri += parameter;
  return uri;
}

StoreResult<void> judge_tables(sqlite3* db) {
  auto version = sql::query_optional_int(db, "PRAGMA user_version");
  if (!version) return std::unexpected(std::move(version.error()));
  auto own = sql::query_optional_int(db, kOwnTables);
  if (!own) return std::unexpected(std::move(own.error()));
  const std::int64_t found = version->value_or(0);
  if (own->value_or(0) < kOwnTableCount) {
    auto any = sql::query_optional_int(db, "SELECT COUNT(*) FROM sqlite_master");
    if (!any) return std::unexpected(std::move(any.error()));
    if (any->value_or(0) == 0 && found == 0) return {};
    return std::unexpected(MetricsStoreError::not_a_store(found, migrations::kSchemaVersion));
  }
  if (found > migrations::kSchemaVersion || found < 0) {
    return std::unexpected(MetricsStoreError::unknown_schema(found, migrations::kSchemaVersion));
  }
  return {};
}

// Opens `uri` read-only and judges its tables and version.
StoreResult<void> judge(const std::string& uri) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection connection(raw);
  if (rc != SQLITE_OK) return std::unexpected(damage_named(sql::failure(raw, rc)));
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  auto judged = judge_tables(raw);
  if (!judged) return std::unexpected(damage_named(std::move(judged.error())));
  return judged;
}

StoreResult<void> copy_main(const std::string& name, const fs::path& copy) {
  auto file = vfs_file::ReadOnlyFile::open(name);
  if (!file) return std::unexpected(std::move(file.error()));
  return file->copy_to(copy);
}

// Reads copies of `name` (and of its -wal when `with_log`) in a folder of
// their own: a log no live connection indexes (no -shm beside it), or the
// main file of a store that may be live, is judged without making a file
// beside the store or reading pages a checkpoint may be writing.
StoreResult<void> judge_copies(const std::string& name, bool with_log) {
  std::array<unsigned char, 8> random{};
  sqlite3_randomness(static_cast<int>(random.size()), random.data());
  std::string tag;
  for (const unsigned char b : random) tag += fmt::format("{:02x}", b);
  const fs::path folder = fs::temp_directory_path() / ("qel-metrics-look-" + tag);
  std::error_code error;
  fs::create_directory(folder, error);
  if (error) return std::unexpected(MetricsStoreError::io(error));
  const fs::path copy = folder / "metrics.sqlite";
  // The -wal holds no lock of SQLite's: only the main file is read through its layer.
  auto copied = copy_main(name, copy);
  if (copied && with_log) {
    fs::copy_file(name + "-wal", copy.string() + "-wal", error);
    if (error) copied = std::unexpected(MetricsStoreError::io(error));
  }
  auto judged = copied ? judge(file_uri(copy.string(), with_log ? "mode=ro" : "immutable=1")) : copied;
  fs::remove_all(folder, error);
  return judged;
}

bool log_content_unreadable(const MetricsStoreError& error) {
  return error.kind() == MetricsStoreError::Kind::NotAStore || error.kind() == MetricsStoreError::Kind::UnreadableFile;
}

}  // namespace

MetricsStoreError damage_named(MetricsStoreError error) {
  if (!error.shows_damage()) return error;
  return MetricsStoreError::unreadable(Unreadable::Damaged, fmt::format("SQLite: {}", error.sqlite_source()->message));
}

StoreResult<void> check_readable(const std::string& name) {
  // A live store always has its -wal, and a checkpoint may be writing the
  // main file: only without one is the main file read alone, in place.
  const bool log_beside = is_file(name + "-wal");
  auto found = look_at_file(name, log_beside);
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found != Found::Database) return {};
  // Read as immutable, the main file makes no -wal or -shm beside it; such a
  // read of a live store would meet pages in flux and disturb the locks of
  // the connections beside it, so it is never made while a -wal stands.
  if (!log_beside) return judge(file_uri(name, "immutable=1"));
  auto with_log = is_file(name + "-shm") ? judge(file_uri(name, "mode=ro")) : judge_copies(name, true);
  if (with_log || !log_content_unreadable(with_log.error())) return with_log;
  if (auto alone = judge_copies(name, false); !alone) return with_log;
  // The file alone is a store the log beside it turns into something else.
  return std::unexpected(MetricsStoreError::unreadable(Unreadable::ForeignWal, name + "-wal"));
}

}  // namespace qel_metrics_store::readable
