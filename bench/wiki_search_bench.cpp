// `wiki.search` as the assistant calls it (through the 1d-evid server: the
// argument check, the database lock, FTS5 with BM25, snippets and the
// answer object) over 10^4 generated pages, next to a direct FTS5
// MATCH … ORDER BY bm25 of the same terms on the same file in the same run;
// the ratio is the tool's time over that time. Run with an empty pseudonym
// mapping and with a mapping of 1,000 hosts, one of which every tenth page
// holds, so that the hits are judged on masked text; and (mapped:2) with
// that mapping over pages the service wrote, each host restored from its
// pseudonym, which are searched by their shown text.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <random>

#include <fmt/format.h>

#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/repository.hpp"
#include "qel_exec_wiki/wiki_mcp/server.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "wiki_mcp/handlers.hpp"

namespace {

namespace db = qel_exec_core::db;
namespace wiki = qel_exec_wiki::wiki;
constexpr int kPages = 10'000;
constexpr int kWordsPerPage = 160;
constexpr int kMappedHosts = 1000;
constexpr const char* kQuery = "Взаимные блокировки при проведении документов, ожидание на управляемых блокировках";

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> out = {"блокировки", "проведении", "документов", "ожидание", "управляемых", "взаимные",
                                    "сервер", "кластер", "запрос", "индекс", "таблица", "регистр", "журнал", "сеанс"};
    for (int i = 0; i < 2000; ++i) out.push_back("слово" + std::to_string(i));
    return out;
  }();
  return words;
}

struct Base {
  qel_platform::testing::TempDir dir;
  std::shared_ptr<db::SharedDbHandle> shared;

  // 0: no mapping; 1: a mapping, pages of unknown origin; 2: a mapping, the service's pages.
  explicit Base(int mode) {
    const bool mapped = mode != 0;
    auto handle = db::open_migrated((dir.path() / "qel.db").string());
    if (!handle) throw std::runtime_error(handle.error());
    sqlite3* conn = handle->connection.get();
    std::mt19937 rng(42);
    const auto& words = vocabulary();
    std::uniform_int_distribution<std::size_t> common(0, 13), rare(14, words.size() - 1);
    (void)db::execute(conn, "BEGIN");
    for (int h = 0; mapped && h < kMappedHosts; ++h) {
      const std::string host = fmt::format("srv-node{:04}.corp.local", h);
      (void)db::execute(conn,
                        "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
                        "first_seen_at, last_used_at) VALUES (?1, ?2, ?2, 'host', 'structural', 'a', 'a')",
                        {fmt::format("host_{:08x}", h), host});
    }
    for (int p = 0; p < kPages; ++p) {
      std::string body;
      if (mapped && p % 10 == 0) body = fmt::format("srv-node{:04}.corp.local ", p % kMappedHosts);
      for (int w = 0; w < kWordsPerPage; ++w) body += words[rng() % 10 == 0 ? common(rng) : rare(rng)] + " ";
      wiki::NewWikiPage page{.id = "page-" + std::to_string(p), .concept_id = "c" + std::to_string(p % 500),
                             .layer = "reference", .title = "Страница " + std::to_string(p), .body_compiled = body};
      if (mode == 2) {
        wiki::Spans restored;
        if (p % 10 == 0) restored.push_back({0, 23, fmt::format("host_{:08x}", p % kMappedHosts)});
        page.restored_spans.texts = {{"title", {}}, {"body_compiled", std::move(restored)}};
      }
      if (!wiki::repository::pages::insert_page(conn, page, "2026-01-01T00:00:00Z")) throw std::runtime_error("insert");
    }
    (void)db::execute(conn, "COMMIT");
    shared = std::make_shared<db::SharedDbHandle>(std::move(*handle));
  }
};

Base& base(int mode) {
  if (mode == 2) {
    static Base written(2);
    return written;
  }
  if (mode == 1) {
    static Base with_mapping(1);
    return with_mapping;
  }
  static Base without(0);
  return without;
}

template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  io.run();
  return done.get();
}

// The same expression straight through SQLite: prepare, MATCH, bm25, rows.
double direct_seconds(sqlite3* conn, const std::string& expression, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(conn,
                       "SELECT p.id, p.title, p.body_compiled, bm25(wiki_pages_fts) AS score FROM wiki_pages_fts f "
                       "JOIN wiki_pages p ON p.rowid = f.rowid WHERE wiki_pages_fts MATCH ?1 ORDER BY score ASC LIMIT 10",
                       -1, &statement, nullptr);
    sqlite3_bind_text(statement, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, 2));
    benchmark::DoNotOptimize(bytes);
    sqlite3_finalize(statement);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_WikiSearch(benchmark::State& state) {
  auto& b = base(static_cast<int>(state.range(0)));
  qel_exec_wiki::wiki_mcp::WikiMcp server({b.shared, qel_platform::system_clock(), qel_platform::system_random(), nullptr});
  const nlohmann::json arguments{{"query", kQuery}, {"limit", 10}};
  std::size_t hits = 0;
  double tool = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto answer = run(server.call_tool("wiki.search", arguments));
    tool += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!answer) {
      state.SkipWithError("wiki.search failed");
      return;
    }
    hits = (*answer)["results"].size();
  }
  const std::string expression = qel_exec_wiki::wiki_mcp::handlers::search_terms(kQuery);
  const double reference = run([&]() -> boost::asio::awaitable<double> {
    auto locking = b.shared->lock();
    auto guard = co_await std::move(locking);
    co_return direct_seconds(guard.connection(), expression, 50);
  }());
  const double per_call = tool / static_cast<double>(state.iterations());
  state.counters["direct_fts5_ms"] = reference * 1e3;
  state.counters["ratio_to_direct_fts5"] = per_call / reference;
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["pages"] = kPages;
}
BENCHMARK(BM_WikiSearch)->ArgName("mapped")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
