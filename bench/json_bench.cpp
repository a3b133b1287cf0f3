// Throughput of strict JSON reading and of the writer on a ~10 MB document,
// next to plain nlohmann parse/dump on the same input and to the cost of the
// DOM itself (a copy of the parsed tree), plus envelope decoding
// of a frame that carries the document as its payload.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "qel_base/json.hpp"
#include "qel_exec_proto/envelope.hpp"

namespace {

using qel_base::json::Value;

// Rows shaped like tool results: short keys, text with escapes and non-ASCII,
// integers of both signs, fractions and nested arrays.
std::string make_document(std::size_t target_bytes) {
  std::string text = "[";
  for (std::uint64_t i = 0; text.size() < target_bytes; ++i) {
    if (i > 0) text += ',';
    text += fmt::format(
        R"({{"id":{},"name":"process-{}\tпроцесс","delta":{},"cpu":{:.6f},"flags":[true,false,null],)"
        R"("tags":["a\"b","c\\d","\u00e9"],"nested":{{"depth":{{"level":{}}}}}}})",
        i, i, -static_cast<std::int64_t>(i * 7919), static_cast<double>(i) / 7.0, i % 13);
  }
  text += ']';
  return text;
}

const std::string& document() {
  static const std::string text = make_document(10 << 20);
  return text;
}

const std::string& envelope_frame() {
  static const std::string text =
      R"({"msg_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","type":"tool_result","session_id":null,)"
      R"("trace_id":"0d9b5a6e-3c2f-4a1b-8e7d-123456789abc","in_reply_to":null,"ts":"2024-05-01T12:00:00Z","payload":)" +
      document() + "}";
  return text;
}

void BM_QelParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) benchmark::DoNotOptimize(qel_base::json::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) benchmark::DoNotOptimize(Value::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// What any reader into this DOM pays at least: building the same tree (here
// by copying it, with no text read) and freeing it again.
void BM_DomCopy(benchmark::State& state) {
  const std::string& text = document();
  const Value value = Value::parse(text);
  for (auto _ : state) {
    Value copy = value;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

double median_ms(std::vector<double> values) {
  std::ranges::sort(values);
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// The strict reader and nlohmann's parse (each with the freeing of its tree)
// and the tree's copy, one after another in every iteration, so that a
// machine loaded by others slows all three alike; the ratios are of medians.
void BM_QelParseVsNlohmann(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = document();
  const Value parsed = Value::parse(text);
  std::vector<double> qel_ms, nlohmann_ms, copy_ms;
  const auto timed = [](std::vector<double>& into, auto&& run) {
    const auto start = Clock::now();
    run();
    into.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  };
  for (auto _ : state) {
    timed(qel_ms, [&] { benchmark::DoNotOptimize(qel_base::json::parse(text)); });
    timed(nlohmann_ms, [&] { benchmark::DoNotOptimize(Value::parse(text)); });
    timed(copy_ms, [&] {
      Value copy = parsed;
      benchmark::DoNotOptimize(copy);
    });
  }
  const double qel = median_ms(qel_ms);
  const double nlohmann = median_ms(nlohmann_ms);
  const double copy = median_ms(copy_ms);
  state.counters["qel_MB_per_s"] = qel > 0 ? static_cast<double>(text.size()) / 1e3 / qel : 0;
  state.counters["nlohmann_MB_per_s"] = nlohmann > 0 ? static_cast<double>(text.size()) / 1e3 / nlohmann : 0;
  state.counters["qel_speedup_vs_nlohmann"] = qel > 0 ? nlohmann / qel : 0;
  state.counters["dom_copy_speedup_vs_nlohmann"] = copy > 0 ? nlohmann / copy : 0;
}

void BM_QelWriteCompact(benchmark::State& state) {
  const Value value = Value::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = qel_base::json::write_compact(value);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_NlohmannDump(benchmark::State& state) {
  const Value value = Value::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = value.dump();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_EnvelopeFromText(benchmark::State& state) {
  const std::string& text = envelope_frame();
  for (auto _ : state) benchmark::DoNotOptimize(qel_exec_proto::from_text(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_QelParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DomCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QelParseVsNlohmann)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK(BM_QelWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopeFromText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
