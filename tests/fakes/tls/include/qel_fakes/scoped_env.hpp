// Sets or unsets an environment variable for the life of the object and puts
// the earlier value back afterwards. Tests only: the environment is global.
#pragma once

#include <optional>
#include <string>

namespace qel_fakes {

class ScopedEnv {
 public:
  // A value of nullopt unsets the variable.
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace qel_fakes
