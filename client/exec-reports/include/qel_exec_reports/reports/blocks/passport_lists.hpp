// Lists the passport and the infobases view take from the profile and the
// passport's sections.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports::blocks::passport {

// "{name} — {purpose}" of each profile infobase entry with both texts.
std::vector<std::string> purposes(const qel_base::json::Value& infobases);

inline constexpr std::array<std::string_view, 9> kSectionTitles{
    "Сервер", "Процессор", "Память", "Операционная система", "Платформа 1С", "СУБД", "Настройки SQL Server", "Базы",
    "Конфигурация"};
using Sections = std::array<std::optional<std::string>, 9>;
// (title, text) of the sections that have a text, in passport order.
std::vector<std::pair<std::string, std::string>> sections_with_text(const Sections& sections);

struct ShareGroup {
  std::string key;
  std::string label;
};
// «Час», one percent column per group, «Остальное».
std::vector<TableColumn> share_columns(const std::vector<ShareGroup>& groups);

}  // namespace qel_exec_reports::reports::blocks::passport
