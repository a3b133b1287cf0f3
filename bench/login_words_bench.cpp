// The cost of judging an answer's logins by the dictionaries: a 1 MiB
// answer whose lines name 256 logins in their login places and again in
// prose, half of them ordinary words (`mark`, «окно»), is masked with its
// pairs as the second pass masks it: each login judged
// (`hides_in_login_places_only`), the remasker built, the text replaced,
// an ordinary word's match kept to the login places. Beside it the same
// answer with every pair replaced wherever it stands and no judgement; the
// ratio is the first's time over the second's. The dictionaries' one load
// per process is reported apart.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <chrono>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/login_words.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace {

namespace anonymizer = qel_exec_core::anonymizer;

constexpr std::size_t kAnswerBytes = 1 << 20;
constexpr std::size_t kLogins = 256;

std::vector<std::string> logins() {
  static const std::vector<std::string> kWords = {"mark", "backup", "garden", "river", "candle", "pepper",
                                                  "окно", "лампа",  "ручка",  "дорога", "window", "font"};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kLogins; ++i) {
    out.push_back(i % 2 == 0 ? kWords[i / 2 % kWords.size()] + (i / 2 < kWords.size() ? "" : fmt::format("s{}", i))
                             : fmt::format("zhukova{}", i));
  }
  return out;
}

std::string answer(const std::vector<std::string>& values) {
  std::string text;
  text.reserve(kAnswerBytes + 256);
  for (std::size_t i = 0; text.size() < kAnswerBytes; ++i) {
    const std::string& login = values[i % values.size()];
    text += fmt::format("psql -h db -U {} buh; {} the backup of line {}, вывод: готово\n", login, login, i);
  }
  return text;
}

double seconds_of(const std::vector<std::string>& values, const std::string& text, bool judged) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<anonymizer::RemaskPair> pairs;
  pairs.reserve(values.size());
  for (const std::string& value : values) {
    pairs.push_back({.pseudonym = anonymizer::pseudonym::assign(anonymizer::MaskCategory::User, value),
                     .real_value = value,
                     .login_places_only = judged && anonymizer::hides_in_login_places_only(
                                                        value, anonymizer::MaskCategory::User,
                                                        anonymizer::FindingSource::Freetext)});
  }
  const auto remasker = anonymizer::remasker::build(pairs, {}, anonymizer::remasker::kWholeWordBelow);
  std::string masked = remasker ? anonymizer::remasker::replace(*remasker, text) : std::string();
  benchmark::DoNotOptimize(masked);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_JudgedLoginsOnAMebibyteAnswer(benchmark::State& state) {
  const std::vector<std::string> values = logins();
  const std::string text = answer(values);
  const auto load_start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(anonymizer::hides_in_login_places_only("mark", anonymizer::MaskCategory::User,
                                                                  anonymizer::FindingSource::Freetext));
  const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - load_start).count();
  double judged = 0;
  double plain = 0;
  for (auto _ : state) {
    judged += seconds_of(values, text, true);
    plain += seconds_of(values, text, false);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["judged_ms"] = judged / n * 1e3;
  state.counters["without_judgement_ms"] = plain / n * 1e3;
  state.counters["ratio_to_without_judgement"] = judged / plain;
  state.counters["dictionary_load_ms"] = load * 1e3;
  state.counters["answer_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}
BENCHMARK(BM_JudgedLoginsOnAMebibyteAnswer)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
