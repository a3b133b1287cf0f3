/*
 * Sorts tool error codes into kinds of SourceError and words such errors as text for people.
 */
#include "qel_exec_history/ops_history/source_error.hpp"

namespace qel_exec_history::ops_history {

std::string display(const SourceError& error) {
  using K = SourceError::Kind;
  switch (error.kind) {
    case K::NotEnabled:
      return "технологический журнал не включён: " + error.text;
    case K::Busy:
      return "файл индекса техжурнала занят другим процессом: " + error.text;
    case K::Unavailable:
      return "технологический журнал недоступен: " + error.text;
    // Leaves the switch for the return below, which also gives a result for a kind outside the
    // listed ones.
    case K::BadAnswer:
      break;
  }
  return "ответ инструмента aggregate_by_event не разобран: " + error.text;
}

SourceError classify_error(std::string_view qel_code, std::string text) {
  using K = SourceError::Kind;
  if (qel_code == "QEL_E_INDEX_NOT_BUILT") return {K::NotEnabled, "индекс технологического журнала не построен"};
  // This code keeps the tool's own text, while the two index codes around it replace it with fixed
  // wording.
  if (qel_code == "QEL_E_INVALID_TECHLOG_DIR") return {K::NotEnabled, std::move(text)};
  if (qel_code == "QEL_E_INDEX_BUSY") return {K::Busy, "файл индекса занят дописывающим кругом"};
  return {K::Unavailable, std::move(text)};
}

}  // namespace qel_exec_history::ops_history
