/*
 * Orders base groups by name using the text order of bsp_history files; the sort is stable, so
 * groups with equal names keep their incoming order.
 */
#include "qel_exec_history/collector/db_groups.hpp"

#include <algorithm>

#include "qel_exec_history/bsp_history/files.hpp"

namespace qel_exec_history::collector::db {

void sort_groups(std::vector<DbBaseGroup>& groups) {
  std::ranges::stable_sort(groups, [](const DbBaseGroup& a, const DbBaseGroup& b) {
    return bsp_history::files::text_before(a.name, b.name);
  });
}

}  // namespace qel_exec_history::collector::db
