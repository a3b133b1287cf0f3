// A fresh metrics file in a folder of its own, opened on a fake clock.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "qel_metrics_store/store.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_metrics_store::testing {

using qel_platform::testing::TempDir;

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path store_path() const { return dir_.path() / "metrics.sqlite"; }

  MetricsStore open(StoreConfig config = {}) {
    auto store = MetricsStore::open(store_path(), std::move(config), clock_);
    if (!store) throw std::runtime_error(to_string(store.error()));
    return std::move(*store);
  }

  // Runs SQL on the handle's connection and returns the first column of
  // the first row as text ("" for none or NULL).
  static std::string scalar(MetricsStore& store, const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(store.connection(), text.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sqlite3_errmsg(store.connection()));
    }
    std::string out;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) != SQLITE_NULL) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return out;
  }

  static void exec(MetricsStore& store, const std::string& text) {
    char* message = nullptr;
    if (sqlite3_exec(store.connection(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string copy = message == nullptr ? "" : message;
      sqlite3_free(message);
      throw std::runtime_error(copy);
    }
  }

  TempDir dir_;
  std::shared_ptr<qel_platform::testing::FakeClock> clock_ = std::make_shared<qel_platform::testing::FakeClock>();
};

}  // namespace qel_metrics_store::testing
