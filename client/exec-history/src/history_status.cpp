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

SourceStatus service_user_text(ServiceUserFacts f) {
  const bool failed = (f & kVerifyFailed) != 0;
  const unsigned change = f >> 24;
  if (!failed && (f & kInstalled) != 0) {
    return {"Доступ к базе есть — проверка подтвердила чтение замеров.", std::nullopt, CardState::Enabled};
  }
  if (!failed && change == 0) {
    return {"Служебный пользователь на этой базе есть — создан программой.", std::nullopt, CardState::Enabled};
  }
  if (!failed && change >= 2 && (f & kProfileUsesIt) != 0) {
    return {"Служебный пользователь на этой базе не создан: профиль уже входит им, и вход в эту базу откажет, пока шаг не "
            "пройден и здесь.",
            "service_user", CardState::NeedsEnable};
  }
  if (!failed && change >= 2) return {"Служебного пользователя на этой базе нет.", "service_user", CardState::NeedsEnable};
  if (failed && change != 1) {
    return {"Проверка не подтвердила служебный вход в эту базу.", "service_user", CardState::NeedsEnable};
  }
  return {"Неизвестно, создан ли служебный пользователь на этой базе, — нажмите «Проверить».", std::nullopt,
          CardState::Unavailable};
}

}  // namespace qel_exec_history::history_status
