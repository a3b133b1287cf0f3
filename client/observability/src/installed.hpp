// A value the program installs once it knows it (the names logins are
// logged under, the domains of its hosts) and every masker reads: none
// before.
#pragma once

#include <memory>
#include <mutex>

namespace qel_observability::detail {

template <class T>
class Installed {
 public:
  void install(std::shared_ptr<const T> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  std::shared_ptr<const T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const T> value_;
};

}  // namespace qel_observability::detail
