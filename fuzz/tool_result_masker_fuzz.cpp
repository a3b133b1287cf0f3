// A tool result of arbitrary JSON masked by one fixed output schema. Never
// a crash or a hang, and no string of the masked result holds a value the
// masking replaced where it stands whole (a host's name also followed by its
// domain), as written or behind escapes (its own pseudonyms and fixed texts
// aside), but where a reading shows it continued into another value.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_exec_core/db/handle.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace anonymizer = qel_exec_core::anonymizer;
namespace masker = anonymizer::tool_result_masker;
using nlohmann::json;

namespace {

// Shorter values are replaced only where they stand as a word of their own.
constexpr std::size_t kRemaskedEverywhere = anonymizer::remasker::kWholeWordBelow;
// The store is started afresh now and then, so that its growth does not slow the runs.
constexpr int kRunsPerStore = 512;

json mask_as(std::string_view category) { return {{"x-qel-mask", category}}; }

const json& schema() {
  static const json value = {
      {"type", "object"},
      {"properties",
       {{"host", mask_as("pii.hostname")},
        {"user", mask_as("pii.user_login")},
        {"note", mask_as("none")},
        {"raw", mask_as("infrastructure")},
        {"count", {{"type", "integer"}}},
        {"rows",
         {{"type", "array"},
          {"items",
           {{"type", "object"},
            {"properties", {{"fio", mask_as("pii.fio")}, {"ip", mask_as("pii.ip_addr")}, {"mail", mask_as("pii.email")}}}}}}},
        {"by_host", {{"type", "object"}, {"additionalProperties", {{"type", "integer"}}}}}}}};
  return value;
}

// The property names the schema declares: keys the masking leaves as they are.
const std::set<std::string>& declared_keys() {
  static const std::set<std::string> keys = {"host", "user", "note", "raw", "count", "rows",
                                             "fio",  "ip",   "mail", "by_host"};
  return keys;
}

struct Store {
  std::unique_ptr<qel_exec_core::db::SharedDbHandle> db;
  anonymizer::mapping_events::MaskingEventRing events{16};
  qel_platform::testing::FakeClock clock;
  int runs = 0;

  Store() {
    auto handle = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection(":memory:").value());
    if (!handle || !qel_exec_core::db::migrate(handle->connection.get())) __builtin_trap();
    db = std::make_unique<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
  }
};

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text with every pseudonym and fixed text filled in, so that a value it
// happens to contain is not found there; as long as the text, so that
// offsets still map back through a reading.
std::string without(std::string text, const std::vector<std::string>& pseudonyms) {
  for (const std::string& pseudonym : pseudonyms) {
    if (pseudonym.empty()) continue;
    for (std::size_t at = text.find(pseudonym); at != std::string::npos; at = text.find(pseudonym, at + pseudonym.size())) {
      text.replace(at, pseudonym.size(), pseudonym.size(), '\x01');
    }
  }
  return ascii_lower(text);
}

// A text as written (no map) or as one decoded reading shows it: where
// values are looked for, and the text their borders are judged in.
struct View {
  std::string searched;
  std::string text;
  const anonymizer::remasker::Reading* reading = nullptr;
};

// The span of the written text that [at, end) of a view stands for; none
// where it starts or ends inside what one escape stands for.
std::optional<std::pair<std::size_t, std::size_t>> written_span(const View& view, std::size_t at, std::size_t end) {
  if (view.reading == nullptr) return std::pair(at, end);
  const std::size_t from = view.reading->starts[at];
  const std::size_t to = view.reading->ends[end];
  if (from == anonymizer::remasker::kNoPosition || to == anonymizer::remasker::kNoPosition) return std::nullopt;
  return std::pair(from, to);
}

// Traps where a view shows the value whole, unless a decoded reading shows
// it continued into another value at the same span ("srv-1c\u0421..." reads
// "srv-1cС..."): the masks leave that span as written.
void expect_not_whole(const std::vector<View>& views, const anonymizer::RemaskPair& pair) {
  const std::string needle = ascii_lower(pair.real_value);
  const bool host_name = anonymizer::remasker::is_host_name_pair(pair);
  const auto whole = [&](const std::string& text, std::size_t at, std::size_t end) {
    // A known value inside a longer one ("srv-1c-01x") is that other
    // value; a host followed by its domain ("srv-1c-01.corp") is that host.
    return host_name ? anonymizer::remasker::stands_as_host_name(text, at, end)
                     : anonymizer::remasker::stands_whole(text, at, end);
  };
  std::set<std::pair<std::size_t, std::size_t>> continued;
  for (const View& view : views) {
    if (view.reading == nullptr) continue;
    for (std::size_t at = view.searched.find(needle); at != std::string::npos; at = view.searched.find(needle, at + 1)) {
      if (whole(view.text, at, at + needle.size())) continue;
      if (const auto span = written_span(view, at, at + needle.size())) continued.insert(*span);
    }
  }
  for (const View& view : views) {
    for (std::size_t at = view.searched.find(needle); at != std::string::npos; at = view.searched.find(needle, at + 1)) {
      if (!whole(view.text, at, at + needle.size())) continue;
      const auto span = written_span(view, at, at + needle.size());
      if (!span || !continued.contains(*span)) __builtin_trap();
    }
  }
}

void collect_texts(const json& value, std::vector<std::string>& texts) {
  if (value.is_string()) {
    texts.push_back(value.get<std::string>());
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (!declared_keys().contains(key)) texts.push_back(key);
      collect_texts(member, texts);
    }
  } else if (value.is_array()) {
    for (const auto& item : value) collect_texts(item, texts);
  }
}

void expect_no_leak(const masker::MaskedToolResult& result, const masker::MaskCallInfo& call) {
  std::vector<std::string> pseudonyms;
  std::vector<anonymizer::RemaskPair> replaced;
  for (const auto& finding : result.findings) {
    pseudonyms.push_back(finding.replacement);
    replaced.push_back({finding.replacement, finding.real_value});
  }
  for (const auto& pair : call.unmasked_pairs) {
    pseudonyms.push_back(pair.pseudonym);
    replaced.push_back(pair);
  }
  pseudonyms.emplace_back(anonymizer::kSecretReplacement);
  pseudonyms.emplace_back(anonymizer::kHideText);
  std::vector<std::string> texts;
  collect_texts(result.value, texts);
  for (const std::string& text : texts) {
    // Each text as written and in every decoded reading of it.
    const auto readings = anonymizer::remasker::decoded_readings(text);
    std::vector<View> views{{without(text, pseudonyms), ascii_lower(text)}};
    for (const auto& reading : readings) views.push_back({without(reading.text, pseudonyms), ascii_lower(reading.text), &reading});
    for (const anonymizer::RemaskPair& pair : replaced) {
      if (qel_base::unicode::count_scalars(pair.real_value) >= kRemaskedEverywhere) expect_not_whole(views, pair);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = qel_base::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  static std::optional<Store> store;
  if (!store || ++store->runs > kRunsPerStore) store.emplace();

  const masker::MaskCallInfo call{.mcp_server_id = "1c-rac",
                                  .tool_name = "sessions",
                                  .arguments = {{"cluster", "srv-1c-01"}},
                                  .unmasked_pairs = {{"host_1a2b3c4d", "srv-1c-01"}},
                                  .trace_id = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value(),
                                  .session_id = std::nullopt,
                                  .elapsed_ms = 1};
  const anonymizer::AnonymizerContext context{*store->db, store->events, store->clock, nullptr};
  std::optional<std::expected<masker::MaskedToolResult, anonymizer::AnonymizerError>> outcome;
  boost::asio::io_context io;
  boost::asio::co_spawn(io, masker::mask_tool_result(context, call, std::move(*parsed), schema()),
                        [&](std::exception_ptr failure, auto result) {
                          if (failure) __builtin_trap();
                          outcome.emplace(std::move(result));
                        });
  io.run();
  if (!outcome) __builtin_trap();
  if (*outcome) expect_no_leak(**outcome, call);
  return 0;
}
