// The upload worker's page preparation (secrets hidden, the tool-result
// masker over title and body with its audit row, the remasker, the log
// masker's registry and the structural pass) over 64 KiB pages, next to one
// `remasker::replace` pass of the same remasker over the same pages in the
// same run; the ratio is the preparation's time over that pass.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_wiki/wiki_sync.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace {

namespace anonymizer = qel_exec_core::anonymizer;
namespace db = qel_exec_core::db;
namespace sync = qel_exec_wiki::wiki_sync;
// Measures how long eight generated pages take to go through premask_page and finish_page, and
// sets that against plain replace calls on the same titles and bodies. One static Rig holds the
// pages, the remasker and the dependencies, and both measurements read it. The names inside the
// pages come from the same two generators that fill the remasker, so each host or user written
// into a page is one the remasker was built with.
constexpr std::size_t kPageBytes = 65'536;
constexpr int kPages = 8;
constexpr std::size_t kKnownValues = 2'000;
constexpr std::string_view kAccessKey = "abcdefgh.0123456789abcdef0123456789abcdef";

std::string host_name(std::size_t i) { return fmt::format("srv-app-{:03}.corp.example.ru", i); }
std::string user_name(std::size_t i) { return fmt::format("user.{:04}.buh", i); }

std::vector<anonymizer::RemaskPair> known_pairs() {
  std::vector<anonymizer::RemaskPair> pairs;
  for (std::size_t i = 0; i < kKnownValues; ++i) {
    // Even indexes give hosts and odd ones users, and i / 2 numbers each kind without gaps: 6
    // becomes srv-app-003.corp.example.ru and 7 becomes user.0003.buh. With 2,000 values both
    // kinds run from 0 to 999, the range page_text draws from.
    const bool host = i % 2 == 0;
    const std::string value = host ? host_name(i / 2) : user_name(i / 2);
    pairs.push_back({anonymizer::pseudonym::assign(host ? anonymizer::MaskCategory::Host : anonymizer::MaskCategory::User,
                                                   value),
                     value});
  }
  return pairs;
}

// Troubleshooting prose with a known host or user every few lines.
std::string page_text(int seed) {
  // Seeded by page number and reduced with % instead of a library distribution, so a page has the
  // same text on each run and with each standard library.
  std::mt19937 rng(static_cast<unsigned>(seed));
  const std::vector<std::string> lines = {
      "Сеанс завис на управляемой блокировке при проведении документа. ",
      "После перезапуска рабочего процесса ожидание прошло. ",
      "Запрос к регистру накопления выполнялся дольше обычного. ",
      "Индекс по измерению помог сократить время ответа. ",
  };
  std::string text;
  // size() counts UTF-8 bytes, two for a Cyrillic letter. The check comes before a whole round of
  // sentences is added, so a page ends near kPageBytes, not exactly on it.
  while (text.size() < kPageBytes - 200) {
    text += lines[rng() % lines.size()];
    if (rng() % 4 == 0) text += "Сервер " + host_name(rng() % (kKnownValues / 2)) + " ответил. ";
    if (rng() % 6 == 0) text += "Пользователь " + user_name(rng() % (kKnownValues / 2)) + " вошёл. ";
  }
  return text;
}

template <class T>
T run(boost::asio::awaitable<T> work) {
  boost::asio::io_context io;
  auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
  // Runs the coroutine on this thread until it finishes. Calling get() first would block forever,
  // since no other thread drives io; afterwards it returns the result or rethrows the coroutine's
  // exception.
  io.run();
  return done.get();
}

struct Rig {
  std::vector<sync::SyncQueueItem> items;
  anonymizer::Remasker remasker;
  qel_exec_wiki::outbound_mask::OutboundDeps deps;

  static anonymizer::Remasker built() {
    auto remasker = anonymizer::remasker::build(known_pairs(), {}, 3);
    // The null test must come first because is_failed() dereferences the result. Throwing here
    // keeps a remasker that did not build from being timed.
    if (!remasker || remasker->is_failed()) throw std::runtime_error("remasker");
    return std::move(*remasker);
  }

  Rig()
      : remasker(built()),
        deps{std::make_shared<db::SharedDbHandle>(db::open_in_memory().value()),
             std::make_shared<anonymizer::mapping_events::MaskingEventRing>(
                 anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity),
             qel_platform::system_clock(), qel_platform::system_random()} {
    for (int i = 0; i < kPages; ++i) {
      sync::SyncQueueItem item;
      item.id = i + 1;
      item.page_id = fmt::format("page-{}", i);
      item.title = fmt::format("Блокировки на {}", host_name(static_cast<std::size_t>(i)));
      item.body = page_text(i);
      item.page_version = 1;
      items.push_back(std::move(item));
    }
  }
};

Rig& rig() {
  // Built on the first call, which BM_PagePreparation makes before its loop, so setup stays out of
  // the timings.
  static Rig r;
  return r;
}

double replace_seconds(const Rig& r, int rounds) {
  const auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < rounds; ++round) {
    for (const auto& item : r.items) {
      benchmark::DoNotOptimize(anonymizer::remasker::replace(r.remasker, item.title));
      benchmark::DoNotOptimize(anonymizer::remasker::replace(r.remasker, item.body));
    }
  }
  // Seconds for one pass over all the pages, averaged over the rounds.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_PagePreparation(benchmark::State& state) {
  auto& r = rig();
  double prepared = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& item : r.items) {
      auto premasked = run(sync::premask_page(r.deps, item, kAccessKey));
      if (!premasked) {
        state.SkipWithError("premask failed");
        return;
      }
      // Consumes the premasked page, so each iteration has to premask again from the unchanged
      // item.
      auto page = sync::finish_page(std::move(*premasked), &r.remasker);
      if (!page) {
        state.SkipWithError(("preparation refused: " + page.error().text).c_str());
        return;
      }
      benchmark::DoNotOptimize(page->body);
    }
    prepared += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double reference = replace_seconds(r, 10);
  // Both figures cover one pass over all eight pages, so they divide directly: 0.4 s over 5
  // iterations is 0.08 s, and against a 0.02 s reference the ratio is 4.
  const double per_round = prepared / static_cast<double>(state.iterations());
  state.counters["replace_pass_ms"] = reference * 1e3;
  state.counters["ratio_to_replace"] = per_round / reference;
  state.counters["pages"] = kPages;
  state.counters["page_bytes"] = static_cast<double>(kPageBytes);
}
// The fixed count replaces the library's own search for an iteration count.
BENCHMARK(BM_PagePreparation)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
