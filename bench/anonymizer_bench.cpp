// Throughput of the anonymizer's hot paths:
// - the masking of a large tool result (about 5 MB of JSON, a few thousand
//   values named by its output schema, free texts, a remasker over the call's
//   known pairs), pseudonyms already in qel.db as after the first such call,
//   next to our own JSON parse and write of the same result (the ratio is
//   masking time over that time);
// - `mask_line` of the adapter log mask over log lines, with 4,096 known pairs
//   registered and with none (the pattern pack alone);
// - the masking of that result against a mapping of 100,000 pairs, next to
//   the same against an empty mapping, each with the mapping's mask as the
//   bridge takes it for the call (the result's free texts are masked with
//   every value of the mapping);
// - the mapping's mask of 100,000 pairs after a result added values, next
//   to its first build;
// - the masking of that result with a server's secrets, next to the same
//   without them; and of a 3 MiB answer with fifty stored secrets, first
//   call and later ones, next to the same with none;
// - the longest wait for the database beside a result of 100,000 new values
//   and beside a call of 1,000,000 made-up pseudonyms;
// - the peak memory of masking a result of 300,000 hosts, per byte of it.
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/contour_reverse_layer.hpp"
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"
#include "support/bench_mapping.hpp"
#include "support/bench_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace anonymizer = qel_exec_core::anonymizer;
namespace masker = qel_exec_core::anonymizer::tool_result_masker;
using nlohmann::json;

constexpr std::size_t kRows = 2400;
constexpr std::size_t kUsers = 900;
constexpr std::size_t kHosts = 240;
constexpr std::size_t kBases = 400;
constexpr std::size_t kKnownPairs = 4096;
// A mapping of this many pairs of other values, as a long-lived installation holds.
constexpr std::size_t kLargeMapping = 100'000;

std::string user_name(std::size_t i) { return fmt::format("user.{:04}.buh", i); }
std::string host_name(std::size_t i) { return fmt::format("srv-app-{:03}.corp.example.ru", i); }
std::string base_path(std::size_t i) { return fmt::format("D:\\1C\\Bases\\base_{:03}\\1Cv8.1CD", i); }

// A query text as the DBMS statistics tools return it; not masked.
std::string query_text(std::mt19937& rng) {
  std::string text = "SELECT T1._IDRRef, T1._Version, T1._Marked, T1._Date_Time, T1._Number, T1._Fld1234RRef ";
  while (text.size() < 1900) {
    text += fmt::format("LEFT OUTER JOIN dbo._Reference{} T{} ON T1._Fld{}RRef = T{}._IDRRef ", rng() % 900, rng() % 40,
                        rng() % 9000, rng() % 40);
  }
  return text + "WHERE T1._Fld567 = @P1 AND T1._Date_Time >= @P2";
}

std::string message_text(std::mt19937& rng, std::size_t row) {
  if (row % 10 == 0) return fmt::format("уведомление отправлено на user{}@example-corp.ru", rng() % 500);
  if (row % 25 == 1) return fmt::format("соединение с {} разорвано, Password=Secr3t{};", host_name(row % kHosts), row);
  return fmt::format("ожидание блокировки {} мс на таблице _Reference{}", rng() % 20000, rng() % 900);
}

json large_result() {
  std::mt19937 rng(7);
  json rows = json::array();
  for (std::size_t i = 0; i < kRows; ++i) {
    rows.push_back({{"user", user_name(i % kUsers)},
                    {"host", host_name(i % kHosts)},
                    {"infobase_path", base_path(i % kBases)},
                    {"query", query_text(rng)},
                    {"message", message_text(rng, i)},
                    {"duration_us", rng() % 10'000'000},
                    {"reads", rng() % 100'000}});
  }
  return {{"rows", std::move(rows)}, {"total", kRows}};
}

json masked_as(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }

json result_schema() {
  const json row = {{"type", "object"},
                    {"additionalProperties", false},
                    {"properties",
                     {{"user", masked_as("pii.user_login")},
                      {"host", masked_as("pii.hostname")},
                      {"infobase_path", masked_as("infra.file_path")},
                      {"query", masked_as("none")},
                      {"message", masked_as("freetext")},
                      {"duration_us", {{"type", "integer"}}},
                      {"reads", {{"type", "integer"}}}}}};
  return {{"type", "object"},
          {"additionalProperties", false},
          {"properties", {{"rows", {{"type", "array"}, {"items", row}}}, {"total", {{"type", "integer"}}}}}};
}

// Known values: hosts of the result first (so that its echoes are found), then
// other hosts and users.
std::vector<anonymizer::RemaskPair> known_pairs(std::size_t count) {
  std::vector<anonymizer::RemaskPair> pairs;
  for (std::size_t i = 0; pairs.size() < count; ++i) {
    const std::string value = i % 2 == 0 ? host_name(i / 2) : user_name(10'000 + i);
    const auto category = i % 2 == 0 ? anonymizer::MaskCategory::Host : anonymizer::MaskCategory::User;
    pairs.push_back({anonymizer::pseudonym::assign(category, value), value});
  }
  return pairs;
}

using qel_bench::run;

// `rows` pairs of e-mail addresses no result holds.
void fill_mapping(sqlite3* connection, std::size_t rows) {
  qel_bench::fill_mapping(connection, rows,
                          "printf('email_%08x', i), printf('clerk%06d@branch-%03d.example.ru', i, i % 700), 'email', "
                          "'regex'");
}

// A qel.db of the program, in a folder named after the process and `name`,
// with a mapping of `mapping_rows` other pairs.
struct Database {
  explicit Database(std::string_view name = "main", std::size_t mapping_rows = 0)
      : dir(fs::temp_directory_path() / fmt::format("qel_anonymizer_bench_{}_{}", ::getpid(), name)) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto handle =
        qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection((dir / "qel.db").string()).value());
    if (!handle || !qel_exec_core::db::migrate(handle->connection.get())) throw std::runtime_error("qel.db");
    if (mapping_rows > 0) fill_mapping(handle->connection.get(), mapping_rows);
    shared = std::make_unique<qel_exec_core::db::SharedDbHandle>(std::move(*handle));
  }
  ~Database() {
    shared.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  std::unique_ptr<qel_exec_core::db::SharedDbHandle> shared;
};

// One masking as the bridge makes it: with the mapping's mask as it stands,
// kept in `cache` while the mapping does not change (none for the knowledge
// base, whose texts it never masks).
std::expected<masker::MaskedToolResult, anonymizer::AnonymizerError> mask_as_bridge(
    const anonymizer::AnonymizerContext& context, anonymizer::mapping_text_mask::MappingTextCache& cache,
    masker::MaskCallInfo call, json value, const json& schema) {
  if (call.server_masks_restored) return run(masker::mask_tool_result(context, call, std::move(value), schema));
  auto mapping = run(anonymizer::mapping_text_mask::current(context.db, cache));
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  call.mapping = *std::move(mapping);
  return run(masker::mask_tool_result(context, call, std::move(value), schema));
}

// The reference: our own strict parse and compact write of the same result
// text, the least any pass over it costs; the fastest of three.
double parse_write_seconds(const std::string& text) {
  double best = 0;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    auto parsed = qel_base::json::parse(text);
    if (!parsed) throw std::runtime_error("reference parse");
    std::string written = qel_base::json::write_compact(*parsed);
    benchmark::DoNotOptimize(written);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (round == 0 || seconds < best) best = seconds;
  }
  return best;
}

void BM_MaskLargeToolResult(benchmark::State& state) {
  static Database database;
  static const json value = large_result();
  static const json schema = result_schema();
  static const std::string text = qel_base::json::write_compact(value);
  const std::size_t bytes = text.size();
  const std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  anonymizer::mapping_events::MaskingEventRing ring(anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity);
  const anonymizer::AnonymizerContext context{*database.shared, ring, *clock};
  const masker::MaskCallInfo call{.mcp_server_id = "1c-db-mssql",
                                  .tool_name = "top_queries",
                                  .arguments = {{"limit", kRows}},
                                  .unmasked_pairs = known_pairs(static_cast<std::size_t>(state.range(0))),
                                  .trace_id = {},
                                  .session_id = std::nullopt,
                                  .elapsed_ms = 900};

  anonymizer::mapping_text_mask::MappingTextCache cache;
  // The first pass stores the pseudonyms; the measured passes find them.
  auto first = mask_as_bridge(context, cache, call, value, schema);
  if (!first) state.SkipWithError(anonymizer::to_string(first.error()).c_str());
  std::size_t findings = first ? first->findings.size() : 0;

  double masking = 0;
  for (auto _ : state) {
    state.PauseTiming();
    json copy = value;
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto masked = mask_as_bridge(context, cache, call, std::move(copy), schema);
    masking += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(masked);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  const double reference = parse_write_seconds(text);
  const double per_result = masking / static_cast<double>(state.iterations());
  state.counters["json_parse_write_MB_per_s"] = static_cast<double>(bytes) / 1e6 / reference;
  state.counters["ratio_to_json_parse_write"] = per_result / reference;
  state.counters["result_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["findings"] = static_cast<double>(findings);
}
BENCHMARK(BM_MaskLargeToolResult)->Arg(8)->Arg(kKnownPairs)->Unit(benchmark::kMillisecond)->UseRealTime();

// The seconds of one masking of the result, the fastest of `rounds`, after a
// first pass that stores its pseudonyms (and builds the mapping's mask).
double masking_seconds(qel_exec_core::db::SharedDbHandle& shared, const masker::MaskCallInfo& call, int rounds) {
  static const json value = large_result();
  static const json schema = result_schema();
  const std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  anonymizer::mapping_events::MaskingEventRing ring(anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity);
  const anonymizer::AnonymizerContext context{shared, ring, *clock};
  anonymizer::mapping_text_mask::MappingTextCache cache;
  if (!mask_as_bridge(context, cache, call, value, schema)) throw std::runtime_error("first masking");
  double best = 0;
  for (int round = 0; round < rounds; ++round) {
    json copy = value;
    const auto start = std::chrono::steady_clock::now();
    auto masked = mask_as_bridge(context, cache, call, std::move(copy), schema);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(masked);
    if (round == 0 || seconds < best) best = seconds;
  }
  return best;
}

// The same result masked against a mapping of 100,000 pairs and against an
// empty one, as a tool of the 1C servers (arg 0) and as a knowledge-base tool,
// which masks the values restored into its text itself (arg 1); the ratio is
// the large mapping's time over the empty one's.
void BM_MaskAgainstLargeMapping(benchmark::State& state) {
  static Database empty("empty");
  static Database large("large", kLargeMapping);
  const masker::MaskCallInfo call{.mcp_server_id = state.range(0) == 0 ? "1c-db-mssql" : "1d-evid",
                                  .tool_name = "top_queries",
                                  .arguments = {{"limit", kRows}},
                                  .unmasked_pairs = known_pairs(8),
                                  .trace_id = {},
                                  .session_id = std::nullopt,
                                  .elapsed_ms = 900,
                                  .server_masks_restored = state.range(0) == 1};
  const double reference = masking_seconds(*empty.shared, call, 3);
  double measured = 0;
  for (auto _ : state) measured = masking_seconds(*large.shared, call, 1);
  state.counters["ratio_to_empty_mapping"] = measured / reference;
  state.counters["empty_mapping_ms"] = reference * 1e3;
}
BENCHMARK(BM_MaskAgainstLargeMapping)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// `count` rows of host names no other row holds, from `first` on.
void add_hosts(qel_exec_core::db::SharedDbHandle& shared, std::size_t first, std::size_t count) {
  const std::string sql = fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT {} UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
      "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
      "last_used_at) SELECT printf('host_%08x', i), printf('added-%06d.branch.example.ru', i), "
      "printf('%064x', i + 1000000), 'host', 'regex', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z' FROM n",
      first, first + count - 1);
  auto insert = [](qel_exec_core::db::SharedDbHandle& db, std::string text) -> boost::asio::awaitable<bool> {
    qel_exec_core::db::SharedDbHandle::Guard guard = co_await db.lock();
    co_return static_cast<bool>(qel_exec_core::db::execute(guard.connection(), text));
  };
  if (!run(insert(shared, sql))) throw std::runtime_error("mapping add");
}

double mapping_mask_seconds(qel_exec_core::db::SharedDbHandle& shared,
                            anonymizer::mapping_text_mask::MappingTextCache& cache) {
  const auto start = std::chrono::steady_clock::now();
  auto mask = run(anonymizer::mapping_text_mask::current(shared, cache));
  if (!mask) throw std::runtime_error("mapping text mask");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The mapping's mask of 100,000 pairs as a call takes it once a result
// added the values it found (20 a result), next to its first build: the
// ratio is the time of the first over the time of the build.
void BM_MappingMaskAfterAChange(benchmark::State& state) {
  static Database large("change", kLargeMapping);
  anonymizer::mapping_text_mask::MappingTextCache cache;
  const double built = mapping_mask_seconds(*large.shared, cache);
  double changed = 0;
  std::size_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    add_hosts(*large.shared, added, 20);
    added += 20;
    state.ResumeTiming();
    changed += mapping_mask_seconds(*large.shared, cache);
  }
  state.counters["ratio_to_full_build"] = changed / static_cast<double>(state.iterations()) / built;
  state.counters["full_build_ms"] = built * 1e3;
}
BENCHMARK(BM_MappingMaskAfterAChange)->Unit(benchmark::kMillisecond)->Iterations(50)->UseRealTime();

// The passwords a server was handed: the cluster's and the infobase's from
// the store (the registry holds every stored one) and a call's own
// administrator, which the bridge hands the masker.
const std::vector<std::string> kStoredSecrets = {"TeCl-Stored-7x\"ж", "TeIb-Stored-7x\\ж", "Pg-Stored-0f3b9"};
const std::string kCallSecret = "Adm-Call-4e7c1d";

// The large result with every 40th message quoting a stored password, as a
// careless server does.
json result_quoting_secrets() {
  json value = large_result();
  json& rows = value["rows"];
  for (std::size_t i = 0; i < rows.size(); i += 40) {
    rows[i]["message"] = rows[i]["message"].get<std::string>() + "; login with " + kStoredSecrets[i / 40 % kStoredSecrets.size()];
  }
  return value;
}

// A cluster server's call with a few known values.
masker::MaskCallInfo rac_call() {
  return {.mcp_server_id = "1c-rac",
          .tool_name = "top_queries",
          .arguments = {{"limit", kRows}},
          .unmasked_pairs = known_pairs(8),
          .trace_id = {},
          .session_id = std::nullopt,
          .elapsed_ms = 900};
}

// The seconds the bridge's masking of a copy of `value` takes.
double timed_mask(const anonymizer::AnonymizerContext& context, const masker::MaskCallInfo& call, const json& value,
                  const json& schema) {
  json copy = value;
  const auto start = std::chrono::steady_clock::now();
  auto masked = run(masker::mask_tool_result(context, call, std::move(copy), schema));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!masked) throw std::runtime_error("masking");
  benchmark::DoNotOptimize(masked);
  return seconds;
}

// The bridge's masking of that result with the server's secrets (the
// registry's stored ones and the call's own) next to the same without them:
// the ratio is the time with them over the time without, each the fastest
// of its rounds, taken in turn.
void BM_MaskWithServerSecrets(benchmark::State& state) {
  static Database database("secrets");
  static const json value = result_quoting_secrets();
  static const json schema = result_schema();
  const std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  anonymizer::mapping_events::MaskingEventRing ring(anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity);
  anonymizer::adapter_log_mask::AdapterLogMaskRegistry none;
  anonymizer::adapter_log_mask::AdapterLogMaskRegistry stored;
  stored.register_stored_secrets(kStoredSecrets);
  const masker::MaskCallInfo plain = rac_call();
  masker::MaskCallInfo with_secrets = plain;
  with_secrets.unmasked_pairs.push_back({std::string(anonymizer::kSecretReplacement), kCallSecret});
  const anonymizer::AnonymizerContext without_context{*database.shared, ring, *clock, &none};
  const anonymizer::AnonymizerContext with_context{*database.shared, ring, *clock, &stored};
  const auto once = [&](const anonymizer::AnonymizerContext& context, const masker::MaskCallInfo& call) {
    return timed_mask(context, call, value, schema);
  };
  // The first passes store the pseudonyms.
  once(without_context, plain);
  once(with_context, with_secrets);
  double without = 0;
  double with = 0;
  for (auto _ : state) {
    const double a = once(without_context, plain);
    const double b = once(with_context, with_secrets);
    without = without == 0 ? a : std::min(without, a);
    with = with == 0 ? b : std::min(with, b);
  }
  state.counters["ratio_to_no_secrets"] = with / without;
  state.counters["no_secrets_ms"] = without * 1e3;
}
BENCHMARK(BM_MaskWithServerSecrets)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// Fifty stored secrets of every kind: long and short, Latin and Cyrillic,
// with marks and without.
std::vector<std::string> many_stored_secrets() {
  std::vector<std::string> secrets;
  for (std::size_t i = 0; i < 50; ++i) {
    switch (i % 4) {
      case 0: secrets.push_back(fmt::format("St0red-{:02}-Pw!", i)); break;
      case 1: secrets.push_back(fmt::format("Пароль{:02}Склад", i)); break;
      case 2: secrets.push_back(fmt::format("pw{:02}x", i)); break;
      default: secrets.push_back(fmt::format("Kx{:02}mQ2pLw9zR4", i)); break;
    }
  }
  return secrets;
}

// The large result's rows up to 3 MiB of answer, each message with a date,
// a time, an address and an id (the runs a hex spelling is read back
// from), every 40th quoting one of `secrets`.
json three_mib_answer(const std::vector<std::string>& secrets) {
  json all = large_result();
  json rows = json::array();
  std::size_t bytes = 0;
  for (json& row : all["rows"]) {
    if (bytes >= std::size_t{3} << 20) break;
    std::string message = row["message"].get<std::string>() +
                          "; 2024-12-31 23:59:01.125, 10.0.0.1:1541, id 4f1e0c2a-5b6a-4c3d-8e2f-0a1b2c3d4e5f";
    if (rows.size() % 40 == 0) message += "; login with " + secrets[rows.size() / 40 % secrets.size()];
    row["message"] = std::move(message);
    bytes += row.dump().size();
    rows.push_back(std::move(row));
  }
  return {{"rows", std::move(rows)}, {"total", kRows}};
}

// The bridge's masking of a 3 MiB answer with fifty stored secrets next to
// the same answer with none: the first call (each on a database of its own,
// the pseudonyms new to both, the secrets' search built in it) and the
// fastest of the later ones, taken in turn.
void BM_MaskWithManyStoredSecrets(benchmark::State& state) {
  static const std::vector<std::string> secrets = many_stored_secrets();
  static const json value = three_mib_answer(secrets);
  static const json schema = result_schema();
  const std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  anonymizer::mapping_events::MaskingEventRing ring(anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity);
  Database none_database("many-none");
  Database stored_database("many-stored");
  anonymizer::adapter_log_mask::AdapterLogMaskRegistry none;
  anonymizer::adapter_log_mask::AdapterLogMaskRegistry stored;
  stored.register_stored_secrets(secrets);
  const masker::MaskCallInfo call = rac_call();
  const anonymizer::AnonymizerContext without_context{*none_database.shared, ring, *clock, &none};
  const anonymizer::AnonymizerContext with_context{*stored_database.shared, ring, *clock, &stored};
  const double first_without = timed_mask(without_context, call, value, schema);
  const double first_with = timed_mask(with_context, call, value, schema);
  double without = 0;
  double with = 0;
  for (auto _ : state) {
    const double a = timed_mask(without_context, call, value, schema);
    const double b = timed_mask(with_context, call, value, schema);
    without = without == 0 ? a : std::min(without, a);
    with = with == 0 ? b : std::min(with, b);
  }
  state.counters["ratio_to_no_secrets"] = with / without;
  state.counters["first_call_ratio_to_no_secrets"] = first_with / first_without;
  state.counters["no_secrets_ms"] = without * 1e3;
  state.counters["answer_MiB"] = static_cast<double>(qel_base::json::write_compact(value).size()) / (1 << 20);
}
BENCHMARK(BM_MaskWithManyStoredSecrets)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// What a window request meets while a large envelope is handled: the
// longest wait for the database lock (which `qel/user_message` takes), over
// a tight loop of lock takings beside the work, next to the work's own time.
// Arg 0: the masking of a result of 100,000 values new to the mapping (its
// rows written); arg 1: the unmasking of a call with 1,000,000 made-up
// pseudonyms against a mapping of 100,000 pairs.
struct LockWaits {
  double longest = 0;
  std::size_t takings = 0;
};

template <class Work>
std::pair<double, LockWaits> timed_beside_lock_takings(qel_exec_core::db::SharedDbHandle& shared, Work work) {
  std::atomic<bool> done{false};
  LockWaits waits;
  std::thread taker([&] {
    while (!done.load()) {
      const auto asked = std::chrono::steady_clock::now();
      {
        auto guard = run([&]() -> boost::asio::awaitable<int> {
          auto held = co_await shared.lock();
          co_return 0;
        }());
        benchmark::DoNotOptimize(guard);
      }
      waits.longest = std::max(waits.longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
      ++waits.takings;
    }
  });
  const auto start = std::chrono::steady_clock::now();
  work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  taker.join();
  return {seconds, waits};
}

// Sessions of one server: every row names the same host, so that its
// pseudonym is one finding of each row.
json many_people(std::size_t count) {
  json rows = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back({{"user", fmt::format("clerk.{:06}.branch", i)}, {"host", host_name(0)}});
  }
  return {{"rows", std::move(rows)}};
}

json people_schema() {
  const json row = {{"type", "object"},
                    {"properties", {{"user", masked_as("pii.user_login")}, {"host", masked_as("pii.hostname")}}}};
  return {{"type", "object"}, {"properties", {{"rows", {{"type", "array"}, {"items", row}}}}}};
}

qel_exec_proto::Envelope made_up_pseudonyms_call(std::size_t count) {
  std::string text;
  text.reserve(count * 14);
  for (std::size_t i = 0; i < count; ++i) text += fmt::format("user_{:08x} ", 0x80000000u + i);
  qel_exec_proto::Envelope envelope;
  envelope.type = "tool_call";
  envelope.payload = {{"tool_call_id", "c-1"}, {"mcp_id", "1c-rac"}, {"tool_name", "who"}, {"args", {{"filter", text}}}};
  return envelope;
}

struct NoRouter final : qel_exec_proto::WsInboundHandler {
  boost::asio::awaitable<std::expected<void, qel_exec_proto::WsHandlerError>> handle(qel_exec_proto::Envelope) override {
    co_return std::expected<void, qel_exec_proto::WsHandlerError>{};
  }
};

void BM_LockWaitBesideALargeEnvelope(benchmark::State& state) {
  const std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  anonymizer::mapping_events::MaskingEventRing ring(anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity);
  double work_seconds = 0;
  LockWaits waits;
  for (auto _ : state) {
    state.PauseTiming();
    Database database("waits", state.range(0) == 1 ? kLargeMapping : 0);
    const anonymizer::AnonymizerContext context{*database.shared, ring, *clock};
    const masker::MaskCallInfo call{.mcp_server_id = "1c-rac", .tool_name = "who", .trace_id = {}};
    json value = many_people(kLargeMapping);
    const json schema = people_schema();
    qel_exec_proto::Envelope envelope = made_up_pseudonyms_call(1'000'000);
    boost::asio::thread_pool blocking(1);
    NoRouter router;
    anonymizer::contour_reverse::ReverseContour contour(
        {*database.shared, ring, *clock, blocking.get_executor(), router});
    state.ResumeTiming();
    std::tie(work_seconds, waits) = timed_beside_lock_takings(*database.shared, [&] {
      if (state.range(0) == 0) {
        benchmark::DoNotOptimize(run(masker::mask_tool_result(context, call, std::move(value), schema)));
      } else {
        benchmark::DoNotOptimize(run(contour.prepare(envelope)));
      }
    });
  }
  state.counters["longest_lock_wait_ms"] = waits.longest * 1e3;
  state.counters["work_ms"] = work_seconds * 1e3;
  state.counters["longest_wait_to_work"] = waits.longest / work_seconds;
  state.counters["lock_takings"] = static_cast<double>(waits.takings);
}
BENCHMARK(BM_LockWaitBesideALargeEnvelope)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

std::vector<std::string> log_lines() {
  std::mt19937 rng(11);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < 20'000; ++i) {
    switch (i % 5) {
      case 0:
        lines.push_back(fmt::format("rac: cluster {} answered in {} ms", host_name(rng() % kHosts), rng() % 900));
        break;
      case 1:
        lines.push_back(
            fmt::format("session {} of {} ended: timeout=30000ms", rng() % 9000, user_name(rng() % kUsers)));
        break;
      case 2: lines.push_back(fmt::format("connect Server=srv-sql-01;User Id=sa;Password=P@ss{};", rng() % 100)); break;
      case 3: lines.push_back(fmt::format("open \"{}\" failed: sharing violation", base_path(rng() % kBases))); break;
      default:
        lines.push_back(
            fmt::format("tools/call finished id={} duration_ms={} status=ok", rng() % 100000, rng() % 5000));
        break;
    }
  }
  return lines;
}

void BM_MaskLine(benchmark::State& state) {
  static const std::vector<std::string> lines = log_lines();
  std::size_t bytes = 0;
  for (const std::string& line : lines) bytes += line.size();
  anonymizer::adapter_log_mask::AdapterLogMaskRegistry registry;
  registry.register_unmasked_pairs(known_pairs(static_cast<std::size_t>(state.range(0))));

  for (auto _ : state) {
    for (const std::string& line : lines) {
      std::string masked = registry.mask_line(line);
      benchmark::DoNotOptimize(masked);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_MaskLine)->Arg(0)->Arg(kKnownPairs)->Unit(benchmark::kMillisecond);

}  // namespace

// A line of this process's /proc status, in bytes.
std::int64_t status_bytes(std::string_view name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(std::string(name) + ":")) return std::stoll(line.substr(name.size() + 1)) * 1024;
  }
  throw std::runtime_error("no " + std::string(name));
}

// A result of 300,000 hosts, each a short value of its own (as one call to
// a cluster of that many sessions answers), masked into a fresh qel.db: the
// peak of the process above where it stood, per byte of result. With
// argument 1 each row also has a short free text, which the second pass
// reads for echoes of the hosts.
void BM_MaskManyHostsPeakMemory(benchmark::State& state) {
  constexpr std::size_t kManyHosts = 300'000;
  const bool noted = state.range(0) == 1;
  const json item = {{"type", "object"},
                     {"properties", {{"host", masked_as("pii.hostname")}, {"note", masked_as("freetext")}}}};
  const json schema = {{"type", "object"}, {"properties", {{"rows", {{"type", "array"}, {"items", item}}}}}};
  const std::shared_ptr<qel_platform::Clock> clock = qel_platform::system_clock();
  anonymizer::mapping_events::MaskingEventRing ring(anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity);
  const masker::MaskCallInfo call{.mcp_server_id = "1c-rac", .tool_name = "hosts", .arguments = json::object()};
  double peak = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Database database("many_hosts");
    const anonymizer::AnonymizerContext context{*database.shared, ring, *clock};
    json rows = json::array();
    for (std::size_t i = 0; i < kManyHosts; ++i) {
      json row = {{"host", fmt::format("app{:06}.example.ru", i)}};
      if (noted) row["note"] = "ok";
      rows.push_back(std::move(row));
    }
    json value = {{"rows", std::move(rows)}};
    bytes = qel_base::json::write_compact(value).size();
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t before = status_bytes("VmRSS");
    state.ResumeTiming();
    auto masked = run(masker::mask_tool_result(context, call, std::move(value), schema));
    if (!masked) state.SkipWithError(anonymizer::to_string(masked.error()).c_str());
    benchmark::DoNotOptimize(masked);
    peak = static_cast<double>(status_bytes("VmHWM") - before);
  }
  state.counters["result_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = peak / 1e6;
  state.counters["peak_bytes_per_result_byte"] = peak / static_cast<double>(bytes);
}
BENCHMARK(BM_MaskManyHostsPeakMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
