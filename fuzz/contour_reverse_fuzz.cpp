// The reverse unmasking of what the service sends, against a store that
// knows four pseudonyms: arbitrary text, and arbitrary JSON as a tool call's
// payload, a message payload and an error payload. Never a crash; no known
// pseudonym is left in what was unmasked; a text without one comes back as
// it was; and the real values a tool call is given are the store's own,
// whatever the service wrote under the contour's reserved member.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/db/handle.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace anonymizer = qel_exec_core::anonymizer;
namespace reverse = anonymizer::contour_reverse;
namespace db = qel_exec_core::db;
using nlohmann::json;

namespace {

struct Alias {
  anonymizer::MaskCategory category;
  std::string_view pseudonym;
  std::string_view real_value;
};

// The reverse text tests' store. No real value continues a pseudonym, and
// no pseudonym starts with a hexadecimal digit, so that an unmasked text can
// hold a known pseudonym only where one was missed.
constexpr std::array<Alias, 4> kAliases{{
    {anonymizer::MaskCategory::Host, "host_1a2b3c4d", "srv-1c-01"},
    {anonymizer::MaskCategory::User, "user_0a1b2c3d", "Иванов И.И."},
    {anonymizer::MaskCategory::OsUser, "os_user_0a1b2c3d", "CORP\\svc_1c"},
    {anonymizer::MaskCategory::Path, "path_00ff00ff", "C:\\1C\\logs"},
}};

struct Store {
  db::DbHandle handle;
  qel_platform::testing::FakeClock clock;

  static db::DbHandle opened() {
    auto handle = db::open_client_db(db::open_connection(":memory:").value());
    if (!handle || !db::migrate(handle->connection.get())) __builtin_trap();
    return std::move(*handle);
  }

  Store() : handle(opened()) {
    for (const Alias& alias : kAliases) {
      const db::mapping::NewAlias row{.pseudonym = std::string(alias.pseudonym),
                                      .real_value = std::string(alias.real_value),
                                      .related_keys = {},
                                      .source = "structural",
                                      .category = alias.category};
      if (!db::mapping::insert_alias(handle.connection.get(), clock, row)) __builtin_trap();
    }
  }
  sqlite3* connection() const { return handle.connection.get(); }
};

bool holds_known(std::string_view text) {
  return std::ranges::any_of(kAliases, [&](const Alias& a) { return text.find(a.pseudonym) != std::string_view::npos; });
}

bool known_pair(const anonymizer::RemaskPair& pair) {
  return std::ranges::any_of(kAliases, [&](const Alias& a) {
    return pair.pseudonym == a.pseudonym && pair.real_value == a.real_value;
  });
}

void expect_no_known_strings(const json& value) {
  if (value.is_string() && holds_known(value.get_ref<const std::string&>())) __builtin_trap();
  if (value.is_structured()) {
    for (const auto& item : value) expect_no_known_strings(item);
  }
}

void expect_sorted_known(const std::vector<std::string>& pseudonyms) {
  if (!std::ranges::is_sorted(pseudonyms) || std::ranges::adjacent_find(pseudonyms) != pseudonyms.end()) {
    __builtin_trap();
  }
  for (const auto& p : pseudonyms) {
    if (!holds_known(p)) __builtin_trap();
  }
}

void check_text(const Store& store, std::string_view text) {
  const auto unmasked = reverse::unmask_text(text, store.connection());
  if (!unmasked) return;
  if (holds_known(unmasked->text)) __builtin_trap();
  if (!holds_known(text) && unmasked->text != text) __builtin_trap();
  expect_sorted_known(unmasked->pseudonyms);
}

void check_tool_call(const Store& store, json payload) {
  const auto outcome = reverse::unmask_tool_args(payload, store.connection());
  if (!payload.is_object()) return;
  if (payload.contains(reverse::kMaskBuildFailed)) __builtin_trap();
  if (const auto args = payload.find("args"); args != payload.end()) expect_no_known_strings(*args);
  for (const auto& pair : reverse::read_unmasked_pairs(payload)) {
    if (!known_pair(pair)) __builtin_trap();
  }
  for (const auto& pair : outcome.unmasked_pairs) {
    if (!known_pair(pair)) __builtin_trap();
  }
  expect_sorted_known(outcome.pseudonyms_used);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Store store;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_text(store, text);
  auto parsed = qel_base::json::parse(text);
  if (!parsed) return 0;
  json value = *parsed;
  if (reverse::unmask_value(value, store.connection())) expect_no_known_strings(value);
  check_tool_call(store, *parsed);
  json message = *parsed;
  expect_sorted_known(reverse::unmask_payload(message, store.connection()).pseudonyms_used);
  json error = *parsed;
  expect_sorted_known(reverse::unmask_human_message(error, store.connection()).pseudonyms_used);
  return 0;
}
