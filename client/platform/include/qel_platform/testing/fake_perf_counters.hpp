// Counters whose values a test sets; every collection reads the values set
// at that moment. Queries share the fake's state, so a test can change the
// load while the code under test holds a query.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qel_platform/perf_counters.hpp"

namespace qel_platform::testing {

// Values reach the code under test in two steps: collect copies the current value of each counter
// the query added into the query's own list, and value reads from that list. A value changed with
// set is therefore seen only after the next collect. Indexes from add_counter stay good for the
// query's life, because counters are only appended. The state's mutex does not cover value, so one
// query must not be collected and read from two threads at once.
class FakePerfCounters final : public perf::PerfCounters {
 public:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::optional<double>, std::less<>> values;  // by counter path; missing: no value
    std::map<std::string, perf::PerfVolume, std::less<>> volumes;     // by path
    std::optional<perf::PerfError> open_error;
    std::map<std::string, perf::PerfError, std::less<>> add_errors;
    std::optional<perf::PerfError> collect_error;
    std::vector<std::string> added;
    unsigned collections = 0;
  };

  std::shared_ptr<State> state = std::make_shared<State>();

  void set(const std::string& path, std::optional<double> value) {
    std::lock_guard lock(state->mutex);
    state->values[path] = value;
  }

  std::expected<std::unique_ptr<perf::PerfQuery>, perf::PerfError> open_query() override {
    std::lock_guard lock(state->mutex);
    if (state->open_error) return std::unexpected(*state->open_error);
    return std::make_unique<Query>(state);
  }

  std::optional<perf::PerfVolume> volume_of(const std::filesystem::path& path) const override {
    std::lock_guard lock(state->mutex);
    auto found = state->volumes.find(path.string());
    if (found == state->volumes.end()) return std::nullopt;
    return found->second;
  }

 private:
  class Query final : public perf::PerfQuery {
   public:
    explicit Query(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::expected<std::size_t, perf::PerfError> add_counter(std::string_view english_path) override {
      std::lock_guard lock(state_->mutex);
      // The map's transparent comparator allows a lookup by string_view without building a string.
      // A path that fails here gets no index and is not listed in added.
      auto failing = state_->add_errors.find(english_path);
      if (failing != state_->add_errors.end()) return std::unexpected(failing->second);
      state_->added.emplace_back(english_path);
      paths_.emplace_back(english_path);
      // Keeps both lists the same length, so one index fits both; the counter has no value until
      // the first collect.
      values_.emplace_back();
      return paths_.size() - 1;
    }

    std::expected<void, perf::PerfError> collect() override {
      std::lock_guard lock(state_->mutex);
      // Failed collections count too, and they leave the values of the previous one in place.
      ++state_->collections;
      if (state_->collect_error) return std::unexpected(*state_->collect_error);
      for (std::size_t i = 0; i < paths_.size(); ++i) {
        auto found = state_->values.find(paths_[i]);
        values_[i] = found == state_->values.end() ? std::nullopt : found->second;
      }
      return {};
    }

    std::optional<double> value(std::size_t counter) const override {
      // An index past the end gives no value: with two counters, index 2 yields nullopt.
      return counter < values_.size() ? values_[counter] : std::nullopt;
    }

   private:
    std::shared_ptr<State> state_;
    std::vector<std::string> paths_;
    std::vector<std::optional<double>> values_;
  };
};

}  // namespace qel_platform::testing
