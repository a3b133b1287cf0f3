// One running instance per data folder: the first process listens, a later
// one hands its arguments and working folder to it and ends.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace qel_web_view {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  struct HandedOver {};
  using Claim = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // `key` names the instance (the application identifier and its data
  // folder); only processes of the same user meet. A hand-over counts once
  // the running instance has taken the message.
  static std::expected<Claim, std::string> claim(const std::string& key, const SecondLaunch& self);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Calls `on_second` on a thread of its own for each later launch, until
  // this object is destroyed.
  void serve(std::function<void(SecondLaunch)> on_second);

 private:
  explicit SingleInstance(int listener);
  void accept_loop();

  int listener_;
  int stop_pipe_[2] = {-1, -1};
  std::function<void(SecondLaunch)> on_second_;
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace qel_web_view
