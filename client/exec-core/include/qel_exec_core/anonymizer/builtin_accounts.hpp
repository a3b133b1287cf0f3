// The account names every installation of a product has under the same
// name, and the words tools write where no user stands: they tell nothing
// of the site, so they are no real values. The table is the logs' too.
#pragma once

#include "qel_observability/account_names.hpp"

namespace qel_exec_core::anonymizer {

// Built-in accounts (`postgres`, `root`, `Администратор`…) in any letter case.
using qel_observability::account_names::is_builtin_account;
// Those and the words that name no user (`unknown`, `DefUser`, `Система`…):
// never made a login's pair, never replaced as a login.
using qel_observability::account_names::is_no_login;
// A pseudonym the program wrote, or a text holding one: no real value.
using qel_observability::account_names::holds_pseudonym;

}  // namespace qel_exec_core::anonymizer
