// The per-database totals of one poll of DBMS sessions.
#pragma once

#include <string>
#include <vector>

namespace qel_exec_history::collector::db {

struct DbBaseGroup {
  std::string name;
  double sessions = 0;
  double blocked = 0;
};

// By name bytes, stable.
void sort_groups(std::vector<DbBaseGroup>& groups);

}  // namespace qel_exec_history::collector::db
