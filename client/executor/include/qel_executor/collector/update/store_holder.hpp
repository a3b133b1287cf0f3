// The metrics store every reader of the program shares: the open store or
// why this build refuses it. A refused file is opened again once it changed
// since the last look, and an open one whose place now holds another file
// is looked at afresh, so a store put back is read by the next call and a
// store replaced by one this build cannot read is refused from it on.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qel_executor/collector/update/update.hpp"
#include "qel_metrics_store/config.hpp"
#include "qel_metrics_store/error.hpp"
#include "qel_platform/clock.hpp"

namespace qel_executor::collector::update {

// What a call sees: the store, or why it is refused.
struct StoreSight {
  SharedStoreHandle store;
  std::optional<std::string> unreadable;
};

// What a look at the store's place notes without reading the file whole.
struct FileStamp {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::uintmax_t size = 0;
  std::filesystem::file_time_type time{};
  std::array<char, 100> header{};
  bool operator==(const FileStamp&) const = default;
};

class StoreHolder {
 public:
  // The failure when the store fails to open for another reason than one
  // this build cannot read; the caller tells it.
  static qel_metrics_store::StoreResult<std::shared_ptr<StoreHolder>> open(std::filesystem::path path,
                                                                          qel_metrics_store::StoreConfig config,
                                                                          std::shared_ptr<const qel_platform::Clock> clock);

  StoreSight look();
  // A read of `seen` found it damaged: refused from now on, until the file changes.
  void refuse(const SharedStoreHandle& seen, std::string reason);

 private:
  StoreHolder(std::filesystem::path path, qel_metrics_store::StoreConfig config, std::shared_ptr<const qel_platform::Clock> clock);
  // The failure that left it with neither store nor reason.
  std::optional<qel_metrics_store::MetricsStoreError> reopen();

  std::filesystem::path path_;
  qel_metrics_store::StoreConfig config_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  std::mutex mutex_;
  StoreSight sight_;
  FileStamp stamp_;
};
using StoreHolderHandle = std::shared_ptr<StoreHolder>;

}  // namespace qel_executor::collector::update
