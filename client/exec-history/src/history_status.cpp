#include "qel_exec_history/history_status.hpp"

namespace qel_exec_history::history_status {

namespace {

constexpr std::int64_t kFirstExportWait = 7200;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

SourceStatus not_configured() { return {"Выгрузка не настроена.", "bsp_export", CardState::NeedsEnable}; }

}  // namespace

SourceStatus bsp_export_text(const BspExportFacts& f) {
  if (f.freshness == 0) return {"Выгрузка работает: файлы замеров приходят.", std::nullopt, CardState::Enabled};
  if (f.freshness == 1) {
    if (!f.installed && f.configured == 2) return not_configured();
    return {"Выгрузка остановилась: файлов нет дольше двух часов. Проверьте, не заблокированы ли регламентные задания в базе.",
            std::nullopt, CardState::Unavailable};
  }
  if (!f.installed && f.configured == 1) {
    return {"Неизвестно, настроена ли выгрузка, — нажмите «Проверить».", std::nullopt, CardState::Unavailable};
  }
  if (!f.installed && f.configured == 2) return not_configured();
  if (f.set_up_at && saturating_sub(f.now, *f.set_up_at) > kFirstExportWait) {
    return {"Выгрузка не началась: с настройки прошло больше двух часов, а файлов ещё не было. Проверьте, не "
            "заблокированы ли регламентные задания и работа с внешними ресурсами в базе.",
            std::nullopt, CardState::Unavailable};
  }
  return {"Настроено, ждём первую выгрузку.", std::nullopt, CardState::Enabled};
}

}  // namespace qel_exec_history::history_status
