// The built program with values of its own to hide: the profile names a
// host and a login and refers to a secret stored in the machine's store.
#pragma once

#include <string>
#include <string_view>

#include "session_program.hpp"

namespace qel_desktop::testing {

class KnownValuesProgram : public SessionProgram {
 protected:
  static constexpr std::string_view kHost = "rk-sql7.yug.lan";
  static constexpr std::string_view kLogin = "tarasova";
  static constexpr std::string_view kStored = "Qp7Vn3Lx9Tc4";

  // Stores the secret and names it, the host and the login in the profile.
  void set_known_values() {
    const std::string alias = store_secret(*link_, "cluster-password", kLogin, kStored);
    ASSERT_FALSE(alias.empty());
    set_profile(*link_, Json{{"server_os", "linux"},
                             {"cluster_id", "cl-1"},
                             {"cluster_address", kHost},
                             {"cluster_admin_user", kLogin},
                             {"cluster_password_alias", alias}});
  }
};

}  // namespace qel_desktop::testing
