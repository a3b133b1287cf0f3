// The cancel signal of a job and the child signals handed to its phases:
// cancelling a signal cancels every child made from it, before or after.
#pragma once

#include <memory>

namespace qel_exec_launcher::autodetect {

class CancelToken {
 public:
  CancelToken();

  // A child cancelled with this signal; already cancelled when this one is.
  CancelToken child() const;
  void cancel() const;
  bool is_cancelled() const;

 private:
  struct State;
  explicit CancelToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qel_exec_launcher::autodetect
