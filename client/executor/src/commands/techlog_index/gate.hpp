// The one permit that lets a single clear or move of the index run; taken
// without waiting, given back when its holder is dropped.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

namespace qel_executor::commands::techlog_index {

class Permit {
 public:
  Permit(Permit&& other) noexcept = default;
  Permit& operator=(Permit&&) = delete;
  Permit(const Permit&) = delete;
  ~Permit() {
    if (taken_) taken_->store(false);
  }

 private:
  friend class IndexGate;
  explicit Permit(std::shared_ptr<std::atomic<bool>> taken) : taken_(std::move(taken)) {}
  std::shared_ptr<std::atomic<bool>> taken_;
};

class IndexGate {
 public:
  std::optional<Permit> try_take() {
    bool expected = false;
    if (!taken_->compare_exchange_strong(expected, true)) return std::nullopt;
    return Permit(taken_);
  }

 private:
  std::shared_ptr<std::atomic<bool>> taken_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qel_executor::commands::techlog_index
