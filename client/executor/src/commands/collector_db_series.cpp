// The status's verdict on the DB series: the collector's own reading of the
// profile, with the reason it gives and the hint the window shows beside it.
#include "commands/collector.hpp"
#include "qel_executor/collector/profile/profile.hpp"

namespace qel_executor::commands::collector {

std::string db_settings_hint(const ::qel_executor::collector::profile::DbDisabledReason& reason) {
  using Kind = ::qel_executor::collector::profile::DbDisabledReason::Kind;
  switch (reason.kind) {
    case Kind::ProfileUnread:
      return "Настройки СУБД трогать не нужно: их не читали. Перезапустите программу — или, если непрерывная запись "
             "включена, выключите и включите её снова. Причина отказа записана в журнале программы.";
    case Kind::NoKind:
    case Kind::NoAddress:
    case Kind::NoUser:
      return "Вид СУБД, адрес, имя базы и учётную запись задают при первом запуске программы, в разделе «СУБД (учётка "
             "только для чтения)». Из работающей программы их не изменить — обратитесь к тому, кто её ставил.";
    case Kind::BadPasswordAlias:
    case Kind::PasswordMissing:
      return "Введите пароль заново: Настройки (шестерёнка наверху) → Доступ к базам → блок «СУБД». Перезапускать ничего "
             "не нужно: сбор данных подхватит новый пароль сам.";
    case Kind::SecretStoreUnreadable:
      break;
  }
  return "Хранилище паролей — файл рядом с базой показателей; путь и причина отказа записаны в журнале программы. Если "
         "файл повреждён, удалите его и заведите пароли заново: в настройках, разделы «Доступы» и «Доступ к базам», или "
         "командой qel-seed-secret.";
}

status::DbSeries collector_db_series(const std::optional<nlohmann::json>& profile, const qel_keyring::SecretStoreHandle& secrets) {
  if (!secrets) return {};
  auto config = ::qel_executor::collector::profile::db_config(profile, *secrets, std::chrono::seconds(5));
  if (config) return {.on = true};
  return {.on = false,
          .reason = ::qel_executor::collector::profile::db_series_reason(config.error()),
          .hint = db_settings_hint(config.error())};
}

}  // namespace qel_executor::commands::collector
