/*
 * Creates an empty report block with its title, scope and required days of history, in the
 * collecting state, for a block builder to fill in.
 */
#include "qel_exec_reports/reports/block.hpp"

#include <array>

namespace qel_exec_reports::reports::block {

ReportBlock new_block(BlockId id) {
  // Indexed by the numeric value of BlockId, so the order of titles must follow the enum.
  static constexpr std::array<const char*, kBlockCount> titles{"Интерфейс", "Проведение", "Отчёты", "Фоновые",
                                                               "Пользователи", "Пики", "Ресурсы", "Запас"};
  ReportBlock block;
  block.id = id;
  block.title = titles[static_cast<std::size_t>(id)];
  const bool server = id == BlockId::Resources || id == BlockId::Capacity;
  block.scope = server ? BlockScope::Server : BlockScope::Infobase;
  block.state = BlockState::Collecting;
  // Seven days unless changed below: background jobs and peaks need 30, capacity none.
  std::uint32_t need = 7;
  if (id == BlockId::Background || id == BlockId::Peaks) need = 30;
  if (id == BlockId::Capacity) need = 0;
  block.history = {0, need};
  return block;
}

TableColumn table_column(std::string id, std::string title, std::string unit) {
  return {std::move(id), std::move(title), std::move(unit)};
}

}  // namespace qel_exec_reports::reports::block
