// Instants as the client database stores them: form A, "2026-03-05
// 14:07:09.123456700+00:00", written by the profile, mapping, audit and advisory
// stores; form B, "2026-03-05T14:07:09Z", written by the others.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "qel_exec_core/db/statement.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_core::db {

// The clock's current time in form A, cut to 100 ns, the resolution of the
// Windows system clock that the other program's rows carry.
std::string now_form_a(const qel_platform::Clock& clock);

// A text column read as an instant; both forms are accepted. A text that is
// not an instant fails the read as a conversion error.
DbResult<std::chrono::system_clock::time_point> instant_at(const Statement& statement, int column);

}  // namespace qel_exec_core::db
