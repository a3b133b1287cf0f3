// One typed password check at a time for the whole process, shared by
// qel/db.check_password and the typed checks of qel/access.check: both
// answer whoever sends them, and together must not become a fast password
// oracle.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

namespace qel_executor::commands::password_turn {

using Busy = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::string_view kBusyText = "проверка пароля уже идёт — повторите её, когда она закончится";

inline Busy new_busy() { return std::make_shared<std::atomic<bool>>(false); }

// Holds the turn while it lives, when it got it.
class Turn {
 public:
  explicit Turn(std::atomic<bool>& busy) : busy_(busy), taken_(!busy.exchange(true)) {}
  ~Turn() {
    if (taken_) busy_.store(false);
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<bool>& busy_;
  bool taken_;
};

}  // namespace qel_executor::commands::password_turn
