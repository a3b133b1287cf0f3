#include "qel_exec_launcher/autodetect/cancel_token.hpp"

#include <mutex>
#include <vector>

namespace qel_exec_launcher::autodetect {

struct CancelToken::State {
  std::mutex mutex;
  bool cancelled = false;
  std::vector<std::weak_ptr<State>> children;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

CancelToken CancelToken::child() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->cancelled) {
      state_->children.push_back(child);
      return CancelToken(std::move(child));
    }
  }
  child->cancelled = true;
  return CancelToken(std::move(child));
}

void CancelToken::cancel() const {
  std::vector<std::weak_ptr<State>> children;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    children.swap(state_->children);
  }
  for (const auto& weak : children) {
    if (auto child = weak.lock()) CancelToken(std::move(child)).cancel();
  }
}

bool CancelToken::is_cancelled() const {
  std::lock_guard lock(state_->mutex);
  return state_->cancelled;
}

}  // namespace qel_exec_launcher::autodetect
