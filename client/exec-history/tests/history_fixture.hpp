// Temporary folders, export documents and a metrics store on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "qel_metrics_store/store.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_exec_history::testing {

inline constexpr const char* kNs = "www.v8.1c.ru/ssl/performace-assessment/apdexExport/1.0.0.4";

using qel_platform::testing::TempDir;

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// An export document: the root in the APDEX namespace around `body`.
inline std::string export_doc(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Performance xmlns=\"") + kNs + "\">" + body +
         "</Performance>";
}

// tUtc of a Unix time in milliseconds.
inline std::string t_utc(std::int64_t unix_ms) { return std::to_string(unix_ms + 62'135'596'800'000); }

inline std::string measurement(double value, std::int64_t unix_ms, const std::string& user = "") {
  std::string out = "<measurement value=\"" + std::to_string(value) + "\" tUtc=\"" + t_utc(unix_ms) + "\"";
  if (!user.empty()) out += " userName=\"" + user + "\"";
  return out + "/>";
}

inline std::string key_operation(const std::string& name, const std::string& attrs, const std::string& body) {
  return "<KeyOperation nameFull=\"" + name + "\" " + attrs + ">" + body + "</KeyOperation>";
}

// A clock whose steady time moves a second at every look, so that the
// store's busy wait runs out after a few polls without real waiting.
class SteppingClock final : public qel_platform::Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
  std::chrono::steady_clock::time_point steady_now() const override {
    std::lock_guard lock(mutex_);
    steady_ += std::chrono::seconds(1);
    return steady_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::steady_clock::time_point steady_{};
};

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path store_path() const { return dir_.path() / "store" / "metrics.sqlite"; }
  qel_metrics_store::MetricsStore open_store(std::shared_ptr<const qel_platform::Clock> clock = nullptr) {
    auto store = qel_metrics_store::MetricsStore::open(store_path(), {}, clock ? clock : clock_);
    if (!store) throw std::runtime_error(to_string(store.error()));
    return std::move(*store);
  }

  TempDir dir_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
};

}  // namespace qel_exec_history::testing
