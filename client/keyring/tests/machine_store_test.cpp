/*
 * Runs the machine store against real files in the fixture's folder, with the fixture's clock and
 * recorded sleeps in place of real waiting. The tests go through the public store handle and then
 * look at the unsealed text, the files left on disk and the captured log events. Together they fix
 * the file format, the handling of unusable files, the retry and sweep limits and the rule that
 * secrets stay out of the log.
 */
#include "qel_keyring/machine.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "qel_observability/testing/capture.hpp"
#include "store_fixture.hpp"
#include "table.hpp"

namespace qel_keyring::testing {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

// Even remove, which is a writing operation, must not create a store file when there is nothing to
// delete.
TEST_F(StoreTest, NoFileMeansNoEntriesAndNothingIsCreated) {
  auto s = store();
  EXPECT_TRUE(s.get("svc", "acc").error().is<KeyringError::NotFound>());
  EXPECT_EQ(s.has("svc", "acc"), false);
  auto removed = s.remove("svc", "acc");
  ASSERT_FALSE(removed.has_value());
  EXPECT_EQ(error_display(removed.error()), "no credential found for service='svc' account='acc'");
  EXPECT_FALSE(fs::exists(store_path()));
}

TEST_F(StoreTest, SetCreatesTheFolderAndFileAndLeavesNoLock) {
  auto s = store();
  ASSERT_TRUE(s.set("svc", "acc", "pw").has_value());
  EXPECT_EQ(store_plaintext(), R"({"version":1,"entries":{"svc":{"acc":"pw"}}})");
  EXPECT_FALSE(fs::exists(lock_file()));
  EXPECT_EQ(s.get("svc", "acc"), "pw");
  EXPECT_EQ(s.has("svc", "acc"), true);
  EXPECT_EQ(s.has("svc", "other"), false);
  ASSERT_TRUE(s.set("svc", "acc", "new").has_value());
  EXPECT_EQ(s.get("svc", "acc"), "new");
  // Handles keep no state: a second one sees the same file.
  EXPECT_EQ(MachineKeyringStore(store_path(), options()).get("svc", "acc"), "new");
}

// The mask reads every secret at once, another handle's too; an absent
// file lists none.
TEST_F(StoreTest, ListsEverySecretOfEveryService) {
  auto s = store();
  EXPECT_EQ(s.all_secrets(), std::vector<std::string>());
  ASSERT_TRUE(s.set("svc", "acc", "pw-1").has_value());
  ASSERT_TRUE(MachineKeyringStore(store_path(), options()).set("other", "acc", "pw-2").has_value());
  ASSERT_TRUE(s.set("svc", "second", "pw-3").has_value());
  ASSERT_TRUE(s.remove("svc", "acc").has_value());
  auto listed = s.all_secrets();
  ASSERT_TRUE(listed.has_value());
  // Sorted so that the check does not depend on the order of listing. The removed "pw-1" must be
  // gone while the other account of the same service stays.
  std::ranges::sort(*listed);
  EXPECT_EQ(*listed, (std::vector<std::string>{"pw-2", "pw-3"}));
}

// Every write by any handle (as by another program) gives the store a new
// stamp, a secret of the same length at once after too; reading keeps it;
// the machine key's coming and going changes it too.
TEST_F(StoreTest, AnyWritersChangeGivesANewStampAndReadingKeepsIt) {
  auto watched = store();
  auto other = store();
  std::vector<std::string> stamps = {watched.change_stamp()};
  EXPECT_EQ(stamps.back(), "absent absent");
  // The three secrets have equal length, so a stamp built on the file size alone would not change
  // between them.
  for (const char* secret : {"pw-1", "pw-2", "pw-3"}) {
    ASSERT_TRUE(other.set("svc", "acc", secret).has_value());
    stamps.push_back(watched.change_stamp());
    ASSERT_TRUE(watched.get("svc", "acc").has_value());
    EXPECT_EQ(watched.change_stamp(), stamps.back());
  }
  ASSERT_TRUE(other.remove("svc", "acc").has_value());
  stamps.push_back(watched.change_stamp());
  // Five stamps were gathered: absent, three writes and a removal. After sorting, unique returns
  // the range of surplus elements, which begins at the end only when no two stamps are equal.
  std::ranges::sort(stamps);
  EXPECT_EQ(std::ranges::unique(stamps).begin(), stamps.end());
  // A read needs the key too: the key gone is a change, and so is its return.
  const std::string present = watched.change_stamp();
  // Renaming moves the key away without altering it, so bringing it back has to restore the very
  // same stamp.
  const fs::path key = dp::key_path(options().key_dir);
  fs::rename(key, key.string() + ".away");
  EXPECT_NE(watched.change_stamp(), present);
  fs::rename(key.string() + ".away", key);
  EXPECT_EQ(watched.change_stamp(), present);
}

// Two handles (as two processes) making one entry: the first stored stays,
// and the second is told it.
TEST_F(StoreTest, CreateIfAbsentKeepsTheFirstStoredSecret) {
  auto first = store();
  MachineKeyringStore second(store_path(), options());
  EXPECT_EQ(first.create_if_absent("svc", "acc", "one"), "one");
  // The second handle gets "one", the secret in force, rather than an error or its own "two".
  EXPECT_EQ(second.create_if_absent("svc", "acc", "two"), "one");
  EXPECT_EQ(second.get("svc", "acc"), "one");
  EXPECT_FALSE(fs::exists(lock_file()));
  // The size limit applies here as it does to set.
  EXPECT_TRUE(first.create_if_absent("svc", "big", std::string(kMaxSecretLen + 1, 'x'))
                  .error()
                  .is<KeyringError::TooLarge>());
}

// Entries are ordered by bytes, hence "B" before "y", whatever the order of writing. Removing the
// last entry leaves a file with an empty table, not a missing file.
TEST_F(StoreTest, WritesCompactSortedJsonAndPrunesEmptyServices) {
  auto s = store();
  ASSERT_TRUE(s.set("b", "y", "2").has_value());
  ASSERT_TRUE(s.set("a", "x", "1").has_value());
  ASSERT_TRUE(s.set("b", "B", "3").has_value());
  EXPECT_EQ(store_plaintext(), R"({"version":1,"entries":{"a":{"x":"1"},"b":{"B":"3","y":"2"}}})");
  ASSERT_TRUE(s.remove("a", "x").has_value());
  EXPECT_EQ(store_plaintext(), R"({"version":1,"entries":{"b":{"B":"3","y":"2"}}})");
  // The service exists but has no such account, which is NotFound just as for an unknown service.
  EXPECT_TRUE(s.remove("b", "x").error().is<KeyringError::NotFound>());
  ASSERT_TRUE(s.remove("b", "y").has_value());
  ASSERT_TRUE(s.remove("b", "B").has_value());
  EXPECT_EQ(store_plaintext(), R"({"version":1,"entries":{}})");
}

TEST_F(StoreTest, SecretsReadBackByteForByte) {
  auto s = store();
  // The length 8 covers three letters and five control characters. The single zero byte is built
  // by count, since a literal would end at it and give an empty string.
  const std::string secrets[] = {"q\"uo\\te", std::string("ctl\x01\x1f\t\n\r", 8), "Пароль ёЁ", std::string(1, '\0'),
                                 "€😀"};
  for (std::size_t i = 0; i < std::size(secrets); ++i) {
    ASSERT_TRUE(s.set("svc", "acc" + std::to_string(i), secrets[i]).has_value()) << i;
  }
  for (std::size_t i = 0; i < std::size(secrets); ++i) EXPECT_EQ(s.get("svc", "acc" + std::to_string(i)), secrets[i]);
  EXPECT_NE(store_plaintext().find(R"("ctl\u0001\u001f\t\n\r")"), std::string::npos);
  EXPECT_NE(store_plaintext().find("\"Пароль ёЁ\""), std::string::npos);
}

// The limit is 32 * 1024 = 32768 bytes: that length is stored, one byte more is refused.
TEST_F(StoreTest, SizeLimitIsExactlyThirtyTwoKibibytes) {
  auto s = store();
  auto too_large = s.set("svc", "acc", std::string(kMaxSecretLen + 1, 'x'));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(error_display(too_large.error()), "secret too large: 32769 bytes (max 32768)");
  EXPECT_FALSE(fs::exists(store_dir())) << "a refused secret touches no file";
  ASSERT_TRUE(s.set("svc", "acc", std::string(kMaxSecretLen, 'x')).has_value());
  EXPECT_EQ(s.get("svc", "acc")->size(), kMaxSecretLen);
}

TEST_F(StoreTest, RefusesTextsThatAreNotUtf8) {
  auto s = store();
  // The byte 0xff occurs nowhere in valid UTF-8. The refusal comes from encoding the table, before
  // a store file is written.
  auto bad = s.set("svc", "acc", "\xff");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(error_display(bad.error()), "keyring backend error: таблица секретов не собралась в JSON: Data");
  EXPECT_FALSE(fs::exists(store_path()));
}

TEST_F(StoreTest, UnusableFilesAreUnreadableAndLeftAsTheyWere) {
  struct Case {
    std::string plaintext;
    std::string detail_start;
  };
  // The start of each detail tells which parse refused the text. The number is read first, so -1,
  // a repeated version, a cut-off file and broken syntax fail there; missing, repeated or
  // misshapen entries pass it and fail on the full table.
  const Case cases[] = {
      {R"({"version":2,"entries":{}})", "формат файла 2 новее известного 1"},
      {"{}", "номер формата: форма записи не та"},
      {R"({"version":-1,"entries":{}})", "номер формата: форма записи не та"},
      {R"({"version":1})", "таблица секретов: форма записи не та"},
      {R"({"version":1,"entries":{"s":{"a":5}}})", "таблица секретов: форма записи не та"},
      {R"({"version":1,"version":1,"entries":{}})", "номер формата: форма записи не та"},
      {R"({"version":1,"entries":{},"entries":{}})", "таблица секретов: форма записи не та"},
      {R"({"version":1,"entries":{"s":{"a":"b")", "номер формата: файл обрывается на середине"},
      {R"({"version":1,"entries":{}} x)", "номер формата: содержимое не JSON"},
      {"not json", "номер формата: содержимое не JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plaintext);
    write_store_plaintext(c.plaintext);
    const std::string before = read_text(store_path());
    auto s = store();
    ScopedCapture capture;
    // Set and remove must fail like the reads. Treating an unreadable store as empty would replace
    // it and lose the secrets inside.
    for (auto result : {s.get("s", "a").error(), s.has("s", "a").error(), s.set("s", "a", "x").error(),
                        s.remove("s", "a").error()}) {
      const auto* unreadable = result.as<KeyringError::StoreUnreadable>();
      ASSERT_NE(unreadable, nullptr) << error_display(result);
      EXPECT_TRUE(unreadable->detail.starts_with(c.detail_start)) << unreadable->detail;
      EXPECT_EQ(unreadable->path, store_path().string());
    }
    EXPECT_EQ(read_text(store_path()), before);
    // The writing operations must release the lock on their failure path too.
    EXPECT_FALSE(fs::exists(lock_file()));
    const auto warned = capture->find(Level::Warn, "qel::keyring", "machine secret store is unreadable");
    ASSERT_TRUE(warned.has_value());
    EXPECT_EQ(warned->field_text("path"), store_path().string());
  }
}

TEST_F(StoreTest, DetailNamesLineAndColumn) {
  // The second line is "version":1} and its closing brace is character 12, the point where the
  // missing entries become certain.
  write_store_plaintext("{\n\"version\":1}");
  auto error = store().get("s", "a").error();
  EXPECT_EQ(error.as<KeyringError::StoreUnreadable>()->detail,
            "таблица секретов: форма записи не та (строка 2, столбец 12)");
}

// The text would be a valid table once unsealed, but it was never sealed, so it fails at unsealing
// and is not read as plain JSON.
TEST_F(StoreTest, PlainJsonIsNotTakenForAProtectedFile) {
  fs::create_directories(store_dir());
  write_text(store_path(), R"({"version":1,"entries":{"svc":{"acc":"pw"}}})");
  auto error = store().get("svc", "acc").error();
  const auto* unreadable = error.as<KeyringError::StoreUnreadable>();
  ASSERT_NE(unreadable, nullptr);
  EXPECT_TRUE(unreadable->detail.starts_with("linux machine key store: unprotect failed: "))
      << unreadable->detail;
}

TEST_F(StoreTest, AnotherMachinesFileIsUnreadable) {
  write_store_plaintext(R"({"version":1,"entries":{}})");
  MachineStoreOptions other = options();
  other.key_dir = root_ / "other-key";
  // Protecting an empty text first gets the other key folder into use, so the read below meets a
  // key that does not fit rather than no key.
  ASSERT_TRUE(dp::protect({}, other.key_dir).has_value());
  auto error = MachineKeyringStore(store_path(), other).get("s", "a").error();
  ASSERT_TRUE(error.is<KeyringError::StoreUnreadable>());
  EXPECT_TRUE(error.as<KeyringError::StoreUnreadable>()->detail.starts_with(
      "linux machine key store: unprotect failed: "));
}

TEST_F(StoreTest, ReadsOlderAndLooserFormsAndWritesTheCurrentOne) {
  // Loose in several ways at once: an unknown field, free spacing, entries before the version, a
  // repeated account and the older number 0.
  write_store_plaintext(
      " { \"extra\": [1, {\"x\": null}], \"entries\": {\"s\": {\"a\": \"old\", \"a\": \"new\"}, \"t\": {\"b\": \"1\"}},"
      " \"version\": 0 } \n");
  auto s = store();
  // Of two equal accounts the later one wins.
  EXPECT_EQ(s.get("s", "a"), "new");
  ASSERT_TRUE(s.set("u", "c", "2").has_value());
  // One write brings the file to the current form: number 1, no spaces, one "a", and the unknown
  // field dropped.
  EXPECT_EQ(store_plaintext(), R"({"version":1,"entries":{"s":{"a":"new"},"t":{"b":"1"},"u":{"c":"2"}}})");
}

TEST_F(StoreTest, RetriesAFileThatCannotBeRead) {
  fs::create_directories(store_path());  // a folder where the file should be
  ScopedCapture capture;
  auto error = store().get("s", "a").error();
  // A file that cannot be read is a Backend error; StoreUnreadable is kept for content that was
  // read but could not be used.
  ASSERT_TRUE(error.is<KeyringError::Backend>()) << error_display(error);
  EXPECT_EQ(error_display(error), "keyring backend error: Is a directory (os error 21)");
  const auto warnings = capture->with_target("qel::keyring");
  ASSERT_EQ(warnings.size(), 3u);
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    EXPECT_EQ(warnings[i].message, "файл хранилища секретов не открылся, пробую ещё раз");
    EXPECT_EQ(warnings[i].field_text("attempt"), std::to_string(i + 1));
  }
  // Three attempts have two pauses between them: none before the first and none after the last.
  EXPECT_EQ(sleeps_, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{50}, std::chrono::milliseconds{50}}));
}

TEST_F(StoreTest, SweepsOnlyOldTemporaryFilesOfTheStore) {
  fs::create_directories(store_dir());
  const auto now = clock_->now();
  const fs::path old_temp = store_dir() / "secrets.dat.42.1.tmp";
  const fs::path young_temp = store_dir() / "secrets.dat.42.2.tmp";
  const fs::path foreign_temp = store_dir() / "other.dat.42.1.tmp";
  for (const auto& p : {old_temp, young_temp, foreign_temp}) write_text(p, "x");
  // The limit is 3600 seconds, so these two files lie one second to either side of it. The third
  // is far older but belongs to another store name and must stay.
  set_modified(old_temp, now - std::chrono::seconds{3601});
  set_modified(young_temp, now - std::chrono::seconds{3599});
  set_modified(foreign_temp, now - std::chrono::hours{5});
  // A single write is what sets off the sweep.
  ASSERT_TRUE(store().set("s", "a", "x").has_value());
  EXPECT_FALSE(fs::exists(old_temp));
  EXPECT_TRUE(fs::exists(young_temp));
  EXPECT_TRUE(fs::exists(foreign_temp));
}

TEST_F(StoreTest, TemporaryFileIsNamedByProcessAndTimeWithDots) {
  // Needs a clock that stands still: the same instant is read here and again inside temp_path.
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch()).count();
  EXPECT_EQ(detail::temp_path(store_path(), *clock_),
            store_dir() / ("secrets.dat." + std::to_string(qel_platform::process::current_process_id()) + "." +
                           std::to_string(nanos) + ".tmp"));
}

TEST_F(StoreTest, LogsServiceAccountAndLengthButNeverTheSecret) {
  ScopedCapture capture;
  auto s = store();
  const std::string secret = "TopSecret-123";
  ASSERT_TRUE(s.set("svc", "acc", secret).has_value());
  ASSERT_TRUE(s.get("svc", "acc").has_value());
  ASSERT_TRUE(s.has("svc", "acc").has_value());
  ASSERT_TRUE(s.remove("svc", "acc").has_value());
  struct Expected {
    std::string message;
    std::string field;
    std::string value;
  };
  // The length 13 is that of "TopSecret-123": the log may tell the size of a secret but not its
  // text.
  const Expected expected[] = {
      {"secret stored in machine store", "len", "13"},
      {"secret retrieved from machine store", "len", "13"},
      {"secret presence checked in machine store", "present", "true"},
      {"secret deleted from machine store", "account", "acc"},
  };
  for (const auto& e : expected) {
    const auto event = capture->find(Level::Debug, "qel::keyring", e.message);
    ASSERT_TRUE(event.has_value()) << e.message;
    EXPECT_EQ(event->field_text("service"), "svc");
    EXPECT_EQ(event->field_text(e.field), e.value) << e.message;
  }
  EXPECT_EQ(capture->find(Level::Debug, "qel::keyring", "secret stored in machine store")->field_text("encrypted"),
            "true");
  // Searches the fields of all captured events at any level, so a new log field that carries the
  // secret fails here.
  for (const auto& event : capture->events()) {
    for (const auto& field : event.fields) {
      EXPECT_EQ(event.field_text(field.name)->find(secret), std::string::npos) << event.message;
    }
  }
}

// Accounts and services differ by letter case, and same_account gives its answer from the two
// accounts alone.
TEST_F(StoreTest, ComparesAccountsAndEntriesByBytes) {
  auto s = store();
  EXPECT_TRUE(s.same_account("ignored", "admin", "admin"));
  EXPECT_FALSE(s.same_account("svc", "admin", "Admin"));
  EXPECT_TRUE(s.same_entry("svc", "a", "svc", "a"));
  EXPECT_FALSE(s.same_entry("svc", "a", "Svc", "a"));
  EXPECT_FALSE(s.same_entry("svc", "a", "svc", "b"));
  // The debug text shows the path and nothing of the content; the file need not exist.
  EXPECT_EQ(MachineKeyringStore("/d/secrets.dat").debug_text(), R"(MachineKeyringStore { path: "/d/secrets.dat" })");
}

TEST_F(StoreTest, DefaultPathLivesInTheProgramDataDirectory) {
  const char* previous = std::getenv("LOCALAPPDATA");
  // Copied because the pointer from getenv may no longer hold the old value after setenv.
  const std::string saved = previous ? previous : "";
  ::setenv("LOCALAPPDATA", root_.c_str(), 1);
  EXPECT_EQ(default_store_path(), root_ / "com.qel.desktop" / "secrets.dat");
  // Has to run before the variable is put back, as the default path is taken from it.
  EXPECT_EQ(machine_store()->debug_text(),
            "MachineKeyringStore { path: \"" + (root_ / "com.qel.desktop" / "secrets.dat").string() + "\" }");
  // The environment belongs to the whole process, so later tests would see the change. A variable
  // that was unset is removed again rather than left empty.
  if (previous) ::setenv("LOCALAPPDATA", saved.c_str(), 1);
  else ::unsetenv("LOCALAPPDATA");
}

}  // namespace
}  // namespace qel_keyring::testing
