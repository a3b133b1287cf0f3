// The account names every installation of a product has under the same
// name: they tell nothing of the site, so they are no real values.
#pragma once

#include <string_view>

namespace qel_exec_core::anonymizer {

// Whether `name`, in any letter case, is one of the built-in accounts
// (`postgres`, `root`, `sa`, `admin`, `Администратор`, `usr1cv8`…): never
// made a mapping pair, never replaced as a login.
bool is_builtin_account(std::string_view name);

}  // namespace qel_exec_core::anonymizer
