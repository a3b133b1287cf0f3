/*
 * Keeps secrets, grouped by service and account, in one sealed JSON file. A read loads the bytes,
 * unseals them, parses the format number alone and then the whole table; a write encodes the
 * table, seals the text and renames a finished temporary file over the store. ReadStreak travels
 * through the reading side to choose the log level of failures and is ended by a successful read.
 * No function here takes the store lock, so a caller that reads, changes and writes back has to
 * hold it throughout, or another writer's change in between is lost.
 */
#include "table.hpp"

#include <fmt/format.h>

#include "dpapi.hpp"
#include "file_ops.hpp"
#include "qel_base/json.hpp"
#include "qel_base/records.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/process.hpp"
#include "store_lock.hpp"
#include "wipe.hpp"

namespace qel_keyring::detail {

// The format number alone, read before the whole table so that a newer
// format is reported as such rather than as a shape mismatch.
struct Probe {
  // The record requires this field, so the zero never stands in for a missing number: "{}" fails
  // to parse.
  std::uint32_t version = 0;
};

// Names only the number; other fields are passed over, so a newer format may have entries of a
// shape this code cannot parse and still be recognised.
constexpr auto qel_record(qel_base::records::Tag<Probe>) {
  using namespace qel_base::records;
  return struct_record<Probe>("Probe", required("version", &Probe::version));
}

// Both fields are required: {"version":1} without entries is a shape mismatch, not an empty table.
constexpr auto qel_record(qel_base::records::Tag<Table>) {
  using namespace qel_base::records;
  return struct_record<Table>("Table", required("version", &Table::version), required("entries", &Table::entries));
}

namespace {

constexpr std::string_view kTableTarget = "qel::keyring";
constexpr std::chrono::milliseconds kRetryPause{50};
// Shared by opening the store and by replacing it. The pause comes before the second and third
// attempts only, so a call sleeps at most 2 * 50 = 100 ms.
constexpr int kAttempts = 3;
// One hour. A younger temporary file may belong to a writer still at work, so the sweep leaves it.
constexpr std::chrono::seconds kTempFileAge{3600};

KeyringError table_backend(std::string text) { return KeyringError{KeyringError::Backend{std::move(text)}}; }

// Logs and builds the error in one step, so every unusable store leaves a log entry. The log line
// comes first because the return moves the detail away.
KeyringError unreadable(const std::filesystem::path& path, std::string detail, ReadStreak& streak) {
  qel_observability::log(streak.failed(), kTableTarget, "machine secret store is unreadable",
                         {{"path", path.string()}, {"detail", detail}});
  return KeyringError{KeyringError::StoreUnreadable{path.string(), std::move(detail)}};
}

// Gives texts such as "таблица секретов: форма записи не та (строка 2, столбец 12)". It carries
// the position but no piece of the content, which could be a secret.
std::string json_detail(std::string_view context, const qel_base::json::Error& error) {
  std::string_view category;
  switch (error.category) {
    case qel_base::json::ErrorCategory::Syntax: category = "содержимое не JSON"; break;
    case qel_base::json::ErrorCategory::Eof: category = "файл обрывается на середине"; break;
    case qel_base::json::ErrorCategory::Data: category = "форма записи не та"; break;
  }
  return fmt::format("{}: {} (строка {}, столбец {})", context, category, error.line, error.column);
}

// Borrows the bytes without copying, so no second plain text arises; the buffer must outlive the
// view.
std::string_view as_text(const qel_platform::data_protection::Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The whole file in at most three attempts; nothing when there is no file.
std::expected<std::optional<qel_platform::data_protection::Bytes>, KeyringError> read_blob(
    const std::filesystem::path& path, const MachineStoreOptions& options, ReadStreak& streak) {
  std::error_code err;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) options.sleep(kRetryPause);
    auto blob = read_file(path);
    if (blob) return std::move(*blob);
    err = blob.error();
    // Absence is an answer, not a failure: it returns at once with no retry and no log line.
    if (err == std::errc::no_such_file_or_directory) return std::nullopt;
    qel_observability::log(streak.failed(), kTableTarget, "файл хранилища секретов не открылся, пробую ещё раз",
                           {{"path", path.string()}, {"attempt", attempt}, {"error", os_text(err)}});
  }
  // Only the last attempt's error reaches the caller; the earlier ones are in the log.
  return std::unexpected(access_error("", err));
}

// A path ending in a separator has no file name and falls back to the default one. Temporary names
// and the sweep both use this result, so they agree on the prefix.
std::string store_file_name(const std::filesystem::path& store_path) {
  return store_path.has_filename() ? store_path.filename().string() : std::string("secrets.dat");
}

// Leftovers of writers that died between writing and renaming.
void sweep_temp_files(const std::filesystem::path& dir, std::string_view file_name, const qel_platform::Clock& clock) {
  // Sweeping is a side job: a folder that does not open or a leftover that cannot be removed does
  // not fail the write.
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const auto name = entry.path().filename().string();
    // The prefix ties the sweep to this store: for secrets.dat it takes secrets.dat.42.1.tmp when
    // over an hour old, but not other.dat.42.1.tmp.
    if (name.starts_with(file_name) && name.ends_with(".tmp") && is_older_than(entry.path(), kTempFileAge, clock)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

// The data is synced before the file is closed and later renamed, so the rename does not put a
// half-written file in the store's place. The result of close counts too, as a write error may
// surface only there.
std::expected<void, std::error_code> write_new_file(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> data) {
  auto file = qel_platform::files::create_exclusive(path, qel_platform::files::Sharing::Machine);
  if (!file) return std::unexpected(file.error());
  if (auto written = write_and_sync(*file, data); !written) return written;
  return file->close();
}

// The old store stays in place until the rename succeeds, so a failure at any step leaves the
// previous secrets readable. Both failure paths delete the temporary file.
std::expected<void, KeyringError> replace_file(const std::filesystem::path& store_path, std::span<const std::uint8_t> blob,
                                               const MachineStoreOptions& options) {
  const auto temp = temp_path(store_path, *options.clock);
  if (auto written = write_new_file(temp, blob); !written) {
    (void)qel_platform::files::remove_file(temp);
    return std::unexpected(table_backend("временный файл: " + os_text(written.error())));
  }
  std::error_code err;
  // Only the rename is repeated, with the same finished temporary file. It can fail briefly, for
  // instance while another process has the store open.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) options.sleep(kRetryPause);
    auto replaced = qel_platform::files::replace_file(temp, store_path);
    if (replaced) return {};
    err = replaced.error();
  }
  (void)qel_platform::files::remove_file(temp);
  return std::unexpected(table_backend("подмена файла: " + os_text(err)));
}

}  // namespace

// Sealing and unsealing both ask here, so one set of options leads to one key for both.
std::filesystem::path key_dir_of(const MachineStoreOptions& options) {
  return options.key_dir.empty() ? qel_platform::data_protection::default_key_dir() : options.key_dir;
}

// The file lies in the store's own folder so that the rename stays within one file system. The
// prefix and the ".tmp" ending are what sweep_temp_files looks for; change them together.
std::filesystem::path temp_path(const std::filesystem::path& store_path, const qel_platform::Clock& clock) {
  return store_path.parent_path() / fmt::format("{}.{}.{}.tmp", store_file_name(store_path),
                                                qel_platform::process::current_process_id(), unix_nanos(clock));
}

// Only the secrets are zeroed; service and account names are freed as they are.
Table::~Table() {
  for (auto& [service, accounts] : entries) {
    for (auto& [account, secret] : accounts) wipe_string(secret);
  }
}

// The pointer leads into the table and holds until the entry is erased or the table dropped; put
// changes the text behind it. A stored empty secret gives a non-null pointer, so it differs from
// an absent one.
const std::string* Table::find(std::string_view service, std::string_view account) const {
  const auto s = entries.find(std::string(service));
  if (s == entries.end()) return nullptr;
  const auto a = s->second.find(std::string(account));
  return a == s->second.end() ? nullptr : &a->second;
}

// Wiping comes before assigning, since a longer secret may need a new buffer and the old one would
// be freed with its text. The new secret must therefore not be a view into the slot it replaces.
void Table::put(std::string_view service, std::string_view account, std::string_view secret) {
  auto& slot = entries[std::string(service)][std::string(account)];
  wipe_string(slot);
  slot.assign(secret);
}

// The secret is zeroed while its node still exists. Dropping the emptied service keeps "svc":{}
// out of the file.
bool Table::erase(std::string_view service, std::string_view account) {
  const auto s = entries.find(std::string(service));
  if (s == entries.end()) return false;
  const auto a = s->second.find(std::string(account));
  if (a == s->second.end()) return false;
  wipe_string(a->second);
  s->second.erase(a);
  if (s->second.empty()) entries.erase(s);
  return true;
}

// The first pass checks UTF-8 and adds up the size, the second writes, so a refused table produces
// no text at all. For svc, acc and pw the bound is 64 + (18 + 8) + (30 + 8) = 128, while the text
// takes 44 bytes.
std::expected<std::string, KeyringError> encode_table(const Table& table) {
  // Every byte takes at most six characters escaped ("\u001f"), so one
  // reservation holds the whole text and no partial copy of a secret is
  // left in a freed buffer.
  std::size_t bound = 64;
  for (const auto& [service, accounts] : table.entries) {
    if (!qel_base::unicode::is_valid_utf8(service)) return std::unexpected(table_backend("таблица секретов не собралась в JSON: Data"));
    // Two quotes, a colon, two braces and a comma make six of these eight bytes.
    bound += 6 * service.size() + 8;
    for (const auto& [account, secret] : accounts) {
      if (!qel_base::unicode::is_valid_utf8(account) || !qel_base::unicode::is_valid_utf8(secret)) {
        return std::unexpected(table_backend("таблица секретов не собралась в JSON: Data"));
      }
      // Four quotes, a colon and a comma make six of these eight. New punctuation in the loop
      // below has to fit these allowances, or the buffer may grow and leave a copy behind.
      bound += 6 * (account.size() + secret.size()) + 8;
    }
  }
  std::string out;
  out.reserve(bound);
  // Writes the number the table holds. A table made for an absent file holds 0, so the caller sets
  // the current number before writing.
  out.append(R"({"version":)").append(std::to_string(table.version)).append(R"(,"entries":{)");
  bool first_service = true;
  for (const auto& [service, accounts] : table.entries) {
    if (!first_service) out.push_back(',');
    first_service = false;
    qel_base::json::append_string(out, service);
    out.append(":{");
    bool first_account = true;
    for (const auto& [account, secret] : accounts) {
      if (!first_account) out.push_back(',');
      first_account = false;
      qel_base::json::append_string(out, account);
      out.push_back(':');
      qel_base::json::append_string(out, secret);
    }
    out.push_back('}');
  }
  out.append("}}");
  return out;
}

namespace {

std::expected<Table, KeyringError> read_sealed_table(const std::filesystem::path& store_path,
                                                     const MachineStoreOptions& options, ReadStreak& streak) {
  auto blob = read_blob(store_path, options, streak);
  if (!blob) return std::unexpected(blob.error());
  // Without a file nothing is unsealed, so a first read needs no key.
  if (!*blob) return Table{};

  auto plain = dpapi_unprotect(**blob, key_dir_of(options));
  if (!plain) return std::unexpected(unreadable(store_path, dpapi_display(plain.error()), streak));

  // Repeated services or accounts: the last one wins; a repeated "version"
  // or "entries" is refused by the records themselves.
  const qel_base::json::ReadOptions read_options{.refuse_duplicates = false};
  const auto probe = qel_base::records::from_text<Probe>(as_text(*plain), read_options);
  if (!probe) return std::unexpected(unreadable(store_path, json_detail("номер формата", probe.error()), streak));
  // Only newer numbers are refused; an older one such as 0 goes on to the full parse.
  if (probe->version > kFormatVersion) {
    return std::unexpected(
        unreadable(store_path, fmt::format("формат файла {} новее известного {}", probe->version, kFormatVersion),
                   streak));
  }
  auto table = qel_base::records::from_text<Table>(as_text(*plain), read_options);
  if (!table) return std::unexpected(unreadable(store_path, json_detail("таблица секретов", table.error()), streak));
  return std::move(*table);
}

}  // namespace

// Any success ends the streak, an absent file included; a failure leaves it running.
std::expected<Table, KeyringError> read_table(const std::filesystem::path& store_path, const MachineStoreOptions& options,
                                              ReadStreak& streak) {
  auto table = read_sealed_table(store_path, options, streak);
  if (table) streak.ended();
  return table;
}

std::expected<void, KeyringError> write_table(const std::filesystem::path& store_path, const Table& table,
                                              const MachineStoreOptions& options) {
  // Encoding and sealing come before the store's folder is created or swept, so a table that
  // cannot be encoded changes nothing there.
  auto text = encode_table(table);
  if (!text) return std::unexpected(text.error());
  std::expected<qel_platform::data_protection::Bytes, DpapiError> blob;
  {
    // The text holds all secrets in the open. The block ends right after sealing, so it is zeroed
    // whether sealing worked or not, and before the slower disk work.
    WipeOnExit wipe(*text);
    blob = dpapi_protect(as_bytes(*text), key_dir_of(options));
  }
  if (!blob) return std::unexpected(table_backend(dpapi_display(blob.error())));

  auto dir = store_dir(store_path);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(table_backend(os_text(ec)));

  sweep_temp_files(*dir, store_file_name(store_path), *options.clock);
  return replace_file(store_path, *blob, options);
}

}  // namespace qel_keyring::detail
